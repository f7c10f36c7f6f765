// tests/agent/ratchet/rsi_views_test.cpp: the metric display form, the status text, the summary
// line, the JSON view and the hypothesis line, in English and Russian.
#include "agent/ratchet/rsi_views.h"

#include "state/lang/lang.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarnel::agent {
namespace {

// Restores English after a test that shows Russian.
struct RussianScope {
    RussianScope() { state::set_ui_language(state::UiLanguage::Russian); }
    // Sets English outright instead of the language that was in force before, so these scopes do
    // not nest.
    ~RussianScope() { state::set_ui_language(state::UiLanguage::English); }
};

// One kept and one reverted step, the smallest run that shows both kinds of line. The state is
// left at its default, which the views print as "running".
RsiRun sample_run()
{
    RsiRun run;
    run.id = "20250102-030405";
    run.options.task = "make it fast";
    run.options.metric_cmd = "./bench";
    run.options.direction = MetricDirection::Min;
    run.options.max_iters = 10;
    run.baseline_metric = 12.5;
    run.best_metric = 10;
    RsiStep kept;
    kept.iter = 1;
    kept.verdict = RsiVerdict::Keep;
    kept.metric = 10;
    kept.best_metric = 10;
    kept.hypothesis = "cache the table";
    RsiStep reverted;
    reverted.iter = 2;
    reverted.verdict = RsiVerdict::RevertGuardFailed;
    // No metric is set, because a failed guard leaves none to show, and the best stays at 10 since
    // a reverted step does not improve it.
    reverted.best_metric = 10;
    reverted.hypothesis = "drop the check";
    run.steps = {kept, reverted};
    return run;
}

TEST(RsiViews, MetricValuesHaveOneDisplayForm)
{
    // Values are rounded to four decimals and trailing zeros are cut, so 1.23456 gives 1.2346 and
    // 0.1 + 0.2 gives 0.3. A negative value that rounds to zero loses its sign, and infinity is
    // shown as "nan" too.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {42.0, "42"},     {0.5, "0.5"},   {1.23456, "1.2346"}, {0.1 + 0.2, "0.3"}, {2e15, "2000000000000000"},
        {1e-12, "0"},     {-3.0, "-3"},   {-0.00001, "0"},     {-2.5, "-2.5"},
        {std::numeric_limits<double>::infinity(), "nan"},      {std::nan(""), "nan"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_metric_value(c.value), c.text) << c.value;
}

TEST(RsiViews, StatusTextListsTheSteps)
{
    // The label and number columns are padded to a fixed width, so "KEEP" and the longer guard
    // label are followed by metric= at the same position. The unset metric prints as "-" and is
    // padded like a number.
    EXPECT_EQ(rsi_status_text(sample_run()),
              "RSI run 20250102-030405 [running] \xE2\x80\x94 make it fast\n"
              "  metric (min): `./bench` \xC2\xB7 baseline 12.5 -> best 10\n"
              "  #1  KEEP                     metric=10         best=10         cache the table\n"
              "  #2  REVERT (guard failed)    metric=-          best=10         drop the check\n");
}

TEST(RsiViews, StatusTextWithoutStepsAndWithAReason)
{
    RsiRun run = sample_run();
    run.steps.clear();
    run.state = RsiRunState::Stopped;
    // The reason line appears only when this text is set; the run in the test above has none and
    // prints no such line.
    run.state_reason = "stopped by user";
    EXPECT_EQ(rsi_status_text(run), "RSI run 20250102-030405 [stopped] \xE2\x80\x94 make it fast\n"
                                    "  metric (min): `./bench` \xC2\xB7 baseline 12.5 -> best 10\n"
                                    "  reason: stopped by user\n"
                                    "  (no iterations yet)\n");
}

TEST(RsiViews, StatusTextInRussianKeepsTheStateWords)
{
    RussianScope russian;
    RsiRun run = sample_run();
    // Keeps only the first step, the kept one. Its Russian label is padded by characters, not
    // bytes, or the columns after it would shift.
    run.steps.resize(1);
    EXPECT_EQ(rsi_status_text(run),
              "Прогон RSI 20250102-030405 [running] \xE2\x80\x94 make it fast\n"
              "  метрика (min): `./bench` \xC2\xB7 база 12.5 -> лучший 10\n"
              "  #1  ПРИНЯТО                  metric=10         best=10         cache the table\n");
    // Overrides the interface language while it lives, although that is still Russian here, so the
    // label comes out in English.
    state::LangEnglishOnlyScope english;
    EXPECT_EQ(rsi_verdict_label(RsiVerdict::PausedCancelled), "PAUSED (cancelled)");
}

TEST(RsiViews, VerdictLabelsByCode)
{
    // Indexed by the enumerator's numeric value, so reordering the verdicts, or adding one in the
    // middle, breaks this test.
    const char* english[] = {"KEEP", "REVERT (frozen path)", "REVERT (guard failed)", "REVERT (metric failed)",
                             "REVERT (no gain)", "SKIP (no changes)", "PAUSED (cancelled)"};
    for (uint8_t code = 0; code < 7; ++code)
        EXPECT_EQ(rsi_verdict_label(static_cast<RsiVerdict>(code)), english[code]);
}

TEST(RsiViews, SummaryLine)
{
    RsiRun run = sample_run();
    EXPECT_EQ(rsi_run_summary_line(run),
              "rsi 20250102-030405 [running] \xC2\xB7 2/10 iters \xC2\xB7 base 12.5 -> best 10 \xC2\xB7 make it fast");
    run.state = RsiRunState::Done;
    run.state_reason = "plateau";
    // The words around the values change language, but the state word and the stored reason stay
    // as they are.
    RussianScope russian;
    EXPECT_EQ(rsi_run_summary_line(run), "rsi 20250102-030405 [done] (plateau) \xC2\xB7 2/10 итер. \xC2\xB7 база 12.5 "
                                         "-> лучший 10 \xC2\xB7 make it fast");
}

TEST(RsiViews, JsonViewHasTheGuardOnlyWhenSet)
{
    RsiRun run = sample_run();
    run.steps.resize(1);
    run.frozen = {"budgets.toml"};
    // The whole string is compared, so the order of the keys is part of the contract. The verdict
    // is the code "keep", not the display label, and there is no guard_cmd key while no guard is
    // set.
    EXPECT_EQ(rsi_run_to_json(run),
              R"({"id":"20250102-030405","created_ms":0,"task":"make it fast","state":"running","state_reason":"",)"
              R"("metric_cmd":"./bench","direction":"min","base_snapshot":"","baseline_metric":12.5,"best_snapshot":"",)"
              R"("best_metric":10,"total_cost_cents":0,"active_elapsed_ms":0,"confirm_on_beat":true,)"
              R"("frozen":["budgets.toml"],"steps":[{"iter":1,"hypothesis":"cache the table","verdict":"keep",)"
              R"("metric":10,"best_metric":10,"guard_ok":false,"elapsed_ms":0,"cost_cents":0,"note":""}]})");
    run.options.guard_cmd = "make test";
    // Once set, the guard sits between the direction and the base snapshot, not at the end.
    EXPECT_NE(rsi_run_to_json(run).find(R"("direction":"min","guard_cmd":"make test","base_snapshot")"),
              std::string::npos);
}

TEST(RsiViews, HypothesisFromTheAnswer)
{
    // A marker with nothing after it on its own line is passed over: a later marker with text
    // wins, and without one the first non-blank line is used, even if that is the bare marker
    // itself. An answer with only blank lines gives the fixed word "iteration".
    const struct {
        const char* answer;
        const char* hypothesis;
    } cases[] = {
        {"I changed things.\nHYPOTHESIS: memoise the parser\nDone.", "memoise the parser"},
        {"Hypothesis:\nfirst real line", "Hypothesis:"},
        {"  \n\nhypothesis: lower case is not a marker\n", "hypothesis: lower case is not a marker"},
        {"Hypothesis:   \r\nHYPOTHESIS: second marker wins\r\n", "second marker wins"},
        {"", "iteration"},
        {" \n\t\n", "iteration"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rsi_hypothesis_from_answer(c.answer), c.hypothesis) << c.answer;
}

TEST(RsiViews, LongLinesAreClippedAtACharacterBoundary)
{
    std::string cyrillic;
    for (int i = 0; i < 100; ++i)
        cyrillic += "\xD0\xB6"; // ж, two bytes
    // The limit is 140 bytes, not characters. The text has 200 bytes, and 70 two-byte letters fill
    // the limit exactly.
    const std::string clipped = rsi_first_line_clip(cyrillic);
    EXPECT_EQ(clipped, cyrillic.substr(0, 140) + "\xE2\x80\xA6");
    // The extra byte shifts the letters: 1 + 69 * 2 = 139, and the next letter would straddle byte
    // 140, so it is dropped whole to keep the UTF-8 valid.
    const std::string odd = "a" + cyrillic;
    EXPECT_EQ(rsi_first_line_clip(odd), odd.substr(0, 139) + "\xE2\x80\xA6");
    // A first line of exactly 140 bytes is not clipped, and dropping the second line adds no
    // ellipsis.
    EXPECT_EQ(rsi_first_line_clip(std::string(140, 'x') + "\nmore"), std::string(140, 'x'));
}

} // namespace
} // namespace quarnel::agent
