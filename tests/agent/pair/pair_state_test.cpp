// The pair run: a new pair, the pause, the status label, short names, and the rebuild of a run
// from the journal's pair record.
#include "agent/pair/pair_state.h"

#include "agent/pair/pair_turns.h"
#include "agent/journal/session_record.h"

#include <gtest/gtest.h>

namespace quarnel::agent::pair_state_tests {

ai::ChatMessage user_text(std::string text) { return {ai::Role::User, {ai::TextBlock{std::move(text)}}}; }
ai::ChatMessage assistant_text(std::string text) { return {ai::Role::Assistant, {ai::TextBlock{std::move(text)}}}; }

std::string snapshot_json(const PairState& state)
{
    json::JsonWriter w;
    pair_state_write_json(state, w);
    return w.buffer;
}

TEST(PairState, NewPairHoldsTheTaskInBothHistoriesAndTheTurnList)
{
    const PairRun run = pair_run_new("gpt-5@openai", "claude@anthropic", "fix the parser", 12, true);
    EXPECT_EQ(run.state.phase, PairPhase::Active);
    EXPECT_EQ(run.state.model_a, "gpt-5@openai");
    EXPECT_EQ(run.state.model_b, "claude@anthropic");
    EXPECT_FALSE(run.state.next_b);
    EXPECT_TRUE(run.state.discuss);
    EXPECT_EQ(run.history_a, std::vector{user_text("fix the parser")});
    EXPECT_EQ(run.history_b, std::vector{user_text("fix the parser")});
    EXPECT_EQ(run.state.turns, std::vector<PairTurn>{PairHumanTurn{"fix the parser"}});
    EXPECT_FALSE(run.pause_reason);
    // The round limit is clamped to the range 2 to 100: a request for 1 is raised to 2, and one
    // for 500 is lowered to 100.
    EXPECT_EQ(pair_run_new("a@x", "b@y", "t", 1, false).state.max_turns, 2u);
    EXPECT_EQ(pair_run_new("a@x", "b@y", "t", 500, false).state.max_turns, 100u);
}

TEST(PairState, FreshPairWritesNoStatsAndOneHumanNoteThenStatsOfThePartnerWhoPlayed)
{
    PairRun run = pair_run_new("gpt-5@openai", "claude@anthropic", "fix it", 12, false);
    // The whole text is compared, so the order of the keys counts, and so does the absence of
    // `stats_a` and `stats_b` while neither partner has played.
    EXPECT_EQ(snapshot_json(run.state),
              R"({"phase":"active","model_a":"gpt-5@openai","model_b":"claude@anthropic","next":"A","turn":0,)"
              R"("max_turns":12,"discuss":false,"done_streak":0,"error_streak":0,"stall_streak":0,"task":"fix it",)"
              R"("turns":[{"kind":"human","text":"fix it"}]})");
    PairTurnResult result;
    // `side` is not set here; its default is A, which is why the numbers below land in `stats_a`
    // and the turn is written with side A.
    result.model = "gpt-5@openai";
    result.reply = "looked around\nPAIR: continue";
    result.tokens = 40;
    pair_apply_turn(run, {assistant_text(result.reply)}, result);
    const std::string written = snapshot_json(run.state);
    EXPECT_NE(written.find(R"("stats_a":{"turns":1,"edits":0,"checks_ok":0,"checks_fail":0,"asks":0,"tokens":40,)"
                           R"("cost_picos":0})"),
              std::string::npos)
        << written;
    EXPECT_EQ(written.find("stats_b"), std::string::npos) << written;
    // A partner turn with no edits, checks or asks writes only its four keys.
    EXPECT_NE(written.find(R"({"kind":"model","side":"A","model":"gpt-5@openai","reply":"looked around\nPAIR: continue"})"),
              std::string::npos)
        << written;
}

TEST(PairState, PauseChangesOnlyARunningPair)
{
    // `after` is the phase expected once `pair_pause` has run, and `reason_kept` says whether the
    // run holds a reason by then. A finished or stopped pair must keep its phase and gain no
    // reason.
    struct Case {
        PairPhase phase;
        PairPhase after;
        bool reason_kept;
    };
    for (const Case& c : {Case{PairPhase::Active, PairPhase::Paused, true}, Case{PairPhase::Paused, PairPhase::Paused, true},
                          Case{PairPhase::Done, PairPhase::Done, false}, Case{PairPhase::Stopped, PairPhase::Stopped, false}}) {
        PairRun run = pair_run_new("a@x", "b@y", "t", 12, false);
        run.state.phase = c.phase;
        run.pause_reason = PairPauseReason{PairPauseReason::Kind::Errors, {}};
        // Done and Stopped start without a reason, so finding none afterwards shows that the pause
        // did not add one.
        if (!c.reason_kept)
            run.pause_reason.reset();
        pair_pause(run, {PairPauseReason::Kind::Manual, {}});
        EXPECT_EQ(run.state.phase, c.after);
        EXPECT_EQ(run.pause_reason.has_value(), c.reason_kept);
        if (c.reason_kept) {
            EXPECT_EQ(run.pause_reason->kind, PairPauseReason::Kind::Manual) << "an earlier reason is replaced";
        }
    }
}

TEST(PairState, StatusLabelFollowsThePhase)
{
    PairRun run = pair_run_new("a@x", "b@y", "t", 12, true);
    // At turn 0 with discussion on, the label names the discussion and the side to play. At turn 3
    // `discuss` is still true, yet only the side remains, so the word depends on more than the
    // flag.
    EXPECT_EQ(pair_status_label(run.state), "pair A\u2194B \u00b7 0/12 \u00b7 discuss A");
    run.state.turn = 3;
    run.state.next_b = true;
    EXPECT_EQ(pair_status_label(run.state), "pair A\u2194B \u00b7 3/12 \u00b7 B");
    run.state.phase = PairPhase::Paused;
    EXPECT_EQ(pair_status_label(run.state), "pair A\u2194B \u00b7 3/12 \u00b7 paused");
    run.state.phase = PairPhase::Done;
    EXPECT_EQ(pair_status_label(run.state), "");
    run.state.phase = PairPhase::Stopped;
    EXPECT_EQ(pair_status_label(run.state), "");
}

TEST(PairState, ShortNamesAndPartnerLabels)
{
    // The account after `@` is dropped before the last `/` is looked for: in
    // `openrouter/meta/llama-4@openrouter/work` the other order would give `work`. An `@` at the
    // very start cuts nothing off, so `@anthropic` stays whole, whereas `vendor/@acct` has nothing
    // between the slash and the `@` and gives an empty name.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"openrouter/meta/llama-4@openrouter/work", "llama-4"},
        {"gpt-5", "gpt-5"},
        {"@anthropic", "@anthropic"},
        {"vendor/@acct", ""},
        {"models/gemini@google", "gemini"},
    };
    for (const auto& [reference, expected] : cases)
        EXPECT_EQ(pair_model_short_name(reference), expected) << reference;
    PairRun run = pair_run_new("gpt-5@openai", "x/claude@anthropic", "t", 12, false);
    EXPECT_EQ(pair_partner_label(run.state, PairSide::A), "[A \u00b7 gpt-5]");
    EXPECT_EQ(pair_partner_label(run.state, PairSide::B), "[B \u00b7 claude]");
}

TEST(PairState, RestoreRebuildsBothHistoriesAndPausesAnActivePair)
{
    PairRun played = pair_run_new("gpt-5@openai", "claude@anthropic", "fix the parser", 12, false);
    PairTurnResult a;
    a.model = "gpt-5@openai";
    a.reply = "I fixed the lexer.\nPAIR: continue";
    a.edited = {"src/lexer.cpp"};
    a.checks = {"\xE2\x9C\x93 ctest"};
    pair_apply_turn(played, {assistant_text(a.reply)}, a);
    // The human note is entered by hand in three places: the turn list, which goes into the
    // snapshot, and both histories, which restore must rebuild from that list. Leaving one out
    // would make the comparisons below fail.
    played.state.turns.emplace_back(PairHumanTurn{"also look at the docs"});
    pair_transcript_push_text(played.history_a, played.mark_a, "also look at the docs");
    pair_transcript_push_text(played.history_b, played.mark_b, "also look at the docs");

    // The journal round trip: the record reader gives back the snapshot the run wrote.
    const SessionRecord record = pair_record_make(played.state);
    auto read = pair_record_read(record);
    // The result is nested three deep, and each layer is tested before the next is opened. The
    // assertion ends the test on failure, because the lines after it dereference all three.
    ASSERT_TRUE(read && *read && **read);
    EXPECT_EQ(***read, played.state);

    const PairRun restored = pair_run_restore(***read);
    // An Active snapshot comes back as Paused with the reason Manual, so the phase is the one part
    // of the state that restore changes here.
    EXPECT_EQ(restored.state.phase, PairPhase::Paused);
    ASSERT_TRUE(restored.pause_reason);
    EXPECT_EQ(restored.pause_reason->kind, PairPauseReason::Kind::Manual);
    EXPECT_EQ(restored.history_a, played.history_a);
    EXPECT_EQ(restored.mark_a, played.mark_a);
    // B has not answered yet, so the task, A's hand-off note and the human note form one user
    // message, joined by blank lines. The expected text is spelled out, because comparing only
    // with `played` would miss a mistake common to both ways of building it.
    EXPECT_EQ(restored.history_b,
              (std::vector{user_text("fix the parser\n\n[Partner A \u00b7 gpt-5@openai]\nI fixed the lexer.\nPAIR: "
                                     "continue\n\n[Partner actions: edited src/lexer.cpp | checks: \xE2\x9C\x93 ctest]"
                                     "\n\nalso look at the docs")}));
    EXPECT_EQ(restored.history_b, played.history_b);
}

TEST(PairState, RestoreKeepsAFinishedOrPausedPhase)
{
    for (PairPhase phase : {PairPhase::Paused, PairPhase::Done, PairPhase::Stopped}) {
        PairState snapshot = pair_run_new("a@x", "b@y", "t", 12, false).state;
        snapshot.phase = phase;
        // The reason is held in `PairRun`, not in the `PairState` snapshot, so a pair saved as
        // Paused comes back without one.
        const PairRun restored = pair_run_restore(snapshot);
        EXPECT_EQ(restored.state.phase, phase);
        EXPECT_FALSE(restored.pause_reason);
    }
}

} // namespace quarnel::agent::pair_state_tests
