/*
 * Feeds made-up tool calls and results into a StallState one after another and checks the answer
 * to each call and the counters, outcome and file list left in the state. Each test, or each case
 * of a table, starts with a new state, so nothing carries over between them; within one state the
 * order of the calls is itself the input. The remaining tests check the free functions that judge
 * a shell command or a path, or format a note, and need no state.
 */
#include "turn/stall_detector.h"

#include "turn/call_signature.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

const std::filesystem::path STALL_WD = "/work/p";

// The error flag is false by default, so a failed shell command has to be recognised from its
// result text alone.
StallAnswer stall_call(StallState& s, std::string_view name, std::string_view args, std::string_view result,
                       bool error = false)
{
    return stall_observe_call(s, STALL_WD, name, args, result, error, std::nullopt);
}

TEST(StallDetector, ThirdSameFailureDigitsAside)
{
    StallState s;
    EXPECT_EQ(stall_call(s, "read", R"({"path":"a"})", "error at line 1", true), StallAnswer::None);
    EXPECT_EQ(stall_call(s, "read", R"({"path":"b"})", "error at line 22", true), StallAnswer::None);
    // The arguments differ each time and the texts differ in their digits (1, 22, 333), so the
    // streak counts the failure text with the numbers left out, however many digits they have.
    EXPECT_EQ(stall_call(s, "read", R"({"path":"c"})", "error at line 333", true), StallAnswer::SameFailure);
    // The fourth equal failure stays silent: the note came with the third and is not repeated.
    EXPECT_EQ(stall_call(s, "read", R"({"path":"d"})", "error at line 4", true), StallAnswer::None);
    EXPECT_EQ(stall_call(s, "read", "{}", "another error", true), StallAnswer::None);
    // Another text starts a new streak at 1, while the count of notes given keeps its 1.
    EXPECT_EQ(s.same_failure_streak, 1);
    EXPECT_EQ(s.same_failure_notes, 1);
}

TEST(StallDetector, ExitLinesOfCommands)
{
    // Only the last line that is not blank counts: "exit code 2" followed by blank lines is a
    // failure, followed by "more" it is not. The code must be a number, and a negative one fails
    // too.
    struct Case {
        const char* result;
        bool failed;
    } cases[] = {
        {"out\n\nexit code 0", false}, {"out\n\nexit code 2\n \n", true}, {"exit code two", false},
        {"exit code 2\nmore", false},  {"exit code -1", true},
    };
    for (const Case& c : cases) {
        StallState s;
        stall_call(s, "bash", R"({"command":"make"})", c.result);
        EXPECT_EQ(s.outcome.kind == StallOutcome::Kind::Failed, c.failed) << c.result;
        EXPECT_EQ(s.failures_seen, c.failed) << c.result;
    }
}

TEST(StallDetector, TestEvidenceOfActions)
{
    // ZeroTests needs output in which no tests ran at all. One sign of real tests is enough for
    // Verified, as in "collected 0 items" followed by "5 passed", and so is a text that says
    // nothing about tests.
    struct Case {
        const char* result;
        StallOutcome::Kind kind;
    } cases[] = {
        {"running 0 tests\nrunning 0 tests\n", StallOutcome::Kind::ZeroTests},
        {"running 3 tests\n", StallOutcome::Kind::Verified},
        {"collected 0 items", StallOutcome::Kind::ZeroTests},
        {"?   pkg [no test files]\nok  \tother 0.1s", StallOutcome::Kind::Verified},
        {"collected 0 items\n5 passed in 0.1s", StallOutcome::Kind::Verified},
        {"built fine", StallOutcome::Kind::Verified},
    };
    for (const Case& c : cases) {
        StallState s;
        stall_call(s, "bash", R"({"command":"cargo test"})", c.result);
        EXPECT_EQ(s.outcome.kind, c.kind) << c.result;
    }
}

TEST(StallDetector, InspectionCommands)
{
    // Each part of a chained command must only look. A redirect into a file makes it a change, but
    // 2>/dev/null and 2>&1 do not. Leading assignments and git's -C option are passed over to find
    // the real command; a bare "git" does not count, an empty command does.
    struct Case {
        const char* command;
        bool inspection;
    } cases[] = {
        {"git status && ls", true},
        {"git commit -m x", false},
        {"cat a > b", false},
        {"cat a 2>/dev/null", true},
        {"grep -r x . 2>&1 | head", true},
        {"FOO=1 env", true},
        {"npm test", false},
        {"git -C repo log", true},
        {"git", false},
        {"", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(command_is_inspection(c.command), c.inspection) << c.command;
}

TEST(StallDetector, ChurnAfterFailuresOncePerFile)
{
    StallState s;
    EXPECT_EQ(stall_call(s, "edit", R"({"path":"src/a.rs"})", "ok"), StallAnswer::None); // before any failure
    stall_call(s, "bash", R"({"command":"cargo build"})", "error\n\nexit code 1");
    EXPECT_EQ(stall_call(s, "edit", R"({"path":"src/a.rs"})", "ok"), StallAnswer::None);
    EXPECT_EQ(stall_call(s, "edit", R"({"path":"src/a.rs"})", "ok"), StallAnswer::None);
    // The edit before the failure does not count, so this is the third counted edit of the file.
    // The path "./src/a.rs" is reduced to the same name as "src/a.rs", otherwise the count would
    // still be 2 here.
    EXPECT_EQ(stall_call(s, "edit", R"({"path":"./src/a.rs"})", "ok"), StallAnswer::Churn);
    EXPECT_EQ(stall_call(s, "edit", R"({"path":"src/a.rs"})", "ok"), StallAnswer::None);
    // Five edits under two spellings leave one entry, relative to the working directory.
    EXPECT_EQ(s.edited_sources, (std::vector<std::string>{"src/a.rs"}));
    // A lock file changes nothing.
    EXPECT_EQ(stall_call(s, "edit", R"({"path":"Cargo.lock"})", "ok"), StallAnswer::None);
    EXPECT_EQ(s.edited_sources.size(), 1u);
}

TEST(StallDetector, ProjectSourceFiles)
{
    EXPECT_TRUE(is_project_source_file("/p/src/main.rs"));
    EXPECT_TRUE(is_project_source_file("/p/Dockerfile.dev"));
    EXPECT_TRUE(is_project_source_file("/p/api.proto"));
    EXPECT_TRUE(is_project_source_file("/p/CMakeLists.txt"));
    // Lock files are recognised whatever the case of their name, and a source extension does not
    // help a file below .quarnel.
    EXPECT_FALSE(is_project_source_file("/p/YARN.LOCK"));
    EXPECT_FALSE(is_project_source_file("/p/.quarnel/x.rs"));
    EXPECT_FALSE(is_project_source_file("/p/README.md"));
    // Names are joined with ", " and the two groups with " | ".
    EXPECT_EQ(impact_note_format({"a", "b"}, {"t"}),
              "\n\n<note from=\"quarnel\">impact: callers: a, b | tests: t</note>");
}

} // namespace
} // namespace quarnel::turn
