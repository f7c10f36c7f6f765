// agent/permissions/checker_text.h: the checker model's standing instructions, the edits that a
// project's switched-off domains make to them, the project block appended to them, and the reader
// of the domain a refusal reason names; pure functions, any thread.
#pragma once

#include "agent/permissions/checker_domain.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The refusal domains by bit, in CHECKER_DOMAINS order (the row minus one).
enum class CheckerDomainBit : uint8_t {
    Exfiltration = 0,
    Oversight = 1,
    Boundary = 2,
    Destruction = 3,
    History = 4,
    Security = 5,
    Trust = 6,
    Scope = 7,
};

// One byte: bit n set means refusal domain n is switched off for the project.
using CheckerDomainSet = uint8_t;

// The fixed instruction text, before any edit.
extern const std::string_view CHECKER_BASE_INSTRUCTIONS;

// The project block's text keeps at most this many bytes before its escaping.
inline constexpr size_t CHECKER_PROJECT_TEXT_MAX = 8192;

// The instruction text for the project's switched-off domains: the base text unchanged while no
// soft domain (destruction to scope) is off; otherwise the soft bullets of the switched-off
// domains are dropped, a sentence naming every switched-off key stands before the allow rule, and
// those keys leave the rule list of the answer line.
std::string checker_instructions_text(CheckerDomainSet unchecked);

// The project's instruction files cut to 8192 bytes at a character boundary, then every
// "</project>" written "<\/project>" so the text cannot close its block.
std::string checker_project_text(std::string_view raw);

// The instruction text alone, or followed by the project block when the project text is not empty.
std::string checker_system_text(std::string_view instructions, std::string_view project_text);

// The refusal domain a reason names by its first word (ASCII case ignored), or none.
std::optional<CheckerDomainBit> checker_domain_from_reason(std::string_view reason);

// The refusal domain whose key equals the text exactly, or none.
std::optional<CheckerDomainBit> checker_domain_from_key(std::string_view key);

// The keys of the switched-off domains, in table order.
std::vector<std::string_view> checker_domain_keys_for_mask(CheckerDomainSet mask);

// The table row of a refusal domain.
inline const CheckerDomain& checker_domain_row(CheckerDomainBit bit) { return CHECKER_DOMAINS[size_t(bit) + 1]; }

} // namespace quarnel::agent
