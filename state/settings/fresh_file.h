// state/settings/fresh_file.h: a whole Settings record as a new settings.toml text, and the
// writers of the per-model and per-account sections that the in-place rewrite shares;
// pure functions, any thread.
#pragma once

#include "state/settings/settings.h"

#include <string>
#include <utility>
#include <vector>

namespace quarnel::state {

// One [efforts] pair: the model and its effort text (a level word or a custom word).
using ModelEffortPair = std::pair<std::string, std::string>;

// The two effort lists merged: first the models of `model_effort_words` in order (a level
// entry of the same model wins; a level word without a level entry counts as cleared), then
// the remaining models of `model_efforts`. Each model occurs once.
std::vector<ModelEffortPair> settings_list_model_efforts(const Settings& settings);

// Entry lines only, each entry skipped silently when it fails its check.
void settings_write_effort_entries(std::string& out, const std::vector<ModelEffortPair>& efforts);
void settings_write_token_entries(std::string& out, const std::vector<KeyedValue<uint64_t>>& entries);
void settings_write_tier_entries(std::string& out, const Settings& settings);
void settings_write_name_entries(std::string& out, const Settings& settings);

// Which per-model or per-account section; the order is the order of a fresh file.
enum class WrittenSection : uint8_t { Efforts = 0, Windows = 1, Output = 2, Tiers = 3, Names = 4 };
// Appends the section as a fresh file has it (empty line, comment, header, entries), and
// only when it has something to write ([names]: when the list is not empty).
void settings_write_section(std::string& out, WrittenSection section, const Settings& settings);
// Appends only the entry lines of the section, as written under an existing header.
void settings_write_section_entries(std::string& out, WrittenSection section, const Settings& settings);

// "# quarnel: session settings", the key block and the five sections. Callers compare two
// renderings byte for byte to learn whether an edit changed anything the file holds.
std::string settings_write_session_toml(const Settings& settings);

} // namespace quarnel::state
