// The pair partners' log and state as the worker reports them.
#include <gtest/gtest.h>

#include "app/pair_results.h"
#include "app_fixture.h"
#include "app/pair_record.h"
#include "app/pair_run.h"
#include "agent/pair/pair_state.h"
#include "text/white_space.h"
#include "session/app_event.h"

namespace quarnel::app {
namespace {

using app_test::AppFixture;

// Old lines and entries are put in first so that a handler which appended, instead of replacing,
// would fail.
TEST(PairResults, TheHistoryReplacesTheLogAndTheEntries)
{
    AppFixture f;
    PairRecord& pair = *f.state().pair_state;
    pair.log = {{"old"}};
    pair.entries = {{"old", "entry"}};
    session::AppEventPairHistory history;
    history.log_kind = 2;
    history.log = {{"A: reads the tests"}, {"B: fixes the parser", "B: runs the tests"}};
    history.entries = {{"A", "the tests read"}};
    f.apply(std::move(history));
    EXPECT_EQ(pair.log_kind, 2);
    EXPECT_EQ(pair.log, (std::vector<std::vector<std::string>>{{"A: reads the tests"},
                                                                {"B: fixes the parser", "B: runs the tests"}}));
    EXPECT_EQ(pair.entries, (std::vector<std::pair<std::string, std::string>>{{"A", "the tests read"}}));

    // A pair's start sends its lines alone: one list of the log, and no entries.
    f.apply(session::AppEventPairHistory{{"task: fix the parser"}});
    EXPECT_EQ(pair.log, (std::vector<std::vector<std::string>>{{"task: fix the parser"}}));
    EXPECT_TRUE(pair.entries.empty());
}

// A default event carries no snapshot, which means that there is no pair. Every field set here
// must go back, or a later pair would open with the old selection and scroll.
TEST(PairResults, NoSnapshotClearsThePairAndResetsTheView)
{
    AppFixture f;
    PairRecord& pair = *f.state().pair_state;
    pair.active = true;
    pair.snapshot = "{\"phase\":\"active\"}";
    pair.label = "pair A\u2194B \u00B7 1/12 \u00B7 B";
    pair.log = {{"line"}};
    pair.selected = 3;
    pair.scroll = 9;
    pair.revision = 4;
    f.apply(session::AppEventPairState{});
    EXPECT_FALSE(pair.active);
    EXPECT_FALSE(pair.snapshot);
    EXPECT_EQ(pair.label, "");
    EXPECT_TRUE(pair.log.empty());
    EXPECT_EQ(pair.selected, 0u);
    EXPECT_EQ(pair.scroll, 0u);
    // The revision goes up from 4 to 5 instead of being reset, so a view that compares revisions
    // can see the change.
    EXPECT_EQ(pair.revision, 5u);
    // Clearing in this way is ordinary and leaves no notice, unlike a snapshot that does not read.
    EXPECT_TRUE(f.state().transcript.empty());
}

TEST(PairResults, ASnapshotRestoresThePartnersPausedWithTheirHistories)
{
    AppFixture f;
    PairRecord& pair = *f.state().pair_state;
    pair.log = {{"line"}};
    pair.live_side = 1;
    session::AppEventPairState event;
    // One turn of twelve is done and B is next. The phase says active, but the pair must come back
    // paused, so that restoring a session does not start a turn by itself.
    event.snapshot = R"({"phase":"active","model_a":"gpt-5@openai","model_b":"claude@anthropic","next":"B",)"
                     R"("turn":1,"max_turns":12,"discuss":false,"task":"fix it","turns":[{"kind":"human","text":"fix it"},)"
                     R"({"kind":"model","side":"A","model":"gpt-5@openai","reply":"done the lexer","edited":["a.cpp"]}]})";
    f.apply(std::move(event));
    ASSERT_TRUE(pair.run);
    EXPECT_EQ(pair.run->state.phase, agent::PairPhase::Paused);
    EXPECT_TRUE(pair.run->state.next_b);
    EXPECT_EQ(pair.label, "pair A\u2194B \u00b7 1/12 \u00b7 paused");
    // Active here means that a pair exists, so it holds for a paused one too.
    EXPECT_TRUE(pair.active);
    // It was set to 1 above, and 2 replaces it because neither partner, 0 or 1, is writing after a
    // restore.
    EXPECT_EQ(pair.live_side, 2);
    EXPECT_FALSE(pair.journal_pending) << "what the journal holds is not written again";
    // B has not spoken, so all it has to hear is joined in one message: the task, A's reply under
    // a heading with its model, and the files A edited. A has two messages, since its own reply
    // stands apart from the task.
    ASSERT_EQ(pair.run->history_b.size(), 1u);
    EXPECT_EQ(std::get<ai::TextBlock>(pair.run->history_b[0].blocks[0]).text,
              "fix it\n\n[Partner A \u00b7 gpt-5@openai]\ndone the lexer\n\n[Partner actions: edited a.cpp]");
    ASSERT_EQ(pair.run->history_a.size(), 2u);
    EXPECT_TRUE(pair.log.empty());
}

TEST(PairResults, ASnapshotThatDoesNotReadClearsThePairWithANotice)
{
    AppFixture f;
    PairRecord& pair = *f.state().pair_state;
    // A live pair is set up first to show that an unreadable snapshot removes it instead of
    // leaving the old one in place.
    pair.run = agent::pair_run_new("a@x", "b@y", "t", 12, true);
    pair.active = true;
    session::AppEventPairState event;
    // The turn is a word where a number is needed, so the record is well-formed JSON and still
    // fails to read.
    event.snapshot = "{\"turn\":\"many\"}";
    f.apply(std::move(event));
    EXPECT_FALSE(pair.run);
    EXPECT_FALSE(pair.active);
    ASSERT_FALSE(f.state().transcript.empty());
    EXPECT_EQ(f.state().transcript.back(), "pair: the journal's pair record does not read; the pair is not restored");
}

// The person's message in a pair: `@b,`, `@2` and the like name the partner who answers; the
// message reaches both partners' conversations and the pair's turns; a paused pair goes on.
TEST(PairPersonMessage, TheAddressNamesThePartnerAndTheMessageReachesBoth)
{
    // The address works in either case and by number, and the blanks, commas and colons after it
    // are dropped. "@xyz" names no partner, so the text stays whole and next_b decides who
    // answers. "@2" alone picks B, but as nothing would be left to say, the typed text itself is
    // the message.
    const struct {
        std::string_view typed;
        bool paused;
        bool next_b_before;
        std::string_view message; // what both partners hear
        bool b_answers;
    } cases[] = {
        {"@b, look at the tests", false, false, "look at the tests", true},
        {"  @A:\tsee the lexer ", true, true, "see the lexer", false},
        {"@xyz look", false, false, "@xyz look", false},
        {"@2", true, false, "@2", true},
        {"@1 , : go on", false, true, "go on", false},
        {"no address here", false, true, "no address here", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed));
        AppFixture f;
        PairRecord& pair = *f.state().pair_state;
        pair.run = agent::pair_run_new("model-a@openai", "model-b@openai", "fix the parser", 12, false);
        pair.run->state.next_b = c.next_b_before;
        // A paused run has a reason as well as a phase, and the message must clear both for the
        // pair to go on.
        if (c.paused)
            agent::pair_pause(*pair.run, {agent::PairPauseReason::Kind::RoundCap, {}});
        const std::optional<TurnJob> job = pair_person_message(f.state(), c.typed);
        ASSERT_TRUE(job.has_value());
        ASSERT_TRUE(job->pair.has_value());
        EXPECT_EQ(job->pair->model, c.b_answers ? "model-b@openai" : "model-a@openai");
        // The partner hears the task and the message as one text, which the turn takes.
        EXPECT_EQ(job->message, "fix the parser\n\n" + std::string(c.message));
        // The echo shows what was typed with its address kept, trimmed only at the ends.
        EXPECT_EQ(job->echo, "\xE2\x80\xBA " + std::string(text::trim_unicode_white_space(c.typed)));
        EXPECT_EQ(pair.run->state.phase, agent::PairPhase::Active);
        EXPECT_FALSE(pair.run->pause_reason);
        // The partner who does not answer must still get the message in its own history, or the
        // two conversations would drift apart.
        const agent::PairSide waiting = c.b_answers ? agent::PairSide::A : agent::PairSide::B;
        const std::vector<ai::ChatMessage>& other = agent::pair_history(*pair.run, waiting);
        ASSERT_FALSE(other.empty());
        EXPECT_EQ(std::get<ai::TextBlock>(other.back().blocks.back()).text, "fix the parser\n\n" + std::string(c.message));
        ASSERT_FALSE(pair.run->state.turns.empty());
        const auto* human = std::get_if<agent::PairHumanTurn>(&pair.run->state.turns.back());
        ASSERT_NE(human, nullptr);
        // The recorded turn holds the message alone; the task in front of it belongs only to what
        // the partners hear.
        EXPECT_EQ(human->text, c.message);
    }
}

// A stopped pair takes no message: it goes on as a plain one.
TEST(PairPersonMessage, AStoppedPairTakesNone)
{
    AppFixture f;
    PairRecord& pair = *f.state().pair_state;
    pair.run = agent::pair_run_new("model-a@openai", "model-b@openai", "fix the parser", 12, false);
    pair.run->state.phase = agent::PairPhase::Stopped;
    EXPECT_FALSE(pair_person_message(f.state(), "@b hello").has_value());
    // The one turn is the task the run began with, so the refused message was not recorded.
    EXPECT_EQ(pair.run->state.turns.size(), 1u);
}

} // namespace
} // namespace quarnel::app
