// session/side_codex.h: the notice step of the Codex home watcher: each kind of change that
// the watcher saw has the account's Codex configuration (the window and fold point of its
// config.toml) read again and posted to the UI as a settings change; runs on the watcher's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "accounts/codex/config.h"
#include "state/env_source.h"
#include "platform/error.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

// The kinds of change the watcher tells apart: bits 0 to 8.
inline constexpr unsigned CODEX_CHANGE_KINDS = 9;

// The account's Codex configuration as the UI takes it.
struct CodexConfigNews {
    std::string account;
    accounts::CodexConfigLimits limits;
};

// Reads the account's Codex configuration.
using CodexConfigReader = std::function<Result<CodexConfigNews>(const state::EnvSource& env, std::string_view account)>;

// The reader when none is given: "not available yet".
Result<CodexConfigNews> codex_config_read_unavailable(const state::EnvSource& env, std::string_view account);

// For each kind present, in ascending order, reads the configuration again and posts it; a
// configuration that cannot be read is not posted. False when the UI's channel has closed (the
// watcher then stops), true otherwise.
bool codex_watch_notify(uint16_t kinds, const state::EnvSource& env, std::string_view account,
                        const CodexConfigReader& read, const session::AppEventSender& sender);

} // namespace quarnel::session
