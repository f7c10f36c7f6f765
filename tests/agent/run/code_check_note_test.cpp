// The note that asks the model to verify edited code once, and the goal-marker test that spares
// an answer from it.
#include "agent/run/code_check_note.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Tests when the model is asked to verify its edits and what the request says.
// edited_code_check_take turns a VerificationTracker into a record and marks the tracker as noted,
// and edited_code_note turns such a record into the text for the model. answer_has_goal_marker
// looks for a closing marker in the answer's text or, when that is empty, in the last message of
// the history. It also consults the process-wide ANSWER_MARKER_FOUND hook, which a test that sets
// it must clear again.
ai::ChatMessage answer(std::string text) { return {ai::Role::Assistant, {ai::TextBlock{std::move(text)}}}; }

TEST(CodeCheckNote, AGoalMarkerIsTheLastNonEmptyLine)
{
    // Blank lines after the marker, its indentation and a carriage return are ignored. A marker
    // with other text below it does not count.
    const struct {
        std::string text;
        bool marker;
    } cases[] = {
        {"done\nGOAL: blocked on the missing key\n", true},
        {"done\n  GOAL: blocked\r\n\n  \n", true},
        {"GOAL: blocked\nbut then I found it", false},
        {"all good", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(answer_has_goal_marker({}, c.text), c.marker);
        EXPECT_EQ(answer_has_goal_marker({answer(c.text)}, ""), c.marker) << "the newest answer of the history";
    }
    EXPECT_FALSE(answer_has_goal_marker({answer("GOAL: blocked"), {ai::Role::User, {ai::TextBlock{"go on"}}}}, ""))
        << "only the model's own last message counts";
}

TEST(CodeCheckNote, TheGoalEnginesParserDecidesForTheHistory)
{
    // With a parser set, a GOAL line in the history is no longer enough by itself; the parser's
    // answer stands.
    ANSWER_MARKER_FOUND.set([](std::string_view text) { return text.ends_with("RESULT: ok"); });
    EXPECT_TRUE(answer_has_goal_marker({answer("work\nRESULT: ok")}, ""));
    EXPECT_FALSE(answer_has_goal_marker({answer("GOAL: blocked")}, ""));
    EXPECT_TRUE(answer_has_goal_marker({}, "GOAL: blocked")) << "the text's own last line still decides first";
    // The hook outlives this test, so leaving the parser set would change the results of tests
    // that run later.
    ANSWER_MARKER_FOUND.set({});
}

TEST(CodeCheckNote, TheRecordIsTakenOnceForTheSameEdits)
{
    VerificationTracker tracker;
    tracker.edited = {"src/a.cpp", "src/b.cpp"};
    // Of the six paths, src/a.cpp drops out as edited and src/c.cpp as already read. Four are left
    // and the record takes three, so src/f.cpp is missing from it.
    tracker.impacted = {"src/a.cpp", "tests/a_test.cpp", "src/c.cpp", "src/d.cpp", "src/e.cpp", "src/f.cpp"};
    tracker.read = {"src/c.cpp"};
    const std::optional<CodeCheckRecord> record = edited_code_check_take(tracker);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (CodeCheckRecord{{"src/a.cpp", "src/b.cpp"}, {"tests/a_test.cpp", "src/d.cpp", "src/e.cpp"}, {}}));
    EXPECT_TRUE(tracker.noted);
    EXPECT_FALSE(edited_code_check_take(tracker)) << "the second time no note comes";
}

TEST(CodeCheckNote, NoRecordWithoutEditsAfterAPassAndWhileSuppressed)
{
    // Case 0 has no edits, case 1 a passed check, and cases 2 and 3 set suppressed[0] and
    // suppressed[1] in turn.
    for (int which = 0; which < 4; ++which) {
        SCOPED_TRACE(which);
        VerificationTracker tracker;
        tracker.edited = {"a.cpp"};
        if (which == 0)
            tracker.edited.clear();
        if (which == 1)
            tracker.last.kind = VerificationCheck::Kind::Passed;
        if (which >= 2)
            tracker.suppressed[which - 2] = true;
        EXPECT_FALSE(edited_code_check_take(tracker));
        // A refusal must leave noted unset, or it would use up the one note these edits can get.
        EXPECT_FALSE(tracker.noted);
    }
}

TEST(CodeCheckNote, TheNoteSaysWhatTheLastCheckDid)
{
    // The opening stops before the closing bracket because the three texts go on differently from
    // there.
    const std::string open = "<note from=\"quarnel\">You edited code (a.cpp, b.cpp";
    CodeCheckRecord record{{"a.cpp", "b.cpp"}, {}, {VerificationCheck::Kind::Failed, "make: *** [all] Error 2"}};
    EXPECT_EQ(edited_code_note(record),
              open + "), and the last verification check failed (make: *** [all] Error 2). Fix the failure and rerun "
                     "a passing build or test before finishing, or briefly state the exact blocker.</note>");
    record.last = {VerificationCheck::Kind::ZeroTests, ""};
    EXPECT_EQ(edited_code_note(record),
              open + "), and the last test filter matched 0 tests. Run a real passing test or build covering the "
                     "change, or briefly state why no check can run here.</note>");
    // An empty check stands for no run at all. The unread paths are appended at the end, and the
    // two notes above have none to list.
    record.last = {};
    record.unread_impacted = {"t1.cpp", "t2.cpp"};
    EXPECT_EQ(edited_code_note(record),
              open + ") without running a passing build or test afterwards. Verify the change now and report the "
                     "command and actual outcome, or briefly state why no check can run here. Unread impacted "
                     "callers/tests: t1.cpp, t2.cpp.</note>");
}

} // namespace
} // namespace quarnel::agent
