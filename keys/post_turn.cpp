#include "keys/post_turn.h"

#include "app/auto_turns.h"
#include "app/stream_state.h"
#include "app/turn_begin.h"

#include "app/job_view_sync.h"
#include "app/notices.h"
#include "keys/boost_cycle.h"
#include "keys/ultra_cycle.h"
#include "state/settings/settings.h"

#include <string>
#include <string_view>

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

// The would-run note of a review the work's end would start under `autonomy = "observe"`.
void ultra_jobs_note_would_run(app::AppState& state, size_t running)
{
    app::auto_note_would_run(state, uint8_t(app::AutoTurnKind::Job), "the work ended",
                             app::notice_text("{} background jobs to review", {std::to_string(running)}));
}

} // namespace

void post_turn_drive(app::AppState& state, const app::AppState::TurnEndDue& due, app::Instant now)
{
    const app::StreamState& stream = *state.stream;
    const std::string_view kept = stream.answer_has_text ? std::string_view(stream.last_answer) : std::string_view();
    if (state.cycle_state.phase == app::ULTRA_OFF) {
        // Without a cycle nothing runs before the boost reads it, so a long answer is not copied.
        boost_turn_end(state, due.succeeded, kept);
        return;
    }
    const std::string answer(kept);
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
        ultra_jobs_note_would_run(state, running);
        return;
    default:
        ultra_jobs_review_notice(state, running, ended_at);
        return;
    }
}

std::optional<app::TurnJob> ultra_jobs_wake(app::AppState& state, app::Instant now, app::Instant ended_at)
{
    // At most three job or subagent turns start by themselves in a row.
    if (state.job_subagent_turns >= 3)
        return std::nullopt;
    const size_t running = ultra_running_jobs(state);
    if (running == 0)
        return std::nullopt;
    const uint8_t job_kind = uint8_t(app::AutoTurnKind::Job);
    const uint8_t verdict = app::auto_gate(state.auto_turns, job_kind, app::auto_snapshot(state, now), now);
    if (verdict == app::AUTO_VERDICT_OFF) {
        ultra_jobs_notice(state, running);
        return std::nullopt;
    }
    if (verdict != app::AUTO_VERDICT_OBSERVE && verdict != app::AUTO_VERDICT_GO)
        return std::nullopt;
    const uint64_t fingerprint =
        app::auto_fingerprint("job", "jobs since " + std::to_string(ended_at.time_since_epoch().count()));
    if (app::auto_recent_fire(state.auto_turns, fingerprint, now))
        return std::nullopt;
    if (verdict == app::AUTO_VERDICT_OBSERVE) {
        state.auto_turns.recent.put(fingerprint, now);
        ultra_jobs_note_would_run(state, running);
        return std::nullopt;
    }
    ultra_jobs_review_notice(state, running, ended_at);
    app::auto_record_start(state.auto_turns, app::AutoTurnKind::Job, fingerprint, now);
    ++state.job_subagent_turns;
    app::TurnJob job = app::app_turn_begin(state, "", {}, now);
    job.job_report_mark = ended_at; // the request reports the jobs that started before it
    state.auto_turn_starting = true;
    return job;
}

} // namespace quarnel::keys
