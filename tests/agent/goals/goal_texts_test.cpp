// The goal's words and formats: turn counts, durations and ceilings; the goal log's line; the
// failure fingerprint against its own normalisation and against Python's FNV-1a; the build
// window's phrases, the kept tail and the `--wait` rewrite.
#include "agent/goals/check_output.h"
#include "agent/goals/failure_fingerprint.h"
#include "agent/goals/goal_plan.h"
#include "agent/goals/goal_texts.h"
#include "agent/journal/goal_log.h"
#include "state/lang/lang.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Hours begin at 60 minutes, and a zero remainder is left out: 60 gives "1 h", 61 gives "1 h 1
// min".
TEST(GoalTexts, CountsDurationsAndCeilings)
{
    EXPECT_EQ(turn_count_text(1), "1 turn");
    EXPECT_EQ(turn_count_text(0), "0 turns");
    EXPECT_EQ(minutes_text(59), "59 min");
    EXPECT_EQ(minutes_text(60), "1 h");
    EXPECT_EQ(minutes_text(61), "1 h 1 min");
    // The three numbers are turns, minutes and cents, and a zero is no ceiling. The flag decides
    // whether money is told: the same 250 cents read "no ceiling" without it and "$2.50" with it.
    EXPECT_EQ(goal_ceilings_text({0, 0, 250}, false), "no ceiling");
    EXPECT_EQ(goal_ceilings_text({0, 0, 250}, true), "$2.50");
    // Whole dollars lose their decimals, so 300 cents is "$3", while 5 cents keeps its leading
    // zero as "$0.05".
    EXPECT_EQ(goal_ceilings_text({0, 0, 300}, true), "$3");
    EXPECT_EQ(goal_ceilings_text({0, 0, 5}, true), "$0.05");
    EXPECT_EQ(goal_ceilings_text({3, 90, 0}, true), "3 turns \u00b7 1 h 30 min");
    EXPECT_EQ(cents_text(1205), "$12.05");
    // Both arguments are milliseconds. A zero second one leaves out the bracket, and 1250 shows as
    // 1.2s, not 1.3s.
    EXPECT_EQ(goal_durations_text(1234, 0), " \u00b7 1.2s");
    EXPECT_EQ(goal_durations_text(1250, 61000), " \u00b7 1.2s (+61.0s in line)");
}

// With no reason given, the progress line ends at its verdict.
TEST(GoalTexts, TheProgressLineAndTheStatusLine)
{
    GoalTurnReport report;
    report.turn = 3;
    report.verdict = JudgeVerdict::Met;
    EXPECT_EQ(goal_turn_progress_line(report), "goal \u00b7 turn 3 \u00b7 met");
    report.verdict = JudgeVerdict::NotYet;
    report.reason = "`make` exit 2";
    report.next_idea = "try \x1b[31mred";
    // The idea is the model's own text; an escape byte let through would reach the terminal as a
    // colour command. The test asks just that the byte is gone, not how the rest reads.
    EXPECT_EQ(goal_turn_progress_line(report).find("\x1b"), std::string::npos);
    GoalState goal;
    goal.turns_done = 2;
    // Minutes are cut, not rounded: 125000 ms is 2 min 5 s and shows "2 min", and 61999 ms in line
    // shows "1 min".
    goal.ran_ms = 125000;
    goal.queued_ms = 61999;
    goal.status = {GoalStatus::Kind::Paused, GoalStopReason{GoalStopReason::Kind::Error, "boom"}};
    EXPECT_EQ(goal_status_line(goal, false), "goal paused \u2014 the turn failed: boom \u00b7 2 turns \u00b7 2 min \u00b7 1 min in line");
    // The flag leaves the error's detail, "boom", out and keeps the rest of the line as it was.
    EXPECT_EQ(goal_status_line(goal, true), "goal paused \u2014 the turn failed \u00b7 2 turns \u00b7 2 min \u00b7 1 min in line");
}

// A begun goal's next turn is told by the turn it is and its ceiling; the first turn by the command
// that set the goal.
TEST(GoalTexts, TheLinesAGoalsTurnsAreShownUnder)
{
    // The first number is turns already done, so the line shows one more: 2 done of 5 reads "turn
    // 3 of 5". A ceiling of 0 drops the "of" part.
    EXPECT_EQ(goal_turn_notice_text(0, 0), "\u25ce goal \u00b7 turn 1");
    EXPECT_EQ(goal_turn_notice_text(2, 5), "\u25ce goal \u00b7 turn 3 of 5");
    EXPECT_EQ(goal_first_turn_echo("make the tests pass", false), "\u203a /goal make the tests pass");
    EXPECT_EQ(goal_first_turn_echo("lemma holds", true), "\u203a /prove lemma holds");
    EXPECT_EQ(goal_first_turn_echo("", false), "\u203a /goal");
    // A one-line note takes just the first line of the failure and leaves "details" out.
    EXPECT_EQ(goal_wait_note_text("the provider answered 503\ndetails", 30),
              "\u25d0 goal waiting \u00b7 the provider answered 503 \u00b7 retry in 30s");
    // The language is shared state, not an argument, so it is set back below; otherwise later
    // tests in the same process would compare English words with Russian ones. The check between
    // is an EXPECT, which lets the reset run even when it fails.
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(goal_turn_notice_text(1, 4), "\u25ce цель \u00b7 ход 2 из 4");
    state::set_ui_language(state::UiLanguage::English);
}

// Placeholder words are dropped even with periods after them. A long text is cut to 108 characters
// with an ellipsis added, so the result shows that something is missing.
TEST(GoalTexts, OutcomeTextsDropPlaceholdersAndClipLongLines)
{
    EXPECT_EQ(goal_outcome_text_clean("None."), "");
    EXPECT_EQ(goal_outcome_text_clean("empty..."), "");
    EXPECT_EQ(goal_outcome_text_clean("..."), ""); // nothing but periods is no outcome
    EXPECT_EQ(goal_outcome_text_clean(std::string(200, 'x')), std::string(108, 'x') + "\u2026");
}

TEST(GoalLog, LinesCarryRepeatsAndTheWaitInLine)
{
    GoalLogEntry entry;
    entry.turn = 4;
    entry.h = "h";
    entry.r = "r";
    entry.o = "o";
    entry.took = 1500;
    // The 1500 ms are already set but not shown; they appear in the second line, together with the
    // time in line.
    EXPECT_EQ(goal_log_line(entry), "#4 h \u2192 r \u00b7 o");
    entry.repeat = true;
    entry.queued = 2000;
    EXPECT_EQ(goal_log_line(entry), "#4 \u21bb (repeat) h \u2192 r \u00b7 o \u00b7 1.5s (+2.0s in line)");
}

// The second output has its lines in another order, "ok" twice, other numbers and paths, and
// colour codes, yet gives the same value. The exit code does count: 2 in place of 1 changes it.
TEST(FailureFingerprint, NoiseInTheOutputDoesNotChangeIt)
{
    const uint64_t base = failure_fingerprint(1, "test a failed in 12 ms\nsee /tmp/abc/log\nok\n");
    EXPECT_EQ(failure_fingerprint(1, "ok\nok\nsee /tmp/zzz/other\n\x1b[31mtest a failed in 7 ms\x1b[0m\n"), base);
    EXPECT_NE(failure_fingerprint(2, "test a failed in 12 ms\nsee /tmp/abc/log\nok\n"), base);
    // A run without an exit code is hashed as -1, so the two cannot be told apart.
    EXPECT_EQ(failure_fingerprint(std::nullopt, "x"), failure_fingerprint(-1, "x"));
    // Long hexadecimal words and scratch paths become "<id>". The six characters of "abcde1" are
    // enough for that; the five of "abc12" below are not and lose just their digits.
    EXPECT_EQ(normalized_output_lines("at 0xdeadbeef12 and deadbeef1234 and abcde1 and target/scratch/x9"),
              (std::vector<std::string>{"at <id> and <id> and <id> and <id>"}));
    EXPECT_EQ(normalized_output_lines("abc12 (x)"), (std::vector<std::string>{"abc (x)"}));
}

// Python computes the expected value on its own, so a mistake in the C++ hash cannot hide in the
// test. It hashes the exit code as eight little-endian bytes, then the sorted lines without
// repeats, each ended by a newline: "beta, alpha, beta" becomes "alpha, beta". The mask stands in
// for the 64-bit wrap that Python's integers lack.
TEST(FailureFingerprint, MatchesFnv1aOverTheSortedLinesAsPythonComputesIt)
{
    const test::ProgramOutput python = test::run_python(
        "import struct\nh=0xcbf29ce484222325\nfor b in struct.pack('<q', 3)+b'alpha\\nbeta\\n':\n"
        "    h=((h^b)*0x100000001b3)&0xffffffffffffffff\nprint(h)\n",
        "");
    ASSERT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(std::to_string(failure_fingerprint(3, "beta\nalpha\nbeta\n")) + "\n", python.out);
}

// In the second text three lines follow the phrase, which makes it the fourth from the end and too
// old to count. The third text has another phrase with one line after it.
TEST(CheckOutput, TheBuildWindowIsHeldOnlyInTheLastThreeLines)
{
    EXPECT_TRUE(window_held_in_output("a\nthe window is held by s1\n\n\n"));
    EXPECT_FALSE(window_held_in_output("the window is held by s1\nb\nc\nd\n"));
    EXPECT_TRUE(window_held_in_output("a\nb\n2 builds are running\nc\n"));
}

TEST(CheckOutput, TheTailKeepsLinesAndBytes)
{
    std::string many;
    for (int i = 1; i <= 100; ++i)
        many += "line " + std::to_string(i) + "\n";
    const std::string_view tail = text_tail(many, 40, 4096);
    EXPECT_TRUE(tail.starts_with("line 61\n")) << tail;
    EXPECT_TRUE(tail.ends_with("line 100"));
    std::string wide;
    for (int i = 0; i < 40; ++i)
        wide += std::string(199, static_cast<char>('a' + i % 26)) + "\n";
    // Each line is 200 bytes with its newline, so the byte limit bites before the line limit: 20
    // lines are 4000 bytes, and a 21st would pass 4096. The tail starts at a whole line and leaves
    // out the last newline, giving 3999.
    EXPECT_EQ(text_tail(wide, 40, 4096).size(), 20u * 200 - 1);
}

// The flag goes at the end of each matching command, not of the whole string: before "&&" or a
// pipe, but after a redirection, which belongs to the command. A command that has it already is
// left alone, and "ci-fast" must not be taken for "ci".
TEST(CheckOutput, TheBuildToolIsAskedToWaitForTheWindow)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"make test", "make test"},
        {"cargo xtask ci --wait", "cargo xtask ci --wait"},
        {"cargo xtask ci-fast", "cargo xtask ci-fast"},
        {"cargo xtask ci && cargo xtask budgets", "cargo xtask ci --wait && cargo xtask budgets --wait"},
        {"cargo xtask ci 2>&1 | tail", "cargo xtask ci 2>&1 --wait | tail"},
        {"cargo xtask ci ", "cargo xtask ci --wait "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_command_with_wait(c.in), c.out) << c.in;
}

TEST(GoalPlan, OpeningInstructionsSpeakOfHowTheGoalIsMet)
{
    GoalRequest request;
    request.text = "g";
    request.check = "make test";
    const std::string with_check = goal_opening_instructions(request, true);
    EXPECT_TRUE(with_check.starts_with("[quarnel goal, turn 1]\nThe person's message below is a goal:"));
    EXPECT_NE(with_check.find(" It is met when `make test` exits 0:"), std::string::npos);
    EXPECT_NE(with_check.find(" There is no ceiling on the turns, the time or the money: go on until it holds."),
              std::string::npos);
    EXPECT_NE(with_check.find(" Keep the todo list current: the judge reads it."), std::string::npos);
    EXPECT_TRUE(with_check.ends_with(std::string("\n") + std::string(TEXT_GOAL_HARNESS_MARKER)));
    request.pr = 7;
    request.turns = 4;
    const std::string with_pr = goal_opening_instructions(request, true);
    EXPECT_TRUE(with_pr.starts_with("[quarnel goal, turn 1 of 4]\n"));
    EXPECT_NE(with_pr.find("pull request #7"), std::string::npos);
    EXPECT_EQ(with_pr.find("make test"), std::string::npos);
    EXPECT_EQ(with_pr.find("todo list"), std::string::npos);
    EXPECT_NE(with_pr.find(" You have up to 4 turns."), std::string::npos);
}

// `turns_done` counts finished turns, so the turn being planned is `done + 1`. With 2 or 5 done,
// turns 3 and 6 are the ones not marked intermediate.
TEST(GoalPlan, IntermediateTurnsAreThoseNotAMultipleOfThree)
{
    GoalRequest request;
    request.text = "g";
    GoalState goal = goal_state_new(request);
    for (uint32_t done = 0; done < 6; ++done) {
        goal.turns_done = done;
        EXPECT_EQ(goal_turn_plan_build(goal, std::nullopt, false).intermediate, (done + 1) % 3 != 0) << done;
    }
}

} // namespace
} // namespace quarnel::agent
