/*
 * Creates, pauses, labels and restores a pair run, in which partners A and B each have their own
 * message history and mark. The side selectors return references into the run or its state, so the
 * same steps serve either partner. A new run puts the task into both histories; a restored one
 * rebuilds both by replaying the recorded turns in order.
 */
#include "agent/pair/pair_state.h"

#include "agent/pair/pair_turns.h"
#include "state/lang/lang.h"

#include <algorithm>
#include <string>

namespace quarnel::agent {

std::string_view pair_side_letter(PairSide side) { return side == PairSide::B ? "B" : "A"; }

// The reference points into the run: a push through it changes the run, and it must not outlive
// it.
std::vector<ai::ChatMessage>& pair_history(PairRun& run, PairSide side)
{
    return side == PairSide::B ? run.history_b : run.history_a;
}

size_t& pair_mark(PairRun& run, PairSide side) { return side == PairSide::B ? run.mark_b : run.mark_a; }

PairStats& pair_stats(PairState& state, PairSide side) { return side == PairSide::B ? state.stats_b : state.stats_a; }

const std::string& pair_model(const PairState& state, PairSide side)
{
    return side == PairSide::B ? state.model_b : state.model_a;
}

PairRun pair_run_new(std::string model_a, std::string model_b, std::string task, uint32_t max_turns, bool discuss)
{
    PairRun run;
    PairState& state = run.state;
    state.phase = PairPhase::Active;
    state.model_a = std::move(model_a);
    state.model_b = std::move(model_b);
    // Out-of-range counts are adjusted here, not refused as in pair_command_parse: 1 becomes 2 and
    // 500 becomes 100.
    state.max_turns = std::clamp(max_turns, PAIR_ROUNDS_MIN, PAIR_ROUNDS_MAX);
    state.discuss = discuss;
    pair_transcript_push_text(run.history_a, run.mark_a, task);
    pair_transcript_push_text(run.history_b, run.mark_b, task);
    // The task is also the first recorded turn, and pair_run_restore takes it from there when it
    // refills the histories.
    state.turns.emplace_back(PairHumanTurn{task});
    state.task = std::move(task);
    return run;
}

void pair_pause(PairRun& run, PairPauseReason reason)
{
    // A finished run stays finished; pausing a paused one just replaces the reason.
    if (run.state.phase == PairPhase::Done || run.state.phase == PairPhase::Stopped)
        return;
    run.state.phase = PairPhase::Paused;
    run.pause_reason = std::move(reason);
}

// Shows the turn count as it stands, while pair_turn_prompt adds one: at turn 3 of 10 this reads
// 3/10 and the prompt says round 4/10. Finished runs get an empty label.
std::string pair_status_label(const PairState& state)
{
    const std::string_view next = pair_side_letter(pair_next_side(state));
    const std::string turn = std::to_string(state.turn);
    const std::string max = std::to_string(state.max_turns);
    switch (state.phase) {
    case PairPhase::Paused:
        return state::fill_placeholders("pair A\u2194B \u00b7 {}/{} \u00b7 paused", {turn, max});
    case PairPhase::Active:
        if (state.discuss && state.turn == 0)
            return state::fill_placeholders("pair A\u2194B \u00b7 {}/{} \u00b7 discuss {}", {turn, max, next});
        return state::fill_placeholders("pair A\u2194B \u00b7 {}/{} \u00b7 {}", {turn, max, next});
    case PairPhase::Done:
    case PairPhase::Stopped:
        return {};
    }
    return {};
}

std::string pair_model_short_name(std::string_view reference)
{
    // The account part goes first, so a slash inside it cannot matter below: "vendor/name@team/x"
    // gives "name". A reference that starts with "@" would leave nothing and is returned whole.
    const std::string_view name = reference.substr(0, reference.find('@'));
    if (name.empty())
        return std::string(reference);
    const size_t slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string pair_partner_label(const PairState& state, PairSide side)
{
    return state::fill_placeholders("[{} \u00b7 {}]", {pair_side_letter(side), pair_model_short_name(pair_model(state, side))});
}

PairRun pair_run_restore(PairState snapshot)
{
    PairRun run;
    for (const PairTurn& turn : snapshot.turns) {
        if (const auto* human = std::get_if<PairHumanTurn>(&turn)) {
            pair_transcript_push_text(run.history_a, run.mark_a, human->text);
            pair_transcript_push_text(run.history_b, run.mark_b, human->text);
            continue;
        }
        const auto& model = std::get<PairModelTurn>(turn);
        const PairSide side = model.side_b ? PairSide::B : PairSide::A;
        std::vector<ai::ChatMessage>& own = pair_history(run, side);
        own.push_back(ai::ChatMessage{ai::Role::Assistant, {ai::TextBlock{model.reply}}});
        // Taken after the push, so the mark counts the reply as well: with three earlier messages
        // it becomes 4.
        pair_mark(run, side) = own.size();
        PairTurnResult note;
        note.model = model.model;
        note.reply = model.reply;
        note.edited = model.edited;
        note.checks = model.checks;
        note.asks = model.asks;
        note.side = side;
        const PairSide other = pair_side_other(side);
        // The other partner reads the reply as hand-off text; in this replay, assistant messages
        // in a history are that side's own replies.
        pair_transcript_push_text(pair_history(run, other), pair_mark(run, other), pair_handoff_text(note));
    }
    // Moved only after the loop, which still reads the snapshot's turns, and before the phase
    // check, since pair_pause looks at the run's own state.
    run.state = std::move(snapshot);
    // A run stored as active comes back paused.
    if (run.state.phase == PairPhase::Active)
        pair_pause(run, {PairPauseReason::Kind::Manual, {}});
    return run;
}

} // namespace quarnel::agent
