// keys/commands/rsi_command.cpp: `/rsi`'s sub-commands and the plan prompt of a task.
#include "keys/commands/rsi_command.h"

#include <system_error>

#include "agent/ratchet/rsi_plan.h"
#include "app/notices.h"
#include "keys/slash_dispatch.h"
#include "session/current_dir.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace {

bool running(uint8_t phase) { return phase == RSI_RUNNING || phase == RSI_RUNNING + 1; }

bool goal_running(const app::AppState& state)
{
    const std::optional<agent::GoalView>& goal = state.goal_state.active;
    return goal && goal->status.kind == agent::GoalStatus::Kind::Running;
}

// FIXME: the status line's RSI label is rebuilt by the UI's hook, which key handlers cannot
// reach; it follows at the next RSI report.
void phase_set(app::AppState& state, uint8_t phase) { state.rsi_slot.state = phase; }

std::filesystem::path project_dir(const app::AppState& state)
{
    if (!state.frame.working_dir.empty())
        return state.frame.working_dir;
    return session::current_dir_or_dot();
}

KeyOutcome rsi_stop(app::AppState& state)
{
    const uint8_t phase = state.rsi_slot.state;
    if (phase == RSI_NONE)
        return slash_reply(state, "rsi: nothing is running");
    if (running(phase) || phase == RSI_PAUSED) {
        // FIXME: the run's ledger mark ("stopped by user") and the runner's stop.
        return slash_not_available(state, "/rsi stop of a running ratchet");
    }
    state.rsi_slot = app::RsiSlot{};
    phase_set(state, RSI_NONE);
    return slash_reply(state, "rsi stopped");
}

KeyOutcome rsi_pause(app::AppState& state)
{
    const uint8_t phase = state.rsi_slot.state;
    if (phase == RSI_PAUSED)
        return slash_reply(state, "rsi: already paused \xE2\x80\x94 `/rsi resume` continues");
    if (!running(phase))
        return slash_reply(state, "rsi: no running ratchet to pause");
    // FIXME: the run's ledger mark ("paused by user") and the runner's pause.
    return slash_not_available(state, "/rsi pause");
}

KeyOutcome rsi_resume(app::AppState& state)
{
    if (goal_running(state))
        return slash_reply(state, "rsi: a goal is running \xE2\x80\x94 `/goal pause` first");
    if (state.turn_running != 0)
        return slash_reply(state, "rsi: wait for the current turn to end before `/rsi resume`");
    const uint8_t phase = state.rsi_slot.state;
    if (phase != RSI_NONE && phase != RSI_PAUSED)
        return slash_reply(state, "rsi: already running");
    // FIXME: the runner's resume of the active or paused run.
    return slash_not_available(state, "/rsi resume");
}

// The question goes to the session worker, which answers from the project's ledger.
KeyOutcome rsi_question(session::RsiStatusJob job)
{
    KeyOutcome out = KeyOutcome::of(app::UiActionKind::RsiCommand);
    app::RsiCommandData data;
    data.status = job;
    out.rsi = std::move(data);
    return out;
}

KeyOutcome rsi_undo(app::AppState& state, std::string_view argument)
{
    const std::string_view text = text::trim_unicode_white_space(argument);
    session::RsiStatusJob job{session::RsiStatusAction::Undo, false, 1};
    if (text.empty())
        return rsi_question(job);
    if (text::ascii_equal_nocase(text, "all")) {
        job.all = true;
        return rsi_question(job);
    }
    const std::optional<uint64_t> count = text::parse_u64(text, text::LeadingPlus::allowed);
    if (!count || *count == 0)
        return slash_reply(state, state::translate_filled("rsi undo: expected step count or `all`, got `{}`", {text}));
    job.count = *count;
    return rsi_question(job);
}

KeyOutcome rsi_status(app::AppState& state)
{
    switch (state.rsi_slot.state) {
    case RSI_AUDITING:
        return slash_reply(state, "rsi: auditing session journals\xE2\x80\xA6");
    case RSI_DRAFTING:
        return slash_reply(state, "rsi: drafting optimization plan\xE2\x80\xA6");
    case RSI_AWAITING:
        return slash_reply(state, "rsi: plan awaiting confirmation");
    case RSI_MEASURING:
        return slash_reply(state, "rsi: measuring baseline\xE2\x80\xA6");
    default:
        break;
    }
    // Idle, running or paused: the ledger's latest run says where it stands.
    return rsi_question(session::RsiStatusJob{session::RsiStatusAction::Summary, false, 1});
}

KeyOutcome rsi_task(app::AppState& state, std::string_view task)
{
    if (goal_running(state))
        return slash_reply(state, "rsi: a goal is running \xE2\x80\x94 `/goal pause` first");
    if (state.rsi_slot.state == RSI_AUDITING || state.rsi_slot.state == RSI_MEASURING || running(state.rsi_slot.state))
        return slash_reply(state, "rsi: an evaluation or audit is already running \xE2\x80\x94 wait or press Esc");
    if (state.turn_running != 0)
        return slash_reply(state, "rsi: starts between turns \xE2\x80\x94 wait for this turn or press Esc");
    app::TurnJob job;
    job.message = agent::rsi_plan_prompt(task, project_dir(state));
    job.echo = "\xE2\x80\xBA /rsi " + std::string(task);
    job.attachments = std::move(state.attachments);
    state.attachments.clear();
    state.rsi_slot.run.reset();
    state.rsi_slot.plan.reset();
    phase_set(state, RSI_DRAFTING);
    KeyOutcome out = outcome(OUTCOME_START_TURN);
    out.job = std::move(job);
    return out;
}

} // namespace

KeyOutcome slash_rsi(app::AppState& state, std::string_view words)
{
    const std::string_view trimmed = text::trim_unicode_white_space(words);
    if (trimmed.empty())
        return slash_not_available(state, "/rsi audit");
    std::string_view first = trimmed;
    size_t pos = 0;
    while (pos < trimmed.size()) {
        const text::Utf8Step step = text::utf8_decode_at(trimmed, pos);
        if (text::is_unicode_white_space(step.code_point)) {
            first = trimmed.substr(0, pos);
            break;
        }
        pos += step.length;
    }
    const std::string_view rest = trimmed.substr(first.size());
    if (first == "log")
        return rsi_question(session::RsiStatusJob{session::RsiStatusAction::Log, false, 1});
    if (first == "stop")
        return rsi_stop(state);
    if (first == "undo")
        return rsi_undo(state, rest);
    if (first == "pause")
        return rsi_pause(state);
    if (first == "audit")
        return slash_not_available(state, "/rsi audit");
    if (first == "status")
        return rsi_status(state);
    if (first == "resume")
        return rsi_resume(state);
    return rsi_task(state, trimmed);
}

} // namespace quarnel::keys
