#!/bin/sh
# Builds an optimised quarnel and starts it with the given arguments.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
[ -f build/release/build.ninja ] || cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNEL_TESTS=OFF -DQUARNEL_BENCH=OFF >/dev/null
cmake --build build/release --target quarnel
exec build/release/cli/quarnel "$@"
