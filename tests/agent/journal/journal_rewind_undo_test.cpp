// The rewind's commits to undo, the anchored lists and the tail of the branch it goes back to.
#include "agent/journal/journal_line.h"
#include "agent/journal/session_rewind.h"
#include "agent/journal/state_records.h"
#include "agent/journal/state_recorders.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

ai::ChatMessage rewind_undo_text(ai::Role role, std::string text) { return {role, {ai::TextBlock{std::move(text)}}}; }

// A commit the session made now: its record and its entry in the session's list.
void rewind_undo_commit(LiveSession& session, const std::string& sha)
{
    const JournalCommit commit{sha, "subject " + sha, {"f"}};
    JournalWriter& w = std::get<JournalWriter>(session.journal);
    ASSERT_TRUE(session_journal_append_record(w, w.head, session_record_commit(commit)));
    session.commits.push_back({session.anchor, commit.sha, commit.subject, commit.files});
}

std::vector<std::string> rewind_undo_shas(const std::vector<AnchoredCommit>& commits)
{
    std::vector<std::string> shas;
    for (const AnchoredCommit& commit : commits)
        shas.push_back(std::to_string(commit.anchor) + ":" + commit.sha);
    return shas;
}

TEST(JournalRewindUndo, CommitsAfterThePointAreReturnedAndTheBranchKeepsItsOwn)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    const std::vector<ai::ChatMessage> four = {
        rewind_undo_text(ai::Role::User, "u1"), rewind_undo_text(ai::Role::Assistant, "a1"),
        rewind_undo_text(ai::Role::User, "u2"), rewind_undo_text(ai::Role::Assistant, "a2")};
    {
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {four[0], four[1]}));
        rewind_undo_commit(session, "aaa");
        session.live_tail = "tail one";
        ASSERT_TRUE(session_record_turn_end(session, {four[0], four[1]}, nullptr));
        ASSERT_TRUE(session_record_messages(session, four));
        rewind_undo_commit(session, "bbb");
        session.live_tail = "tail two";
        ASSERT_TRUE(session_record_turn_end(session, four, nullptr));

        EXPECT_EQ(rewind_undo_shas(commits_after_position(session.commits, 2)), (std::vector<std::string>{"4:bbb"}));
        EXPECT_TRUE(commits_after_position(session.commits, 4).empty());

        Result<RewindResult> back = session_rewind(session, 2);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->history, std::vector<ai::ChatMessage>(four.begin(), four.begin() + 2));
        EXPECT_EQ(rewind_undo_shas(back->commits_to_undo), (std::vector<std::string>{"4:bbb"}));
        // The commit of the kept turn stays the branch's, with its anchor.
        EXPECT_EQ(rewind_undo_shas(session.commits), (std::vector<std::string>{"2:aaa"}));
        // The branch ends before its first tail record; the live tail differs and is recorded on it.
        std::ifstream in(journal);
        std::string line, last;
        while (std::getline(in, line))
            last = line;
        auto record = session_parse_journal_line(last);
        ASSERT_TRUE(record) << last;
        ASSERT_EQ(record->kind, SessionRecordKind::Tail);
        EXPECT_EQ(std::get<TailRecord>(record->body).env, "tail two");
        EXPECT_EQ(session.recorded_tail, "tail two");
    }
    // A resumed session gets the branch's commits and tail too.
    Result<LoadedSession> loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(rewind_undo_shas(loaded->session->commits), (std::vector<std::string>{"2:aaa"}));
    EXPECT_EQ(loaded->session->recorded_tail, "tail two");
}

TEST(JournalRewindUndo, ABranchTailBecomesLiveWhenTheSessionHasNone)
{
    quarnel::test::TempDir tmp;
    LiveSession session(tmp / "s.jsonl", "/w", "m");
    ASSERT_TRUE(session_record_messages(session, {rewind_undo_text(ai::Role::User, "u1")}));
    session.recorded_tail = "before";
    ASSERT_TRUE(session_note_branch_tail(session, std::string("branch")));
    // The previous recorded tail became the live one and differs from the branch's: recorded.
    EXPECT_EQ(session.live_tail, "before");
    EXPECT_EQ(session.recorded_tail, "before");
}

} // namespace
} // namespace quarnel::agent
