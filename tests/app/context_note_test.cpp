// The /context note: the plain sentence and its compact counts, the gauge's texts when a
// breakdown has come, and the stale-numbers warnings in front.

#include "app/context_note.h"
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::app {
namespace {

// Builds a gauge whose texts spell out the arguments they receive, for example
// "parts(150000,known,200000,7)". The tests can then see which of the two callbacks ran and with
// which numbers, without depending on the real gauge's layout.
ContextGaugeTexts recording_gauge()
{
    ContextGaugeTexts gauge;
    auto numbers = [](std::string_view name) {
        // The name is captured as a view, which is fine here because both callers pass string
        // literals that outlive the callbacks.
        return [name](const AppState&, uint64_t whole, bool known, uint64_t window, uint64_t extra) {
            return std::string(name) + "(" + std::to_string(whole) + "," + (known ? "known" : "unknown") + ","
                   + std::to_string(window) + "," + std::to_string(extra) + ")";
        };
    };
    gauge.summary = numbers("summary");
    gauge.parts = numbers("parts");
    return gauge;
}

constexpr std::string_view PARTS_LINE = "\nthe parts are counted where the history is: they come when the step lands\n";

TEST(ContextNote, PlainSentenceForEachWindowState)
{
    struct Case {
        uint64_t input;
        uint64_t cache;
        bool known;
        uint64_t window;
        std::string head;
    };
    // Counts are cut, not rounded: 1999 reads 1.9k, and against 1000000 it is 0%. The fourth case
    // gives 140000 + 10000 = 150000, or 75% of 200000. In the last one the sum is just below the
    // 64-bit maximum and the percentage stops at that maximum instead of wrapping around.
    const Case cases[] = {
        {0, 0, true, 200000, "the context: not counted yet \u2014 the window is 200k tokens"},
        {0, 500, true, 0, "the context: not counted yet \u2014 the window is 0 tokens"},
        {0, 0, false, 0,
         "the context: not counted yet; the model's window is not known \u2014 `/context window 200k` names it"},
        {140000, 10000, true, 200000, "the context: 150k of 200k tokens \u2014 75%"},
        {1999, 0, true, 1000000, "the context: 1.9k of 1.0M tokens \u2014 0%"},
        {999, 0, false, 128000, "the context: 999; the model's window is not known \u2014 `/context window 200k` names it"},
        {UINT64_MAX / 2, UINT64_MAX / 2, true, 1, "the context: 18446744073709M of 1 tokens \u2014 18446744073709551615%"},
    };
    for (const Case& c : cases) {
        AppState state;
        state.history_tokens = c.input;
        state.pending_tokens = c.cache;
        state.context_window_known = c.known;
        state.context_window = c.window;
        state.context_record_extra = 7;
        // With no history tokens the whole is 0 even when tokens are pending, so the second case's
        // 500 does not show up.
        const uint64_t whole = c.input == 0 ? 0 : c.input + c.cache;
        EXPECT_EQ(context_parts_note(state, recording_gauge()),
                  c.head + std::string(PARTS_LINE) + "parts(" + std::to_string(whole) + ","
                      + (c.known ? "known" : "unknown") + "," + std::to_string(c.window) + ",7)")
            << c.head;
    }
}

TEST(ContextNote, ABreakdownGivesTheGaugeSummary)
{
    AppState state;
    state.history_tokens = 1000;
    state.context_window_known = true;
    state.context_window = 8000;
    // Even an empty breakdown switches the note: the summary alone replaces the plain sentence,
    // the line about the parts and the parts text.
    state.context_record = session::ContextFigures{};
    EXPECT_EQ(context_parts_note(state, recording_gauge()), "summary(1000,known,8000,0)");
    state.turn_running = 1;
    EXPECT_EQ(context_parts_note(state, recording_gauge()),
              std::string(CONTEXT_TURN_WARNING) + "\nsummary(1000,known,8000,0)");
}

// The steps build on one another through the same state, so their order matters: first jobs that
// do not count, then a running `!` command, then a running fold, and last a running turn.
TEST(ContextNote, StaleNumbersAreWarnedAbout)
{
    AppState state;
    const std::string body = "the context: not counted yet; the model's window is not known \u2014 `/context window "
                             "200k` names it"
                             + std::string(PARTS_LINE) + "parts(0,unknown,0,0)";
    state.running_jobs.push_back(JobRecord{"\u2261", "", std::nullopt, true, std::nullopt, ""});
    state.running_jobs.push_back(JobRecord{"ls", "", std::nullopt, false, std::nullopt, ""});
    EXPECT_EQ(context_parts_note(state, recording_gauge()), body) << "a finished fold and other calls are no reason";
    state.running_jobs.push_back(JobRecord{"!make test", "", std::nullopt, false, std::nullopt, ""});
    EXPECT_EQ(context_parts_note(state, recording_gauge()), std::string(CONTEXT_BUSY_WARNING) + "\n" + body);
    // Finishing the `!` job first makes the fold added next the sole reason for the warning.
    state.running_jobs.back().finished = true;
    state.running_jobs.push_back(JobRecord{"\u2261", "", std::nullopt, false, std::nullopt, ""});
    EXPECT_EQ(context_parts_note(state, recording_gauge()), std::string(CONTEXT_BUSY_WARNING) + "\n" + body);
    state.turn_running = 1;
    // The turn's warning takes the place of the busy one although the fold is still running; the
    // two are not stacked.
    EXPECT_EQ(context_parts_note(state, recording_gauge()), std::string(CONTEXT_TURN_WARNING) + "\n" + body);
}

// Each callback has its own fallback text, and which one appears depends on whether a breakdown is
// present, just as with a filled gauge.
TEST(ContextNote, MissingGaugeTextsSayTheyAreNotAvailableYet)
{
    AppState state;
    EXPECT_TRUE(context_parts_note(state, ContextGaugeTexts{}).ends_with("the list of the context's parts is not available yet"));
    state.context_record = session::ContextFigures{};
    EXPECT_EQ(context_parts_note(state, ContextGaugeTexts{}), "the context gauge is not available yet");
}

} // namespace
} // namespace quarnel::app
