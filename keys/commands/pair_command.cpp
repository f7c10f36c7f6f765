// keys/commands/pair_command.cpp: the `/pair` sub-commands on the app state.
#include "keys/commands/pair_command.h"

#include "agent/pair/pair_prompts.h"
#include "app/frame_state.h"
#include "app/models/model_lists.h"
#include "app/models/model_ref_rules.h"
#include "app/models/settings_window.h"
#include "app/notices.h"
#include "app/pair_run.h"
#include "keys/accounts_window_keys.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "app/pair_record.h"

#include <algorithm>

namespace quarnel::keys {

namespace {

// Runs the pair cycle's commands against the one pair record in the app state. The words are
// parsed into one command, its handler changes the run and publishes the record, and starting,
// resuming or passing then asks for the partner's turn. A start that names no model is parked in
// the record and the models window opened; the pick there comes back through the same start path
// with the model filled in. Refusals are replies that leave the run as it was.
constexpr std::string_view DOT = " \xC2\xB7 ";

// The partner's turn, started at once when no turn runs (else it waits for the turn's end).
KeyOutcome pair_turn_outcome(app::AppState& state, std::optional<std::string> prompt)
{
    // The changes made by the caller stay in the record; only the start of a turn is held back.
    if (state.turn_running != 0)
        return outcome(OUTCOME_REDRAW);
    std::optional<app::TurnJob> job = app::pair_turn_start(state, std::move(prompt));
    if (!job)
        return outcome(OUTCOME_REDRAW);
    KeyOutcome out = outcome(OUTCOME_START_TURN);
    out.job = std::move(*job);
    return out;
}

// Also answers for a run that has ended, since it asks only whether a run is there and not whether
// it is running.
KeyOutcome pair_status(app::AppState& state)
{
    if (!state.pair_state->run)
        return slash_reply(state, "pair: inactive \xC2\xB7 use `/pair [--rounds N] [--no-discuss] [model@account] <task>`");
    const agent::PairState& pair = state.pair_state->run->state;
    std::string text = "pair " + std::string(agent::pair_phase_word(pair.phase)) + ": " +
                       agent::pair_partner_label(pair, agent::PairSide::A) + " \xE2\x86\x94 " +
                       agent::pair_partner_label(pair, agent::PairSide::B) + std::string(DOT) + "round " +
                       std::to_string(pair.turn) + "/" + std::to_string(pair.max_turns) + std::string(DOT) + "next " +
                       std::string(agent::pair_side_letter(agent::pair_next_side(pair)));
    // The discussion is mentioned only before the first round is counted.
    if (pair.discuss && pair.turn == 0)
        text += std::string(DOT) + "discuss";
    return slash_reply(state, text);
}

KeyOutcome pair_resume(app::AppState& state)
{
    app::PairRecord& record = *state.pair_state;
    if (!record.run)
        return slash_reply(state, "pair: no paused cycle to resume");
    agent::PairState& pair = record.run->state;
    if (pair.phase != agent::PairPhase::Paused)
        return slash_reply(state, "pair: cycle is not paused");
    // A cycle that used up its rounds gets up to 12 more, never beyond PAIR_ROUNDS_MAX: 12 of 12
    // becomes 12 of 24 where that limit allows it. With rounds left, the count stays as it is.
    if (pair.turn >= pair.max_turns)
        pair.max_turns = std::min(pair.max_turns + 12, agent::PAIR_ROUNDS_MAX);
    pair.phase = agent::PairPhase::Active;
    record.run->pause_reason.reset();
    // Both streaks restart at zero, so errors and stalls from before the pause do not count
    // against the resumed cycle.
    pair.error_streak = 0;
    pair.stall_streak = 0;
    app::pair_publish(record);
    app::app_push_notice_plain(state, "pair resumed");
    return pair_turn_outcome(state, std::nullopt);
}

// Flips which side speaks next. It is allowed while paused too, but then only the order changes
// and no turn starts until the cycle is resumed.
KeyOutcome pair_pass(app::AppState& state)
{
    if (!pair_running(state))
        return slash_reply(state, "pair: no active cycle");
    app::PairRecord& record = *state.pair_state;
    agent::PairState& pair = record.run->state;
    pair.next_b = !pair.next_b;
    // A change of speaker breaks the run of "done" answers, so the count starts over.
    pair.done_streak = 0;
    app::pair_publish(record);
    app::app_push_notice_plain(state, "pair: floor handed to " +
                                          agent::pair_partner_label(pair, agent::pair_next_side(pair)));
    if (pair.phase != agent::PairPhase::Active)
        return outcome(OUTCOME_REDRAW);
    return pair_turn_outcome(state, std::nullopt);
}

// Model A: the current model, with its account when it names none of its own.
std::string model_a_of(const app::AppState& state)
{
    // With account "work", the model "m" becomes "m@work", while "m@home" stays as it is. The full
    // form matters when partner B is compared with A.
    return state.current_model.find('@') != std::string::npos || state.current_account.empty()
               ? state.current_model
               : state.current_model + "@" + state.current_account;
}

// All the checks come before the record's run is replaced, so a refused target leaves an earlier,
// ended run in place. A start without a model changes only the pending start.
KeyOutcome pair_start(app::AppState& state, const agent::PairCommandStart& start)
{
    if (pair_running(state))
        return slash_reply(state, "pair is already running \xC2\xB7 use `/pair stop` first");
    if (!start.model) {
        // Partner B is picked in the models window; the start waits for it there.
        state.pair_state->pending_start = start;
        app::app_push_notice_plain(state, "pair: pick partner B model (Enter to start, Esc to cancel)");
        return accounts_window_request(state, app::SETTINGS_MODELS);
    }
    const std::string& target = *start.model;
    // The partner is checked as a model reference before it is compared with A or used to build
    // the run.
    if (!state::model_ref_parse(target))
        return slash_reply(state, "pair: invalid partner target `" + target + "`");
    if (app::model_ref_equals(model_a_of(state), target))
        return slash_reply(state, "pair: partner B must differ from current model A");
    app::PairRecord& record = *state.pair_state;
    record.run = agent::pair_run_new(model_a_of(state), target, start.task, start.rounds, start.discuss);
    app::pair_publish(record);
    const agent::PairState& pair = record.run->state;
    const std::string notice = state::translate_filled(
        pair.discuss ? "pair started: {} \xE2\x86\x94 {} \xC2\xB7 up to {} turns \xC2\xB7 discuss first"
                     : "pair started: {} \xE2\x86\x94 {} \xC2\xB7 up to {} turns",
        {agent::pair_partner_label(pair, agent::PairSide::A), agent::pair_partner_label(pair, agent::PairSide::B),
         std::to_string(pair.max_turns)});
    app::app_push_notice_plain(state, notice);
    // The task goes along as the prompt of the first turn; resume and pass send none.
    return pair_turn_outcome(state, start.task);
}

} // namespace

// An ended run may still sit in the record, so having a run is not enough: its phase must be
// active or paused.
bool pair_running(const app::AppState& state)
{
    const auto& run = state.pair_state->run;
    return run && (run->state.phase == agent::PairPhase::Active || run->state.phase == agent::PairPhase::Paused);
}

KeyOutcome pair_command(app::AppState& state, std::string_view words)
{
    agent::PairCommand command = agent::pair_command_parse(words);
    if (auto* error = std::get_if<agent::PairCommandError>(&command))
        return slash_reply(state, error->message);
    if (std::holds_alternative<agent::PairCommandStatus>(command))
        return pair_status(state);
    if (std::holds_alternative<agent::PairCommandPause>(command)) {
        // A paused cycle passes this check as well, so pausing again is accepted and sets the
        // manual reason.
        if (!pair_running(state))
            return slash_reply(state, "pair: no active cycle to pause");
        agent::pair_pause(*state.pair_state->run, {agent::PairPauseReason::Kind::Manual, {}});
        app::pair_publish(*state.pair_state);
        return slash_reply(state, "pair paused \xC2\xB7 `/pair resume` to continue or `/pair stop` to exit");
    }
    if (std::holds_alternative<agent::PairCommandResume>(command))
        return pair_resume(state);
    if (std::holds_alternative<agent::PairCommandStop>(command)) {
        if (!app::pair_stop(state))
            return slash_reply(state, "pair: no active cycle to stop");
        return outcome(OUTCOME_REDRAW);
    }
    if (std::holds_alternative<agent::PairCommandPass>(command) || std::holds_alternative<agent::PairCommandSwap>(command))
        return pair_pass(state);
    // Every other kind of command has returned by now. std::get throws on a kind it does not hold,
    // so a new kind needs its own branch above.
    return pair_start(state, std::get<agent::PairCommandStart>(command));
}

std::optional<KeyOutcome> pair_partner_pick(app::AppState& state, std::string_view model)
{
    // A reference into the record, so resetting it below clears the waiting start itself.
    std::optional<agent::PairCommandStart>& pending = state.pair_state->pending_start;
    if (!pending)
        return std::nullopt;
    if (app::model_ref_equals(model_a_of(state), model)) {
        app::app_push_notice_plain(state, "pair: partner B must differ from current model A");
        return outcome(OUTCOME_REDRAW);
    }
    // The start is taken out before it is tried, so a refusal inside pair_start does not leave it
    // waiting. Only the equal-model check above keeps it for another pick.
    agent::PairCommandStart start = std::move(*pending);
    pending.reset();
    start.model = std::string(model);
    app::picker_reset(state);
    KeyOutcome out = pair_start(state, start);
    // An outcome that was not handled is passed on as none, the same answer as when no start was
    // waiting.
    if (outcome_is(out, OUTCOME_NOT_HANDLED))
        return std::nullopt;
    return out;
}

void pair_partner_cancel(app::AppState& state)
{
    // The window also closes when no start waits for it; then nothing is said.
    if (!state.pair_state->pending_start)
        return;
    state.pair_state->pending_start.reset();
    app::app_push_notice_plain(state, "pair: partner selection cancelled");
}

} // namespace quarnel::keys
