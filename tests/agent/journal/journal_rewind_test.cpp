// Rewind: the conversation goes back to before a history item; the journal keeps every line.
#include "agent/journal/journal_line.h"
#include "agent/journal/session_rewind.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Drives session_rewind against a real journal file in a temporary directory. The tests record
// messages, go back to an earlier position, then parse the file line by line to see what was
// appended and which parent it hangs from. Old lines stay in place: a new record whose parent
// chain passes them by is what moves the conversation. The first test also loads the journal
// afresh to see that the new branch is the one a resumed session gets.
ai::ChatMessage rewind_text(ai::Role role, std::string text) { return {role, {ai::TextBlock{std::move(text)}}}; }

std::vector<SessionRecord> rewind_lines(const fs::path& journal)
{
    std::ifstream in(journal);
    std::vector<SessionRecord> records;
    for (std::string line; std::getline(in, line);)
        records.push_back(session_parse_journal_line(line).value());
    return records;
}

TEST(JournalRewindSession, HeadRecordMovesTheConversationBack)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    const std::vector<ai::ChatMessage> four = {rewind_text(ai::Role::User, "u1"), rewind_text(ai::Role::Assistant, "a1"),
                                               rewind_text(ai::Role::User, "u2"), rewind_text(ai::Role::Assistant, "a2")};
    {
        // The session lives in its own block so that it is gone before session_load_branch opens
        // the same journal below.
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, four));
        auto back = session_rewind(session, 2);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->history, std::vector<ai::ChatMessage>(four.begin(), four.begin() + 2));
        EXPECT_EQ(session.anchor, 2u);
        // The same point again adds nothing.
        const size_t lines = rewind_lines(journal).size();
        ASSERT_TRUE(session_rewind(session, 2));
        EXPECT_EQ(rewind_lines(journal).size(), lines);
        // Position 9 lies past the four logged messages. The call fails and appends nothing, as
        // the count of seven records below shows.
        auto too_far = session_rewind(session, 9);
        ASSERT_FALSE(too_far);
        EXPECT_EQ(too_far.error().message(), "the session's log holds no message 9 to go back to");
        ASSERT_TRUE(session_record_messages(session, {four[0], four[1], rewind_text(ai::Role::User, "u3")}));
    }
    const std::vector<SessionRecord> records = rewind_lines(journal);
    ASSERT_EQ(records.size(), 7u); // meta, four messages, head, u3
    EXPECT_EQ(records[5].kind, SessionRecordKind::Head);
    // Ids count from 1: meta 1, u1 2, a1 3, u2 4, a2 5, head 6. The head hangs from a1, the last
    // message kept, and u3 hangs from the head.
    EXPECT_EQ(records[5].parent, 3u);
    EXPECT_EQ(records[6].parent, 6u);
    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->history,
              (std::vector<ai::ChatMessage>{four[0], four[1], rewind_text(ai::Role::User, "u3")}));
}

TEST(JournalRewindSession, ToTheStartAndWithAnotherPersona)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    ASSERT_TRUE(session_record_messages(session, {rewind_text(ai::Role::User, "u1")}));
    ASSERT_TRUE(session_set_persona(session, std::string("critic")));
    auto start = session_rewind(session, 0);
    ASSERT_TRUE(start) << start.error().message();
    EXPECT_TRUE(start->history.empty());
    const std::vector<SessionRecord> records = rewind_lines(journal);
    // These are meta, u1, persona, persona again and head. Position 0 branches off at meta, which
    // leaves the first persona record on the old branch.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[3].kind, SessionRecordKind::Persona); // the new branch carries the persona
    EXPECT_EQ(records[3].parent, 1u);
    EXPECT_EQ(records[4].kind, SessionRecordKind::Head);
    EXPECT_EQ(records[4].parent, records[3].id);
}

} // namespace
} // namespace quarnel::agent
