// The pair partners' state between the UI and the journal: a snapshot stored as the pair record,
// read back by a load of the branch and handed to the UI again; "no pair" and a snapshot that
// does not read.
#include "session/app_event.h"
#include "session/worker/pair_records.h"

#include "agent/journal/records/pair_recording.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace pair_records_test {

using namespace quarnel;
using namespace quarnel::session;

// Snapshots are compared as text below, so the expected text is made by the same writer that the
// state has, and not written out by hand.
std::string pair_snapshot_text(const agent::PairState& state)
{
    json::JsonWriter w;
    agent::pair_state_write_json(state, w);
    return w.buffer;
}

agent::PairState pair_paused_state()
{
    agent::PairState state;
    state.phase = agent::PairPhase::Paused;
    state.model_a = "gpt-5@openai";
    state.model_b = "claude@anthropic";
    state.next_b = true;
    state.turn = 1;
    state.task = "fix it";
    // One turn of the person and one of a model, so the round trip covers both kinds.
    state.turns = {agent::PairHumanTurn{"fix it"}, agent::PairModelTurn{false, "gpt-5@openai", "looked", {}, {}, {}}};
    return state;
}

TEST(PairRecords, AStoredSnapshotComesBackOnTheNextLoad)
{
    test::TempDir dir;
    const std::filesystem::path path = dir / "20251203-1859aa.jsonl";
    const agent::PairState state = pair_paused_state();
    {
        // The journal is closed and gone before the load opens the same path.
        agent::LiveSession journal(path, "/w", "m1");
        // An empty result means there is no notice to show; a refusal gives the notice's text.
        EXPECT_EQ(pair_state_store(&journal, pair_snapshot_text(state)), std::nullopt);
        ASSERT_TRUE(agent::session_close_journal(journal));
    }
    Result<agent::LoadedSession> loaded = agent::session_load_branch(path);
    ASSERT_TRUE(loaded) << loaded.error().message();
    ASSERT_TRUE(loaded->session->pair.recorded);
    EXPECT_EQ(*loaded->session->pair.recorded, state);

    auto [channel, sender] = app_event_channel();
    // False comes back although an event is posted, and again below where none is. The channel,
    // not the return value, tells whether the UI got a pair.
    EXPECT_FALSE(resumed_pair_post(loaded->session.get(), sender));
    std::optional<AppEvent> event = channel->try_pop();
    ASSERT_TRUE(event);
    ASSERT_EQ(app_event_kind(*event), AppEventKind::PairState);
    EXPECT_EQ(std::get<AppEventPairState>(*event).snapshot, pair_snapshot_text(state));

    // "No pair" clears the record: nothing comes back.
    EXPECT_EQ(pair_state_store(loaded->session.get(), std::nullopt), std::nullopt);
    ASSERT_TRUE(agent::session_close_journal(*loaded->session));
    loaded->session.reset(); // its lock goes with it
    Result<agent::LoadedSession> cleared = agent::session_load_branch(path);
    ASSERT_TRUE(cleared) << cleared.error().message();
    EXPECT_FALSE(cleared->session->pair.recorded);
    EXPECT_FALSE(resumed_pair_post(cleared->session.get(), sender));
    EXPECT_FALSE(channel->try_pop());
}

TEST(PairRecords, ASnapshotThatDoesNotReadIsRefusedWithANotice)
{
    test::TempDir dir;
    agent::LiveSession journal(dir / "20251203-1859ab.jsonl", "/w", "m1");
    // JSON cut off after a key, so parsing fails. The notice is returned and the record in memory
    // stays unset.
    EXPECT_EQ(pair_state_store(&journal, std::string("{\"turn\":")),
              "pair: the pair's state does not read, so the journal keeps its last one");
    EXPECT_FALSE(journal.pair.recorded);
    EXPECT_EQ(pair_state_store(nullptr, pair_snapshot_text(pair_paused_state())), std::nullopt)
        << "without a journal there is nothing to keep";
}

} // namespace pair_records_test
