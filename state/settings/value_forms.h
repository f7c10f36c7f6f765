// state/settings/value_forms.h: the value forms that many settings keys share (normalised
// value, numbers with units, percents, amounts, words, model references, name lists); pure
// functions of one text, any thread. Each returns none for a value it cannot read.
#pragma once

#include "state/settings/settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::state {

// Trimmed, every '"' at both ends stripped, trimmed again: high, "high" and " "high" " give high.
std::string_view setting_value_normalize(std::string_view raw);

// "on"/"true" On, "off"/"false" Off, anything else Unset.
SettingToggle setting_parse_toggle(std::string_view value);

// An optional leading '+' and one or more ASCII digits, at most 4294967295.
std::optional<uint32_t> setting_parse_whole(std::string_view value);
// The same after deleting every '_' (1_000 is 1000).
std::optional<uint32_t> setting_parse_count(std::string_view value);
// The exact word off gives 0, else setting_parse_whole.
std::optional<uint32_t> setting_parse_whole_or_off(std::string_view value);
// Seconds: off 0; a last h, m or s multiplies by 3600, 60 or 1; underscores allowed;
// case does not matter; the product stays within 32 bits.
std::optional<uint32_t> setting_parse_duration(std::string_view value);
// Tokens: a last k multiplies by 1000, m by 1000000; underscores allowed; no off.
std::optional<uint64_t> setting_parse_token_count(std::string_view value);
// off 0, else a whole number with underscores, no units.
std::optional<uint64_t> setting_parse_count_or_off(std::string_view value);
// Bytes: b, k, kb, kib, m, mb, mib in any case (k 1024, m 1048576); underscores allowed.
std::optional<uint64_t> setting_parse_byte_size(std::string_view value);
// off 0, else 0 to 100 (no percent sign).
std::optional<uint8_t> setting_parse_percent(std::string_view value);
// off 0; else leading '$' dropped, a finite non-negative decimal times `scale`, at most
// 4294967295, rounded half away from zero.
std::optional<uint32_t> setting_parse_scaled_amount(std::string_view value, uint32_t scale);
// Cents of 0 to 10000 dollars (leading '$' dropped, decimals allowed); no off.
std::optional<uint32_t> setting_parse_dollars(std::string_view value);

// What a plain text setting (`image_model`, a model reference item) may not hold: its writer
// writes it between quotes unescaped, so the reader drops a value with one of these, and every
// way in refuses them first.
inline constexpr std::string_view SETTING_TEXT_FORBIDDEN = "\",=[]\\";
// `image_model` as read: the normalised value; none when it is empty or holds a forbidden character.
std::optional<std::string_view> setting_image_model_read(std::string_view raw);

// A model reference item written back as MODEL, MODEL@ACCOUNT or @ACCOUNT; none for an empty
// item, one holding " , = [ \ ], or one the model-reference reader refuses.
std::optional<std::string> setting_model_ref_text(std::string_view item);

// Environment-variable names of `env_passthrough`: optional surrounding brackets, items cut
// at ',', quotes at both ends dropped; "*" and names of letters, digits and '_' are kept.
std::vector<std::string> setting_parse_name_list(std::string_view value);

// The word readers of single keys; the last value of each enum means not accepted.
Autonomy setting_parse_autonomy(std::string_view value);
NotesMode setting_parse_notes(std::string_view value);
// Lower-cased first.
Verbosity setting_parse_verbosity(std::string_view value);
RestartMode setting_parse_restart_mode(std::string_view value);
UpdateSource setting_parse_update_source(std::string_view value);
LimitsSwitch setting_parse_limits_switch(std::string_view value);

// ASCII letters lower-cased.
std::string setting_ascii_lower(std::string_view text);

} // namespace quarnel::state
