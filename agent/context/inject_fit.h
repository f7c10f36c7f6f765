// agent/context/inject_fit.h: fitting the five parts of the project snapshot (map, memory,
// commits, README, signatures) into a byte budget: the map first, the commits whole or not at
// all, the rest shared at weights 2, 1 and 13; long lines cut at "…", a count in place of what is
// missing. Pure; any thread.
#pragma once

#include "agent/context/inject_sources.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The line length that lets lines of these lengths fit the budget, rounded down to its 4 most
// significant bits; none when they fit as they are.
std::optional<uint64_t> waterfill_cap(std::span<const uint64_t> lengths, uint64_t budget);

struct FittedSection {
    std::string text;
    bool cut = false; // something was shortened or left out
};
// One titled list of lines within `budget` bytes; "… N more {what}" replaces the lines that did
// not fit, and a budget too small for a useful section drops it whole.
FittedSection inject_fit_section(std::string_view heading, std::span<const std::string> lines, uint64_t budget,
                                 std::string_view what);

// The gathered parts before fitting.
struct InjectParts {
    std::string map;                      // ends with an empty line
    std::vector<std::string> memory_lines;
    std::string commits;                  // empty: none
    std::vector<std::string> readme_lines;
    std::string signatures_heading;       // "## Public signatures\n" or "## Definitions of `scope`\n"
    std::vector<SignatureFile> signatures;
};

struct InjectFitted {
    std::string map, memory, commits, readme, signatures;
    std::vector<std::string> left_out; // of "map", "memory", "history", "README", "signatures", in that order
};
InjectFitted inject_fit(const InjectParts& parts, uint64_t budget);

} // namespace quarnel::agent
