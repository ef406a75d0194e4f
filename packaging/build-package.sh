#!/usr/bin/env bash
# Builds the Debian package in a build tree of its own that holds only what
# the package ships (no tests, benchmarks or dev server): installed under
# /usr, compiled and linked with Debian's build flags and every hardening
# feature (stack protector, fortified functions, read-only relocations bound
# at start), then wrapped by cpack into OUTDIR.
#   build-package.sh TREE OUTDIR [cmake option...]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
tree=$1
out=$2
shift 2
cd "$src"
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S "$src" -B "$tree" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUILLORY_BUILD_TESTS=OFF -DQUILLORY_BUILD_BENCH=OFF -DQUILLORY_BUILD_DEVSERVER=OFF \
  "-DCMAKE_C_FLAGS=$CPPFLAGS $CFLAGS" "-DCMAKE_CXX_FLAGS=$CPPFLAGS $CXXFLAGS" \
  "-DCMAKE_EXE_LINKER_FLAGS=$LDFLAGS" "$@"
cmake --build "$tree" -j "${JOBS:-$(nproc)}"
cpack -G DEB --config "$tree/CPackConfig.cmake" -B "$out"
