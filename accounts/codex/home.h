// accounts/codex/home.h: the codex program and the watcher of a Codex account; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "state/env_source.h"

namespace quarnel::accounts {

// True when QUARNEL_CODEX is set, else when a codex program is on PATH.
bool codex_program_found(const state::EnvSource& env);

// What the watcher hands the terminal UI about one account.
struct CodexAccountNews {
    std::string account_key;
    std::vector<std::string> models;
};

// The body of the thread "quarnel-watch": loads the account's Codex profile and model cache and
// posts them through `post` (false when the UI has gone, which ends the watcher).
// FIXME: the Codex home reader arrives with the Codex back end; until then the watcher finds
// nothing to post and ends.
void codex_account_watcher(std::function<bool(CodexAccountNews)> post, std::string account_key,
                           std::optional<std::string> home, std::optional<std::string> userprofile,
                           std::optional<std::string> codex_home);

} // namespace quarnel::accounts
