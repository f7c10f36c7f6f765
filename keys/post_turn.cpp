#include "keys/post_turn.h"

#include "app/job_view_sync.h"
#include "app/notices.h"
#include "keys/boost_cycle.h"
#include "keys/ultra_cycle.h"
#include "state/settings/settings.h"

#include <string>

namespace quarnel::keys {

namespace {

void ultra_jobs_notice(app::AppState& state, size_t running)
{
    app::app_push_notice_plain(
        state, app::notice_text("\xE2\x97\x87 ultra \xC2\xB7 background jobs still running: {} (/jobs)", {std::to_string(running)}));
}

void ultra_jobs_review_notice(app::AppState& state, size_t running, app::Instant ended_at)
{
    state.ultra_jobs_reported_at = ended_at;
    app::app_push_notice_plain(state, app::notice_text("\xE2\x97\x87 ultra \xC2\xB7 background jobs still running: {} "
                                                       "\xE2\x80\x94 the model reviews them",
                                                       {std::to_string(running)}));
}

} // namespace

void post_turn_drive(app::AppState& state, const app::AppState::TurnEndDue& due, app::Instant now)
{
    const app::StreamState& stream = state.stream;
    const std::string answer = stream.answer_has_text ? stream.last_answer : std::string();
    if (state.cycle_state.phase != app::ULTRA_OFF)
        state.cycle_state.answer = answer;
    ultra_turn_end(state, due.succeeded, due.stopped, now);
    boost_turn_end(state, due.succeeded, answer);
}

size_t ultra_running_jobs(app::AppState& state)
{
    app::job_view_sync(*state.jobs_window);
    size_t running = 0;
    for (const app::JobRow& row : state.jobs_window->jobs)
        if (row.status == 0)
            ++running;
    return running;
}

void ultra_jobs_check_queued(app::AppState& state, app::Instant ended_at)
{
    const size_t running = ultra_running_jobs(state);
    if (running == 0)
        return;
    switch (state.settings.autonomy) {
    case state::Autonomy::Off:
        ultra_jobs_notice(state, running);
        return;
    case state::Autonomy::Observe:
        // FIXME: the would-run note of the automatic-turn decision (`auto_note_would_run`) goes
        // here once that decision is built.
        return;
    default:
        ultra_jobs_review_notice(state, running, ended_at);
        return;
    }
}

void ultra_jobs_wake(app::AppState& state, app::Instant ended_at)
{
    (void)ended_at;
    const size_t running = ultra_running_jobs(state);
    if (running == 0)
        return;
    // FIXME: observe and go ask the automatic-turn gate (`auto_gate` for the job kind) once it is
    // built; until then no review turn starts by itself and the person is told under `off` only.
    if (state.settings.autonomy == state::Autonomy::Off)
        ultra_jobs_notice(state, running);
}

} // namespace quarnel::keys
