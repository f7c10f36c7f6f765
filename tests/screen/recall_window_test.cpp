// The recall window (rows by the terminal's height, the key line, bold matches, multi-line
// prompts, safe text) and the set-up wizard's list height and scrolling.

#include <gtest/gtest.h>

#include "screen/recall_window.h"
#include "tests/screen/window_test_util.h"

namespace quarnel::screen {
namespace {

using namespace test_util;

// Draws the recall window and the set-up wizard's layout into a FrameLines and checks the rows,
// mostly against exact text: with plain roles where only the words matter, with colour roles where
// the escapes do. recall_of and history_of make a pair: the state holds indices into the history,
// so both must get the same count. The draw calls append after the lines already in the frame and
// write results such as visible or list_height back into the state, so the tests read both
// afterwards. Setting lines.count back makes the next call draw over the old rows.
app::RecallState recall_of(size_t count)
{
    app::RecallState recall;
    recall.open = true;
    // Filled downwards: a count of 3 gives 2, 1, 0, so the last prompt of the history comes first.
    // A count of 0 leaves no matches, which KeyLineVariants uses.
    for (size_t i = 0; i < count; ++i)
        recall.matches.push_back(count - 1 - i);
    return recall;
}

// Each prompt carries its own index, so a drawn row tells which history entry it was taken from.
std::vector<std::string> history_of(size_t count)
{
    std::vector<std::string> history;
    for (size_t i = 0; i < count; ++i)
        history.push_back("prompt " + std::to_string(i));
    return history;
}

TEST(RecallWindow, FiveRowTerminalWithOneLineAbove)
{
    app::RecallState recall = recall_of(3);
    const std::vector<std::string> history = history_of(3);
    render::FrameLines lines;
    render::frame_next_line(lines) = "above";
    // 5 rows less the line above and 2 more leave 2, which is just one match and the key line. The
    // false says that no status line below takes a row.
    const WindowDrawn drawn = recall_window_draw(recall, history, false, box_plain_roles(), {40, 5, true}, lines);
    ASSERT_EQ(lines.count, 4u); // query line, one row, key line
    EXPECT_EQ(recall.visible, 1u);
    EXPECT_EQ(lines.lines[1], "\u203A history: ");
    EXPECT_EQ(drawn.cursor, (std::pair<size_t, uint64_t>{1, 11}));
    EXPECT_EQ(lines.lines[2], "\u203A prompt 2");
    // 3 matches less the 1 visible give the 2 in the key line.
    EXPECT_EQ(lines.lines[3], "  \u2193 2 more \u00B7 Enter take \u00B7 Ctrl+R older \u00B7 Esc back");
}

TEST(RecallWindow, TooShortForAListKeepsTheQueryLine)
{
    app::RecallState recall = recall_of(3);
    const std::vector<std::string> history = history_of(3);
    render::FrameLines lines;
    render::frame_next_line(lines) = "above";
    // 4 rows, one line above: r = min(2, 4 - 1 - 2) = 1, no list.
    const WindowDrawn drawn = recall_window_draw(recall, history, false, box_plain_roles(), {40, 4, true}, lines);
    // Only "above" and the query line: the list needs a row for a match and one for the key line,
    // and a single row cannot hold both.
    ASSERT_EQ(lines.count, 2u);
    EXPECT_EQ(drawn.cursor, (std::pair<size_t, uint64_t>{1, 11}));
    // The pair status line below takes one more row.
    lines.count = 1;
    // The count of 1 kept "above" and dropped the query line of the first draw. 5 - 1 - 2 and 1
    // more for the status line leave 1 again, so the height that had room for a match without that
    // line now has none.
    recall_window_draw(recall, history, true, box_plain_roles(), {40, 5, true}, lines);
    EXPECT_EQ(lines.count, 2u);
}

TEST(RecallWindow, AHundredMatchesInATallTerminal)
{
    app::RecallState recall = recall_of(100);
    const std::vector<std::string> history = history_of(100);
    render::FrameLines lines;
    recall_window_draw(recall, history, false, box_plain_roles(), {60, 200, true}, lines);
    // The list stops at 69 rows although 200 rows would hold all 100 matches. Query line, 69 rows
    // and key line make 71, and 100 - 69 leaves the 31 of the key line.
    EXPECT_EQ(recall.visible, 69u);
    EXPECT_EQ(lines.count, 71u);
    EXPECT_EQ(lines.lines[70], "  \u2193 31 more \u00B7 Enter take \u00B7 Ctrl+R older \u00B7 Esc back");
}

TEST(RecallWindow, KeyLineVariants)
{
    render::FrameLines lines;
    app::RecallState none = recall_of(0);
    recall_window_draw(none, {}, false, box_plain_roles(), {60, 30, true}, lines);
    EXPECT_EQ(lines.lines[lines.count - 1], "  nothing holds it \u00B7 Esc back");

    lines.count = 0;
    app::RecallState all = recall_of(2);
    recall_window_draw(all, history_of(2), false, box_plain_roles(), {60, 30, true}, lines);
    // Both matches fit, so the part that counts the hidden ones is left out.
    EXPECT_EQ(lines.lines[lines.count - 1], "  Enter take \u00B7 Ctrl+R older \u00B7 Esc back");
}

TEST(RecallWindow, MatchInBoldAndFurtherLines)
{
    const WindowRoles roles = box_colour_roles();
    app::RecallState recall;
    recall.open = true;
    recall.query = "fix";
    recall.matches = {0, 1, 2};
    recall.selected = 1;
    // The query matches the first prompt in capitals, the second only on its second line, and the
    // third on the first of its two lines. " …" ends the row of a prompt that has further lines.
    const std::vector<std::string> history = {"and FIX it", "first line\nsecond fix", "fix first\nthen"};
    render::FrameLines lines;
    recall_window_draw(recall, history, false, roles, {60, 30, true}, lines);
    // The reset that ends the bold ends the row's role too, so the role must be written again
    // before the rest of the text or the tail would lose its colour.
    const std::string reset(roles.reset);
    EXPECT_EQ(lines.lines[1], std::string(roles.dim) + "  and \x1b[1mFIX" + reset + std::string(roles.dim) + " it" + reset);
    // Matched past the first line: nothing set off.
    EXPECT_EQ(lines.lines[2], std::string(roles.prompt) + "\u203A first line \u2026" + reset);
    EXPECT_EQ(lines.lines[3], std::string(roles.dim) + "  \x1b[1mfix" + reset + std::string(roles.dim) + " first \u2026" + reset);
}

// The bold covers the characters that matched whatever their case and length: Russian capitals,
// Ё for е, and İ (two bytes) for i.
TEST(RecallWindow, BoldSpanOfRussianAndMixedCaseMatches)
{
    const WindowRoles roles = box_colour_roles();
    const std::string dim(roles.dim);
    const std::string reset(roles.reset);
    // before, bold and after are the prompt cut at the match. The bold part keeps the prompt's own
    // letters, not those typed in the query.
    struct Case {
        std::string prompt;
        std::string query;
        std::string before, bold, after;
    };
    const Case cases[] = {
        {"Починить ЁЛКУ в модуле", "елку", "Починить ", "ЁЛКУ", " в модуле"},
        {"run the Parser again", "pARSER", "run the ", "Parser", " again"},
        {"x \xC4\xB0stanbul trip", "istan", "x ", "\xC4\xB0stan", "bul trip"},
    };
    for (const Case& c : cases) {
        app::RecallState recall;
        recall.open = true;
        recall.query = c.query;
        recall.matches = {0, 1};
        // "other" does not hold the query: the window draws the rows that matches names and does
        // not search again, so this row comes out dim with nothing set off.
        const std::vector<std::string> history = {c.prompt, "other"};
        render::FrameLines lines;
        recall_window_draw(recall, history, false, roles, {60, 30, true}, lines);
        EXPECT_EQ(lines.lines[2], dim + "  other" + reset) << c.prompt;
        const std::string want_selected =
            std::string(roles.prompt) + "\u203A " + c.before + "\x1b[1m" + c.bold + reset + std::string(roles.prompt) + c.after + reset;
        EXPECT_EQ(lines.lines[1], want_selected) << c.prompt;
    }
}

TEST(RecallWindow, OutsideTextIsMadeSafe)
{
    app::RecallState recall = recall_of(1);
    recall.query = WINDOW_HOSTILE;
    const std::vector<std::string> history = {WINDOW_HOSTILE};
    render::FrameLines lines;
    // The same text goes through both ways in: the typed query on the query line and the prompt on
    // its row.
    recall_window_draw(recall, history, false, box_plain_roles(), {120, 30, true}, lines);
    EXPECT_TRUE(window_all_free_of_controls(lines));
}

TEST(SetupWizardLayout, ListHeightRoomAndScrolling)
{
    app::SetupWizardState wizard;
    wizard.page = app::SetupPage::Ways;
    render::FrameLines lines;
    // 8 free rows (full screen, 9 rows): min(8 - 6, 2 options x 3 rows) = 2, part of an option.
    int drawn_rows = 0;
    // Adds one line and counts its calls. drawn_rows is captured by reference, so it must outlive
    // this drawer.
    const SetupWizardRowsDraw rows = [&drawn_rows](const app::SetupWizardState&, uint64_t, uint32_t, render::FrameLines& l) {
        render::frame_next_line(l) = "wizard";
        ++drawn_rows;
    };
    WindowDrawn drawn = setup_wizard_layout_draw(wizard, 0, rows, box_plain_roles(), {60, 9, true}, lines);
    EXPECT_EQ(wizard.list_height, 2u);
    EXPECT_TRUE(wizard.drawn);
    EXPECT_EQ(drawn_rows, 1);
    // The frame was empty and the drawer added one line, so the first and the last line are both
    // 0.
    EXPECT_EQ(wizard.first_line, 0u);
    EXPECT_EQ(wizard.last_line, 0u);

    // Moving to the second option scrolls by its whole rows: its end (6) − the list (2).
    wizard.selected = 1;
    lines.count = 0;
    setup_wizard_layout_draw(wizard, 0, rows, box_plain_roles(), {60, 9, true}, lines);
    EXPECT_EQ(wizard.first_row, 4u);

    lines.count = 0;
    // 39 columns are too few even with 30 rows. The list height falls back to 0 and one message
    // takes the place of the rows, cut to 39 cells with the ellipsis in the last.
    drawn = setup_wizard_layout_draw(wizard, 0, rows, box_plain_roles(), {39, 30, true}, lines);
    EXPECT_EQ(wizard.list_height, 0u);
    EXPECT_EQ(lines.lines[0], "setup: make the window larger; Esc lea\u2026");
    EXPECT_EQ(drawn.cursor, (std::pair<size_t, uint64_t>{0, 0}));

    lines.count = 0;
    // The width is enough here, but 6 free rows less the 6 taken off leave nothing for the list.
    setup_wizard_layout_draw(wizard, 0, rows, box_plain_roles(), {60, 7, true}, lines); // 6 free
    EXPECT_EQ(wizard.list_height, 0u);
}

TEST(SetupWizardLayout, WithoutItsDrawerSaysNotAvailable)
{
    app::SetupWizardState wizard;
    render::FrameLines lines;
    // With an empty drawer the layout has to put its own message in the box instead of calling it.
    // The text width of 56 is the 60 columns less 4.
    setup_wizard_layout_draw(wizard, 0, {}, box_plain_roles(), {60, 30, true}, lines);
    const WindowShownFrame shown = window_show(lines, 60, 30);
    EXPECT_EQ(shown.rows[1], window_box_row("the set-up wizard is not available yet", 56));
}

} // namespace
} // namespace quarnel::screen
