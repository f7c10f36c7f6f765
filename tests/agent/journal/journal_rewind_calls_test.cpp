// A rewind that lands right after a call answers it as a resume does, and the interrupted
// results a resume gave count as history items when the point is chosen; an answer journaled in
// pieces is one item, and a line that no longer reads is none.
#include "agent/journal/journal_line.h"
#include "agent/journal/session_rewind.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using Messages = std::vector<ai::ChatMessage>;

ai::ChatMessage rc_text(ai::Role role, std::string body) { return {role, {ai::TextBlock{std::move(body)}}}; }
ai::ChatMessage rc_call(std::string id)
{
    return {ai::Role::Assistant, {ai::TextBlock{"looking"}, ai::ToolUseBlock{std::move(id), "bash", "{}", ""}}};
}
ai::ChatMessage rc_result(std::string id, std::string body, bool error)
{
    return {ai::Role::User, {ai::ToolResultBlock{std::move(id), std::move(body), error}}};
}
ai::ChatMessage rc_interrupted(std::string id)
{
    return rc_result(std::move(id), "the call was not run: the turn was interrupted", true);
}

TEST(JournalRewindCalls, GoingBackToJustAfterACallAnswersIt)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    const Messages four = {rc_text(ai::Role::User, "u1"), rc_call("c1"), rc_result("c1", "ok", false),
                           rc_text(ai::Role::Assistant, "a2")};
    {
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, four));
        auto back = session_rewind(session, 2);
        ASSERT_TRUE(back) << back.error().message();
        const Messages kept = {four[0], four[1], rc_interrupted("c1")};
        EXPECT_EQ(back->history, kept);
        // The inserted result has no record: the next message is journaled after it.
        EXPECT_EQ(session.anchor, 3u);
        Messages next = kept;
        next.push_back(rc_text(ai::Role::User, "u3"));
        ASSERT_TRUE(session_record_messages(session, next));
    }
    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->history, (Messages{four[0], four[1], rc_interrupted("c1"), rc_text(ai::Role::User, "u3")}));
}

TEST(JournalRewindCalls, ResultsGivenOnResumeCountAsItems)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    {
        // A run killed while its call ran: the call is journaled, its result never is.
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {rc_text(ai::Role::User, "u1"), rc_call("c1")}));
    }
    const Messages shown = {rc_text(ai::Role::User, "u1"), rc_call("c1"), rc_interrupted("c1"), rc_text(ai::Role::User, "u2"),
                            rc_text(ai::Role::Assistant, "a2")};
    struct Case {
        uint64_t n;
        size_t kept;
    };
    // Item 2 is the result the resume gave: going back to before it or to just after it keeps
    // the call with it; before item 3 keeps it too; before item 4 keeps u2.
    for (const Case c : {Case{2, 3}, Case{3, 3}, Case{4, 4}, Case{1, 1}}) {
        const fs::path copy = tmp / ("copy" + std::to_string(c.n) + ".jsonl");
        fs::copy_file(journal, copy);
        auto loaded = session_load_branch(copy);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->history, Messages(shown.begin(), shown.begin() + 3));
        ASSERT_TRUE(session_record_messages(*loaded->session, shown));
        auto back = session_rewind(*loaded->session, c.n);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->history, Messages(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(c.kept)))
            << "n=" << c.n;
        EXPECT_EQ(loaded->session->anchor, c.kept) << "n=" << c.n;
        auto too_far = session_rewind(*loaded->session, 6);
        EXPECT_FALSE(too_far) << "n=" << c.n;
    }
}

// The history items a resumed session shows, each one record or more: the points of a rewind
// are counted in them, not in the journal's message lines.
TEST(JournalRewindCalls, ItemsAreCountedAsTheReplayShowsThem)
{
    struct Case {
        const char* name;
        bool damaged; // the line of u2 no longer reads
    };
    for (const Case c : {Case{"an answer shown in pieces", false}, Case{"a line that does not read", true}}) {
        quarnel::test::TempDir tmp;
        const fs::path journal = tmp / "s.jsonl";
        {
            // Killed while its answer streamed: the answer is journaled as two pieces.
            LiveSession session(journal, "/w", "m");
            ASSERT_TRUE(session_record_messages(session, {rc_text(ai::Role::User, "u1")}));
            ASSERT_TRUE(session_note_answer_text(session, "part one, "));
            ASSERT_TRUE(session_flush_shown_answer(session));
            ASSERT_TRUE(session_note_answer_text(session, "part two"));
            ASSERT_TRUE(session_flush_shown_answer(session));
            ASSERT_TRUE(session_journal_sync_async(session));
        }
        const Messages two = {rc_text(ai::Role::User, "u1"), rc_text(ai::Role::Assistant, "part one, part two")};
        Messages shown = two;
        {
            auto loaded = session_load_branch(journal);
            ASSERT_TRUE(loaded) << c.name;
            ASSERT_EQ(loaded->history, two) << c.name;
            for (const char* t : {"u2", "a2", "u3", "a3"})
                shown.push_back(rc_text(t[0] == 'u' ? ai::Role::User : ai::Role::Assistant, t));
            ASSERT_TRUE(session_record_messages(*loaded->session, shown)) << c.name;
        }
        if (c.damaged) {
            std::ifstream in(journal, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            in.close();
            const size_t at = text.find("\"u2\"");
            ASSERT_NE(at, std::string::npos);
            text.replace(at, 4, "\"u2\\"); // the same length: the index still holds the line
            std::ofstream(journal, std::ios::binary | std::ios::trunc) << text;
            shown.erase(shown.begin() + 2);
        }
        auto loaded = session_load_branch(journal);
        ASSERT_TRUE(loaded) << c.name;
        ASSERT_EQ(loaded->history, shown) << c.name;
        // Back to before the last message of the person: everything before it stays.
        const uint64_t n = shown.size() - 2;
        auto back = session_rewind(*loaded->session, n);
        ASSERT_TRUE(back) << c.name << ": " << back.error().message();
        EXPECT_EQ(back->history, Messages(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(n))) << c.name;
        EXPECT_EQ(loaded->session->anchor, n) << c.name;
        // And to before the first answer's follow-up: the answer stays whole.
        auto first = session_rewind(*loaded->session, 2);
        ASSERT_TRUE(first) << c.name << ": " << first.error().message();
        EXPECT_EQ(first->history, two) << c.name;
    }
}

} // namespace
} // namespace quarnel::agent
