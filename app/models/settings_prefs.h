// app/models/settings_prefs.h: the preferences the settings window lists (ids 0 to 48): their
// settings.toml keys, labels, help texts, value kinds, built-in defaults and choice lists; their
// value texts; and the value each has in the settings in force. Constant data and pure
// functions; the reads of the app state are UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "state/settings/settings.h"

namespace quarnel::app {

struct AppState;

inline constexpr uint8_t PREFERENCE_COUNT = 49;
// "No preference" wherever an id is optional.
inline constexpr uint8_t PREFERENCE_NONE = 49;
// The sidebar choice: shown as the Appearance section's four rows, not as a preference row.
inline constexpr uint8_t PREFERENCE_SIDEBAR = 18;
inline constexpr uint8_t PREFERENCE_SEARCH = 31;
inline constexpr uint8_t PREFERENCE_IMAGE = 32;
inline constexpr uint8_t PREFERENCE_IMAGE_MODEL = 33;
inline constexpr uint8_t PREFERENCE_FALLBACK = 24;
inline constexpr uint8_t PREFERENCE_RELAY_URL = 44;
inline constexpr uint8_t PREFERENCE_RELAY_KEY = 48;

// How a preference's value is read and written as text.
enum class PreferenceKind : uint8_t {
    Count,        // a plain number
    Level,        // an effort level 0-5
    LevelOrUsual, // 0 usual, n the level n-1
    Toggle,       // 0 off, 1 on
    Percent,
    Tokens,
    Seconds,
    Bytes,
    Minutes,
    Money,        // cents
    Choice,       // the index into the choice list
};

struct PreferenceChoice {
    std::string_view name;
    std::string_view description;
};

// The key, labels and help of an id outside 0..48 are empty; its kind is Count, default 0.
std::string_view preference_key(uint8_t id);
// The label and the help text in the UI language (English inside an English-only scope).
std::string_view preference_label(uint8_t id);
std::string_view preference_help(uint8_t id);
PreferenceKind preference_kind(uint8_t id);
uint64_t preference_default(uint8_t id);
std::span<const PreferenceChoice> preference_choices(uint8_t id);
bool preference_is_toggle(uint8_t id);

// The value as the window writes it ("[√] on", "250k", "1 h 30 min", "$2.50", a choice's name);
// empty for a choice past its list or an id outside 0..48. Units and words stay English.
std::string preference_value_text(uint8_t id, uint64_t value);

// The preference ids of a section's rows, in list order (empty for the other sections).
std::span<const uint8_t> settings_section_preferences(uint8_t section);

// Every blank-separated word of `search` occurs in `name`, ASCII letters compared without case
// (a search without words matches).
bool search_words_match(std::string_view search, std::string_view name);

// The value a preference has of its own in the settings (none: the built-in default is in
// force). The relay key (48) is 1 when a key is stored in auth.json.
std::optional<uint64_t> preference_stored_value(const state::Settings& settings, uint8_t id, bool relay_key_stored);
std::optional<uint64_t> preference_stored_value(const AppState& state, uint8_t id);
// The value in force: its own, else the default.
uint64_t preference_current_value(const AppState& state, uint8_t id);
// The text of a value that the window shows from the settings' own texts rather than the choice
// names (the search chain, the image model, the relay texts, whether the relay key is stored);
// none for the other ids.
std::optional<std::string> preference_own_text(const AppState& state, uint8_t id);

} // namespace quarnel::app
