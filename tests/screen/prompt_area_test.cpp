// The prompt area as exact styled lines: the line above, the rules, input rows and their
// scrolling, chips, the grey tail, the commands button; at fixed and narrow widths.

#include "screen/prompt_area.h"

#include <gtest/gtest.h>

#include "console/width.h"
#include "screen/hints.h"

namespace quarnel::screen {
namespace {

// Each role has its own sequence, so an exact comparison also shows which role coloured a piece of
// text.
constexpr std::string_view PROMPT = "\x1b[36m";
constexpr std::string_view LITERAL = "\x1b[35m";
constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view SELECTED = "\x1b[48;5;236m";
constexpr std::string_view HEADING = "\x1b[34m";
constexpr std::string_view COMMENT = "\x1b[32m";
constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view BOLD = "\x1b[1m";

// A string_view cannot be joined with + here, so the expected lines are built from std::string
// copies.
std::string s(std::string_view text) { return std::string(text); }

// The values are matched to the fields by position, so a reordered PromptRoles would silently swap
// colours here. BOLD is not among them: the drawing adds it itself when there are colours.
PromptRoles colour_roles() { return {PROMPT, LITERAL, DIM, SELECTED, HEADING, COMMENT, RESET, 7}; }

std::string rule(size_t width)
{
    std::string out(DIM);
    // The rule character is one cell wide but three bytes in UTF-8, so it is appended as a string,
    // once per cell.
    for (size_t i = 0; i < width; ++i)
        out += "\u2500";
    return out + s(RESET);
}

// The fixture keeps one state across several draws in a test, so what a draw writes back to
// state.prompt_area, such as the scroll position, is there for the next one. Tests change the
// state, frame or roles, call draw() and then compare the lines and the recorded positions.
struct PromptAreaTest : testing::Test {
    // The rows without the commands button, which its own cases below turn on.
    PromptAreaTest() { state.settings.prompt_buttons = state::SettingToggle::Off; }

    app::AppState state;
    PromptAreaFrame frame;
    render::FrameLines lines;
    PromptRoles roles = colour_roles();

    void draw()
    {
        // Starting the count again keeps line indexes counted from the top of the newest frame.
        lines.count = 0;
        prompt_area_draw(state, roles, frame, lines);
    }
    // Only the first count entries belong to the latest draw, since draw() resets the count and
    // not the entries.
    std::vector<std::string> shown() const { return {lines.lines.begin(), lines.lines.begin() + lines.count}; }
    // Replaces the whole input and puts the cursor at its end, as a byte offset. A test that needs
    // another cursor position must set it afterwards.
    void type(std::string text)
    {
        state.input.text = std::move(text);
        state.input.cursor = state.input.text.size();
    }
};

TEST_F(PromptAreaTest, IdleEmptyPromptShowsTheTip)
{
    frame.width = 100;
    frame.rows = 50;
    draw();
    // RESET ends the row background too, so SELECTED is repeated after the mark. The next SELECTED
    // follows the empty input text directly, and the last RESET closes the row.
    const std::string empty_row = s(SELECTED) + s(BOLD) + s(PROMPT) + "\u203A " + s(RESET) + s(SELECTED) + s(SELECTED) + s(RESET);
    EXPECT_EQ(shown(), (std::vector<std::string>{
                           s(COMMENT) + "\x1b[3m\U0001F4A1 Ctrl+P \u2014 every command and key in one list; type to find" + s(RESET),
                           rule(100), empty_row, rule(100)}));
    EXPECT_TRUE(state.prompt_area.line_above);
    EXPECT_EQ(state.prompt_area.input_top_line, 2u);
    EXPECT_EQ(state.prompt_area.wrap_width, 97u);
    EXPECT_EQ(state.prompt_area.rows_drawn, 1u);
    EXPECT_EQ(state.prompt_area.cursor_column, 0u);

    // Without colours: no italic, no bold, no sequences at all.
    roles = PromptRoles{};
    // The counter chooses the tip: 0 gave the Ctrl+P one above, 1 gives the F1 one.
    state.hint_counter = 1;
    draw();
    EXPECT_EQ(lines.lines[0], "\U0001F4A1 F1 \u2014 every key as a table");
    EXPECT_EQ(lines.lines[2], "\u203A ");

    // A narrow frame cuts the tip with "…" to the width.
    state.hint_counter = 0;
    frame.width = 30;
    draw();
    EXPECT_EQ(lines.lines[0], "\U0001F4A1 Ctrl+P \u2014 every command and\u2026");
    EXPECT_EQ(console::styled_text_width(lines.lines[0]), 30u);
}

TEST_F(PromptAreaTest, TipLineConditions)
{
    frame.width = 100;
    frame.rows = 50;
    // Each entry spoils one condition of a frame that would otherwise show the tip. Width 29 is
    // one cell below the 30 at which the previous test still sees it.
    const std::function<void(app::AppState&, PromptAreaFrame&)> hiders[] = {
        [](app::AppState& s, PromptAreaFrame&) { s.settings.hints = state::SettingToggle::Off; },
        [](app::AppState&, PromptAreaFrame& f) { f.width = 29; },
        [](app::AppState&, PromptAreaFrame& f) { f.rows = 15; },
        [](app::AppState& s, PromptAreaFrame&) { s.turn_running = 1; },
        [](app::AppState& s, PromptAreaFrame&) { s.input.text = "x"; },
        [](app::AppState& s, PromptAreaFrame&) { s.queued_messages.push_back({"later"}); },
        [](app::AppState& s, PromptAreaFrame&) { s.attachments.push_back("a.png"); },
        [](app::AppState&, PromptAreaFrame& f) { f.follow_up_lines = 2; },
        [](app::AppState&, PromptAreaFrame& f) { f.focus_elsewhere = true; },
        [](app::AppState&, PromptAreaFrame& f) { f.prompt_stashed = true; },
    };
    for (size_t i = 0; i < std::size(hiders); ++i) {
        // A fresh state undoes the previous case, but also the fixture's Off for the commands
        // button. That does no harm here, as only the tip and its line are checked.
        state = app::AppState{};
        frame = PromptAreaFrame{100, 50};
        hiders[i](state, frame);
        draw();
        for (const std::string& line : shown())
            EXPECT_EQ(line.find("\U0001F4A1"), std::string::npos) << "case " << i;
        // The line itself must go, not just its text, or the input would start one line too low.
        EXPECT_FALSE(state.prompt_area.line_above) << "case " << i;
    }

    // The ship tip replaces the rotation while it is pending.
    state = app::AppState{};
    frame = PromptAreaFrame{100, 50};
    state.ship_tip_pending = true;
    draw();
    EXPECT_NE(lines.lines[0].find(SHIP_TIP), std::string::npos);

    // A pending confirmation replaces the tip, in the prompt role, made safe.
    state.pending_confirmation = "Restart now? \x1b]52;c;AAAA\x07(y/n)";
    draw();
    // Control bytes become caret notation: 0x1b shows as ^[ and 0x07 as ^G. The ship tip is still
    // pending here, so this also shows that the confirmation wins over it.
    EXPECT_EQ(lines.lines[0], s(PROMPT) + "Restart now? ^[]52;c;AAAA^G(y/n)" + s(RESET));
    EXPECT_TRUE(state.prompt_area.line_above);
}

TEST_F(PromptAreaTest, ShellLineMarkUsesTheLiteralRole)
{
    frame.width = 40;
    frame.rows = 20;
    type("  !ls -l");
    draw();
    // Leading spaces do not stop "!" from marking a shell line, and they stay in the text. Only
    // the mark changes its role.
    EXPECT_EQ(lines.lines[1], s(SELECTED) + s(BOLD) + s(LITERAL) + "\u203A " + s(RESET) + s(SELECTED) + "  !ls -l"
                                  + s(SELECTED) + s(RESET));
    type("  ls -l");
    draw();
    EXPECT_EQ(lines.lines[1], s(SELECTED) + s(BOLD) + s(PROMPT) + "\u203A " + s(RESET) + s(SELECTED) + "  ls -l"
                                  + s(SELECTED) + s(RESET));
    // Two spaces and the five characters of "ls -l" put the cursor at column 7.
    EXPECT_EQ(state.prompt_area.cursor_column, 7u);
}

TEST_F(PromptAreaTest, SevenRowsHaveNoRules)
{
    roles = PromptRoles{};
    frame.width = 20;
    frame.rows = 7;
    type("a\nb\nc\nd\ne\nf\ng");
    // Seven input lines do not fit in five rows, so "a" and "b" scroll off. The mark belongs to
    // the first input row and goes with them, leaving two spaces before each row.
    draw();
    // rows - 0 lines - 2 = 5 rows, the cursor's row last.
    EXPECT_EQ(shown(), (std::vector<std::string>{"  c", "  d", "  e", "  f", "  g"}));
    EXPECT_FALSE(state.prompt_area.rules_shown);
    EXPECT_EQ(state.prompt_area.input_top_line, 0u);
    frame.rows = 8;
    draw();
    EXPECT_EQ(shown().size(), 2u + 4u); // the rules, and rows - 1 - 3 input rows
    EXPECT_TRUE(state.prompt_area.rules_shown);
}

TEST_F(PromptAreaTest, ScrollingKeepsTheCursorRowInView)
{
    roles = PromptRoles{};
    frame.width = 13; // the input wraps at 10 cells
    frame.rows = 9; // 9 - 1 (rule above) - 3 = 5 rows
    std::string text;
    for (char c = 'a'; c < 'a' + 12; ++c)
        text += std::string(10, c); // twelve full rows of one long line
    type(text);
    draw();
    // Drops the first and last lines, which are the rules, so it fits only frames that show them.
    // It reads lines by reference and so sees the newest draw.
    auto inputs = [&] { return std::vector<std::string>(lines.lines.begin() + 1, lines.lines.begin() + lines.count - 1); };
    EXPECT_EQ(inputs(), (std::vector<std::string>{"  " + std::string(10, 'h'), "  " + std::string(10, 'i'),
                                                   "  " + std::string(10, 'j'), "  " + std::string(10, 'k'),
                                                   "  " + std::string(10, 'l')}));
    // The cursor row counts from the first visible row: the cursor is in the twelfth row of the
    // text but in row 4 of the five shown.
    EXPECT_EQ(state.prompt_area.cursor_row, 4u);
    // After a full last row the cursor stays on that row, at column 10, instead of opening an
    // empty one. With the mark's two cells that is cell 12, the last of the 13.
    EXPECT_EQ(state.prompt_area.cursor_column, 10u);

    // Only the cursor moves, so the view has to scroll up from "h" to "a" to reach it.
    state.input.cursor = 0;
    draw();
    EXPECT_EQ(inputs().front(), "\u203A " + std::string(10, 'a'));
    EXPECT_EQ(inputs().back(), "  " + std::string(10, 'e'));
    EXPECT_EQ(state.prompt_area.cursor_row, 0u);

    // From the last rows, deleting down to three rows shows all three.
    state.input.cursor = text.size();
    draw();
    // The view had started at byte 70, the first "h", which is past the end of the 30 bytes left.
    // Keeping that position would show none of them.
    type(text.substr(0, 30));
    draw();
    EXPECT_EQ(inputs(), (std::vector<std::string>{"\u203A " + std::string(10, 'a'), "  " + std::string(10, 'b'),
                                                   "  " + std::string(10, 'c')}));

    // A kept first position inside a character counts as the start.
    type("\u4e2d\u6587");
    // The first character takes bytes 0 to 2, so position 1 falls inside it. The draw must also
    // write the corrected position back.
    state.prompt_area.first_visible = 1;
    draw();
    EXPECT_EQ(state.prompt_area.first_visible, 0u);
}

TEST_F(PromptAreaTest, WideCharactersWrapByCells)
{
    roles = PromptRoles{};
    frame.width = 8; // wrap at 5 cells: two CJK characters a row
    frame.rows = 20;
    // Each of these characters is two cells wide. Two fill 4 of the 5 cells and a third would need
    // 6, so a row breaks with one cell unused.
    type("\u4e2d\u6587\u5b57\u4e2d\u6587\U0001F600");
    draw();
    EXPECT_EQ(std::vector<std::string>(lines.lines.begin() + 1, lines.lines.begin() + lines.count - 1),
              (std::vector<std::string>{"\u203A \u4e2d\u6587", "  \u5b57\u4e2d", "  \u6587\U0001F600"}));
    EXPECT_EQ(state.prompt_area.cursor_row, 2u);
    EXPECT_EQ(state.prompt_area.cursor_column, 4u);
    // The bounds skip the two rules and measure the input rows in cells, not bytes.
    for (size_t i = 1; i + 1 < lines.count; ++i)
        EXPECT_LE(console::styled_text_width(lines.lines[i]), 8u);
}

TEST_F(PromptAreaTest, PasteChipsAndUnsafeText)
{
    frame.width = 60;
    frame.rows = 20;
    // The second chip has no closing bracket, yet it is still drawn in the heading role up to the
    // end of the text.
    type("see [paste #1 \u00B7 8 lines] and [paste #2");
    draw();
    EXPECT_EQ(lines.lines[1], s(SELECTED) + s(BOLD) + s(PROMPT) + "\u203A " + s(RESET) + s(SELECTED) + "see " + s(HEADING)
                                  + "[paste #1 \u00B7 8 lines]" + s(RESET) + s(SELECTED) + " and " + s(HEADING)
                                  + "[paste #2" + s(RESET) + s(SELECTED) + s(SELECTED) + s(RESET));

    std::string out;
    // The zero-width space and the direction override vanish without a trace, unlike control
    // bytes, which are replaced by something visible.
    push_text_dropping_invisible("a\u200Bb\u202Ec", out);
    EXPECT_EQ(out, "abc");
    out.clear();
    push_text_dropping_invisible("x\x1b[2Jy\x1b]52;c;QQ==\x07z\xc2\x9bq", out);
    // The bytes C2 9B encode one C1 control, U+009B, and so give a single replacement character
    // rather than two.
    EXPECT_EQ(out, "x^[[2Jy^[]52;c;QQ==^Gz\uFFFDq");
    out.clear();
    push_text_dropping_invisible("plain \u4e2d", out);
    EXPECT_EQ(out, "plain \u4e2d");
}

TEST_F(PromptAreaTest, GreyTailAndSuggesterDots)
{
    frame.width = 40;
    frame.rows = 20;
    type("fix");
    // The tail repeats what is already typed, so only the part after "fix" is shown. The label
    // counts "and test" and "it"; the final newline does not add a third line.
    frame.grey_tail = "fix the bug\nand test\nit\n";
    draw();
    EXPECT_EQ(lines.lines[1], s(SELECTED) + s(BOLD) + s(PROMPT) + "\u203A " + s(RESET) + s(SELECTED) + "fix" + s(DIM)
                                  + " the bug\u2026 +2 lines" + s(RESET) + s(SELECTED) + s(RESET));
    EXPECT_EQ(state.prompt_area.cursor_column, 3u);

    // Without room for the label the first line is cut with "…".
    frame.width = 12; // room 10 - 3 = 7 < label 9
    draw();
    // The cut text, including its "…", fills the 7 cells of room exactly.
    EXPECT_NE(lines.lines[1].find(s(DIM) + " the b\u2026" + s(RESET)), std::string::npos);

    // One line: cut to the room; a cursor not at the end hides it.
    frame.width = 40;
    frame.grey_tail = "fix it";
    draw();
    EXPECT_NE(lines.lines[1].find(s(DIM) + " it" + s(RESET)), std::string::npos);
    // The cursor now stands after the "f", where a tail drawn at the end of the row would not
    // continue from it.
    state.input.cursor = 1;
    draw();
    EXPECT_EQ(lines.lines[1].find(" it"), std::string::npos);

    // The tail comes from a model: escapes, OSC 52 and C1 bytes are shown, not obeyed.
    state.input.cursor = 3;
    frame.grey_tail = "fix \x1b[2J\x1b]52;c;QQ==\x07\xc2\x9b";
    draw();
    EXPECT_NE(lines.lines[1].find(s(DIM) + " ^[[2J^[]52;c;QQ==^G\uFFFD" + s(RESET)), std::string::npos);
    frame.grey_tail = "fix \x1b[2J\nnext";
    draw();
    // The line label is added after the escapes are made visible, and one further line takes the
    // singular "line".
    EXPECT_NE(lines.lines[1].find(s(DIM) + " ^[[2J\u2026 +1 line" + s(RESET)), std::string::npos);

    frame.grey_tail = "";
    frame.suggester_waiting = true;
    // With no tail to show, waiting draws three dots after the input. At 375 ms the middle one has
    // the prompt role and the other two are dim.
    frame.suggester_ms = 3 * 125;
    draw();
    EXPECT_NE(lines.lines[1].find("fix " + s(DIM) + "\u00B7" + s(RESET) + s(PROMPT) + "\u00B7" + s(RESET) + s(DIM)
                                  + "\u00B7" + s(RESET)),
              std::string::npos);
}

TEST_F(PromptAreaTest, CommandsButton)
{
    roles = PromptRoles{};
    state.settings.prompt_buttons = state::SettingToggle::On;
    frame.width = 30;
    frame.rows = 15;
    type("hi");
    draw();
    // j = 28, b = 14: the button starts at cell 14 of the text area.
    EXPECT_EQ(lines.lines[1], "\u203A hi            [ commands \u25B4 ]");
    // The pair is the input row and the cell within the text area, so the mark's two cells are not
    // counted in 14.
    EXPECT_EQ(state.prompt_area.commands_button, (std::pair<uint64_t, uint64_t>(0, 14)));

    // Selection 0 puts the cursor on the button, at its first cell, instead of after "hi".
    state.prompt_area.picker_selection = 0;
    draw();
    EXPECT_EQ(state.prompt_area.cursor_row, 0u);
    EXPECT_EQ(state.prompt_area.cursor_column, 14u);
    EXPECT_EQ(state.prompt_area.picker_selection, 0u);

    // One row fewer removes the button. A selection left on it would have nowhere to put the
    // cursor, so the draw changes the selection to 10 and the cursor returns to the text.
    frame.rows = 14;
    draw();
    EXPECT_EQ(lines.lines[1], "\u203A hi");
    EXPECT_FALSE(state.prompt_area.commands_button);
    EXPECT_EQ(state.prompt_area.picker_selection, 10u);
    EXPECT_EQ(state.prompt_area.cursor_column, 2u);

    // No room beside a long row.
    frame.rows = 15;
    // Fourteen characters fill cells 0 to 13 and would touch a button starting at 14. They are
    // still far below the wrap width of 27, so the input stays on one row and the button gives
    // way.
    type(std::string(14, 'x'));
    draw();
    EXPECT_EQ(lines.lines[1], "\u203A " + std::string(14, 'x'));
}

TEST_F(PromptAreaTest, TheCommandsButtonIsOnUnlessTheSettingTurnsItOff)
{
    roles = PromptRoles{};
    frame.width = 30;
    frame.rows = 15;
    type("hi");
    const std::pair<state::SettingToggle, std::string> cases[] = {
        {state::SettingToggle::Unset, "\u203A hi            [ commands \u25B4 ]"},
        {state::SettingToggle::On, "\u203A hi            [ commands \u25B4 ]"},
        {state::SettingToggle::Off, "\u203A hi"},
    };
    // Unset must give the same row as On. The recorded position is checked with the text, so a
    // hidden button leaves no position behind.
    for (const auto& [setting, row] : cases) {
        state.settings.prompt_buttons = setting;
        draw();
        EXPECT_EQ(lines.lines[1], row);
        EXPECT_EQ(state.prompt_area.commands_button.has_value(), setting != state::SettingToggle::Off);
    }
}

TEST_F(PromptAreaTest, RuleBelowIsCachedByWidthAndTheme)
{
    frame.width = 20;
    frame.rows = 10;
    draw();
    EXPECT_EQ(lines.lines[lines.count - 1], rule(20));
    // The width stays at 20 while the roles and their fingerprint change, so a rule kept from the
    // first draw would still carry its colour sequences.
    roles = PromptRoles{};
    roles.fingerprint = 1;
    draw();
    // Skipping DIM's four bytes and taking 20 × 3 = 60 leaves the bare rule without the closing
    // RESET.
    EXPECT_EQ(lines.lines[lines.count - 1], rule(20).substr(DIM.size(), 60));
    // Now only the width changes, so a rule kept for the same fingerprint would still be 20 cells
    // long.
    frame.width = 12;
    draw();
    EXPECT_EQ(console::styled_text_width(lines.lines[lines.count - 1]), 12u);
}

} // namespace
} // namespace quarnel::screen
