// A long branch resumed from the checkpoint beside its journal: the history and state equal a
// replay of every line, as the branch grows, when the checkpoint is torn, stale or of a journal
// that was cut back and written again, and after a summary; what the history shows a use of, kept
// with it; the file's own encoding round trip, for branches short and long, and the slices of a
// long one's messages whose places were damaged.
#include "agent/journal/branch_checkpoint.h"

#include "agent/context/history_fold.h"
#include "agent/journal/branch_replay.h"
#include "agent/journal/records/commit_record.h"
#include "agent/journal/records/lean_record.h"
#include "agent/journal/records/offer_records.h"
#include "agent/journal/records/sealed_record.h"
#include "agent/attachment_rules.h"
#include "agent/tool_families.h"
#include "tests/support/read_file.h"
#include "state/hash/xxh64.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

ai::ChatMessage bc_text(ai::Role role, std::string text) { return {role, {ai::TextBlock{std::move(text)}}}; }

struct BcJournal {
    test::TempDir tmp;
    fs::path path = tmp / "s.jsonl";
    fs::path kept = branch_checkpoint_path(path);
    std::optional<JournalWriter> writer = session_journal_create(path, "/w", "m").value();

    uint32_t add(const SessionRecord& record)
    {
        const uint32_t id = session_journal_append_record(*writer, writer->head, record).value();
        EXPECT_TRUE(session_log_flush(*writer));
        return id;
    }
    // One turn of every kind the replay keeps: the words, a call and its result, the answer in two
    // pieces, its signature; now and then a commit, an offer with its pick, a Lean check, a model.
    void turns(int from, int count)
    {
        for (int turn = from; turn < from + count; ++turn) {
            const std::string n = std::to_string(turn);
            add(session_record_message(bc_text(ai::Role::User, "look at \"file_" + n + "\"\n please")));
            add(session_record_message(ai::ChatMessage{
                ai::Role::Assistant, {ai::ThinkingBlock{"thought " + n, "sig", "x"}, ai::ToolUseBlock{"c" + n, "bash", "{}", ""}}}));
            add(session_record_message(ai::ChatMessage{ai::Role::User, {ai::ToolResultBlock{"c" + n, "out " + n, turn % 5 == 0}}}));
            add(session_record_message(bc_text(ai::Role::Assistant, "answer " + n)));
            SessionRecord piece = session_record_message(bc_text(ai::Role::Assistant, " and more"));
            piece.continues = true;
            add(piece);
            add(session_record_make(SessionRecordKind::Signed,
                                    StateRecord{R"({"of":"turn","ms":)" + n + R"(,"input":12,"output":5})"}));
            if (turn % 7 == 0) {
                add(session_record_commit(JournalCommit{"abc" + n, "Fix " + n, {"a.rs", "b.rs"}}));
                add(offer_record_make({"run the tests", "stop here"}));
                add(pick_record_make(OfferPick{PickForm::ChoseOne, 1, false}));
                add(session_record_lean(LeanCheckRecord{.source = "lemma " + n, .summary = "ok", .ok = 1}));
                add(session_record_make(SessionRecordKind::Model,
                                        ModelRecord{"m" + n + "@x", ai::EffortLevel::High, ""}));
                add(session_record_make(SessionRecordKind::Tail, TailRecord{"env " + n}));
            }
        }
    }
    // A call left without its result, which the load answers (not journaled).
    void open_call(const std::string& id)
    {
        add(session_record_message(ai::ChatMessage{ai::Role::Assistant, {ai::ToolUseBlock{id, "read", "{}", ""}}}));
    }
    uint32_t head_id() { return session_tree_index_open(path).value().entries.back().id; }
    // `results` as a resume that replays the recorded folds asks, or not.
    BranchState resume(FoldClearedResults results = FoldClearedResults::AsRecorded)
    {
        const TreeIndex index = session_tree_index_open(path).value();
        const std::shared_ptr<BranchCheckpointAhead> ahead = branch_checkpoint_ahead_open(path, results);
        // As the session does: the checkpoint made again is written after the resume.
        auto state = session_branch_state_resume_deferred(index, index.entries.back().id, ahead.get());
        EXPECT_TRUE(state) << state.error().message();
        if (!state)
            return BranchState{};
        if (state->checkpoint)
            branch_checkpoint_write(index.journal, *std::exchange(state->checkpoint, std::nullopt));
        return std::move(*state);
    }
    BranchState replay_whole()
    {
        const TreeIndex index = session_tree_index_open(path).value();
        return session_branch_state_load(index, index.entries.back().id).value();
    }
};

void expect_same(const BranchState& resumed, const BranchState& whole)
{
    EXPECT_EQ(resumed.messages.size(), whole.messages.size());
    EXPECT_TRUE(resumed.messages == whole.messages);
    EXPECT_TRUE(resumed.state == whole.state);
    EXPECT_EQ(resumed.summarized, whole.summarized);
    EXPECT_EQ(resumed.newest_time, whole.newest_time);
    EXPECT_EQ(resumed.last_answer_time, whole.last_answer_time);
    EXPECT_EQ(resumed.last_answer_input, whole.last_answer_input);
    EXPECT_EQ(resumed.broken_links, whole.broken_links);
    EXPECT_EQ(resumed.ends_with_tool_results, whole.ends_with_tool_results);
}

TEST(BranchCheckpoint, AGrowingBranchResumesAsItsWholeReplay)
{
    BcJournal j;
    j.turns(0, 10);
    j.open_call("short");
    expect_same(j.resume(), j.replay_whole());
    EXPECT_FALSE(fs::exists(j.kept)) << "a short branch is read whole";

    j.turns(10, 200);
    j.open_call("first");
    expect_same(j.resume(), j.replay_whole());
    ASSERT_TRUE(fs::exists(j.kept));
    const std::string made = test::read_file(j.kept);
    EXPECT_EQ(branch_checkpoint_mark_decode(made)->head.id, j.head_id());

    // A few records later the checkpoint is taken as it is: the call it left open has its result
    // now, and the answer goes on in pieces.
    j.add(session_record_message(ai::ChatMessage{ai::Role::User, {ai::ToolResultBlock{"first", "late", false}}}));
    j.turns(210, 3);
    expect_same(j.resume(), j.replay_whole());
    EXPECT_EQ(test::read_file(j.kept), made);

    // Far behind the head, it is made again there.
    j.turns(213, 50);
    expect_same(j.resume(), j.replay_whole());
    EXPECT_EQ(branch_checkpoint_mark_decode(test::read_file(j.kept))->head.id, j.head_id());
}

// The records after the checkpoint's head are replayed onto its list of messages: a long
// history's list is made once, with room for them and for the turn that goes on from it.
TEST(BranchCheckpoint, AHistoryReadOntoItsCheckpointHasRoomForTheNextTurn)
{
    BcJournal j;
    j.turns(0, 200);
    (void)j.resume();
    ASSERT_TRUE(fs::exists(j.kept));
    const std::string made = test::read_file(j.kept);
    for (int n = 0; n < 150; ++n)
        j.add(session_record_message(bc_text(n % 2 == 0 ? ai::Role::User : ai::Role::Assistant, "more " + std::to_string(n))));
    const BranchState resumed = j.resume();
    EXPECT_EQ(test::read_file(j.kept), made) << "the checkpoint was read, not made again";
    EXPECT_GE(resumed.messages.capacity(), resumed.messages.size() + 2)
        << "the person's next words and their answer would move the whole list";
    expect_same(resumed, j.replay_whole());
}

// Whatever happened to the checkpoint or to the journal behind it, the journal's lines decide.
TEST(BranchCheckpoint, ATornStaleOrForeignCheckpointIsPassedOver)
{
    const std::vector<std::pair<std::string, std::function<void(BcJournal&, const std::string&)>>> damages = {
        {"a byte changed", [](BcJournal& j, const std::string& made) {
             std::string bytes = made;
             bytes[bytes.size() / 2] ^= 0x20;
             std::ofstream(j.kept, std::ios::binary | std::ios::trunc) << bytes;
         }},
        {"cut short", [](BcJournal& j, const std::string& made) {
             std::ofstream(j.kept, std::ios::binary | std::ios::trunc) << made.substr(0, made.size() - 100);
         }},
        {"empty", [](BcJournal& j, const std::string&) { std::ofstream(j.kept, std::ios::trunc); }},
        {"another journal's", [](BcJournal& j, const std::string&) {
             BcJournal other;
             other.turns(0, 200);
             other.resume();
             fs::copy_file(other.kept, j.kept, fs::copy_options::overwrite_existing);
         }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        BcJournal j;
        j.turns(0, 200);
        j.resume();
        const std::string made = test::read_file(j.kept);
        j.turns(200, 2);
        damage(j, made);
        expect_same(j.resume(), j.replay_whole());
    }
}

// A checkpoint of megabytes has its hash checked while it is read: a byte changed inside a text,
// which reads as well as the right one, still leaves the checkpoint unused.
TEST(BranchCheckpoint, ABigCheckpointWithAByteChangedInATextIsPassedOver)
{
    BcJournal j;
    j.turns(0, 100);
    const std::string big = "begin " + std::string(size_t{3} << 19, 'a') + " end";
    j.add(session_record_message(bc_text(ai::Role::User, big)));
    j.turns(100, 100);
    j.resume();
    std::string bytes = test::read_file(j.kept);
    ASSERT_GT(bytes.size(), size_t{1} << 20);
    const size_t text_at = bytes.find("begin aaaa");
    ASSERT_NE(text_at, std::string::npos);
    bytes[text_at + 100] = 'b';
    std::ofstream(j.kept, std::ios::binary | std::ios::trunc) << bytes;
    j.turns(200, 2);
    const BranchState resumed = j.resume();
    expect_same(resumed, j.replay_whole());
    EXPECT_TRUE(std::ranges::any_of(resumed.messages, [&](const ai::ChatMessage& m) {
        return m.blocks.size() == 1 && std::get_if<ai::TextBlock>(&m.blocks[0]) &&
               std::get<ai::TextBlock>(m.blocks[0]).text == big;
    }));
}

// The hash of a big checkpoint is found in pieces of 256 KiB, partly on a thread of its own and
// partly by the reader: a byte changed on either side of a piece's edge, or at the text's end,
// leaves the checkpoint unused.
TEST(BranchCheckpoint, ABigCheckpointWithAByteChangedAtAPiecesEdgeIsPassedOver)
{
    constexpr size_t PIECE = size_t{256} << 10;
    constexpr size_t HASHED_FROM = 16; // the magic and the hash come first
    const std::string big = "begin " + std::string(size_t{3} << 19, 'a') + " end";
    // Where to change a byte, from the text's first byte: a piece's last byte, the next one's
    // first, the text's last 'a'.
    const auto places = [&](size_t text_at) {
        const size_t edge = HASHED_FROM + ((text_at - HASHED_FROM) / PIECE + 2) * PIECE;
        return std::vector<size_t>{edge - 1, edge, text_at + big.size() - 5};
    };
    for (size_t which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        BcJournal j;
        j.turns(0, 100);
        j.add(session_record_message(bc_text(ai::Role::User, big)));
        j.turns(100, 100);
        j.resume();
        std::string bytes = test::read_file(j.kept);
        const size_t text_at = bytes.find("begin aaaa");
        ASSERT_NE(text_at, std::string::npos);
        const size_t at = places(text_at)[which];
        ASSERT_EQ(bytes[at], 'a');
        bytes[at] = 'b';
        std::ofstream(j.kept, std::ios::binary | std::ios::trunc) << bytes;
        j.turns(200, 2);
        const BranchState resumed = j.resume();
        expect_same(resumed, j.replay_whole());
    }
}

// Loaded as a session is, a big checkpoint's messages are read on helper threads while the index
// is repaired and the records after its head are read: the history equals a replay of every line
// with a checkpoint that serves, one whose text was changed since (its hash fails once read), one
// cut short (its messages never begin to be read) and another journal's (found not to serve while
// its messages were being read).
TEST(BranchCheckpoint, ALongSessionLoadedWhileItsCheckpointIsReadIsItsWholeReplay)
{
    const std::string big = "begin " + std::string(size_t{3} << 19, 'a') + " end";
    const auto make = [&](BcJournal& j) {
        j.turns(0, 100);
        j.add(session_record_message(bc_text(ai::Role::User, big)));
        j.turns(100, 100);
        j.resume();
    };
    const std::vector<std::pair<std::string, std::function<void(BcJournal&)>>> checkpoints = {
        {"serving", [](BcJournal&) {}},
        {"a byte changed in a text", [](BcJournal& j) {
             std::string bytes = test::read_file(j.kept);
             bytes[bytes.find("begin aaaa") + 100] = 'b';
             std::ofstream(j.kept, std::ios::binary | std::ios::trunc) << bytes;
         }},
        {"cut inside its messages", [](BcJournal& j) {
             const std::string bytes = test::read_file(j.kept);
             std::ofstream(j.kept, std::ios::binary | std::ios::trunc) << bytes.substr(0, (size_t{1} << 20) + 4096);
         }},
        {"another journal's", [&](BcJournal& j) {
             BcJournal other;
             make(other);
             other.turns(200, 1);
             other.resume();
             fs::copy_file(other.kept, j.kept, fs::copy_options::overwrite_existing);
         }},
    };
    for (const auto& [what, change] : checkpoints) {
        SCOPED_TRACE(what);
        BcJournal j;
        make(j);
        ASSERT_GT(fs::file_size(j.kept), uintmax_t{1} << 20);
        j.turns(200, 3);
        change(j);
        const BranchState whole = j.replay_whole();
        j.writer.reset(); // the load takes the journal's lock
        Result<LoadedSession> loaded = session_load_branch(j.path);
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(loaded->history.size(), whole.messages.size());
        EXPECT_TRUE(loaded->history == whole.messages);
        EXPECT_EQ(loaded->damaged, whole.broken_links);
        EXPECT_TRUE(loaded->session->commits == whole.state.commits);
        EXPECT_TRUE(loaded->session->recorded.model == whole.state.model);
    }
}

// The journal was cut back below the checkpoint's head and written on with other records, so
// the head's id names another line.
TEST(BranchCheckpoint, AJournalCutBackAndWrittenAgainIsReadFromItsLines)
{
    BcJournal j;
    j.turns(0, 200);
    const std::string lines = test::read_file(j.path);
    const std::string index = test::read_file(tree_index_path(j.path));
    j.turns(200, 3);
    j.resume();
    ASSERT_TRUE(fs::exists(j.kept));
    j.writer.reset();
    std::ofstream(j.path, std::ios::binary | std::ios::trunc) << lines;
    std::ofstream(tree_index_path(j.path), std::ios::binary | std::ios::trunc) << index;
    auto reopened = session_index_repair(j.path);
    ASSERT_TRUE(reopened && reopened->writer);
    j.writer = std::move(*reopened->writer);
    j.add(session_record_message(bc_text(ai::Role::User, "another way")));
    j.turns(1000, 3);
    const BranchState resumed = j.resume();
    expect_same(resumed, j.replay_whole());
    EXPECT_EQ(std::ranges::count(resumed.messages, bc_text(ai::Role::User, "another way")), 1);
    EXPECT_EQ(std::ranges::count(resumed.messages, bc_text(ai::Role::Assistant, "answer 202 and more")), 0);
}

TEST(BranchCheckpoint, ALinkInTheCheckpointsPlaceIsNeitherReadNorWrittenThrough)
{
    BcJournal j;
    j.turns(0, 200);
    const fs::path elsewhere = j.tmp / "elsewhere";
    std::ofstream(elsewhere) << "mine";
    fs::create_symlink(elsewhere, j.kept);
    expect_same(j.resume(), j.replay_whole());
    EXPECT_EQ(test::read_file(elsewhere), "mine");
    EXPECT_TRUE(fs::is_symlink(j.kept));
}

TEST(BranchCheckpoint, ASummaryAfterTheCheckpointBeginsTheHistoryWithoutIt)
{
    BcJournal j;
    j.turns(0, 200);
    j.resume();
    j.add(session_record_make(SessionRecordKind::Summary, SummaryRecord{"all of it, briefly"}));
    j.turns(200, 2);
    const BranchState resumed = j.resume();
    expect_same(resumed, j.replay_whole());
    EXPECT_EQ(resumed.messages.front(), bc_text(ai::Role::User, "all of it, briefly"));
    EXPECT_FALSE(fs::exists(j.kept)) << "a checkpoint that can no longer serve is not kept";
}

// What the history shows a use of comes with a resume from the checkpoint: the facts kept in it
// and those of the records after it, the answer a later piece goes on with read again.
TEST(BranchCheckpoint, AResumedBranchsFactsAreThoseOfItsWholeHistory)
{
    const LeanMentionTest before = LEAN_MENTION_TEST.get();
    LEAN_MENTION_TEST.set([](std::span<const ai::ChatMessage> messages) {
        return std::ranges::any_of(messages, [](const ai::ChatMessage& m) {
            return std::ranges::any_of(m.blocks, [](const ai::ContentBlock& b) {
                const auto* text = std::get_if<ai::TextBlock>(&b);
                return text && text->text.find("Lean 4") != std::string::npos;
            });
        });
    });
    struct Restore {
        LeanMentionTest test;
        ~Restore() { LEAN_MENTION_TEST.set(std::move(test)); }
    } restore{before};
    const auto ssh_call = [](const std::string& id) {
        return session_record_message(ai::ChatMessage{
            ai::Role::Assistant, {ai::ToolUseBlock{id, "bash", R"({"command":"ssh web1 uptime"})", ""}}});
    };
    const auto piece = [](std::string text) {
        SessionRecord record = session_record_message(bc_text(ai::Role::Assistant, std::move(text)));
        record.continues = true;
        return record;
    };
    const std::vector<std::pair<std::string, std::function<void(BcJournal&)>>> cases = {
        {"nothing shown", [](BcJournal&) {}},
        {"an ssh command before the checkpoint, Lean after it",
         [&](BcJournal& j) { j.add(session_record_message(bc_text(ai::Role::User, "now in Lean 4"))); }},
        {"the last answer of the checkpoint goes on about Lean", [&](BcJournal& j) { j.add(piece(" in Lean 4")); }},
        {"an ssh command after the checkpoint", [&](BcJournal& j) { j.add(ssh_call("late")); }},
        {"a goal before the checkpoint, a newer one after it",
         [&](BcJournal& j) { j.add(session_record_message(bc_text(ai::Role::User, "<goal>ship v2</goal>"))); }},
        {"a memory block before the checkpoint, a memory reply after it",
         [&](BcJournal& j) {
             j.add(session_record_message(
                 ai::ChatMessage{ai::Role::Assistant, {ai::ToolUseBlock{"m1", "memory", "{}", ""}}}));
             j.add(session_record_message(ai::ChatMessage{
                 ai::Role::User, {ai::ToolResultBlock{"m1", "remembered `deploy.steps` (project, revision 4)", false}}}));
         }},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(cases[c].first);
        BcJournal j;
        j.turns(0, 100);
        if (c == 1)
            j.add(ssh_call("early"));
        if (c == 4)
            j.add(session_record_message(bc_text(ai::Role::User, "<goal>ship v1</goal>")));
        if (c == 5)
            j.add(session_record_message(
                bc_text(ai::Role::User, "<memory from=\"quarnel\">\n- a.b [project · rev 3]: text\n</memory>")));
        j.turns(100, 100);
        const BranchState made = j.resume();
        ASSERT_TRUE(fs::exists(j.kept));
        ASSERT_TRUE(made.facts);
        cases[c].second(j);
        const BranchState resumed = j.resume();
        const BranchState whole = j.replay_whole();
        expect_same(resumed, whole);
        ASSERT_TRUE(resumed.facts);
        EXPECT_EQ(*resumed.facts, history_facts_read(whole.messages, history_facts_none()));
        EXPECT_EQ(resumed.facts->ssh, c == 1 || c == 3);
        EXPECT_EQ(resumed.facts->lean, c == 1 || c == 2);
        EXPECT_EQ(resumed.facts->goal, history_goal_text_find(whole.messages));
        EXPECT_EQ(resumed.facts->goal, c == 4 ? "ship v2" : "");
        EXPECT_FALSE(resumed.facts->fold_note);
        ASSERT_TRUE(resumed.facts->counts);
        const std::vector<RecalledItem> recalls = {{"a.b", 0, 3}, {"deploy.steps", 0, 4}};
        EXPECT_EQ(resumed.facts->counts->recalls, c == 5 ? recalls : std::vector<RecalledItem>{});
    }
}

// The signed records a checkpoint holds are read when first looked at, before those the records
// after it added and those the session adds itself, in a copy as in the list.
TEST(BranchCheckpoint, TheSignedRecordsOfACheckpointAreReadInTheirPlaceWhenLookedAt)
{
    BcJournal j;
    j.turns(0, 200);
    j.resume();
    j.turns(200, 2);
    BranchState resumed = j.resume();
    const BranchState whole = j.replay_whole();
    ASSERT_EQ(resumed.state.anchored.size(), whole.state.anchored.size());
    const AnchoredRecord own{9999, session_record_make(SessionRecordKind::Signed, StateRecord{R"({"of":"own"})"})};
    resumed.state.anchored.push_back(own);
    const AnchoredRecords copy = resumed.state.anchored;
    std::vector<AnchoredRecord> expected(whole.state.anchored.begin(), whole.state.anchored.end());
    expected.push_back(own);
    for (const AnchoredRecords* list : {&copy, static_cast<const AnchoredRecords*>(&resumed.state.anchored)}) {
        ASSERT_EQ(list->size(), expected.size());
        EXPECT_TRUE(std::equal(list->begin(), list->end(), expected.begin()));
        EXPECT_EQ((*list)[list->size() - 1], own);
    }
    resumed.state.anchored.clear();
    EXPECT_TRUE(resumed.state.anchored.empty());
    EXPECT_EQ(copy.size(), expected.size());
}

// The signed records left in the checkpoint's bytes are those that were checked, even when they
// are first looked at after the file was replaced by a newer one.
TEST(BranchCheckpoint, TheSignedRecordsOfACheckpointReplacedSinceTheResumeReadAsChecked)
{
    BcJournal j;
    j.turns(0, 200);
    j.resume();
    j.turns(200, 2);
    BranchState resumed = j.resume();
    const BranchState whole = j.replay_whole();
    fs::remove(j.kept);
    std::ofstream(j.kept, std::ios::binary) << std::string(1 << 16, 'x');
    ASSERT_EQ(resumed.state.anchored.size(), whole.state.anchored.size());
    EXPECT_TRUE(std::equal(resumed.state.anchored.begin(), resumed.state.anchored.end(), whole.state.anchored.begin()));
}

// The mark's hash of the branch behind the head: one field of one entry changed, wherever the entry
// stands (each of the four lanes it is spread over and the few left after them), or two entries in
// each other's places, and the hash is another.
TEST(BranchCheckpoint, APathChangedInOneEntryHashesApart)
{
    std::vector<TreeIndexEntry> entries;
    for (uint32_t id = 1; id <= 11; ++id)
        entries.push_back({uint64_t{id} * 100, id, id - 1, 90 + id, id == 1 ? TreeKind::Meta : TreeKind::UserMessage});
    const auto hash = [](const std::vector<TreeIndexEntry>& list) {
        std::vector<const TreeIndexEntry*> path;
        for (const TreeIndexEntry& entry : list | std::views::reverse)
            path.push_back(&entry);
        return branch_checkpoint_path_hash(path);
    };
    const uint64_t kept = hash(entries);
    const std::vector<std::pair<std::string, std::function<void(TreeIndexEntry&)>>> changes = {
        {"offset", [](TreeIndexEntry& e) { e.offset += 1; }},
        {"offset's top bit", [](TreeIndexEntry& e) { e.offset ^= uint64_t{1} << 55; }},
        {"id", [](TreeIndexEntry& e) { e.id += 1000; }},
        {"parent", [](TreeIndexEntry& e) { e.parent += 1; }},
        {"length", [](TreeIndexEntry& e) { e.length -= 1; }},
        {"class", [](TreeIndexEntry& e) { e.kind = TreeKind::AssistantMessage; }},
    };
    for (size_t at = 0; at < entries.size(); ++at)
        for (const auto& [field, change] : changes) {
            SCOPED_TRACE(field + " of entry " + std::to_string(at));
            std::vector<TreeIndexEntry> changed = entries;
            change(changed[at]);
            EXPECT_NE(hash(changed), kept);
        }
    for (size_t at = 0; at + 1 < entries.size(); ++at) {
        SCOPED_TRACE("entries " + std::to_string(at) + " and " + std::to_string(at + 1) + " swapped");
        std::vector<TreeIndexEntry> swapped = entries;
        std::swap(swapped[at], swapped[at + 1]);
        EXPECT_NE(hash(swapped), kept);
    }
    std::vector<TreeIndexEntry> shorter(entries.begin() + 1, entries.end());
    EXPECT_NE(hash(shorter), kept);
}

TEST(BranchCheckpoint, EveryPartOfABranchReadsBackAsWritten)
{
    ReplayedBranch branch;
    branch.messages = {
        bc_text(ai::Role::User, std::string("with\0zero", 9)),
        {ai::Role::Assistant,
         {ai::RawJsonBlock{"p", R"({"a":1})", "shown"}, ai::ThinkingBlock{"t", "s", "p"},
          ai::ToolUseBlock{"id", "name", "{}", "sig"}}},
        {ai::Role::User,
         {ai::ToolResultBlock{"id", "out", true},
          ai::ImageBlock{ai::AttachmentKind::Webp, 3, 4, 5, "i.webp", "/i.webp", nullptr, 6},
          ai::DocumentBlock{ai::AttachmentKind::Pdf, 7, 8, "d.pdf", "", nullptr, 9}}},
    };
    ReplayedState& s = branch.state;
    s.summary = "sum";
    s.model = ModelRecord{"m@x", ai::EffortLevel::Max, "pool"};
    s.persona = "a pirate";
    s.state_values = {{SessionRecordKind::Todo, "[]"}, {SessionRecordKind::Signed, "{}"}};
    s.outline = OutlineRecord{true, std::vector<std::string>{"find", "outline"}};
    s.tail = "env";
    s.commits = {{2, "abc", "subject", {"a", "b"}}};
    s.anchored = {{1, session_record_make(SessionRecordKind::Signed, StateRecord{"{}"})}};
    s.anchored[0].record.id = 9;
    s.anchored[0].record.parent = 8;
    s.anchored[0].record.time = 77;
    s.offers = {{{"one", "two"}, 3, OfferPick{PickForm::ChoseSeveral, 3, true}}, {{"x"}, 3, std::nullopt}};
    s.lean_results = {{3, LeanCheckRecord{"src", {"propext"}, "sum", 10, 1, 2, 3, 4, LeanOrigin::Prove}}};
    branch.broken_links = 2;
    branch.newest_time = 11;
    branch.last_answer_time = 12;
    branch.last_answer_input = 13;
    branch.summarized = true;
    branch.facts = HistoryFacts{
        .ssh = true, .gh = false, .json_query = true, .linear = false, .lean = true, .goal = "ship it", .fold_note = true};
    branch.facts_upto = 2;
    const BranchCheckpointMark mark{{100, 42, 41, 99, TreeKind::UserMessage}, 1, 2, 3};

    const std::optional<std::string> bytes = branch_checkpoint_encode(mark, branch);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(branch_checkpoint_mark_decode(*bytes), mark);
    EXPECT_EQ(branch_checkpoint_branch_decode(*bytes), branch);

    // Attachment bytes are never in a record: a branch holding them gets no checkpoint.
    ReplayedBranch with_bytes = branch;
    std::get<ai::ImageBlock>(with_bytes.messages[2].blocks[1]).bytes = std::make_shared<const std::string>("png");
    EXPECT_FALSE(branch_checkpoint_encode(mark, with_bytes));
}

// `count` messages going round every block kind a checkpoint keeps, each telling itself from the
// others, one with no block at all among them.
std::vector<ai::ChatMessage> bc_every_kind(size_t count)
{
    std::vector<ai::ChatMessage> messages;
    for (size_t m = 0; m < count; ++m) {
        const std::string n = std::to_string(m);
        switch (m % 8) {
        case 0:
            messages.push_back(bc_text(ai::Role::User, "words " + n));
            break;
        case 1:
            messages.push_back({ai::Role::Assistant,
                                {ai::RawJsonBlock{"p", R"({"n":)" + n + "}", "shown " + n},
                                 ai::ThinkingBlock{"thought " + n, "sig " + n, "p"},
                                 ai::ToolUseBlock{"c" + n, "bash", "{}", "s" + n}}});
            break;
        case 2:
            messages.push_back({ai::Role::User, {ai::ToolResultBlock{"c" + n, "out " + n, m % 3 == 0}}});
            break;
        case 3:
            messages.push_back(
                {ai::Role::User,
                 {ai::ImageBlock{ai::AttachmentKind::Png, 3, 4, m, "i" + n + ".png", "/i.png", nullptr, m * 7}}});
            break;
        case 4:
            messages.push_back(
                {ai::Role::User, {ai::DocumentBlock{ai::AttachmentKind::Pdf, 2, m, "d" + n + ".pdf", "", nullptr, m}}});
            break;
        case 5:
            messages.push_back({ai::Role::Assistant, {}});
            break;
        case 6:
            messages.push_back(bc_text(ai::Role::Assistant, std::string(m % 50, 'x') + n));
            break;
        default:
            messages.push_back(bc_text(ai::Role::Assistant, ""));
            break;
        }
    }
    return messages;
}

const BranchCheckpointMark BC_MARK{{100, 42, 41, 99, TreeKind::UserMessage}, 1, 2, 3};

// Short branches are read on the calling thread, long ones in slices side by side: both read back
// as written, whatever the count's place against a slice's end.
TEST(BranchCheckpoint, BranchesShortAndLongReadBackAsWritten)
{
    constexpr size_t SLICE = BRANCH_CHECKPOINT_SLICE_MESSAGES;
    constexpr size_t SPREAD = BRANCH_CHECKPOINT_SPREAD_FROM;
    const std::vector<std::pair<std::string, size_t>> cases = {
        {"empty", 0},
        {"one message", 1},
        {"one slice exactly", SLICE},
        {"one past a slice", SLICE + 1},
        {"just under the count read side by side", SPREAD - 1},
        {"the count read side by side", SPREAD},
        {"just over it", SPREAD + 1},
        {"many slices, the last one short", 6 * SLICE + 333},
    };
    for (const auto& [what, count] : cases) {
        SCOPED_TRACE(what);
        ReplayedBranch branch;
        branch.messages = bc_every_kind(count);
        branch.state.summary = "read after the messages";
        branch.state.commits = {{2, "abc", "subject", {"a"}}};
        branch.newest_time = 11;
        branch.facts = HistoryFacts{.ssh = true, .goal = "ship it"};
        branch.facts_upto = static_cast<uint32_t>(count);
        const std::optional<std::string> bytes = branch_checkpoint_encode(BC_MARK, branch);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(branch_checkpoint_mark_decode(*bytes), BC_MARK);
        const std::optional<ReplayedBranch> read = branch_checkpoint_branch_decode(*bytes);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->messages.size(), count);
        EXPECT_TRUE(*read == branch);
    }
}

// Where a long branch's slices begin is read from the file like the rest of it: a place past the
// end, inside a message, out of order, or a length of the messages that is not theirs leaves the
// whole branch unread, even in a file whose own hash was made again to match.
TEST(BranchCheckpoint, ASliceWhosePlaceWasDamagedLeavesTheBranchUnread)
{
    constexpr size_t SLICE = BRANCH_CHECKPOINT_SLICE_MESSAGES;
    // Messages of one 8-byte text each: a role, a block count, a kind and a length before it.
    constexpr uint64_t MESSAGE = 1 + 4 + 1 + 4 + 8;
    constexpr size_t COUNT = 3 * SLICE + 5;
    ReplayedBranch branch;
    for (size_t m = 0; m < COUNT; ++m) {
        const std::string n = std::to_string(10000000 + m);
        branch.messages.push_back(bc_text(m % 2 ? ai::Role::Assistant : ai::Role::User, n.substr(n.size() - 8)));
    }
    branch.state.summary = "after";
    const std::string made = branch_checkpoint_encode(BC_MARK, branch).value();
    ASSERT_TRUE(branch_checkpoint_branch_decode(made) == branch);

    // The messages' length, then where the second, third and fourth slices begin.
    const uint64_t index[4] = {COUNT * MESSAGE, SLICE * MESSAGE, 2 * SLICE * MESSAGE, 3 * SLICE * MESSAGE};
    const size_t index_at = made.find(std::string_view(reinterpret_cast<const char*>(index), sizeof index));
    ASSERT_NE(index_at, std::string::npos);
    const size_t messages_at = index_at + sizeof index;
    // A whole message more at the end of the first slice, every place after it moved to match:
    // each slice reads, but the first does not end where the second begins.
    const auto one_more = [&](uint64_t* i, std::string& bytes) {
        bytes.insert(messages_at + i[1], made.substr(messages_at, MESSAGE));
        for (size_t n = 0; n < 4; ++n)
            i[n] += MESSAGE;
    };
    using Damage = std::function<void(uint64_t*, std::string&)>;
    const std::vector<std::pair<std::string, Damage>> damages = {
        {"a slice begins past the end", [](uint64_t* i, std::string&) { i[2] = i[0] + MESSAGE; }},
        {"a slice begins far past the end", [](uint64_t* i, std::string&) { i[1] = ~uint64_t{0}; }},
        {"a slice begins inside a message", [](uint64_t* i, std::string&) { i[1] += MESSAGE / 2; }},
        {"a slice begins a message early", [](uint64_t* i, std::string&) { i[3] -= MESSAGE; }},
        {"a slice begins a message late", [](uint64_t* i, std::string&) { i[1] += MESSAGE; }},
        {"slices out of order", [](uint64_t* i, std::string&) { std::swap(i[1], i[2]); }},
        {"the last slice begins past its end", [](uint64_t* i, std::string&) { i[3] = i[0] + 1; }},
        {"a slice with a message left over", one_more},
        {"the messages longer than they are", [](uint64_t* i, std::string&) { i[0] += MESSAGE; }},
        {"the messages shorter than they are", [](uint64_t* i, std::string&) { i[0] -= MESSAGE; }},
        {"the messages reaching past the file", [](uint64_t* i, std::string&) { i[0] = ~uint64_t{0} / 2; }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        std::string bytes = made;
        uint64_t damaged[4];
        std::memcpy(damaged, index, sizeof damaged);
        damage(damaged, bytes);
        std::memcpy(bytes.data() + index_at, damaged, sizeof damaged);
        // The file's own hash (after the magic) made again over the bytes that follow it.
        const uint64_t hash = state::xxh64_of(std::string_view(bytes).substr(16));
        std::memcpy(bytes.data() + 8, &hash, sizeof hash);
        ASSERT_TRUE(branch_checkpoint_whole(bytes));
        EXPECT_FALSE(branch_checkpoint_branch_decode(bytes));
    }
}

// A branch of tool turns (each the person's words, a call, its result of 2 KB and the answer)
// whose recorded folds clear the results of its first 400 messages: turn 3's result is too short
// to be cleared, turn 5's names a memory fact and turn 7's is a task's, which folds leave alone.
constexpr uint64_t BC_FOLD_EDGE = 400;

std::string bc_fold_result(int turn)
{
    if (turn == 3)
        return "short";
    std::string text = "result " + std::to_string(turn) + " " + std::string(2000, 'r');
    if (turn == 5)
        text += "<memory from=\"quarnel\">- a.b [project · rev 1]: x\n</memory>";
    return text;
}

void bc_fold_turns(BcJournal& j, int from, int count)
{
    for (int turn = from; turn < from + count; ++turn) {
        const std::string n = std::to_string(turn);
        j.add(session_record_message(bc_text(ai::Role::User, "step " + n)));
        j.add(session_record_message(ai::ChatMessage{
            ai::Role::Assistant, {ai::ToolUseBlock{"c" + n, turn == 7 ? "task" : "read", "{\"path\":\"f" + n + "\"}", ""}}}));
        j.add(session_record_message(ai::ChatMessage{ai::Role::User, {ai::ToolResultBlock{"c" + n, bc_fold_result(turn)}}}));
        j.add(session_record_message(bc_text(ai::Role::Assistant, "done " + n)));
    }
}

// The 600 turns with their folds recorded, and the checkpoint a first resume makes of them.
void bc_fold_checkpointed(BcJournal& j)
{
    bc_fold_turns(j, 0, 600);
    j.add(sealed_record_make({BC_FOLD_EDGE}));
    j.resume();
}

// The turns whose result reads as cleared.
std::vector<int> bc_cleared_turns(const std::vector<ai::ChatMessage>& messages)
{
    std::vector<int> turns;
    for (size_t m = 2; m < messages.size(); m += 4)
        for (const ai::ContentBlock& block : messages[m].blocks)
            if (const auto* result = std::get_if<ai::ToolResultBlock>(&block); result && result->content == CLEARED_RESULT_TEXT)
                turns.push_back(static_cast<int>(m / 4));
    return turns;
}

// The turns below `edge` messages whose results the folds clear.
std::vector<int> bc_clearable_turns(uint64_t edge)
{
    std::vector<int> turns;
    for (int turn = 0; uint64_t(turn) * 4 + 2 < edge; ++turn)
        if (turn != 3 && turn != 5 && turn != 7)
            turns.push_back(turn);
    return turns;
}

// `resumed` reads the results of `cleared` turns as cleared, and is else a replay of every line.
void bc_expect_whole_but_cleared(BcJournal& j, const BranchState& resumed, const std::vector<int>& cleared)
{
    EXPECT_EQ(bc_cleared_turns(resumed.messages), cleared);
    BranchState whole = j.replay_whole();
    for (int turn : cleared)
        std::get<ai::ToolResultBlock>(whole.messages[size_t(turn) * 4 + 2].blocks[0]).content = CLEARED_RESULT_TEXT;
    expect_same(resumed, whole);
}

// A resume that replays the recorded folds reads the results they clear as cleared, and only
// those: it equals a replay of every line but for them. Where the records after the checkpoint's
// head change what the folds clear, or the checkpoint is made again, every result reads as
// recorded, and the checkpoint made again holds them as recorded.
TEST(BranchCheckpoint, ResultsTheRecordedFoldsClearAreReadClearedWhereTheBranchClearsThem)
{
    struct After {
        const char* what;
        std::function<void(BcJournal&)> add;
        std::vector<int> cleared;
        // The checkpoint made again by the resume: the folds' edge it marks below.
        std::optional<uint64_t> made_again = std::nullopt;
    };
    const std::vector<int> below_edge = bc_clearable_turns(BC_FOLD_EDGE);
    const std::vector<After> cases = {
        {"nothing", [](BcJournal&) {}, below_edge},
        {"more turns", [](BcJournal& j) { bc_fold_turns(j, 600, 3); }, below_edge},
        {"folds reaching a little further", [](BcJournal& j) { j.add(sealed_record_make({BC_FOLD_EDGE, 600})); },
         below_edge},
        {"folds reaching less far", [](BcJournal& j) { j.add(sealed_record_make({200})); }, {}},
        {"no folds", [](BcJournal& j) { j.add(sealed_record_make({})); }, {}},
        {"a task call taking a cleared result's id",
         [](BcJournal& j) {
             j.add(session_record_message(ai::ChatMessage{ai::Role::Assistant, {ai::ToolUseBlock{"c10", "task", "{}", ""}}}));
             j.add(session_record_message(ai::ChatMessage{ai::Role::User, {ai::ToolResultBlock{"c10", "ran"}}}));
         },
         {}},
        {"a task call of its own", [](BcJournal& j) {
             j.add(session_record_message(ai::ChatMessage{ai::Role::Assistant, {ai::ToolUseBlock{"t1", "task", "{}", ""}}}));
             j.add(session_record_message(ai::ChatMessage{ai::Role::User, {ai::ToolResultBlock{"t1", "ran"}}}));
         },
         below_edge},
        {"folds reaching far further", [](BcJournal& j) { j.add(sealed_record_make({1000})); }, {}, 1000},
        {"many records", [](BcJournal& j) { bc_fold_turns(j, 600, 70); }, {}, BC_FOLD_EDGE},
    };
    for (const After& after : cases) {
        SCOPED_TRACE(after.what);
        BcJournal j;
        bc_fold_checkpointed(j);
        ASSERT_TRUE(fs::exists(j.kept));
        after.add(j);
        const BranchState resumed = j.resume(FoldClearedResults::Cleared);
        bc_expect_whole_but_cleared(j, resumed, after.cleared);
        uint64_t cleared_bytes = 0; // what those results held beyond the cleared text
        for (int turn : after.cleared)
            cleared_bytes += bc_fold_result(turn).size() - CLEARED_RESULT_TEXT.size();
        EXPECT_EQ(resumed.cleared_bytes, cleared_bytes);
        // The checkpoint as the resume left it, read by a resume that does not replay the folds.
        expect_same(j.resume(), j.replay_whole());
        // Made again with the branch's folds, it marks what they clear now.
        if (after.made_again) {
            EXPECT_EQ(bc_cleared_turns(j.resume(FoldClearedResults::Cleared).messages),
                      bc_clearable_turns(*after.made_again));
        }
    }
}

// The texts of the results the recorded folds clear are kept apart and hashed apart: a byte of
// them changed leaves a resume that reads them (a remake, folds that reach less far, a resume
// that does not replay the folds) reading the whole branch from its lines, and one that reads
// them as cleared unaffected.
TEST(BranchCheckpoint, TheClearedResultsTextsAreCheckedWhereTheyAreRead)
{
    struct Reader {
        const char* what;
        std::function<void(BcJournal&)> add;
        FoldClearedResults results;
        std::vector<int> cleared;
    };
    const std::vector<Reader> readers = {
        {"as cleared", [](BcJournal&) {}, FoldClearedResults::Cleared, bc_clearable_turns(BC_FOLD_EDGE)},
        {"put back", [](BcJournal& j) { j.add(sealed_record_make({200})); }, FoldClearedResults::Cleared, {}},
        {"as recorded", [](BcJournal&) {}, FoldClearedResults::AsRecorded, {}},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.what);
        BcJournal j;
        bc_fold_checkpointed(j);
        // A byte of turn 50's result changed where the cleared texts are kept.
        std::string bytes = test::read_file(j.kept);
        const size_t at = bytes.find(bc_fold_result(50));
        ASSERT_NE(at, std::string::npos);
        uint64_t cleared = 0;
        std::memcpy(&cleared, bytes.data() + 16 + 41, sizeof cleared);
        ASSERT_GE(at, bytes.size() - cleared) << "kept apart";
        ASSERT_GE(bytes.size(), size_t{1} << 20) << "checked alongside the reading";
        bytes[at + 20] = 'X';
        std::ofstream(j.kept, std::ios::binary) << bytes;
        ASSERT_FALSE(branch_checkpoint_whole(bytes));
        ASSERT_FALSE(branch_checkpoint_cleared_whole(bytes));
        reader.add(j);
        bc_expect_whole_but_cleared(j, j.resume(reader.results), reader.cleared);
    }
}

} // namespace
} // namespace quarnel::agent
