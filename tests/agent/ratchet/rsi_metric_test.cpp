// tests/agent/ratchet/rsi_metric_test.cpp: the metric read from outputs, the median, command
// summaries, output tails, the failure texts and durations.
#include "agent/ratchet/rsi_metric.h"

#include "state/lang/lang.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Feeds fixed strings to the helpers that turn a metric command's output into a number and its
// failures into short texts. Tables hold an input beside the exact result, with an empty optional
// where the input must be refused. The failure texts build on the other helpers: they squeeze the
// command as the summary does and join output lines as the tail does. The interface language is
// shared state, so the test that switches it also switches it back.
TEST(RsiMetric, TheValueIsReadFromMarkersFirstThenFromTheLastNumber)
{
    const struct {
        const char* output;
        std::optional<double> value;
    } cases[] = {
        {"score 12\nMETRIC: 3.5\ndone 7\n", 3.5},
        {"metric: 4\nMETRIC: n/a\n", 4},
        {"RSI_METRIC=[0.25],\n", 0.25},
        {"took 12 ms", 12},
        {"METRIC: inf\n", std::nullopt},
        {"nothing here", std::nullopt},
        {"METRIC:   -1e3\r\n", -1000},
        {"a 1\nb 2,\n", 2},
        {"METRIC: 1,5\n", std::nullopt}, // "1,5" strips to "1,5": not a number, and neither is any word
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(metric_value_read(c.output), c.value) << c.output;
    // Quotes, brackets, a plus sign and a trailing dot around the digits are tolerated, while hex,
    // digit separators and nan are refused.
    EXPECT_EQ(metric_word_parse("\"(+7.)\""), 7);
    EXPECT_FALSE(metric_word_parse("0x10"));
    EXPECT_FALSE(metric_word_parse("1_000"));
    EXPECT_FALSE(metric_word_parse("nan"));
}

TEST(RsiMetric, MedianOfOddAndEvenCounts)
{
    // Unsorted on purpose: in order it is 1, 2, 3, 9, so the median is (2 + 3) / 2 = 2.5, while
    // the middle pair as written would give 5.5.
    const double four[] = {1, 9, 2, 3};
    const double three[] = {5, 1, 9};
    EXPECT_EQ(metric_median(four), 2.5);
    EXPECT_EQ(metric_median(three), 5);
}

TEST(RsiMetric, SummaryAndTail)
{
    EXPECT_EQ(command_summary("  cargo   bench\t--quiet \n"), "cargo bench --quiet");
    EXPECT_EQ(command_summary(std::string(90, 'x')), std::string(80, 'x') + "\xE2\x80\xA6");
    // Of four non-blank lines the last three survive, trimmed, so "a" is dropped.
    EXPECT_EQ(command_output_tail("a\n\n b \nc\r\nd\n", false), "b | c | d");
    EXPECT_EQ(command_output_tail(" \n", false), "(no output)");
    EXPECT_EQ(command_output_tail("", true), "(нет вывода)");
    EXPECT_EQ(command_output_tail(std::string(300, 'y'), false), std::string(240, 'y') + "\xE2\x80\xA6");
}

TEST(RsiMetric, FailureTexts)
{
    RsiEvalOutcome failed;
    failed.kind = RsiEvalOutcome::Kind::MetricFailed;
    failed.exited = true;
    failed.exit_code = 0;
    failed.output = "no numeric metric found in output:\nhello";
    EXPECT_EQ(rsi_baseline_failure_text("baseline metric failed", "echo  hello", failed),
              "baseline metric failed (exit 0) `echo hello`: no numeric metric found in output: | hello");
    // exit_code still holds 0 here, but with exited false the text must not show it.
    failed.exited = false;
    failed.output.clear();
    EXPECT_EQ(rsi_command_failure_note("guard", "", failed), "guard (no exit code (signal/timeout)): (no output)");
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(rsi_baseline_failure_text("h", "x", failed), "h (без кода выхода (сигнал/таймаут)) `x`: (нет вывода)");
    EXPECT_EQ(rsi_command_failure_note("guard", "", failed), "guard (no exit code (signal/timeout)): (no output)")
        << "the note for the ledger is English";
    state::set_ui_language(state::UiLanguage::English);
}

TEST(RsiMetric, Durations)
{
    // A count too large for 64 bits is refused, but a count that fits and overflows when
    // multiplied by 86400 saturates to UINT64_MAX.
    const struct {
        const char* text;
        std::optional<uint64_t> secs;
    } cases[] = {
        {"7d", 604800}, {" 90 m ", 5400}, {"30S", 30}, {"+2h", 7200}, {"0h", std::nullopt}, {"1.5h", std::nullopt},
        {"10", std::nullopt}, {"5w", std::nullopt}, {"-3m", std::nullopt}, {"", std::nullopt}, {"h", std::nullopt},
        {"99999999999999999999s", std::nullopt}, {"999999999999999999d", UINT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(duration_parse_secs(c.text), c.secs) << c.text;
}

} // namespace
} // namespace quarnel::agent
