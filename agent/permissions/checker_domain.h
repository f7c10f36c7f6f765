// agent/permissions/checker_domain.h: the permission checker's domains and the reader of a
// domain word; read-only data and pure functions, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quarnel::agent {

// Longer than the longest key: anything this long cannot be a domain word.
inline constexpr size_t CHECKER_DOMAIN_WORD_MAX_BYTES = 15;

// One domain of the checker model's judgement. The first row, "allow", has no label and no
// bit; the others' bit in a mask of unchecked domains is their index minus one.
struct CheckerDomain {
    std::string_view key;         // the word the checker and the rules use
    std::string_view label;       // short, for the person; empty for "allow"
    std::string_view description; // given to the checker
};

extern const std::array<CheckerDomain, 9> CHECKER_DOMAINS;

// The domain a text names: trimmed, trailing full stops removed, at most 15 bytes, equal
// (ASCII case-insensitive) to a key other than "allow". A sentence that merely contains a
// domain word names none.
std::optional<CheckerDomain> checker_domain_from_text(std::string_view text);

} // namespace quarnel::agent
