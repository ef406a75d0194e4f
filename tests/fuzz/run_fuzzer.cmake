# Runs a fuzzer for a bounded time on a fresh copy of the seed
# corpus. Fails when it finds a fault; the input that shows it is kept in
# WORK/artifacts.
#   cmake -DFUZZER=... -DCORPUS=... [-DDICT=...] -DWORK=... -DSECONDS=... -P run_fuzzer.cmake

foreach(var FUZZER CORPUS WORK SECONDS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_fuzzer.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(GLOB seeds ${CORPUS}/*)
file(COPY ${seeds} DESTINATION ${WORK}/corpus)

set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
set(dict_arg "")
if(DICT)
  set(dict_arg -dict=${DICT})
endif()
execute_process(
  COMMAND ${FUZZER}
    -max_total_time=${SECONDS}
    -timeout=20
    -rss_limit_mb=2048
    ${dict_arg}
    -artifact_prefix=${WORK}/artifacts/
    -print_final_stats=1
    ${WORK}/corpus
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a fault (exit ${rc}); its input is in ${WORK}/artifacts")
endif()
