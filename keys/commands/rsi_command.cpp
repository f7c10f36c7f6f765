// keys/commands/rsi_command.cpp: `/rsi`'s sub-commands and the plan prompt of a task.
#include "keys/commands/rsi_command.h"

#include <system_error>

#include "app/notices.h"
#include "keys/slash_dispatch.h"
#include "session/current_dir.h"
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
    // FIXME: the run's summary line and the runner's own status of the run recorded as active.
    return slash_not_available(state, "/rsi status");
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
    job.message = rsi_plan_prompt(project_dir(state), task);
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

std::string rsi_plan_prompt(const std::filesystem::path& project, std::string_view task)
{
    std::error_code error;
    const bool budgets = std::filesystem::is_regular_file(project / "budgets.toml", error);
    std::string prompt = "[quarnel rsi plan]\nThe person asked to start Recursive Self-Improvement (`/rsi`) with:\n> ";
    prompt += task;
    prompt += "\n\n";
    if (budgets)
        prompt += "Note: `budgets.toml` exists in this repo and will automatically be frozen.\n";
    prompt += "Do NOT edit any files yet. Briefly inspect the repo if needed to identify a real, fast, deterministic "
              "metric command and guard command, then end your reply with a single `RSI_PLAN` block in this exact "
              "format:\n```\nRSI_PLAN\nmode: ratchet\ntask: <concise objective>\nmetric: <shell command outputting "
              "METRIC: <number> or a numeric stdout>\ndirection: min\nguard: <optional test/check command, or none>\n"
              "freeze: <comma-separated repo paths to freeze, or none>\nlimit: 10 iters, 30m, plateau 3\nruns: 1\n"
              "min_delta: 0\nEND_RSI_PLAN\n```\nIf the request is a general workflow/session audit with no numeric "
              "metric, set `mode: audit`, omit `metric`/`guard`, and optionally include `since: 7d` (or e.g. `12h`, "
              "`24h`, `all`) and `all_projects: true` (when the person asks to scan across all projects).\nReply "
              "concisely in the person's language.";
    return prompt;
}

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
    if (first == "log")
        return slash_not_available(state, "/rsi log");
    if (first == "stop")
        return rsi_stop(state);
    if (first == "undo")
        return slash_not_available(state, "/rsi undo");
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
