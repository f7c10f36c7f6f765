// app/goal_checks.h: a goal tied to a pull request waits on the pull request's checks after its
// turns, and the checks decide it (met, another turn to fix them, or paused); the report of a
// goal's end (its notices, the bell, the hook that tells Linear). UI thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app_ctx.h"
#include "app/apply_event.h"

namespace quarnel::app {

// The goal waits on its checks: no goal turn starts; its status line says "◐ checks · TEXT".
void goal_checks_status(AppState& state, std::string_view text);

// For a running goal with a pull request: waits on the checks and asks the git thread for the
// repository's status and the pull request again (and to keep reading the checks while they
// run). False, doing nothing, for any other goal.
bool goal_checks_relook(AppState& state);

// A git reading arrived: a goal waiting on its checks has a fresh one to decide by.
void goal_checks_reading_arrived(AppState& state);

// Decides a waiting goal by its pull request's checks once a fresh reading came and no goal turn
// runs: passed makes it met and ends it; failing ends the wait (true: the goal's next turn should
// start now to fix them); waiting keeps it waiting; a pull request that cannot decide any more
// pauses the goal with the reason and ends it.
bool goal_pr_checks_step(AppCtx& ctx);

// The goal's end told: "◎ LINE" (with " · /goal limit …" for a stopped goal, " · /goal resume"
// for a paused one), the summary lines as one notice, the bell when `goal_bell` is on, and the
// installed `goal_end_told` hook (Linear) with whether it was met.
void goal_ended(AppCtx& ctx, std::string_view line, const std::vector<std::string>& summary);
// The same without the hook, for the caller that tells Linear itself.
void goal_ended_notices(AppState& state, std::string_view line, const std::vector<std::string>& summary);

} // namespace quarnel::app
