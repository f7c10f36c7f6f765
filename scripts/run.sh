#!/bin/sh
# Builds an optimised quarnel and starts it with the given arguments.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
# Relative paths in the cache key, so a fresh clone elsewhere reuses what an earlier one built.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
[ -f build/release/build.ninja ] || cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNEL_TESTS=OFF -DQUARNEL_BENCH=OFF >/dev/null
cmake --build build/release --target quarnel
exec build/release/cli/quarnel "$@"
