// accounts/claude/dotted_version.h: the "major.minor.patch" reading of a Claude Code version text
// (a version directory's name, the program's own report); pure, any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::accounts {

struct DottedVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    // Major, then minor, then patch.
    auto operator<=>(const DottedVersion&) const = default;
};

// The text trimmed of white space and split at "."; the first three parts must each begin with
// an ASCII digit, after one optional "+", and their leading digits are read as 32-bit numbers
// (what follows the digits in a part, and any further part, is ignored). None for fewer than
// three parts, a part without a leading digit, or a number too large: "2.1.283-beta.4" reads as
// 2.1.283, "+2.1.3" as 2.1.3, "2.1", "2..3" and "-2.1.3" do not read.
std::optional<DottedVersion> version_parse_dotted(std::string_view text);

} // namespace quarnel::accounts
