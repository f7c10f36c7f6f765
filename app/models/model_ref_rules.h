// app/models/model_ref_rules.h: how the terminal UI splits and compares model reference texts
// (MODEL, MODEL@ACCOUNT, @ACCOUNT), which settings roles name a model, where the current model
// stands in the rotation, and the texts that announce a model; pure functions.
#pragma once

#include "agent/account_provider.h"
#include "state/settings/settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::app {

// Views into the reference: the model (on an antigravity account without its effort suffix)
// and the account after the last "@" (empty without one).
struct ModelRefTexts {
    std::string_view model;
    std::string_view account;
};
ModelRefTexts model_ref_split(std::string_view reference);

// The provider part of an account: its text before the first "/".
using agent::account_provider;

// The account is exactly "antigravity" or "antigravity/ALIAS".
bool account_is_antigravity(std::string_view account);

// The reference names exactly this model on this account; never for an empty account.
bool model_ref_matches(std::string_view reference, std::string_view model, std::string_view account);
// Both texts name the same model.
bool model_ref_equals(std::string_view a, std::string_view b);

// The settings roles that name a reference.
inline constexpr uint16_t ROLE_DEFAULT = 0x001;
inline constexpr uint16_t ROLE_ROTATION = 0x002;
inline constexpr uint16_t ROLE_ADVISOR = 0x004;
inline constexpr uint16_t ROLE_CALLER_MARK = 0x008; // never set here: callers' own mark
inline constexpr uint16_t ROLE_CHECKER = 0x010;
inline constexpr uint16_t ROLE_SUGGESTIONS = 0x020;
inline constexpr uint16_t ROLE_COMPACTOR = 0x040;
inline constexpr uint16_t ROLE_COUNCIL = 0x080;
inline constexpr uint16_t ROLE_JUDGE = 0x100;
uint16_t settings_model_roles(const state::Settings& settings, std::string_view reference);

// The rotation entry that stands for the current model: with a composite selected, also an
// entry that is its label (bare or after the composite mark).
std::optional<size_t> rotation_find_current(const std::vector<std::string>& rotation,
                                            const std::optional<std::string>& selected_label,
                                            std::string_view current_model, std::string_view current_account);

// "model M @ A", and " · rotation i/n" when the current model stands in the rotation.
std::string model_switch_label(const std::vector<std::string>& rotation,
                               const std::optional<std::string>& selected_label, std::string_view current_model,
                               std::string_view current_account);

// Appends (after a line feed unless the notice is empty) the note that a long history runs
// uncached on a new model, once per history size of at least 20,000 tokens.
inline constexpr uint64_t HISTORY_CACHE_NOTE_TOKENS = 20'000;
void history_cache_note(uint64_t history_tokens, uint64_t& warned_tokens, std::string& notice);
// "the history is ≈ N thousand input tokens: {subject} will run with no cache — /compact
// {before}will shorten the input", N the tokens in thousands rounded half up.
std::string history_cache_text(uint64_t history_tokens, std::string_view subject, std::string_view before);

} // namespace quarnel::app
