// Pair state recording: only real changes reach the journal, a finished pair is written and then
// cleared, and a clear waits for the journal to exist.
#include "agent/journal/live_session.h"
#include "agent/journal/records/pair_recording.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "agent/journal/journal_line.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> pair_recording_lines(const fs::path& journal)
{
    std::ifstream in(journal);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The pair records of the journal, as their states (none for a cleared record).
std::vector<std::optional<PairState>> pair_recording_states(const fs::path& journal)
{
    std::vector<std::optional<PairState>> states;
    for (const std::string& line : pair_recording_lines(journal)) {
        auto record = session_parse_journal_line(line);
        EXPECT_TRUE(record) << line;
        if (!record || record->kind != SessionRecordKind::Pair)
            continue;
        states.push_back(pair_record_read(*record)->value());
    }
    return states;
}

PairState pair_recording_state(PairPhase phase, uint32_t turn)
{
    PairState state;
    state.phase = phase;
    state.model_a = "a";
    state.model_b = "b";
    state.turn = turn;
    state.task = "task";
    return state;
}

TEST(PairRecording, OnlyChangesAreWritten)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    const PairState first = pair_recording_state(PairPhase::Active, 1);
    ASSERT_TRUE(session_set_pair_state(session, first));
    ASSERT_TRUE(session_set_pair_state(session, first)); // the same state again
    PairState tokens = first;
    tokens.stats_b.tokens = 1; // one counter differs
    ASSERT_TRUE(session_set_pair_state(session, tokens));
    EXPECT_EQ(pair_recording_states(journal), (std::vector<std::optional<PairState>>{first, tokens}));
    EXPECT_EQ(session.pair.recorded, tokens);
    EXPECT_TRUE(std::holds_alternative<PairNothingPending>(session.pair.pending));

    // Each record hangs from the one before it; Python reads every line.
    const auto lines = pair_recording_lines(journal);
    ASSERT_EQ(lines.size(), 3u);
    const quarnel::test::ProgramOutput python = quarnel::test::run_python(
        "import json,sys\nrs=[json.loads(l) for l in sys.stdin.read().splitlines()]\n"
        "print([r['kind'] for r in rs], [r.get('parent') for r in rs], rs[2]['pair']['stats_b']['tokens'])",
        lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
    ASSERT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(python.out, "['meta', 'pair', 'pair'] [None, 1, 2] 1\n");
}

TEST(PairRecording, FinishedPairIsWrittenThenCleared)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    const PairState done = pair_recording_state(PairPhase::Done, 5);
    ASSERT_TRUE(session_set_pair_state(session, done));
    EXPECT_EQ(pair_recording_states(journal), (std::vector<std::optional<PairState>>{done, std::nullopt}));
    EXPECT_EQ(session.pair.recorded, std::nullopt);
    // Nothing is recorded now, so the same finished state is written again.
    ASSERT_TRUE(session_set_pair_state(session, done));
    EXPECT_EQ(pair_recording_states(journal).size(), 4u);
    // Ending pair mode now writes nothing: nothing is recorded.
    ASSERT_TRUE(session_set_pair_state(session, std::nullopt));
    EXPECT_EQ(pair_recording_states(journal).size(), 4u);
}

TEST(PairRecording, ClearWaitsForTheJournalAndSetCreatesIt)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    // Ending pair mode when nothing was ever recorded writes nothing and keeps nothing pending.
    ASSERT_TRUE(session_set_pair_state(session, std::nullopt));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(std::holds_alternative<PairNothingPending>(session.pair.pending));

    // A clear of a recorded state, with the journal not created yet, stays pending.
    session.pair.recorded = pair_recording_state(PairPhase::Active, 2);
    ASSERT_TRUE(session_set_pair_state(session, std::nullopt));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(std::holds_alternative<PairClearPending>(session.pair.pending));

    // A set creates the journal and writes its record, replacing the pending clear.
    const PairState active = pair_recording_state(PairPhase::Active, 3);
    ASSERT_TRUE(session_set_pair_state(session, active));
    EXPECT_EQ(pair_recording_states(journal), (std::vector<std::optional<PairState>>{active}));

    // The turn end's call writes nothing more when nothing is pending.
    ASSERT_TRUE(session_record_pending_pair(session));
    EXPECT_EQ(pair_recording_states(journal).size(), 1u);
}

TEST(PairRecording, TurnEndWritesAWaitingClear)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    session.pair.recorded = pair_recording_state(PairPhase::Active, 2);
    ASSERT_TRUE(session_set_pair_state(session, std::nullopt)); // waits: no journal yet
    ASSERT_TRUE(session_record_turn_end(session, {{ai::Role::User, {ai::TextBlock{"hi"}}}}, nullptr));
    EXPECT_EQ(pair_recording_states(journal), (std::vector<std::optional<PairState>>{std::nullopt}));
    EXPECT_EQ(session.pair.recorded, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<PairNothingPending>(session.pair.pending));
}

TEST(PairRecording, UnreadHistoryKeepsTheChangePending)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    session.history_not_read = true;
    const PairState active = pair_recording_state(PairPhase::Active, 1);
    auto refused = session_set_pair_state(session, active);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the session's history has not been read yet");
    EXPECT_EQ(std::get_if<PairState>(&session.pair.pending) ? *std::get_if<PairState>(&session.pair.pending) : PairState{},
              active);
    session.history_not_read = false;
    ASSERT_TRUE(session_record_pending_pair(session));
    EXPECT_EQ(session.pair.recorded, active);
}

TEST(PairRecording, ResumeTakesTheReplayedState)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    const PairState active = pair_recording_state(PairPhase::Paused, 7);
    {
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {{ai::Role::User, {ai::TextBlock{"hi"}}}}));
        ASSERT_TRUE(session_set_pair_state(session, active));
        ASSERT_TRUE(session_close_journal(session));
    }
    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->session->pair.recorded, active);
    // Setting the replayed state again writes nothing.
    ASSERT_TRUE(session_set_pair_state(*loaded->session, active));
    EXPECT_EQ(pair_recording_states(journal).size(), 1u);

    // A rewind's restore takes the branch's value and drops what was pending.
    PairRecording pair;
    pair.pending = PairClearPending{};
    const std::string cleared = "null";
    pair_recording_restore(pair, &cleared);
    EXPECT_EQ(pair.recorded, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<PairNothingPending>(pair.pending));
    const std::string value = R"({"phase":"paused","turn":7,"model_a":"a","model_b":"b","task":"task"})";
    pair_recording_restore(pair, &value);
    EXPECT_EQ(pair.recorded, active);
    pair_recording_restore(pair, nullptr);
    EXPECT_EQ(pair.recorded, std::nullopt);
}

} // namespace
} // namespace quarnel::agent
