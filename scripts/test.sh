#!/bin/sh
# Builds everything with AddressSanitizer and UBSan and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh --tests
# Relative paths in the cache key, so a fresh clone elsewhere reuses what an earlier one built.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
[ -f build/ci/build.ninja ] || cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=CI >/dev/null
cmake --build build/ci
# Passing tests are summed up; a failure shows everything ctest said about it.
if ctest --test-dir build/ci --output-on-failure -j "$(nproc)" >build/ci/ctest.log 2>&1; then
  tail -n 3 build/ci/ctest.log
else
  grep -v ' Passed \| Start ' build/ci/ctest.log
  exit 1
fi
