// cli/trace.h: the startup trace, how long the phases of a run took, written as one JSON line
// on standard error at the end; one trace per process, used by the main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::cli {

struct StartupPhase {
    std::string_view name; // a fixed text of the program, needing no JSON escapes
    uint64_t at_ns = 0;
};

struct StartupTrace {
    static constexpr unsigned CAPACITY = 16;

    std::array<StartupPhase, CAPACITY> phases{};
    unsigned count = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Records the phase with the nanoseconds since the start; a seventeenth mark is dropped.
void startup_trace_mark(StartupTrace& trace, std::string_view name);

// The trace line with the total taken now:
// {"startup_trace":{"phases":[{"name":"args","at_ns":N},...],"total_ns":N}} and a line feed.
std::string startup_trace_line(const StartupTrace& trace);

// Writes the trace line to standard error in one write; write errors are ignored.
void startup_trace_write(const StartupTrace& trace);

} // namespace quarnel::cli
