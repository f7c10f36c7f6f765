// tui/jobs_poke.cpp: the jobs view follows the session's job table from the run loop.
#include "tui/jobs_poke.h"
#include "app/app_state.h"

#include <chrono>

#include "app/job_view_sync.h"
#include "transcript/job_output_sheet.h"
#include "app/background_windows_state.h"
#include "app/input_keys_state.h"

namespace quarnel::tui {

namespace {

constexpr std::chrono::milliseconds JOBS_LOOK_AGAIN{250};

} // namespace

bool tui_jobs_poke(app::AppState& state)
{
    app::JobView& view = *state.jobs_window;
    if (!view.table)
        return false;
    // The flag is set by every change of the table (a job added, output, an end) and cleared
    // here, so an unchanged table costs one atomic read.
    if (!view.table->notified.exchange(false))
        return false;
    // A job started since the quit guard named the running ones: the next quit names them again.
    if (app::job_view_sync(view))
        state.input_keys.quit_warned_jobs.reset();
    transcript::job_output_follow(view, state.sheet_view);
    return true;
}

std::optional<app::Instant> tui_jobs_deadline(const app::AppState& state, app::Instant now)
{
    const app::JobView& view = *state.jobs_window;
    if (!view.table || view.running == 0)
        return std::nullopt;
    return now + JOBS_LOOK_AGAIN;
}

} // namespace quarnel::tui
