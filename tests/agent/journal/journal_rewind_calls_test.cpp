// A rewind that lands right after a call answers it as a resume does, and the interrupted
// results a resume gave count as history items when the point is chosen.
#include "agent/journal/journal_line.h"
#include "agent/journal/session_rewind.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace quarnel::agent
