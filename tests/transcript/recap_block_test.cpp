// The recap block: only the awaited recap is shown; header with and without a title, rows behind
// the rule (blank ones as the rule alone, none before the footer), long lines folded with their
// colours, the block never narrower than 8 columns.
#include "transcript/recap_block.h"

#include <gtest/gtest.h>

#include "render/theme/theme.h"
#include "tests/transcript/stream_test_support.h"

namespace quarnel::transcript {
namespace {

// A fixed instant handed to the calls in place of the real clock, so the stored card time can be
// compared exactly.
const app::Instant NOW = app::Instant() + std::chrono::seconds(50);

// A state in which request 7 is awaited. A recap is shown only if its number matches and the
// running flag is still set.
app::AppState waiting_state(uint16_t width, bool colours)
{
    app::AppState state;
    state.content_width = width;
    state.term_cols = width;
    state.theme = render::theme_build({.no_colour = !colours});
    state.recap_running = true;
    state.recap_request = 7;
    return state;
}

TEST(RecapBlock, ALateRecapChangesNothing)
{
    app::AppState state = waiting_state(80, false);
    // Number 6 does not match, and the running flag must survive this: clearing it would make the
    // awaited recap 7 look late when it comes.
    recap_block_show(state, 6, "Old", "Done X", NOW);
    EXPECT_TRUE(state.transcript.empty());
    EXPECT_TRUE(state.recap_running);
    state.recap_running = false;
    // The number matches now, but nothing is running, so the recap is still refused.
    recap_block_show(state, 7, "Old", "Done X", NOW);
    EXPECT_TRUE(state.transcript.empty());
}

TEST(RecapBlock, HeaderRowsAndFooter)
{
    app::AppState state = waiting_state(80, false);
    state.transcript.push_back("earlier");
    // The spaces at the start and the blank lines at the end go, while the blank line in the
    // middle becomes the rule alone. The empty row above the header is there because the
    // transcript already had a line; the titled case below starts without one.
    recap_block_show(state, 7, "", "  Done X\n\n- next: Y\n\n\n", NOW);
    EXPECT_FALSE(state.recap_running);
    EXPECT_EQ(lines_from(state), "earlier\n\n\u256D\u2500 recap\n\u2502 Done X\n\u2502\n\u2502 \u2022 next: Y\n\u2570\u2500\n");

    app::AppState titled = waiting_state(80, false);
    // The title is the first line with text, trimmed; its second line is ignored. It also becomes
    // the session's title, not only the header's.
    recap_block_show(titled, 7, "\n  Fixing the parser  \nsecond line", "# Parser\nDone X", NOW);
    EXPECT_EQ(titled.session_title, "Fixing the parser");
    EXPECT_EQ(lines_from(titled), "\u256D\u2500 recap \u00B7 Fixing the parser\n\u2502 Parser\n\u2502 Done X\n\u2570\u2500\n");
}

TEST(RecapBlock, ALongLineIsFoldedWithItsColourKeptAndEveryRowReset)
{
    app::AppState state = waiting_state(20, true);
    const std::string& heading = state.theme.role(render::ThemeRole::Heading);
    // The 30 characters of the heading do not fit 18 columns and break after "a heading that is".
    // Row 0 is the header, so row 2 is the heading's continuation, which has to open the colour
    // again after the reset that closed row 1.
    recap_block_show(state, 7, "", "# a heading that is far too long", NOW);
    ASSERT_GE(state.transcript.size(), 4u);
    // Header, then the heading folded at 18 columns.
    const std::string& second = state.transcript[2];
    EXPECT_NE(second.find(heading), std::string::npos) << second;
    EXPECT_TRUE(second.ends_with(state.theme.reset)) << second;
    // The header and the footer are left out of this check.
    for (size_t i = 1; i + 1 < state.transcript.size(); ++i)
        EXPECT_TRUE(state.transcript[i].ends_with(state.theme.reset)) << i;

    // A terminal 9 columns wide still gets an 8-column block.
    app::AppState narrow = waiting_state(9, false);
    // The rule takes 2 of the 9 columns, and the 7 left are raised to 8, so twelve letters fold
    // into 8 and 4.
    recap_block_show(narrow, 7, "", "abcdefghijkl", NOW);
    EXPECT_EQ(lines_from(narrow), "\u256D\u2500 recap\n\u2502 abcdefgh\n\u2502 ijkl\n\u2570\u2500\n");
}

// Inside drovik the recap is also a card for the terminal, after a separator; its title follows
// the recap's language, not the UI's.
TEST(RecapBlock, InsideDrovikTheRecapIsQueuedAsACardTitledInItsOwnLanguage)
{
    // The brief is the first line of text that is not a heading, without its quote mark, and falls
    // back to the title when there is no text. The card's title turns Russian when either the
    // recap's title or its text is in Russian, as the third and fourth rows show.
    const struct {
        const char* title;
        const char* text;
        const char* card_title;
        const char* brief;
    } cases[] = {
        {"Parser", "# Parser\nDone X\n\n- tests pass", "Session recap", "Done X"},
        {"", "\n  > Fixed the parser  ", "Session recap", "Fixed the parser"},
        {"\u041F\u0430\u0440\u0441\u0435\u0440", "Done X", "\u0421\u0432\u043E\u0434\u043A\u0430 \u0441\u0435\u0441\u0441\u0438\u0438", "Done X"},
        {"", "\u0413\u043E\u0442\u043E\u0432\u043E", "\u0421\u0432\u043E\u0434\u043A\u0430 \u0441\u0435\u0441\u0441\u0438\u0438",
         "\u0413\u043E\u0442\u043E\u0432\u043E"},
        {"Only a title", "", "Session recap", "Only a title"},
    };
    for (const auto& c : cases) {
        app::AppState state = waiting_state(80, false);
        state.drovik_fullscreen = true;
        // A card already in preparation, set so that the last check can see it dropped.
        state.pending_distill = app::PendingDistill{};
        recap_block_show(state, 7, c.title, c.text, NOW);
        // Order matters here: the entry that resets comes first and the card second.
        ASSERT_EQ(state.notes_outbox.size(), 2u) << c.text;
        EXPECT_TRUE(state.notes_outbox[0].reset) << c.text;
        const app::NoteCard& card = state.notes_outbox[1].card;
        EXPECT_EQ(card.title, c.card_title) << c.text;
        EXPECT_EQ(card.brief, c.brief) << c.text;
        EXPECT_EQ(state.notes_last_card_at, NOW) << c.text;
        // The card being prepared gives way.
        EXPECT_FALSE(state.pending_distill) << c.text;
    }
}

TEST(RecapBlock, NoCardOutsideDrovikWithNotesOffOrForAnEmptyRecap)
{
    // Each row breaks one condition and keeps the other two: not inside drovik, notes turned off,
    // and a recap with neither title nor text.
    const struct {
        bool drovik;
        state::NotesMode notes;
        const char* title;
        const char* text;
    } cases[] = {
        {false, state::NotesMode::Auto, "Parser", "Done X"},
        {true, state::NotesMode::Off, "Parser", "Done X"},
        {true, state::NotesMode::Auto, " ", "\n \n"},
    };
    for (const auto& c : cases) {
        app::AppState state = waiting_state(80, false);
        state.drovik_fullscreen = c.drovik;
        state.settings.notes = c.notes;
        recap_block_show(state, 7, c.title, c.text, NOW);
        // The block itself is drawn in all three cases; only the card is held back.
        EXPECT_FALSE(state.transcript.empty());
        EXPECT_TRUE(state.notes_outbox.empty()) << c.drovik << " " << c.text;
        // The time of the last card stays unset, so a recap that queued nothing does not count as
        // a card.
        EXPECT_FALSE(state.notes_last_card_at);
    }
}

} // namespace
} // namespace quarnel::transcript
