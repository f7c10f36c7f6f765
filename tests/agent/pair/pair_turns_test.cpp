// The pair's turn rules: streaks, checks, pauses and the end; the hand-off note; both histories.
#include "agent/pair/pair_turns.h"

#include <gtest/gtest.h>

namespace quarnel::agent::pair_turns_tests {

using Kind = PairTurnOutcome::Kind;
using Reason = PairPauseReason::Kind;

const std::string OK = "\xE2\x9C\x93 ";
const std::string FAIL = "\xE2\x9C\x97 ";

ai::ChatMessage assistant_text(std::string text) { return {ai::Role::Assistant, {ai::TextBlock{std::move(text)}}}; }

// The defaults describe an idle turn: no edits, no checks, no failure and no claim to be done. A
// test names only the fields it needs, so `{}` is a turn without progress.
struct Turn {
    std::string reply = "PAIR: continue";
    std::vector<std::string> edited = {};
    std::vector<std::string> checks = {};
    bool failed = false;
};

// Plays one turn of the side whose turn comes.
PairTurnOutcome play(PairRun& run, const Turn& turn)
{
    PairTurnResult result;
    // The side and its model are taken from the run, so successive calls alternate between A and B
    // as `pair_apply_turn` moves the floor. A test has to count its calls to know who is playing.
    result.side = pair_next_side(run.state);
    result.model = pair_model(run.state, result.side);
    result.reply = turn.reply;
    result.edited = turn.edited;
    result.checks = turn.checks;
    result.failed = turn.failed;
    return pair_apply_turn(run, {assistant_text(turn.reply)}, result);
}

PairTurnOutcome paused(Reason reason) { return {Kind::Paused, PairPauseReason{reason, {}}}; }
const PairTurnOutcome NEXT{Kind::NextTurn, std::nullopt};
const PairTurnOutcome DONE{Kind::Done, std::nullopt};

PairRun new_pair(bool discuss = false, uint32_t rounds = 12)
{
    return pair_run_new("gpt-5@openai", "claude@anthropic", "fix it", rounds, discuss);
}

TEST(PairTurns, DecisiveLineOfAReply)
{
    // The last PAIR line decides: a later `PAIR: continue` overrides an earlier `done`, while the
    // RESULT, GOAL and ULTRA lines after it change nothing. Case, blanks and Markdown marks around
    // the line are ignored. After `done` a dash and more text are accepted, but a full stop is
    // not.
    const std::pair<std::string_view, bool> cases[] = {
        {"all good\nPAIR: done", true},
        {"**PAIR: done**", true},
        {"pair: Done - summary follows", true},
        {"  `PAIR:   DONE`  \r\n", true},
        {"PAIR: done.", false},
        {"we are done\nPAIR: continue", false},
        {"PAIR: done\nPAIR: continue", false},
        {"PAIR: done\nRESULT: green\n\n", true},
        {"PAIR: done\nGOAL: met\nULTRA: done", true},
        {"PAIRS: done", false},
        {"", false},
    };
    for (const auto& [reply, done] : cases)
        EXPECT_EQ(pair_reply_claims_done(reply), done) << reply;
}

TEST(PairTurns, DiscussionTurnIsNotADoneClaim)
{
    PairRun run = new_pair(true);
    // With discussion on, A's first turn is the discussion: its claim is ignored, yet the turn
    // counts and the floor goes to B.
    EXPECT_EQ(play(run, {.reply = "plan\nPAIR: done"}), NEXT);
    EXPECT_EQ(run.state.done_streak, 0);
    EXPECT_TRUE(run.state.next_b);
    EXPECT_EQ(run.state.turn, 1u);
}

TEST(PairTurns, TwoDoneClaimsInARowWithoutEditsEndThePair)
{
    // The first claim comes with an edit and leaves the streak at 0, the second raises it to 1,
    // and the third ends the pair.
    PairRun run = new_pair();
    EXPECT_EQ(play(run, {.reply = "PAIR: done", .edited = {"a.cpp"}}), NEXT);
    EXPECT_EQ(run.state.done_streak, 0) << "a claim with edits must be seen by the other partner first";
    EXPECT_EQ(play(run, {.reply = "PAIR: done"}), NEXT);
    EXPECT_EQ(run.state.done_streak, 1);
    EXPECT_EQ(play(run, {.reply = "PAIR: done"}), DONE);
    EXPECT_EQ(run.state.phase, PairPhase::Done);
    EXPECT_EQ(run.state.turn, 3u);
    // The last turn is recorded too.
    EXPECT_EQ(run.state.turns.size(), 4u);
}

TEST(PairTurns, FailingCheckBlocksADoneClaimUntilARealCheckPasses)
{
    PairRun run = new_pair();
    EXPECT_EQ(play(run, {.checks = {FAIL + "ctest -R parser"}}), NEXT);
    EXPECT_EQ(run.state.failing_check, FAIL + "ctest -R parser");
    EXPECT_EQ(run.state.stats_a.checks_fail, 1u);
    // Both commands succeed but only inspect; the directory in `/usr/bin/ls` does not hide the
    // program's name. If such a pass counted, a mere listing would clear the failure.
    EXPECT_EQ(play(run, {.checks = {OK + "git status", OK + "/usr/bin/ls src"}}), NEXT);
    EXPECT_EQ(run.state.failing_check, FAIL + "ctest -R parser") << "inspection commands prove nothing";
    EXPECT_EQ(play(run, {.reply = "PAIR: done"}), NEXT);
    EXPECT_EQ(run.blocked_check, FAIL + "ctest -R parser");
    EXPECT_EQ(run.state.done_streak, 0);
    // The two turns before had checks and so counted as progress; the blocked claim is the first
    // turn that moves nothing, which takes the stall streak to 1.
    EXPECT_EQ(run.state.stall_streak, 1);
    // The other partner (B) reads the blocked claim.
    const auto& note = std::get<ai::TextBlock>(run.history_b.back().blocks.back()).text;
    EXPECT_TRUE(note.ends_with("[PAIR: done blocked: unresolved failing check `" + FAIL +
                               "ctest -R parser` \u2014 fix or re-verify with a passing check before closing.]"))
        << note;
    EXPECT_EQ(play(run, {.checks = {OK + "ctest -R parser"}}), NEXT);
    EXPECT_FALSE(run.state.failing_check);
    EXPECT_FALSE(run.blocked_check);
    EXPECT_EQ(play(run, {.checks = {FAIL + "make"}}), NEXT);
    // The passing command need not be the one that failed: here `git commit` clears a failing
    // `make`.
    EXPECT_EQ(play(run, {.checks = {OK + "git commit -m x"}}), NEXT);
    EXPECT_FALSE(run.state.failing_check) << "git with another subcommand is a real check";
}

TEST(PairTurns, FourTurnsWithoutProgressPauseWithStalemate)
{
    PairRun run = new_pair();
    EXPECT_EQ(play(run, {}), NEXT);
    EXPECT_EQ(play(run, {}), NEXT);
    // Two idle turns bring the streak to 2, and this check puts it back to 0. It then takes four
    // more idle turns to reach the pause.
    EXPECT_EQ(play(run, {.checks = {OK + "ctest"}}), NEXT);
    EXPECT_EQ(run.state.stall_streak, 0) << "a turn with only checks is progress";
    EXPECT_EQ(play(run, {}), NEXT);
    EXPECT_EQ(play(run, {}), NEXT);
    EXPECT_EQ(play(run, {}), NEXT);
    EXPECT_EQ(play(run, {}), paused(Reason::Stalemate));
    EXPECT_EQ(run.state.phase, PairPhase::Paused);
    EXPECT_EQ(run.pause_reason, (PairPauseReason{Reason::Stalemate, {}}));
}

TEST(PairTurns, RoundCapPausesUnlessTheTurnEndedThePair)
{
    PairRun run = new_pair(false, 2);
    EXPECT_EQ(play(run, {.edited = {"a"}}), NEXT);
    EXPECT_EQ(play(run, {.edited = {"b"}}), paused(Reason::RoundCap));

    // The second claim arrives on turn 2, where the cap is reached as well. The end must win over
    // the cap, otherwise a finished pair would be left paused.
    PairRun ending = new_pair(false, 2);
    EXPECT_EQ(play(ending, {.reply = "PAIR: done"}), NEXT);
    EXPECT_EQ(play(ending, {.reply = "PAIR: done"}), DONE);
}

TEST(PairTurns, FailedTurnsPassTheFloorThenPauseWithErrors)
{
    PairRun run = new_pair();
    EXPECT_EQ(play(run, {.edited = {"a"}}), NEXT);
    // These copies are taken before B fails. A failed turn passes the floor and raises the error
    // streak, but must leave the turn count, B's statistics, the turn list and A's history as they
    // were.
    const PairState before = run.state;
    const auto history_a = run.history_a;
    EXPECT_EQ(play(run, {.reply = "boom", .edited = {"x"}, .failed = true}), NEXT);
    EXPECT_FALSE(run.state.next_b) << "the floor goes back to A";
    EXPECT_EQ(run.state.turn, before.turn);
    EXPECT_EQ(run.state.stats_b, before.stats_b);
    EXPECT_EQ(run.state.turns, before.turns);
    EXPECT_EQ(run.history_a, history_a);
    // A fails right after B, so the streak belongs to the pair and not to one partner; the second
    // failure in a row pauses it.
    EXPECT_EQ(play(run, {.failed = true}), paused(Reason::Errors));
    EXPECT_EQ(run.state.error_streak, 2);
    EXPECT_EQ(run.state.turn, before.turn);
    // A success clears the error streak.
    run.state.phase = PairPhase::Active;
    EXPECT_EQ(play(run, {.edited = {"y"}}), NEXT);
    EXPECT_EQ(run.state.error_streak, 0);
}

TEST(PairTurns, StatisticsSaturateAndCountTheTurnsMaterial)
{
    PairRun run = new_pair();
    // From one below the maximum, adding 10 would wrap round to 8; the sum must stop at the
    // maximum instead.
    run.state.stats_a.tokens = UINT64_MAX - 1;
    PairTurnResult result;
    result.model = "gpt-5@openai";
    result.reply = "PAIR: continue";
    result.edited = {"a", "b"};
    // Of the four, `ctest` and the bare mark count as passed, `make` counts as failed, and `?
    // other` has neither mark and is not counted.
    result.checks = {OK + "ctest", FAIL + "make", "\xE2\x9C\x93", "? other"};
    result.asks = {{"why?", "because"}};
    result.tokens = 10;
    result.cost_picos = 7;
    pair_apply_turn(run, {}, result);
    const PairStats& stats = run.state.stats_a;
    EXPECT_EQ(stats.tokens, UINT64_MAX);
    EXPECT_EQ(stats.cost_picos, 7u);
    EXPECT_EQ(stats.turns, 1u);
    EXPECT_EQ(stats.edits, 2u);
    EXPECT_EQ(stats.checks_ok, 2u) << "a bare mark counts as a check";
    EXPECT_EQ(stats.checks_fail, 1u);
    EXPECT_EQ(stats.asks, 1u);
}

TEST(PairTurns, HandoffNoteCarriesRepliesAsksActionsDiffAndBlockedCheck)
{
    PairTurnResult result;
    result.side = PairSide::B;
    result.model = "claude@anthropic";
    result.reply = "  Fixed it.\nPAIR: continue \n";
    result.asks = {{" why? ", " because "}};
    result.edited = {"a.cpp", "b.cpp"};
    result.checks = {OK + "ctest", FAIL + "make"};
    result.diff = "\n--- a.cpp\n+x\n";
    result.failing_check = FAIL + "make";
    EXPECT_EQ(pair_handoff_text(result),
              "[Partner B \u00b7 claude@anthropic]\nFixed it.\nPAIR: continue"
              "\n\n[Mid-turn ask_partner Q&A:\n- Q: why?\n  A: because]"
              "\n\n[Partner actions: edited a.cpp, b.cpp | checks: " + OK + "ctest; " + FAIL + "make]"
              "\n\n[Partner diff (in-process):\n--- a.cpp\n+x\n]"
              "\n\n[PAIR: done blocked: unresolved failing check `" + FAIL +
              "make` \u2014 fix or re-verify with a passing check before closing.]");
    PairTurnResult bare;
    bare.model = "m";
    // Empty parts leave out their section, and without edits the actions carry no `edited` part
    // and no separator. The empty reply still keeps its line, which gives three line breaks in a
    // row.
    bare.checks = {OK + "ctest"};
    EXPECT_EQ(pair_handoff_text(bare), "[Partner A \u00b7 m]\n\n\n[Partner actions: checks: " + OK + "ctest]");
}

TEST(PairTurns, NotesArrivingInARowMergeButNeverIntoThePartnersOwnTurn)
{
    // The second argument is the mark: a message at an index below it must not be merged into.
    // With mark 0 `second` joins `first`; with mark 1 the only message lies below it, so `third`
    // opens a new one.
    std::vector<ai::ChatMessage> history;
    pair_transcript_push_text(history, 0, "first");
    pair_transcript_push_text(history, 0, "second");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(std::get<ai::TextBlock>(history[0].blocks[0]).text, "first\n\nsecond");
    // Behind the mark the partner's own messages stay untouched.
    pair_transcript_push_text(history, 1, "third");
    EXPECT_EQ(history.size(), 2u);
    // A user message with a non-text block is not merged into.
    history.push_back({ai::Role::User, {ai::ToolResultBlock{"id", "out", false}}});
    pair_transcript_push_text(history, 0, "fourth");
    EXPECT_EQ(history.size(), 4u);
}

TEST(PairTurns, TwoHandoffNotesToTheSamePartnerBecomeOneMessage)
{
    PairRun run = new_pair();
    play(run, {.edited = {"a"}});
    // B fails, so A plays again: B gets two notes in a row.
    play(run, {.failed = true});
    play(run, {.edited = {"b"}});
    // One message holds the task and both notes from A. B's failed turn added nothing of its own,
    // which would have come between the notes and forced a second message.
    ASSERT_EQ(run.history_b.size(), 1u);
    const auto& text = std::get<ai::TextBlock>(run.history_b[0].blocks[0]).text;
    EXPECT_NE(text.find("continue\n\n[Partner actions: edited a]\n\n[Partner A"), std::string::npos) << text;
}

} // namespace quarnel::agent::pair_turns_tests
