// The benchmarks' precompiled header: the library one plus Google Benchmark, which every
// benchmark includes. Made in bench/, with the options the benchmarks compile with there.
#pragma once

#include "std.h"

#include <benchmark/benchmark.h>
