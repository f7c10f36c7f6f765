// `/stats`: the sheet of the session's signed turns, through the dispatcher.
#include <gtest/gtest.h>

#include "keys/commands/stats_command.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "transcript/sheet_content.h"
#include "app/session_stats.h"

namespace quarnel::keys {
namespace {

// Checks the text of the `/stats` sheet, mostly by filling an app::SessionStats by hand and
// comparing all that stats_sheet_text returns. This helper sets the turn count, the turn time and
// the input; the cases add what they need in `totals`. One test goes through the dispatcher to see
// the sheet replace an open one, and the last switches the interface language, which is shared by
// the whole process.
app::SessionStats signed_turns(uint64_t turns, uint64_t turn_ms, uint64_t input)
{
    app::SessionStats stats;
    stats.turns = turns;
    stats.turn_ms = turn_ms;
    stats.input = input;
    return stats;
}

TEST(StatsSheet, NoSignedTurnIsOneLine)
{
    EXPECT_EQ(stats_sheet_text({}), "no turn is signed yet");
}

TEST(StatsSheet, LinesFollowTheCounters)
{
    // Takes the stats by value, so a case changes its own copy and the table can be written as one
    // expression. The generic parameter accepts a different lambda for each row.
    const auto with = [](app::SessionStats stats, auto change) {
        change(stats);
        return stats;
    };
    const struct {
        std::string_view name;
        app::SessionStats stats;
        std::string_view text;
    } cases[] = {
        {"a short turn shows no time", with(signed_turns(1, 800, 0), [](auto& s) { s.totals.requests = 1; }),
         "turns 1 \xC2\xB7 requests 1\nedits 0 \xC2\xB7 refused 0"},
        {"a second shows the time", with(signed_turns(2, 1000, 0), [](auto& s) { s.totals.requests = 3; }),
         "turns 2 \xC2\xB7 requests 3 \xC2\xB7 1.0s\nedits 0 \xC2\xB7 refused 0"},
        {"input with cache read and written",
         with(signed_turns(1, 307'000, 12'345),
              [](auto& s) {
                  // 6'000 of 12'345 is 48.6%, shown as 48%: the fraction is dropped. The turn time
                  // of 307'000 ms is 307 seconds, hence 5m 07s.
                  s.totals.cache_read = 6'000;
                  s.totals.cache_write = 999;
              }),
         "turns 1 \xC2\xB7 requests 0 \xC2\xB7 5m 07s\ninput 12.3k \xC2\xB7 cache read 6.0k (48%) \xC2\xB7 cache "
         "written 999\nedits 0 \xC2\xB7 refused 0"},
        {"cache read above the input is capped at 100%",
         with(signed_turns(1, 0, 100), [](auto& s) { s.totals.cache_read = 250; }),
         "turns 1 \xC2\xB7 requests 0\ninput 100 \xC2\xB7 cache read 250 (100%)\nedits 0 \xC2\xB7 refused 0"},
        {"cache without input has no input line", with(signed_turns(1, 0, 0), [](auto& s) { s.totals.cache_read = 5; }),
         "turns 1 \xC2\xB7 requests 0\nedits 0 \xC2\xB7 refused 0"},
        {"a short wait shows as one second", with(signed_turns(1, 0, 0), [](auto& s) { s.totals.wait_ms = 200; }),
         "turns 1 \xC2\xB7 requests 0\nwaited 1.0s\nedits 0 \xC2\xB7 refused 0"},
        {"cleared tool results with their tokens",
         with(signed_turns(1, 0, 0),
              [](auto& s) {
                  // The expected text below is split after \x88 because a hex escape takes in
                  // every hex digit that follows; joined up, the 12 of `12.3k` would become part
                  // of it.
                  s.totals.cleared_calls = 3;
                  s.totals.cleared_tokens = 12'345;
              }),
         "turns 1 \xC2\xB7 requests 0\ncleared tool results 3 (\xE2\x89\x88" "12.3k tokens)\nedits 0 \xC2\xB7 refused 0"},
        {"calls by count, then by name; edits and refusals",
         with(signed_turns(3, 0, 0),
              [](auto& s) {
                  // The total is 9 + 5 + 5 = 19. `bash` leads by count; `edit` and `read` tie at
                  // 5, so the name decides.
                  s.totals.calls = {{"read", 5}, {"edit", 5}, {"bash", 9}};
                  s.totals.edits = 5;
                  s.totals.refused = 2;
              }),
         "turns 3 \xC2\xB7 requests 0\ncalls 19: bash 9, edit 5, read 5\nedits 5 \xC2\xB7 refused 2"},
        {"a tool name cannot reach the terminal with its controls",
         with(signed_turns(1, 0, 0), [](auto& s) { s.totals.calls = {{"ba\x1b[2Jsh", 1}}; }),
         "turns 1 \xC2\xB7 requests 0\ncalls 1: ba^[[2Jsh 1\nedits 0 \xC2\xB7 refused 0"},
    };
    // The full text is compared, so a line too many fails as surely as a wrong number.
    for (const auto& c : cases)
        EXPECT_EQ(stats_sheet_text(c.stats), c.text) << c.name;
}

TEST(StatsCommand, OpensTheStatsSheetOverTheOldOneAndIgnoresWords)
{
    app::AppState state;
    // Another kind of sheet is opened first, so that the checks below can tell a replaced sheet
    // from one that was added to.
    transcript::sheet_open(state.sheet_view, app::SheetKind::Keys, "keys", "old text");
    *state.session_stats = signed_turns(1, 0, 0);
    state.session_stats->totals.requests = 2;
    const size_t transcript_before = state.transcript.size();
    const std::optional<KeyOutcome> out = slash_dispatch(state, "/stats whatever");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::Stats));
    EXPECT_EQ(state.sheet_view.title, "stats");
    std::string text;
    // The entries are joined before the search, so the test does not depend on how the sheet
    // divides its text.
    for (const app::SheetEntry& entry : state.sheet_view.entries)
        text += entry.text + "\n";
    EXPECT_EQ(text.find("old text"), std::string::npos);
    EXPECT_NE(text.find("turns 1 \xC2\xB7 requests 2"), std::string::npos) << text;
    // The answer belongs to the sheet alone and adds nothing to the transcript.
    EXPECT_EQ(state.transcript.size(), transcript_before);
}

TEST(StatsCommand, RussianLabelsComeFromTheTables)
{
    // The language is a global that other tests in the process read too. It is put back as soon as
    // both texts are made, before they are compared.
    const uint8_t before = state::UI_LANGUAGE.load();
    state::UI_LANGUAGE.store(uint8_t(state::UiLanguage::Russian));
    const std::string text = stats_sheet_text(signed_turns(0, 0, 0));
    // An input of 10 is below a thousand and appears without a suffix; with no cache counters set,
    // the line ends there.
    app::SessionStats one = signed_turns(1, 0, 10);
    const std::string lines = stats_sheet_text(one);
    state::UI_LANGUAGE.store(before);
    EXPECT_EQ(text, "ещё ни один ход не подписан");
    EXPECT_EQ(lines, "ходов 1 \xC2\xB7 запросов 0\nвход 10\nправок 0 \xC2\xB7 отказов 0");
}

} // namespace
} // namespace quarnel::keys
