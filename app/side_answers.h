// app/side_answers.h: the side question's progress and answer in its window, with the answer's
// statistics line, and a job's usage report folded into the session's totals and the job's live
// item. UI thread only.
#pragma once

#include "app/fwd.h"

namespace quarnel::session { // session/app_event.h
struct AppEventSideAnswer;
struct AppEventJobUsage;
}

namespace quarnel::app {

// One step of the side question out (its number must be the window's `request` while it waits):
// a tool used, answer text, the answer complete with its suggestions, a failure, or accepted.
// The result steps (0, 1) also write the row's statistics line and count the answer's cost.
void side_answer_apply(AppState& state, session::AppEventSideAnswer&& event);

// A job's usage report: a tool call marks web use, an exchange's usage grows the session's
// totals (and the running turn's baselines, so that its own summary leaves it out) and the
// live item of that job number, whose status line shows its tokens and cost.
void job_usage_apply(AppState& state, uint64_t job, session::AppEventJobUsage&& event);

} // namespace quarnel::app
