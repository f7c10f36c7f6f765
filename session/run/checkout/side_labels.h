// session/run/checkout/side_labels.h: what the account and doctor commands ask around a run: the
// claude launch of a doctor probe and whether an agy slot needs a sign-in; any thread.
#pragma once

#include "accounts/agy/registry.h"
#include "accounts/claude/backend.h"
#include "state/env_source.h"
#include "platform/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::session {

// The model a doctor probe starts claude with.
inline constexpr std::string_view CLAUDE_PROBE_MODEL = "claude-sonnet-5";

// How claude is started to probe a claude-code account: the account's launch state for the
// probe model, with its update flag from the cached user settings. `account` names the account
// as "claude-code", "claude-code/ALIAS" or the alias alone; none is the main account.
Result<accounts::ClaudeCodeBackend> claude_doctor_options(const state::EnvSource& env,
                                                          const std::optional<std::string>& account);

// True when the slot's home holds no readable sign-in token; the reader's error unchanged.
Result<bool> agy_slot_needs_sign_in(accounts::AgySlot slot);

} // namespace quarnel::session
