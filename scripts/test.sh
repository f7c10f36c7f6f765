#!/bin/sh
# Builds everything with AddressSanitizer and UBSan and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh --tests
[ -f build/ci/build.ninja ] || cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=CI >/dev/null
cmake --build build/ci
# Passing tests are summed up; a failure shows everything ctest said about it.
if ctest --test-dir build/ci --output-on-failure -j "$(nproc)" >build/ci/ctest.log 2>&1; then
  tail -n 3 build/ci/ctest.log
else
  grep -v ' Passed \| Start ' build/ci/ctest.log
  exit 1
fi
