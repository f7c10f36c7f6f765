// Replaying one branch of a journal: messages and the newest state of each kind, picks and
// offers, compactions with their snapshots, the persona carried over a summary, damaged lines,
// and calls a crash left without results.
#include "agent/journal/branch_replay.h"

#include "agent/journal/journal_line.h"
#include "agent/journal/records/commit_record.h"
#include "agent/journal/records/lean_record.h"
#include "agent/journal/records/offer_records.h"
#include "agent/journal/record_reads.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Each test writes a real journal into a temporary directory, reads it back from disk and checks
// the messages and state that one branch yields. BrJournal appends records and flushes after each;
// an index is then opened over the file, and the replay follows the path from the root to a chosen
// id. Ids start at 1, which the meta line written at creation takes, so a test's first own record
// is 2, and tests that name an id directly count on this. The damage tests open the index first
// and change the bytes afterwards.
ai::ChatMessage br_text(ai::Role role, std::string text) { return {role, {ai::TextBlock{std::move(text)}}}; }

// A compaction's snapshot as the compaction writes it: summary, todo, goal and schedules first.
CompactSnapshot br_snapshot(std::string summary)
{
    return CompactSnapshot{{session_record_make(SessionRecordKind::Summary, SummaryRecord{std::move(summary)}),
                            session_record_make(SessionRecordKind::Todo, StateRecord{"[]"}),
                            session_record_make(SessionRecordKind::Goal, StateRecord{"null"}),
                            session_record_make(SessionRecordKind::Schedule, StateRecord{"[]"})}};
}

// A journal written through the writer, one record after the other, each under the last.
struct BrJournal {
    // The declaration order matters: path is built from tmp and the writer from path, and members
    // are initialised in this order. They are destroyed in reverse, so the writer goes before the
    // directory.
    test::TempDir tmp;
    fs::path path = tmp / "s.jsonl";
    JournalWriter writer = session_journal_create(path, "/w", "m").value();

    // Takes the parent explicitly so that a test can fork the tree. The flush puts the line in the
    // file before the id is returned, since the index and the replay read the file and not the
    // writer.
    uint32_t add(const SessionRecord& record, std::optional<uint32_t> parent)
    {
        const uint32_t id = session_journal_append_record(writer, parent, record).value();
        EXPECT_TRUE(session_log_flush(writer));
        return id;
    }
    // The head is the record appended last, so repeated calls build one unbroken chain.
    uint32_t add(const SessionRecord& record) { return add(record, writer.head); }
    uint32_t message(ai::Role role, std::string text) { return add(session_record_message(br_text(role, std::move(text)))); }

    // Follows the branch that ends at the last line of the file; after a fork, a sibling record is
    // not on that path. A failed load is recorded as a test failure and gives an empty state, so
    // the caller's checks still have something to read.
    BranchState load()
    {
        auto index = session_tree_index_open(path);
        EXPECT_TRUE(index);
        auto state = session_branch_state_load(*index, index->entries.back().id);
        EXPECT_TRUE(state) << state.error().message();
        return state ? std::move(*state) : BranchState{};
    }
};

TEST(BranchReplay, MessagesAfterMetaAndTheNewestModel)
{
    BrJournal j;
    j.message(ai::Role::User, "one");
    j.add(session_record_make(SessionRecordKind::Model, ModelRecord{"old", ai::EffortLevel::Off, ""}));
    j.message(ai::Role::Assistant, "two");
    j.add(session_record_make(SessionRecordKind::Model, ModelRecord{"new", ai::EffortLevel::Off, ""}));
    j.message(ai::Role::User, "three");
    auto index = session_tree_index_open(j.path);
    ASSERT_TRUE(index);
    // The meta line is 1 and the five records above take 2 to 6, so 6 names "three" and the path
    // holds them all. The model records at 3 and 5 add no message; the later one wins.
    auto replayed = session_branch_replay(index->entries, session_tree_branch_path(index->entries, 6), j.path);
    ASSERT_TRUE(replayed);
    EXPECT_EQ(replayed->messages, (std::vector<ai::ChatMessage>{br_text(ai::Role::User, "one"),
                                                                 br_text(ai::Role::Assistant, "two"),
                                                                 br_text(ai::Role::User, "three")}));
    ASSERT_TRUE(replayed->root_meta);
    EXPECT_EQ(replayed->root_meta->cwd, "/w");
    ASSERT_TRUE(replayed->state.model);
    EXPECT_EQ(replayed->state.model->model, "new");
    EXPECT_EQ(replayed->broken_links, 0u);
    EXPECT_TRUE(replayed->state.offers.empty());
    EXPECT_FALSE(replayed->ends_with_tool_results);
    EXPECT_GT(replayed->last_answer_time, 0u);
    EXPECT_FALSE(session_branch_state_load(*index, 6)->root_meta) << "the state load drops the root meta";
    // An id the index does not hold is expected to load as an empty history.
    EXPECT_TRUE(session_branch_state_load(*index, 99)->messages.empty());
}

// Both halves write the same offer and pick; the difference is the typed user message. It closes
// the offer, so the pick after it answers nothing, yet the offer itself stays listed.
TEST(BranchReplay, APickAnswersTheOfferUnlessAMessageLiesBetween)
{
    const OfferPick pick{PickForm::ChoseOne, 2, false};
    {
        BrJournal j;
        j.message(ai::Role::User, "q");
        j.add(offer_record_make({"run the tests", "open a pull request", "stop here"}));
        j.add(pick_record_make(pick));
        const BranchState state = j.load();
        ASSERT_EQ(state.state.offers.size(), 1u);
        EXPECT_EQ(state.state.offers[0].answer, pick);
    }
    {
        BrJournal j;
        j.message(ai::Role::User, "q");
        j.add(offer_record_make({"run the tests", "open a pull request", "stop here"}));
        j.message(ai::Role::User, "typed instead");
        j.add(pick_record_make(pick));
        const BranchState state = j.load();
        ASSERT_EQ(state.state.offers.size(), 1u);
        EXPECT_FALSE(state.state.offers[0].answer);
    }
}

TEST(BranchReplay, ACompactionStartsTheHistoryWithItsSnapshot)
{
    BrJournal j;
    j.message(ai::Role::User, "before");
    CompactSnapshot snapshot = br_snapshot("earlier work");
    snapshot.entries.push_back(session_record_message(br_text(ai::Role::User, "kept q")));
    snapshot.entries.push_back(session_record_message(br_text(ai::Role::Assistant, "kept a")));
    j.add(session_record_make(SessionRecordKind::Compact, snapshot));
    j.message(ai::Role::User, "after");
    const BranchState state = j.load();
    // The question "before" lies above the compaction and does not come back. The summary text
    // becomes a user message, the two kept messages follow it, then the one written later: four in
    // all.
    EXPECT_EQ(state.messages, (std::vector<ai::ChatMessage>{br_text(ai::Role::User, "earlier work"),
                                                             br_text(ai::Role::User, "kept q"),
                                                             br_text(ai::Role::Assistant, "kept a"),
                                                             br_text(ai::Role::User, "after")}));
    EXPECT_TRUE(state.summarized);
}

TEST(BranchReplay, ThePersonaIsCarriedOverASummary)
{
    BrJournal j;
    j.message(ai::Role::User, "q");
    const uint32_t before = *j.writer.head;
    // The carry and the summary are both children of the question, so the way up from "next" runs
    // through the summary and does not meet the carry. The persona must be found all the same.
    j.add(session_record_make(SessionRecordKind::PersonaCarry, PersonaCarryRecord{"a pirate"}), before);
    j.add(session_record_make(SessionRecordKind::Summary, SummaryRecord{"s"}), before);
    j.message(ai::Role::User, "next");
    const BranchState state = j.load();
    EXPECT_EQ(state.state.persona, "a pirate");
    // The summary stands in for the question, which leaves "s" and "next".
    EXPECT_EQ(state.messages.size(), 2u);
}

TEST(BranchReplay, CallsACrashLeftGetInterruptedResults)
{
    BrJournal j;
    j.message(ai::Role::User, "q");
    j.add(session_record_message(ai::ChatMessage{
        ai::Role::Assistant, {ai::ToolUseBlock{"c1", "bash", "{}", ""}, ai::ToolUseBlock{"c2", "read", "{}", ""}}}));
    const BranchState state = j.load();
    // Two messages were written; the third is made by the load. It is one user message holding a
    // result for each call, in the order of the calls.
    ASSERT_EQ(state.messages.size(), 3u);
    const ai::ChatMessage& answered = state.messages[2];
    EXPECT_EQ(answered.role, ai::Role::User);
    ASSERT_EQ(answered.blocks.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& result = std::get<ai::ToolResultBlock>(answered.blocks[i]);
        EXPECT_EQ(result.tool_use_id, i == 0 ? "c1" : "c2");
        EXPECT_TRUE(result.is_error);
        EXPECT_EQ(result.content, "the call was not run: the turn was interrupted");
    }
    // Results filled in by the load count here just like recorded ones.
    EXPECT_TRUE(state.ends_with_tool_results);
}

TEST(BranchReplay, ADamagedLineIsPassedOverWithTheResultItOrphaned)
{
    BrJournal j;
    j.message(ai::Role::User, "q");
    j.add(session_record_message(ai::ChatMessage{ai::Role::Assistant, {ai::ToolUseBlock{"c1", "bash", "{}", ""}}}));
    j.add(session_record_message(ai::ChatMessage{ai::Role::User, {ai::ToolResultBlock{"c1", "out", false}}}));
    j.message(ai::Role::Assistant, "done");
    // Opened while the file is whole, the index still lists the call's record, so the chain from 5
    // runs through it and the damage shows when the line is read.
    auto index = session_tree_index_open(j.path);
    ASSERT_TRUE(index);
    std::string bytes = test::read_file(j.path);
    bytes[bytes.find("\"bash\"")] = '#'; // the call's line keeps its length, no longer parses
    std::ofstream(j.path, std::ios::binary | std::ios::trunc) << bytes;
    auto state = session_branch_state_load(*index, 5);
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_GE(state->broken_links, 1u);
    // The messages are 2 to 5: the call at 3 cannot be read and its result at 4 is left without a
    // call, so 2 and 5 remain.
    EXPECT_EQ(state->messages, (std::vector<ai::ChatMessage>{br_text(ai::Role::User, "q"),
                                                              br_text(ai::Role::Assistant, "done")}));
}

// A damaged message can be passed over, but a compaction holds the summary and kept messages that
// stand for everything before it. The load therefore fails as a whole, and its error gives the id
// to resume from instead, here 2, the question.
TEST(BranchReplay, ACompactionThatDoesNotParseNamesItsParent)
{
    BrJournal j;
    const uint32_t q = j.message(ai::Role::User, "q");
    CompactSnapshot snapshot = br_snapshot("s");
    snapshot.entries.push_back(session_record_message(br_text(ai::Role::User, "kept")));
    j.add(session_record_make(SessionRecordKind::Compact, snapshot));
    auto index = session_tree_index_open(j.path);
    ASSERT_TRUE(index);
    std::string bytes = test::read_file(j.path);
    bytes[bytes.find("\"kept\"")] = '#';
    std::ofstream(j.path, std::ios::binary | std::ios::trunc) << bytes;
    auto state = session_branch_state_load(*index, 3);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message().rfind("invalid compact snapshot: ", 0), 0u) << state.error().message();
    EXPECT_NE(state.error().message().find("; resume its parent " + std::to_string(q)), std::string::npos);
}

// The load moves what it read (messages, signed records) and walks the records newest first; the
// replay of the same records kept and in order must give the same history and state.
TEST(BranchReplay, ALoadedBranchEqualsTheReplayOfItsRecordsKept)
{
    BrJournal j;
    j.add(session_record_make(SessionRecordKind::Model, ModelRecord{"m@x", ai::EffortLevel::High, ""}));
    // Each turn writes six records but yields four messages: question, call, result and answer.
    // The sixth record, the signed one, goes into the anchored state.
    for (int turn = 0; turn < 3; ++turn) {
        j.message(ai::Role::User, "question \"" + std::to_string(turn) + "\"\n with an escape");
        j.add(session_record_message(ai::ChatMessage{
            ai::Role::Assistant, {ai::ThinkingBlock{"thought", "sig", "x"}, ai::ToolUseBlock{"c" + std::to_string(turn), "bash", "{}", ""}}}));
        j.add(session_record_message(ai::ChatMessage{ai::Role::User, {ai::ToolResultBlock{"c" + std::to_string(turn), "out", false}}}));
        j.message(ai::Role::Assistant, "answer " + std::to_string(turn));
        SessionRecord piece = session_record_message(br_text(ai::Role::Assistant, " and more"));
        // Marks the piece as more of the message before it, so the replay joins the two texts
        // instead of adding a message.
        piece.continues = true;
        j.add(piece);
        j.add(session_record_make(SessionRecordKind::Signed,
                                  StateRecord{R"({"of":"turn","by":[{"model":"m@x","effort":"high"}],"ms":)" +
                                              std::to_string(100 + turn) + R"(,"input":12,"output":5})"}));
    }
    j.add(session_record_commit(JournalCommit{"abc123", "Fix the parser", {"a.rs", "b.rs"}}));
    j.add(offer_record_make({"run the tests", "open a pull request", "stop here"}));
    j.add(pick_record_make(OfferPick{PickForm::ChoseOne, 1, false}));
    j.add(session_record_lean(LeanCheckRecord{.source = "lemma", .summary = "ok", .ok = 1}));
    j.add(session_record_make(SessionRecordKind::Tail, TailRecord{"env"}));
    j.message(ai::Role::User, "last");

    auto index = session_tree_index_open(j.path);
    ASSERT_TRUE(index);
    const std::vector<const TreeIndexEntry*> path = session_tree_branch_path(index->entries, index->entries.back().id);
    auto loaded = session_branch_replay(index->entries, path, j.path);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // The same path is read a second time, so the comparison rests on records that the load above
    // has not moved from.
    auto read = branch_records_read(index->entries, path, j.path);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_FALSE(read->records.empty());
    // The model record comes first because the meta line is returned as root_meta and not among
    // the records.
    EXPECT_EQ(read->records.front().kind, SessionRecordKind::Model) << "oldest first";
    ReplayedState kept_state;
    const std::vector<SessionRecord>& kept = read->records;
    const std::vector<ai::ChatMessage> history = journal_branch_replay(kept, kept_state);

    EXPECT_EQ(loaded->state, kept_state);
    ASSERT_EQ(loaded->state.anchored.size(), 3u);
    // The last turn wrote 100 + 2 = 102, so finding it at index 2 shows that the signed records
    // end up oldest first, even though the load walks them the other way.
    EXPECT_EQ(std::get<StateRecord>(loaded->state.anchored[2].record.body).value,
              R"({"of":"turn","by":[{"model":"m@x","effort":"high"}],"ms":102,"input":12,"output":5})");
    ASSERT_EQ(loaded->state.commits.size(), 1u);
    ASSERT_EQ(loaded->state.offers.size(), 1u);
    EXPECT_TRUE(loaded->state.offers[0].answer);
    EXPECT_EQ(loaded->state.lean_results.size(), 1u);
    EXPECT_EQ(loaded->messages, history);
    // Three turns of four messages plus "last" make 13; the commit, offer, pick, lean and tail
    // records add none. Index 3 is the first turn's answer with its continuation joined on.
    ASSERT_EQ(history.size(), 13u);
    EXPECT_EQ(std::get<ai::TextBlock>(history[3].blocks[0]).text, "answer 0 and more");
    EXPECT_EQ(loaded->newest_time, read->newest_time);
    EXPECT_EQ(loaded->root_meta, read->root_meta);
}

} // namespace
} // namespace quarnel::agent
