/*
 * Collects named time marks in a fixed array and turns them into one JSON line. Marks and total
 * are measured from the same start on the steady clock, so each mark is a time since the start,
 * not the length of a phase. Building the line leaves the trace unchanged.
 */
#include "cli/trace.h"

#include "platform/error.h"
#include "platform/file.h"


namespace quarnel::cli {

namespace {

// Nanoseconds from the start to now; 0 when the clock did not move forward.
__int128 elapsed_ns(std::chrono::steady_clock::time_point start)
{
    const auto now = std::chrono::steady_clock::now();
    if (now <= start)
        return 0;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
}

void append_decimal(std::string& out, unsigned __int128 value)
{
    // The largest 128-bit value has 39 digits, so 40 places are enough.
    char digits[40];
    int n = 0;
    // The body runs once even for 0, which gives "0". Digits come out lowest first, so 407 is
    // stored as 7, 0, 4 and read backwards below.
    do {
        digits[n++] = char('0' + int(value % 10));
        value /= 10;
    } while (value != 0);
    while (n > 0)
        out += digits[--n];
}

} // namespace

void startup_trace_mark(StartupTrace& trace, std::string_view name)
{
    if (trace.count >= StartupTrace::CAPACITY)
        return;
    // Only a view of the name is kept, so its text must live until the line is built.
    trace.phases[trace.count] = {name, uint64_t(elapsed_ns(trace.start))};
    ++trace.count;
}

std::string startup_trace_line(const StartupTrace& trace)
{
    // The count is a public field; a larger value would make the loop read past the array.
    if (trace.count > StartupTrace::CAPACITY)
        fatal("startup trace holds more phases than it has room for");
    std::string line;
    line.reserve(256);
    line += R"({"startup_trace":{"phases":[)";
    for (unsigned i = 0; i < trace.count; ++i) {
        if (i > 0)
            line += ',';
        line += R"({"name":")";
        line += trace.phases[i].name;
        line += R"(","at_ns":)";
        append_decimal(line, trace.phases[i].at_ns);
        line += '}';
    }
    line += R"(],"total_ns":)";
    append_decimal(line, (unsigned __int128)elapsed_ns(trace.start));
    line += "}}\n";
    return line;
}

void startup_trace_write(const StartupTrace& trace)
{
    const std::string line = startup_trace_line(trace);
    (void)platform::write_all(2, line);
}

} // namespace quarnel::cli
