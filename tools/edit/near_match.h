// tools/edit/near_match.h: near-miss matching of an edit's `old` against a file's text (line
// ends, indentation, quotes and dashes, copied line numbers), the closest place when nothing
// matches, and the splice that applies replacements at byte offsets; pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::tools {

// Where `old` stands in a text, or resembles it most.
struct NearReport {
    std::string snippet;  // numbered lines "N | text\n"
    std::string message;  // one line on the first difference; empty when located
    uint64_t first_line = 0;
    bool close = false;   // similarity reached 0.5; always true when located
    bool located = false; // found exactly, or loosely at exactly one place
    bool operator==(const NearReport&) const = default;
};

struct NearLoose {
    std::string replacement;
    std::string strategy;
    uint64_t start = 0;
    uint64_t end = 0; // exclusive
    bool operator==(const NearLoose&) const = default;
};
struct NearAmbiguous {
    std::vector<uint64_t> lines; // at most 8, one-based, ascending
    uint64_t count = 0;
    bool operator==(const NearAmbiguous&) const = default;
};
struct NearClosest {
    NearReport report;
    bool operator==(const NearClosest&) const = default;
};
struct NearNone {
    bool operator==(const NearNone&) const = default;
};
using NearMatch = std::variant<NearLoose, NearAmbiguous, NearClosest, NearNone>;

// `old` under a loosened comparison, when it has no exact occurrence in the (valid UTF-8) text.
NearMatch near_match(std::string_view text, std::string_view old, std::string_view new_text);

// Where `old` stands in the text (exactly or loosely), or the most alike place; none when the
// text has no lines or `old` is blank.
std::optional<NearReport> near_report(std::string_view text, std::string_view old);

// The text with `removed` bytes at each offset replaced by `insert`. Offsets ascend, each at
// least the previous plus `removed`, none past the text: the caller guarantees it.
std::string splice_at_offsets(std::string_view text, std::span<const uint64_t> offsets, uint64_t removed,
                              std::string_view insert);

} // namespace quarnel::tools
