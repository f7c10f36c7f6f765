#!/bin/sh
# Builds everything with AddressSanitizer and UBSan and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh --tests
# Libraries include only downwards and stay below a third of the code; the check is tested
# against planted bad includes first.
sh tests/layers/run_test.sh >/dev/null
python3 scripts/check_layers.py --quiet
# The optimised program's code order script keeps the form the linker takes.
sh tests/order/run_test.sh >/dev/null
# Relative paths in the cache key, so a fresh clone elsewhere reuses what an earlier one built.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
[ -f build/ci/build.ninja ] || cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=CI >/dev/null
# As many compiles as there are cores (a CPU quota counts) and as memory holds: a sanitized batch
# takes up to 3 GB (the heaviest, the app tests' batch of 83 files, 2.9 GB), and a machine that
# shows more cores than it has memory for kills compilers.
cores=$(nproc)
if [ -r /sys/fs/cgroup/cpu.max ]; then
  read -r quota period </sys/fs/cgroup/cpu.max || true
  [ "${quota:-max}" = max ] || cores=$(( (quota + period - 1) / period < cores ? (quota + period - 1) / period : cores ))
fi
memory_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
if [ -r /sys/fs/cgroup/memory.max ] && [ "$(cat /sys/fs/cgroup/memory.max)" != max ]; then
  limit_kb=$(( $(cat /sys/fs/cgroup/memory.max) / 1024 ))
  [ "$limit_kb" -lt "$memory_kb" ] && memory_kb=$limit_kb
fi
by_memory=$(( memory_kb / (3 * 1024 * 1024) ))
jobs=$(( cores + 1 < by_memory ? cores + 1 : by_memory ))
[ "$jobs" -ge 1 ] || jobs=1
# Three test shards per core: a shard spends much of its time waiting for the programs and peers
# it drives (timers, sockets, tmux), so fewer leave the cores idle. On 2 cores the whole suite took
# 456-531 s at three per core against 596-681 s at two, run side by side. A shard with the programs
# it starts takes up to 1.5 GB.
tests_by_memory=$(( memory_kb * 2 / (3 * 1024 * 1024) ))
test_jobs=$(( cores * 3 < tests_by_memory ? cores * 3 : tests_by_memory ))
[ "$test_jobs" -ge 1 ] || test_jobs=1
echo "building with $jobs jobs"
cmake --build build/ci -j "$jobs"
# Each test binary runs as a few shards, each one process for its share of the cases; a passing
# case prints nothing (GTEST_BRIEF), so a failing shard's output is its failures. Passing tests
# are summed up; a failure shows everything ctest said about it. A shard that hangs is stopped
# after 300 s. One case alone: build/ci/tests/<folder>/test_<folder> --gtest_filter=Suite.Case
if ctest --test-dir build/ci --output-on-failure --no-tests=error --timeout 300 -j "$test_jobs" \
    >build/ci/ctest.log 2>&1; then
  tail -n 3 build/ci/ctest.log
else
  grep -v ' Passed \| Start ' build/ci/ctest.log
  exit 1
fi
