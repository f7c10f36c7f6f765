// app/goal_results.h: the goal, dream and update results as the UI thread applies them.
#pragma once

#include <optional>
#include <string>

#include "app/app_state.h"

namespace quarnel::session { // session/app_event.h
struct DreamCounts;
struct InstalledBuild;
}

namespace quarnel::app {

// "◇ dream: …" for a pass's counts; the retry prefix after a failed pass.
std::string dream_counts_line(const session::DreamCounts& counts, bool retry);
std::string dream_failed_line(std::string_view error, uint64_t updated, uint64_t deleted);
// "◇ dream #{} undone: …" for the slot of a pass taken back.
std::string dream_undone_line(uint64_t slot, uint64_t restored, uint64_t skipped);
// 3 when updates are off or not set; else the restart setting, not set counting as seamless.
uint8_t update_restart_mode(const state::Settings& settings);
// Rebuilds the update line from an installed build's report; the text to flash, if any.
std::optional<std::string> update_notice_build(AppState& state, const std::optional<session::InstalledBuild>& report,
                                               uint8_t mode, Instant now);
// Updates are on (local, site or auto), the restart may happen by itself (idle, seamless or
// unset), a build is waiting and it is not the one already restarted into.
bool update_idle_restart_allowed(const AppState& state);
// When the restart an installed build's notice promised is due: the notice counts as given for
// that version, and the idle restart is armed as a key or a turn's end would arm it, so a session
// left alone restarts too.
void update_announce_due(AppState& state, Instant now);

} // namespace quarnel::app
