// app/models/settings_prefs_edit.h: reading a typed preference value (numbers with their units,
// levels, choice words) against the preference's bounds, and the fixed values Left and Right
// step through. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quarnel::app {

// The text trimmed and split at its first '.': decimal digits with '_' allowed anywhere
// (skipped), at least one digit before the point, at most two after it; the value is
// multiplier × whole + multiplier × fraction ÷ 10^digits, rounded down. None for anything else
// or past 64 bits.
std::optional<uint64_t> decimal_scaled_parse(std::string_view text, uint64_t multiplier);

struct NumberUnit {
    std::string_view suffix;
    uint64_t multiplier;
};
// The first unit the text ends with (ASCII case ignored) is cut and the rest read with its
// multiplier; without one the whole text is read with multiplier 1.
std::optional<uint64_t> number_with_unit_parse(std::string_view text, std::span<const NumberUnit> units);

// A typed text taken: the value, or none when the preference goes back to its default (an empty
// text, "default", or the default value itself).
struct PreferenceTyped {
    std::optional<uint64_t> value;
    bool operator==(const PreferenceTyped&) const = default;
};
// The refusal of a typed text: the preference's one-line message, in English.
struct PreferenceRefused {
    std::string_view message;
    bool operator==(const PreferenceRefused&) const = default;
};
using PreferenceValidation = std::variant<PreferenceTyped, PreferenceRefused>;
PreferenceValidation preference_value_validate(uint8_t id, std::string_view text);

// The next value of the preference's step list after `current` (forward) or before it; the
// current value when there is none. In the lists where 0 means off or no limit, 0 counts as
// the largest value.
uint64_t preference_value_step(uint8_t id, uint64_t current, bool forward);

// The most characters the preference's editor takes.
size_t preference_edit_limit(uint8_t id);

} // namespace quarnel::app
