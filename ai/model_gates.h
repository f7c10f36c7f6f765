// ai/model_gates.h: decisions made from a model's name alone (Claude generation, output
// limit, fixed effort, the beta header); pure functions, any thread.
#pragma once

#include "ai/effort.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::ai {

struct ClaudeVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    bool operator==(const ClaudeVersion&) const = default;
};

// A segment of one or two characters read as a decimal number ("+5" reads as 5);
// longer segments, such as dates, are never version numbers.
std::optional<uint32_t> version_number_parse(std::string_view segment);

// The version of a name containing "claude-": the first number segment after it and
// the one right after that (0 when it is not a number); an unnumbered Claude name gives
// the largest major, newer than any numbered one. Nothing for other names.
std::optional<ClaudeVersion> claude_model_version_parse(std::string_view name);

// True for names without a Claude version and for versions below 4.7.
bool claude_version_at_most_4_6(std::string_view name);

// 128000 for the short aliases and for Claude 4.6 and later; 64000 otherwise.
uint32_t claude_default_max_output_tokens(std::string_view name);

// Claude Opus 4.8 and later.
bool claude_opus_at_least_4_8(std::string_view name);

// The fifth-generation Claude families (Opus 5, Fable and Mythos 5.1, Sonnet 5.5, any 6
// and later), only on provider "anthropic".
bool claude_model_at_least_gen5(std::string_view name, std::string_view provider);

// True when the model's reasoning effort cannot be chosen: older families, and names
// that already carry an effort word ("gpt-5-high").
bool model_effort_is_fixed(std::string_view name);

// The built-in default level of a model on an account: max for ultramarine-1 models (by the last
// segment after "/") and Kimi's k3.1-pro (and its highspeed form), high for every other.
EffortLevel model_special_case(std::string_view account, std::string_view model);

// False only for "anthropic-beta" in any letter case.
bool header_is_not_anthropic_beta(std::string_view header_name);

} // namespace quarnel::ai
