// accounts/claude/backend.h: how one claude-code account's claude program is started (its
// configuration directory, watched credential files, sign-in command), its sign-in state, its
// sign-in hints and its usage report; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/models/account_address.h"
#include "state/env_source.h"
#include "state/settings/settings.h"
#include "platform/error.h"

namespace quarnel::accounts {

// The three Claude Code values of settings.toml.
struct ClaudeSettings {
    std::optional<std::string> program;
    state::ClaudeUpdate update = state::ClaudeUpdate::Unset;
    state::ClaudeVersionNote version_note = state::ClaudeVersionNote::Unset;
    bool operator==(const ClaudeSettings&) const = default;
};

ClaudeSettings claude_settings_of(const state::Settings& settings);

// The values of settings.toml in the configuration directory, read each time, so that a setting
// changed during the run counts at the next start of claude.
ClaudeSettings settings_cached_defaults(const state::EnvSource& env);

// The message a signed-out claude-code account is marked with.
inline constexpr std::string_view CLAUDE_NOT_LOGGED_IN = "claude: Not logged in · Please run /login";

// What starts and drives claude for one account.
struct ClaudeCodeBackend {
    std::string name = "claude-code";
    std::string program;
    std::string model;
    std::vector<std::pair<std::string, std::string>> env_pairs;
    std::optional<std::string> sign_in_command; // slots only: "quarnel login ACCOUNT"
    std::optional<std::string> account_email;   // slots only, absent when empty
    // The configuration directory with the back-end name it is kept under.
    std::optional<std::pair<std::string, std::filesystem::path>> config_dir;
    std::optional<std::filesystem::path> state_dir;
    std::vector<std::filesystem::path> watched_files; // 0, 2 or 3
    std::string account_text;
    uint8_t update = 0;       // the lowest bit of claude_code_update
    uint8_t version_note = 0; // claude_code_version_note, 0 when unset
    bool signed_out = false;
};

// The base record for a program and a model.
ClaudeCodeBackend claude_backend_base(std::string program, std::string model);

// The filled record of an account; never fails (a missing or migrated slot still gets one,
// whose claude sees a directory without a sign-in). An account named in
// QUARNEL_CLAUDE_SIGNED_OUT is marked signed out with its watched files' times.
ClaudeCodeBackend claude_code_backend_for_account(const state::EnvSource& env, std::string model,
                                                  const state::AccountAddress& account);

// Whether the parent process handed the account down as signed out: QUARNEL_CLAUDE_SIGNED_OUT
// names it on a line of its own.
bool claude_signed_out_by_parent(const state::EnvSource& env, std::string_view account_text);

// None when the account can be used, else the line that says why not.
std::optional<std::string> claude_account_describe(const state::EnvSource& env, const state::AccountAddress& account);

// How to sign an account in.
std::string agy_sign_in_hint(std::string_view account);

} // namespace quarnel::accounts
