// The live session's anchored lists merged into the timeline, its display label, a fresh session
// beside it, and the recorders of the tail, the outline and child reads at the turn end.
#include "agent/journal/journal_line.h"
#include "agent/journal/session_timeline.h"
#include "agent/journal/state_recorders.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// A line that does not parse fails the expectation and is left out of the list, so a caller's
// comparison then fails too. A journal that does not exist gives an empty list.
std::vector<std::string> timeline_kinds(const fs::path& journal)
{
    std::ifstream in(journal);
    std::vector<std::string> kinds;
    for (std::string line; std::getline(in, line);) {
        auto record = session_parse_journal_line(line);
        EXPECT_TRUE(record) << line;
        if (record)
            kinds.emplace_back(session_record_kind_word(record->kind));
    }
    return kinds;
}

// The reason text serves as a tag by which the merge test recognises each record.
SessionRecord timeline_failed(std::string why)
{
    return session_record_make(SessionRecordKind::Failed, FailedRecord{std::move(why)});
}

// The merge compares only the heads of the two lists. Records hold anchors 3, 1 and commits 2, 3,
// 0: c2 goes first as 2 is below 3, then r3 wins the tie with c3, r1 follows as 1 is below 3, and
// the remaining commits c3 and c0 are appended as they stand.
TEST(JournalTimeline, MergesByAnchorRecordsBeforeCommitsOnEqualAnchors)
{
    LiveSession session("/nowhere/s.jsonl", "/w", "m");
    session.anchored_records = {{3, timeline_failed("r3")}, {1, timeline_failed("r1")}};
    session.commits = {{2, "c2", "", {}}, {3, "c3", "", {}}, {0, "c0", "", {}}};
    const std::vector<TimelineEntry> timeline = session_timeline(session);
    std::vector<std::pair<uint64_t, std::string>> seen;
    for (const TimelineEntry& entry : timeline) {
        if (const auto* commit = std::get_if<AnchoredCommit>(&entry.item))
            seen.emplace_back(entry.anchor, commit->sha);
        else
            seen.emplace_back(entry.anchor, std::get<FailedRecord>(std::get<SessionRecord>(entry.item).body).why);
    }
    // Each list keeps its own order: the merge never sorts a list.
    EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, std::string>>{
                        {2, "c2"}, {3, "r3"}, {1, "r1"}, {3, "c3"}, {0, "c0"}}));
}

TEST(JournalTimeline, DisplayLabelNamesFolderAndSession)
{
    // The label joins the journal's parent folder name and its file name without the extension. A
    // bare file name has no folder, which leaves two dashes in a row.
    const struct {
        fs::path journal;
        std::string label;
    } cases[] = {
        {"/data/sessions/0123abcd/20261217-101010.jsonl", "quarnel-0123abcd-20261217-101010"},
        {"20261217-101010-2.jsonl", "quarnel--20261217-101010-2"},
    };
    for (const auto& c : cases) {
        LiveSession session(c.journal, "/w", "m");
        EXPECT_EQ(session_display_label(session), c.label) << c.journal;
    }
}

TEST(JournalTimeline, StartBesideWritesOnlyForAPersona)
{
    quarnel::test::TempDir tmp;
    LiveSession plain(tmp / "a.jsonl", "/w", "m");
    Result<std::unique_ptr<LiveSession>> fresh = session_start_beside(plain);
    ASSERT_TRUE(fresh) << fresh.error().message();
    const fs::path fresh_path = session_journal_path(**fresh);
    EXPECT_EQ(fresh_path.parent_path(), tmp.path());
    EXPECT_EQ((*fresh)->cwd, "/w");
    // The fresh session already has its path, but no file is created until something is written.
    // With a persona the file exists at once, because the persona record is written at the start,
    // after the meta line.
    EXPECT_FALSE(fs::exists(fresh_path));

    plain.persona = "reviewer";
    Result<std::unique_ptr<LiveSession>> with_persona = session_start_beside(plain);
    ASSERT_TRUE(with_persona) << with_persona.error().message();
    const fs::path persona_path = session_journal_path(**with_persona);
    EXPECT_EQ(persona_path.parent_path(), tmp.path());
    EXPECT_EQ(timeline_kinds(persona_path), (std::vector<std::string>{"meta", "persona"}));
    EXPECT_EQ((*with_persona)->persona, "reviewer");
    // The current session is left as it was: still pending, nothing written for it.
    EXPECT_FALSE(fs::exists(tmp / "a.jsonl"));

    // A bare file name has an empty parent path, so there is no directory in which to place the
    // new journal, and the call returns an error.
    LiveSession nowhere("a.jsonl", "/w", "m");
    Result<std::unique_ptr<LiveSession>> refused = session_start_beside(nowhere);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "a.jsonl: the log has no directory");
}

TEST(JournalTimeline, TailOutlineAndChildReadsAreRecordedOnlyWhenDue)
{
    quarnel::test::TempDir tmp;
    LiveSession session(tmp / "s.jsonl", "/w", "m");
    // Pending journal: nothing is written and nothing counts as recorded.
    session.live_tail = "env";
    session.pending_outline = OutlineRecord{true, std::vector<std::string>{"grep"}};
    // Success here does not mean that a line was written. The tail stays unrecorded and the
    // outline stays pending, so the turn end below can still write both.
    ASSERT_TRUE(session_record_tail(session));
    ASSERT_TRUE(session_record_outline_change(session));
    EXPECT_FALSE(session.recorded_tail);
    EXPECT_TRUE(session.pending_outline);

    session.child_reads.push_back({"t1", "r1", "{\"path\":\"a\"}"});
    const std::vector<ai::ChatMessage> turn = {{ai::Role::User, {ai::TextBlock{"hi"}}}};
    ASSERT_TRUE(session_record_turn_end(session, turn, nullptr));
    EXPECT_EQ(timeline_kinds(tmp / "s.jsonl"),
              (std::vector<std::string>{"meta", "message", "tail", "outline", "child_read"}));
    EXPECT_EQ(session.recorded_tail, "env");
    EXPECT_FALSE(session.pending_outline);
    EXPECT_TRUE(session.child_reads.empty());

    // The same tail and outline again: no record; the pending outline is cleared all the same.
    session.pending_outline = OutlineRecord{true, std::vector<std::string>{"grep"}};
    // The same message list is passed again; its message is already in the journal, so the count
    // stays at five.
    ASSERT_TRUE(session_record_turn_end(session, turn, nullptr));
    EXPECT_FALSE(session.pending_outline);
    EXPECT_EQ(timeline_kinds(tmp / "s.jsonl").size(), 5u);
    // The tail now differs from the recorded "env", so the next turn end appends a new tail
    // record.
    session.live_tail = "env2";
    ASSERT_TRUE(session_record_turn_end(session, turn, nullptr));
    EXPECT_EQ(timeline_kinds(tmp / "s.jsonl").back(), "tail");
}

} // namespace
} // namespace quarnel::agent
