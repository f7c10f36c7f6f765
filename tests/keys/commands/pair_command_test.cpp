// `/pair` through the dispatcher: the start with its partner turn, the refusals, pause, resume,
// pass and stop, the status line, and what a finished partner turn does to the pair.
#include <gtest/gtest.h>

#include "state/lang/lang.h"

#include "app/frame_state.h"
#include "app/notices.h"
#include "app/pair_run.h"
#include "app/stream_state.h"
#include "keys/commands/pair_command.h"
#include "keys/commands/turn_commands.h"
#include "keys/slash_dispatch.h"
#include "app/pair_record.h"

namespace quarnel::keys {
namespace {

// Runs a two-model pair without any model: `run` sends a `/pair` line through the dispatcher, and
// `finish` plays the end of a partner's turn and returns the turn that should follow. The pair
// lives in `state.pair_state->run`, which both sides change, so the tests alternate between
// commands and finished turns and watch phase, turn count and notices. `run` clears the transcript
// first while `finish` does not, so notices pile up over several finished turns. `pair()` may be
// used only after a pair has started.
struct PairCommand : ::testing::Test {
    app::AppState state;

    // The current model becomes partner A of every pair, written as "gpt-5@openai"; the refusal of
    // an equal partner B relies on it as well.
    PairCommand()
    {
        state.current_model = "gpt-5";
        state.current_account = "openai";
    }
    KeyOutcome run(std::string_view text)
    {
        // Without the clearing, `shown` could find the notice of an earlier line and pass by
        // mistake.
        state.transcript.clear();
        state.last_notice.reset();
        std::optional<KeyOutcome> out = slash_dispatch(state, text);
        EXPECT_TRUE(out.has_value()) << text;
        return out.value_or(outcome(OUTCOME_NOTHING));
    }
    bool shown(std::string_view text) const
    {
        for (const std::string& line : state.transcript)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Dereferences the run without a check, so a test must have started a pair and not reset it.
    agent::PairState& pair() { return state.pair_state->run->state; }
    // The partner's turn ends with this answer.
    std::optional<app::TurnJob> finish(std::string answer, bool failed = false)
    {
        // The answer has to be in place before the turn's end is reported, because its closing
        // `PAIR:` line decides how the pair goes on.
        state.live_answer = std::move(answer);
        // An empty result means no partner turn follows: the pair is paused, capped or done, or
        // the turn was none of its own.
        std::optional<app::TurnJob> next = app::pair_turn_end(state, failed);
        // The answer closes: the notices held while it streamed come out.
        state.live_answer.clear();
        app::app_release_held_notices(state);
        return next;
    }
};

TEST_F(PairCommand, StartWithAPartnerStartsPartnerAsTurnOnTheTask)
{
    const KeyOutcome out = run("/pair --no-discuss claude@anthropic fix the parser");
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    // The job must carry pair data too; a plain turn with the same message would not be tied to a
    // partner.
    ASSERT_TRUE(out.job && out.job->pair);
    EXPECT_EQ(out.job->message, "fix the parser");
    EXPECT_TRUE(out.job->preface.starts_with("<pair from=\"quarnel\">\nYou are Partner A (gpt-5@openai)"));
    // A's first turn: the task is the message, so the history it goes with is empty.
    EXPECT_EQ(*out.job->pair,
              (app::PairTurnJob{0, "gpt-5@openai", "claude@anthropic", "[B \xC2\xB7 claude]", "fix the parser", false,
                                {}, true}));
    EXPECT_TRUE(shown("pair started: [A \xC2\xB7 gpt-5] \xE2\x86\x94 [B \xC2\xB7 claude] \xC2\xB7 up to 12 turns"));
    // The notice numbers the turn now starting, 1 of 12, while the label below counts finished
    // turns and so still says 0/12.
    EXPECT_TRUE(shown("[A \xC2\xB7 gpt-5] \xC2\xB7 1/12"));
    // Side 0 is A and 1 is B; 2 is the value found after a stop, when neither is live.
    EXPECT_EQ(state.pair_state->live_side, 0);
    // The literal is split before "B" because a hex escape takes in every hex digit that follows:
    // "\x94B" would be read as one escape.
    EXPECT_EQ(state.pair_state->label, "pair A\xE2\x86\x94" "B \xC2\xB7 0/12 \xC2\xB7 A");
    // Two layers are checked: that a journal write is waiting, and that it holds text to write.
    ASSERT_TRUE(state.pair_state->journal_pending && *state.pair_state->journal_pending);
    EXPECT_NE(state.pair_state->journal_pending->value().find("\"task\":\"fix the parser\""), std::string::npos);
}

TEST_F(PairCommand, RefusalsLeaveNoPair)
{
    // All rows share one state, so a row that wrongly started a pair would disturb those after it.
    // "--rounds 5" uses up the 5 as its count and leaves no task, hence the usage line; "fix it"
    // names no partner and asks for one.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/pair --rounds=1 go", "--rounds must be between 2 and 100 (got 1)"},
        {"/pair --rounds 5", "usage: /pair [--rounds N] [--no-discuss] [model@account] <task>"},
        {"/pair gpt-5@openai fix it", "pair: partner B must differ from current model A"},
        {"/pair fix it", "pair: pick partner B model (Enter to start, Esc to cancel)"},
        {"/pair pause", "pair: no active cycle to pause"},
        {"/pair resume", "pair: no paused cycle to resume"},
        {"/pair stop", "pair: no active cycle to stop"},
        {"/pair pass", "pair: no active cycle"},
        {"/pair", "pair: inactive \xC2\xB7 use `/pair [--rounds N] [--no-discuss] [model@account] <task>`"},
    };
    for (const auto& [text, answer] : cases) {
        run(text);
        EXPECT_TRUE(shown(answer)) << text;
        EXPECT_FALSE(state.pair_state->run) << text;
    }
}

// Without a partner the start waits for the models window: model A is refused there, another
// model starts the pair with the waiting task, and closing the window drops the start.
TEST_F(PairCommand, APartnerPickedInTheModelsWindowStartsTheWaitingPair)
{
    // An empty result tells the caller that the pick was not meant for a pair.
    EXPECT_FALSE(pair_partner_pick(state, "claude@anthropic")) << "no start waits";
    const KeyOutcome asked = run("/pair --rounds 4 fix it");
    EXPECT_EQ(asked.variant, app::OUTCOME_RUN_PENDING_REQUEST);
    ASSERT_TRUE(state.pair_state->pending_start);

    const std::optional<KeyOutcome> same = pair_partner_pick(state, "gpt-5@openai");
    ASSERT_TRUE(same);
    EXPECT_TRUE(shown("pair: partner B must differ from current model A"));
    // The refused pick was handled but did not use up the waiting start, so another model can
    // still be chosen.
    EXPECT_TRUE(state.pair_state->pending_start);
    EXPECT_FALSE(state.pair_state->run);

    const std::optional<KeyOutcome> started = pair_partner_pick(state, "claude@anthropic");
    ASSERT_TRUE(started);
    EXPECT_FALSE(state.pair_state->pending_start);
    ASSERT_TRUE(state.pair_state->run);
    EXPECT_EQ(pair().task, "fix it");
    // The options typed with the command outlive the wait: the cap is the 4 from `--rounds 4`, not
    // the usual 12.
    EXPECT_EQ(pair().max_turns, 4u);
    EXPECT_TRUE(shown("pair started: [A \xC2\xB7 gpt-5] \xE2\x86\x94 [B \xC2\xB7 claude]"));

    // The pair just started is removed so that the next `/pair` begins from no pair at all.
    state.pair_state->run.reset();
    run("/pair fix it");
    // Drops the partner question, so the check below can only match what the cancellation says.
    state.transcript.clear();
    pair_partner_cancel(state);
    EXPECT_TRUE(shown("pair: partner selection cancelled"));
    EXPECT_FALSE(state.pair_state->pending_start);
    state.transcript.clear();
    // Nothing waits any more, so a second close of the window must stay silent.
    pair_partner_cancel(state);
    EXPECT_FALSE(shown("pair: partner selection cancelled")) << "said once";

    // With the Russian UI the cancellation is said in Russian.
    state.pair_state->run.reset();
    run("/pair fix it");
    state.transcript.clear();
    // Russian covers the cancellation alone; its notice is already in the transcript when English
    // returns.
    state::set_ui_language(state::UiLanguage::Russian);
    pair_partner_cancel(state);
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_TRUE(shown("pair: \u0432\u044b\u0431\u043e\u0440 \u043f\u0430\u0440\u0442\u043d\u0451\u0440\u0430 "
                      "\u043e\u0442\u043c\u0435\u043d\u0451\u043d"));
}

TEST_F(PairCommand, PartnersTakeTurnsWithHandoffNotesUntilTheDoubleConsensus)
{
    run("/pair --no-discuss claude@anthropic fix it");
    std::optional<app::TurnJob> b = finish("I looked.\nPAIR: continue");
    ASSERT_TRUE(b && b->pair);
    EXPECT_EQ(b->pair->side, 1);
    EXPECT_EQ(b->pair->model, "claude@anthropic");
    // B has not seen the task yet, so its first message is the task followed by A's answer under a
    // heading naming A.
    EXPECT_EQ(b->message, "fix it\n\n[Partner A \xC2\xB7 gpt-5@openai]\nI looked.\nPAIR: continue");
    EXPECT_TRUE(shown("\xE2\x86\x92 B \xC2\xB7 claude"));
    std::optional<app::TurnJob> a = finish("All good.\nPAIR: done");
    ASSERT_TRUE(a && a->pair);
    // A was given the task in its first turn, so this time it gets B's answer alone.
    EXPECT_EQ(a->message, "[Partner B \xC2\xB7 claude@anthropic]\nAll good.\nPAIR: done");
    EXPECT_NE(a->preface.find("Partner B signaled `PAIR: done`."), std::string::npos);
    EXPECT_TRUE(shown("\xE2\x9C\x93 done 1/2 \xE2\x86\x92 A"));
    // One "done" is only half of the consensus. A continues, B says done (1/2), and A's done right
    // after completes it on turn 3 without a further turn.
    EXPECT_FALSE(finish("Verified.\nPAIR: done"));
    EXPECT_EQ(pair().phase, agent::PairPhase::Done);
    EXPECT_TRUE(shown("pair completed by double consensus in 3 turns"));
    EXPECT_TRUE(shown("pair summary \xC2\xB7 3 turns \xC2\xB7 0 asks \xC2\xB7 0 tok"));
    // The turn's note digest gets the summary and the task that names the closed work.
    ASSERT_TRUE(state.pair_state->last_summary);
    EXPECT_TRUE(state.pair_state->last_summary->starts_with("pair summary \xC2\xB7 3 turns")) << *state.pair_state->last_summary;
    EXPECT_EQ(state.turn_closed_work, std::optional<std::string>("fix it"));
    // The label is emptied with the end of the pair, so the finished pair no longer shows there.
    EXPECT_EQ(state.pair_state->label, "");
    // A turn that was no partner's leaves the pair alone.
    EXPECT_FALSE(finish("hello"));
    EXPECT_EQ(pair().turn, 3u);
}

TEST_F(PairCommand, PauseResumePassAndStop)
{
    run("/pair --rounds 2 --no-discuss claude@anthropic fix it");
    run("/pair pause");
    EXPECT_TRUE(shown("pair paused \xC2\xB7 `/pair resume` to continue or `/pair stop` to exit"));
    // The partner's turn that ran on is recorded; the pair stays paused with B next.
    EXPECT_FALSE(finish("PAIR: continue"));
    EXPECT_EQ(pair().turn, 1u);
    EXPECT_EQ(pair().phase, agent::PairPhase::Paused);
    run("/pair status");
    EXPECT_TRUE(
        shown("pair paused: [A \xC2\xB7 gpt-5] \xE2\x86\x94 [B \xC2\xB7 claude] \xC2\xB7 round 1/2 \xC2\xB7 next B"));

    // Marks some turn as running, so resuming and passing can change the pair but must not start a
    // turn beside it.
    state.turn_running = 1;
    EXPECT_EQ(run("/pair resume").variant, OUTCOME_REDRAW) << "a running turn goes first";
    EXPECT_TRUE(shown("pair resumed"));
    // `next` passes the floor. It stood with B after A's turn, so it returns to A.
    EXPECT_EQ(run("/pair next").variant, OUTCOME_REDRAW);
    EXPECT_TRUE(shown("pair: floor handed to [A \xC2\xB7 gpt-5]"));
    EXPECT_FALSE(pair().next_b);
    // With no turn running, a pass also starts the partner's turn at once.
    state.turn_running = 0;
    // Another word for the pass, taken in upper case too; the floor moves from A back to B.
    const KeyOutcome swapped = run("/pair SWAP");
    ASSERT_EQ(swapped.variant, OUTCOME_START_TURN);
    EXPECT_EQ(swapped.job->pair->side, 1);
    EXPECT_EQ(swapped.job->message, "fix it\n\n[Partner A \xC2\xB7 gpt-5@openai]\nPAIR: continue")
        << "B reads the task and A's hand-off";

    run("/pair stop");
    EXPECT_EQ(pair().phase, agent::PairPhase::Stopped);
    EXPECT_TRUE(shown("pair stopped \xC2\xB7 back to single-model mode"));
    EXPECT_EQ(state.pair_state->live_side, 2);
    // A stopped run is still stored but no longer counts as an active cycle, so the second stop is
    // refused.
    EXPECT_EQ(run("/pair stop").variant, OUTCOME_REDRAW);
    EXPECT_TRUE(shown("pair: no active cycle to stop"));
}

TEST_F(PairCommand, TheTurnsCommandsAreItsChecks)
{
    run("/pair --no-discuss claude@anthropic fix it");
    // One failed command, one that passed and one still without a result. The unfinished one
    // counts neither as a passed nor as a failed check and is not mentioned to the partner.
    state.stream->recent_commands = {{"c1", "ctest -R parser", std::pair{false, "1 failed"}, false},
                                    {"c2", "ls src", std::pair{true, ""}, false},
                                    {"c3", "sleep 100 &", std::nullopt, true}};
    const std::optional<app::TurnJob> b = finish("PAIR: continue");
    ASSERT_TRUE(b);
    EXPECT_EQ(pair().failing_check, "\xE2\x9C\x97 ctest -R parser");
    EXPECT_EQ(pair().stats_a.checks_fail, 1u);
    EXPECT_EQ(pair().stats_a.checks_ok, 1u);
    EXPECT_NE(b->message.find("[Partner actions: checks: \xE2\x9C\x97 ctest -R parser; \xE2\x9C\x93 ls src]"),
              std::string::npos)
        << b->message;
    // B runs no commands in its own turn, so the failure that blocks its "done" below can only be
    // the one remembered from A's turn.
    state.stream->recent_commands.clear();
    finish("PAIR: done");
    // A `PAIR: done` does not count while a check is failing; the floor simply goes back to A.
    EXPECT_TRUE(shown("\xE2\x9C\x97 done blocked (\xE2\x9C\x97 ctest -R parser) \xE2\x86\x92 A"));
}

TEST_F(PairCommand, AStoppedPartnerTurnPausesThePairUnrecorded)
{
    run("/pair --no-discuss claude@anthropic fix it");
    state.turn_running = 2; // the person pressed Esc
    EXPECT_FALSE(finish("half an answer"));
    EXPECT_EQ(pair().phase, agent::PairPhase::Paused);
    // The counter stays at 0 although the list below has one entry, so the list's length must not
    // be taken for the number of finished turns.
    EXPECT_EQ(pair().turn, 0u);
    EXPECT_EQ(pair().turns.size(), 1u);
    EXPECT_TRUE(shown("pair paused \xC2\xB7 `/pair resume` to continue"));
}

TEST_F(PairCommand, ResumingAtTheRoundCapRaisesIt)
{
    run("/pair --rounds 2 --no-discuss claude@anthropic fix it");
    ASSERT_TRUE(finish("edited\nPAIR: continue"));
    // The second turn reaches the cap of 2, so no third one is handed out even though B asked to
    // continue.
    EXPECT_FALSE(finish("edited\nPAIR: continue"));
    EXPECT_TRUE(shown("pair reached 2-turn cap \xC2\xB7 `/pair resume` for more rounds or `/pair stop`"));
    const KeyOutcome out = run("/pair resume");
    // Resuming adds 12 to the cap that was reached: 2 + 12 = 14. Without the raise the pair would
    // stop again at once.
    EXPECT_EQ(pair().max_turns, 14u);
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    // Two turns are finished, so the resumed one is the third, counted against the new cap.
    EXPECT_NE(out.job->preface.find("Round 3/14."), std::string::npos);
}

TEST(PairStartsTurn, OnlyAStartQueuesBehindARunningTurn)
{
    EXPECT_FALSE(slash_starts_turn("/pair"));
    EXPECT_FALSE(slash_starts_turn("/pair pause"));
    // A task is given, but one round is below the minimum of 2; a line that will be refused starts
    // no turn and need not wait for the running one.
    EXPECT_FALSE(slash_starts_turn("/pair --rounds=1 go"));
    EXPECT_TRUE(slash_starts_turn("/pair fix the flaky test"));
    // The short option `-r` takes its number as the next word, and the partner's name may stand
    // before the task.
    EXPECT_TRUE(slash_starts_turn("/pair -r 4 claude@anthropic fix it"));
}

} // namespace
} // namespace quarnel::keys
