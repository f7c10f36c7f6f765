// The pair partners' log and state as the worker reports them.
#include <gtest/gtest.h>

#include "app/pair_results.h"
#include "app_fixture.h"

namespace quarnel::app {
namespace {

using app_test::AppFixture;

TEST(PairResults, TheHistoryReplacesTheLogAndTheEntries)
{
    AppFixture f;
    PairRecord& pair = f.state().pair_state;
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

TEST(PairResults, NoSnapshotClearsThePairAndResetsTheView)
{
    AppFixture f;
    PairRecord& pair = f.state().pair_state;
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
    EXPECT_EQ(pair.revision, 5u);
    EXPECT_TRUE(f.state().transcript.empty());
}

TEST(PairResults, ASnapshotToReplaySaysItIsNotAvailableAndKeepsThePair)
{
    AppFixture f;
    PairRecord& pair = f.state().pair_state;
    pair.active = true;
    pair.log = {{"line"}};
    session::AppEventPairState state;
    state.snapshot = "{\"phase\":\"paused\"}";
    f.apply(std::move(state));
    EXPECT_TRUE(pair.active);
    EXPECT_TRUE(pair.log.empty());
    EXPECT_EQ(pair.revision, 1u);
    ASSERT_FALSE(f.state().transcript.empty());
    EXPECT_EQ(f.state().transcript.back(), "restoring the pair partners is not available yet");
}

} // namespace
} // namespace quarnel::app
