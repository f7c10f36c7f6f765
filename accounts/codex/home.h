// accounts/codex/home.h: the codex program and the watcher of a Codex account; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "state/env_source.h"

namespace quarnel::accounts {

// True when QUARNEL_CODEX is set, else when a codex program is on PATH.
bool codex_program_found(const state::EnvSource& env);

// The kind of the watched account's config.toml among the watcher's change kinds.
inline constexpr uint16_t CODEX_CONFIG_KIND = 0;

// The body of the thread "quarnel-watch" for one Codex account (`account_key`: "codex" or
// "codex/ALIAS"), seeing the home through the three variables given: tells `notify` the kinds of
// change (bit 0: the home's config.toml) once at the start and then after every change it sees,
// looking every `period` (followed through links); ends when `notify` answers false (the UI has
// gone). An account that names no home is still told once at the start, then the watcher ends.
void codex_account_watcher(std::function<bool(uint16_t kinds)> notify, std::string account_key,
                           std::optional<std::string> home, std::optional<std::string> userprofile,
                           std::optional<std::string> codex_home,
                           std::chrono::milliseconds period = std::chrono::seconds(2));

} // namespace quarnel::accounts
