# quillory_sanitized_core(<name> <sanitizers>): the core's sources again as a
# static library built with -fsanitize=<sanitizers> at -O1 (after the build
# type's -O2), close to how it ships. Anything that links it is linked with
# the sanitizer's runtime. The sanitizer suites and the dev server's ASan
# build share one such library: it is created by whichever asks first.
#
# GCC's -Wmaybe-uninitialized misfires on the instrumented std::function and
# std::regex code, so it is off here.
find_package(Threads REQUIRED)

function(quillory_sanitized_core name sanitizers)
  if(TARGET ${name})
    return()
  endif()
  get_target_property(sources quillory_core SOURCES)
  get_target_property(dir quillory_core SOURCE_DIR)
  list(TRANSFORM sources PREPEND ${dir}/)
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${sources})
  target_compile_options(${name} PRIVATE -fsanitize=${sanitizers} -fno-sanitize-recover=all
                         -fno-omit-frame-pointer -Wno-maybe-uninitialized -O1)
  target_include_directories(${name} PUBLIC ${dir}/../include PRIVATE ${dir})
  target_link_options(${name} INTERFACE -fsanitize=${sanitizers})
  target_link_libraries(${name} PUBLIC SQLite::SQLite3 OpenSSL::Crypto PkgConfig::ARGON2
                        PkgConfig::BROTLIDEC PkgConfig::NLOHMANN PkgConfig::LIBICAL
                        PkgConfig::LIBXML2 PkgConfig::LIBCURL
                        Threads::Threads)
endfunction()
