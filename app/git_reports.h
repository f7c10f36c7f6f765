// app/git_reports.h: what the session's git thread and its GitHub worker report, applied to the app
// state: the working tree's status and the branch's pull request (the side panel reads them) and
// the worktree sweep that `/optimize` waits for. Defined in app/git_jobs.cpp. UI thread.
#pragma once

#include "app/app_effect.h"
#include "app/apply_event.h"
#include "tools/git/git_report.h"

#include <optional>
#include <string>

namespace quarnel::app {

// Reports no window of this session asks for yet are let go. A failed check's log asked for the
// model comes back as the note that goes with the person's next message.
AppEffect git_report_apply(AppCtx& ctx, tools::git::GitReport&& report, Instant now);

// The note for the model after a status: the HEAD moved to another branch (or detached), else the
// branch fell behind its upstream since the last status; none otherwise. English.
std::optional<std::string> git_status_note(const tools::git::StatusSnapshot* previous, const tools::git::StatusSnapshot& next);
// "The checks of pull request #N finished: …" when the same pull request had running checks and
// now has none running; none otherwise. In the UI language (the note builds it in an English scope).
std::optional<std::string> pr_checks_finished_report(const tools::git::PullRequestStatus* previous,
                                                     const tools::git::PullRequestStatus& next);

// The worktrees line of `/optimize` once the sweep answered.
std::string sweep_report_text(const tools::git::SweepResultReport& sweep);

} // namespace quarnel::app
