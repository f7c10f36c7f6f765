// app/git_reports.h: what the session's git thread and its GitHub worker report, applied to the app
// state: the working tree's status and the branch's pull request (the side panel reads them) and
// the worktree sweep that `/optimize` waits for. Defined in app/git_jobs.cpp. UI thread.
#pragma once

#include "app/app_effect.h"
#include "app/apply_event.h"
#include "tools/git/git_report.h"

namespace quarnel::app {

// Reports no window of this session asks for yet are let go. A failed check's log asked for the
// model comes back as the note that goes with the person's next message.
AppEffect git_report_apply(AppCtx& ctx, tools::git::GitReport&& report, Instant now);

// The worktrees line of `/optimize` once the sweep answered.
std::string sweep_report_text(const tools::git::SweepResultReport& sweep);

} // namespace quarnel::app
