// state/settings/sections.h: the per-model and per-account sections of settings.toml: their
// entry readers and the setters that store entries into the lists of a Settings record; pure
// functions on the caller's record, any thread.
#pragma once

#include "state/settings/settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::state {

// Entry readers: one stripped, trimmed line in; none for a line without '=' or a value the
// section does not take. Keys come back with surrounding quotes removed.
std::optional<std::pair<std::string, uint64_t>> settings_read_model_number(std::string_view line);
std::optional<std::pair<std::string, std::string>> settings_read_model_tier(std::string_view line);
// The value must be "..." and is taken raw, without escapes.
std::optional<std::pair<std::string, std::string>> settings_read_quoted_entry(std::string_view line);
// LOW..HIGH or a comma list of effort words; the set has bit 7 set.
std::optional<std::pair<std::string, ai::EffortSet>> settings_read_levels_entry(std::string_view line);
// NAME = 'literal' or "escaped", nothing but white space after the closing quote.
std::optional<std::pair<std::string, std::string>> settings_read_env_entry(std::string_view line);
// An [output] entry: a model number from 1 to 4294967295.
std::optional<std::pair<std::string, uint64_t>> settings_read_output_limit(std::string_view line);
// Whether a line of [windows], [output], [tiers] or [names] is an entry its section takes;
// false in any other section.
bool settings_model_entry_reads(SettingsSection section, std::string_view line);
// Whether the setter of a [windows], [output], [tiers] or [names] line that reads as an entry
// admits its key (and, for [names], its name): a line it refuses changes no record, and the
// rewrite keeps it as written.
bool settings_model_entry_admitted(SettingsSection section, std::string_view line);
// Reads an [efforts] line and stores it; false when nothing was stored.
bool settings_read_effort_entry(Settings& settings, std::string_view line);

// Setters. Model keys are references: only the model part before the last '@' is kept (the
// [efforts] setter takes the model name itself). A missing value removes the key's entries.
// A known effort word fills both model_efforts and model_effort_words; a custom word (1 to 64
// bytes, none of " , = [ \ ], no white space or control character) replaces the level entry.
bool settings_set_model_effort(Settings& settings, std::string_view model, std::string_view effort);
// Above 0 replaces in place or appends; none or 0 removes.
void settings_set_model_window(Settings& settings, std::string_view reference, std::optional<uint64_t> tokens);
// Removes, then appends a limit above 0 (a changed limit moves to the end).
void settings_set_model_output_limit(Settings& settings, std::string_view reference,
                                     std::optional<uint64_t> tokens);
// An empty word is standard; a word over 64 bytes or with a character other than letters,
// digits, '-' and '_' changes nothing.
void settings_set_model_service_tier(Settings& settings, std::string_view reference,
                                     std::optional<std::string_view> tier);
// A non-empty name (trimmed) that passes the name check replaces the account's entries; an
// empty or missing name removes them; an account key that fails its check changes nothing.
void settings_set_account_name(Settings& settings, std::string_view account, std::optional<std::string_view> name);
void settings_set_model_levels(Settings& settings, std::string_view reference, std::optional<ai::EffortSet> levels);
void settings_set_bash_env(Settings& settings, std::string_view name, std::optional<std::string_view> value);
void settings_remove_account_name(std::vector<KeyedValue<std::string>>& account_names, std::string_view account);

// Applies one entry line of a section (Efforts to BashEnv); other states and lines the
// section does not take change nothing.
void settings_apply_section_entry(Settings& settings, SettingsSection section, std::string_view line);

} // namespace quarnel::state
