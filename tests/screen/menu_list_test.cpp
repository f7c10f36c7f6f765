// The completion menu under the prompt: its rows, the one-row confirmation, fitting into the
// rows left, scrolling markers and the session list's headers and detail block.

#include "screen/menu_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_table.h"
#include "console/width.h"
#include "screen/confirm_row.h"
#include "screen/menu_rows.h"
#include "state/lang/lang.h"

namespace quarnel::screen {
namespace menu_list_cases {

// Visible role markers, so every styled piece shows in the expected texts.
const MenuRoles ROLES{"<P>", "<D>", "<E>", "<S>", "<R>"};
// Empty roles add no bytes, so a row drawn with them is its visible text alone and can be compared
// or measured as it stands.
const MenuRoles PLAIN{};

// Draws one row into a string of its own, so each expectation sees just that call's output. A
// selected row takes the prompt role and the "›" marker, any other the dim role and two blanks.
std::string row(const MenuRoles& roles, uint64_t width, std::string_view name, std::string_view description,
                std::string_view extra, bool selected, std::string_view prefix)
{
    std::string line;
    menu_row_draw(roles, width, line, name, description, extra, selected, prefix);
    return line;
}

TEST(MenuRowDraw, NameColumnAndDescription)
{
    // The marker takes 2 cells, and prefix, name and padding take 13: "/model" is 6 cells, so 7
    // blanks follow and the description starts at cell 15.
    EXPECT_EQ(row(ROLES, 80, "model", "choose the model", "", true, "/"),
              "<P>\u203A /model       choose the model<R>");
    // 15 cells before the description plus 6 for "choose" make 21.
    EXPECT_EQ(console::styled_text_width(row(PLAIN, 80, "model", "choose", "", true, "/")), 21u);
    // A name of 20 cells: no padding, one space, the description right after.
    EXPECT_EQ(row(ROLES, 80, "abcdefghijklmnopqrst", "desc", "", false, ""), "<D>  abcdefghijklmnopqrst desc<R>");
    // The description is cut with an ellipsis at the width.
    EXPECT_EQ(row(PLAIN, 20, "ab", "0123456789", "", false, ""), "  ab           0123\u2026");
}

TEST(MenuRowDraw, ExtraTextNeedsMoreThanSevenCells)
{
    // Width 40, description from cell 15: 18 cells of description leave 7, 17 leave 8.
    EXPECT_EQ(row(PLAIN, 40, "abc", std::string(18, 'd'), "EXTRA", false, ""),
              "  abc          " + std::string(18, 'd'));
    // "EXTRA" has 5 cells and would fit into 7 as well: what decides is the room left, not the
    // length of the extra text.
    EXPECT_EQ(row(PLAIN, 40, "abc", std::string(17, 'd'), "EXTRA", false, ""),
              "  abc          " + std::string(17, 'd') + "EXTRA");
    // A selected row returns to dim for the extra text.
    EXPECT_EQ(row(ROLES, 40, "abc", "d", "x 2h", true, ""), "<P>\u203A abc          d<R><D>x 2h<R>");
}

TEST(MenuRowDraw, OutsideTextsAreShownInTheirVisibleForm)
{
    // The three texts carry an ESC colour sequence, an ESC sequence closed by BEL, and a C1
    // control written as its two UTF-8 bytes. At 200 cells nothing is cut, so a missing control
    // cannot be the work of the ellipsis.
    const std::string line = row(PLAIN, 200, "peer\x1b[31m", "copies \x1b]52;c;aGk=\x07 now", "c1 \xc2\x9b end",
                                 true, "$");
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
    EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;
    // Controls are replaced, not dropped: ESC becomes "^[", BEL becomes "^G" and the C1 control
    // becomes U+FFFD, with the text around them kept.
    EXPECT_NE(line.find("peer^[[31m"), std::string::npos) << line;
    EXPECT_NE(line.find("^[]52;c;aGk=^G"), std::string::npos) << line;
    EXPECT_NE(line.find("c1 \uFFFD end"), std::string::npos) << line;
}

TEST(ArgHintRow, PlaceholdersAndHelpsAreTranslatableLiteralsAreNot)
{
    app::CommandMenu menu;
    // The index is looked up by name, so the test does not depend on the table's order. The
    // assertion stops the test before an index past the table can go into the rows.
    const size_t role = app::arg_hint_command_find("role");
    ASSERT_LT(role, app::ARG_HINT_COMMAND_COUNT);
    // /role: TEXT, --presets, --preset (SLUG), ...; the second row is the literal --presets.
    menu.arg_rows = {{uint16_t(role), 0, 0}, {uint16_t(role), 2, 0}, {uint16_t(role), app::ARG_ROW_SECOND_LEVEL, 2 * 256}};
    // The row number passed to arg_hint_row counts from first_shown: with 1 here, row 0 is
    // arg_rows[1], row 1 is arg_rows[2], and row 2 is past the end and gives nullopt.
    menu.first_shown = 1;
    EXPECT_EQ(arg_hint_row(menu, 0), (ArgHintRowText{"--preset", "preview one template"}));
    EXPECT_EQ(arg_hint_row(menu, 1), (ArgHintRowText{"SLUG", "the template's name"}));
    EXPECT_EQ(arg_hint_row(menu, 2), std::nullopt);

    // The literal "--preset" has to stay as typed, since it is part of the command. The
    // placeholder and the help are compared with what translate_message returns, so rewording a
    // translation does not break the test.
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(arg_hint_row(menu, 0)->word, "--preset");
    EXPECT_EQ(arg_hint_row(menu, 1)->word, state::translate_message(true, "SLUG"));
    EXPECT_EQ(arg_hint_row(menu, 1)->help, state::translate_message(true, "the template's name"));
    // The language is shared by the whole process, so it must go back to English for the tests
    // that compare English texts. The checks above are EXPECT, which carries on after a failure
    // and still gets here.
    state::set_ui_language(state::UiLanguage::English);
}

// Selection 0 is the cancel button and 1 is the action, although the action is drawn first; so the
// default leaves the highlight on cancel. The key of its own, Ctrl+X, also decides the language,
// as the Russian test below shows.
app::ConfirmRecord delete_confirm(uint8_t selected = 0)
{
    app::ConfirmRecord confirm;
    confirm.label = "delete";
    confirm.key = {console::KeyCode::character('x'), console::MOD_CTRL};
    confirm.selected = selected;
    return confirm;
}

TEST(ConfirmationRow, QuestionButtonsAndHint)
{
    std::string line;
    const uint64_t cells = confirmation_row_draw(delete_confirm(), ROLES, 100, "notes", line);
    EXPECT_EQ(line, "<E>delete \u00ABnotes\u00BB?<D>  <R><D>[ delete ]<R><D>  <R><S><P>[ cancel ]<R><D>  "
                    "\u2190/\u2192 choose \u00B7 Enter");
    // The question is 15 cells, each button 10, the hint 18, and three gaps of 2 stand between
    // them: 15 + 10 + 10 + 18 + 6 = 59. Role strings are not counted.
    EXPECT_EQ(cells, 59u);
    line.clear();
    confirmation_row_draw(delete_confirm(1), ROLES, 100, "notes", line);
    // With selection 1 the highlight has moved from cancel to delete.
    EXPECT_NE(line.find("<S><P>[ delete ]"), std::string::npos);
}

TEST(ConfirmationRow, LongSubjectIsCutSoBothButtonsFit)
{
    std::string line;
    const uint64_t cells = confirmation_row_draw(delete_confirm(), PLAIN, 60, std::string(200, 's'), line);
    // The buttons and their gaps need 24 of the 60 cells, which leaves 36 for the question.
    // "delete «" and "»?" take 10 and the ellipsis 1, so 25 letters of the subject remain. The
    // hint gets no room at all.
    EXPECT_EQ(line, "delete \u00AB" + std::string(25, 's') + "\u2026\u00BB?  [ delete ]  [ cancel ]");
    EXPECT_EQ(cells, 60u);
    EXPECT_EQ(console::styled_text_width(line), 60u);
}

TEST(ConfirmationRow, NoHintWithoutRoomForIt)
{
    std::string line;
    // Question and buttons take 39 of 45 cells. The hint would need 20 more with its gap, and it
    // is left out whole instead of being cut.
    confirmation_row_draw(delete_confirm(), PLAIN, 45, "notes", line);
    EXPECT_EQ(line, "delete \u00ABnotes\u00BB?  [ delete ]  [ cancel ]");
}

TEST(ConfirmationRow, RussianOnlyForConfirmationsWithoutAKeyOfTheirOwn)
{
    state::set_ui_language(state::UiLanguage::Russian);
    // A confirmation with a key keeps its English button and hint even while the UI is Russian.
    app::ConfirmRecord with_y;
    with_y.label = "restart";
    with_y.key = {console::KeyCode::character('y'), console::MOD_NONE};
    with_y.selected = 1;
    std::string line;
    confirmation_row_draw(with_y, PLAIN, 120, "session", line);
    EXPECT_NE(line.find("[ cancel ]"), std::string::npos) << line;
    EXPECT_NE(line.find("choose"), std::string::npos) << line;

    // The copy differs in nothing but the key, so the change of language below can come from the
    // key alone.
    app::ConfirmRecord keyless = with_y;
    keyless.key = {};
    line.clear();
    confirmation_row_draw(keyless, PLAIN, 120, "session", line);
    EXPECT_NE(line.find("[ \u043E\u0442\u043C\u0435\u043D\u0430 ]"), std::string::npos) << line;
    state::set_ui_language(state::UiLanguage::English);
}

TEST(ConfirmationRow, SubjectIsMadeTerminalSafe)
{
    std::string line;
    // The width leaves room for the whole subject, so the control bytes cannot be missing just
    // because the text was cut.
    confirmation_row_draw(delete_confirm(), PLAIN, 200, "x\x1b]52;c;aGk=\x07\xc2\x9b", line);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos);
}

// A command menu of `count` entries, all shown.
app::CommandMenu command_menu_of(size_t count)
{
    app::CommandMenu menu;
    menu.kind = app::MenuKind::Command;
    menu.dismissed = false;
    for (size_t i = 0; i < count; ++i) {
        menu.entries.push_back({"cmd" + std::to_string(i), "help"});
        // Rows hold indices into entries. The identity order here stands for a list with nothing
        // filtered out.
        menu.rows.push_back(uint32_t(i));
    }
    return menu;
}

// Takes the first count lines only. Tests start a frame over by setting count to 0, which leaves
// the older strings in place, so the container alone does not tell what was drawn.
std::vector<std::string> frame_lines(const render::FrameLines& frame)
{
    return {frame.lines.begin(), frame.lines.begin() + ptrdiff_t(frame.count)};
}

TEST(MenuList, FiftyCommandsScrollWithinFifteenRows)
{
    // The budget is no fixed share of the first argument: 30 gives 15, a half, while 200 gives 70,
    // about a third. It can also come down to 0.
    EXPECT_EQ(menu_rows_budget(30, 4, false), 15u);
    EXPECT_EQ(menu_rows_budget(30, 4, true), 15u);
    EXPECT_EQ(menu_rows_budget(10, 7, true), 0u);
    EXPECT_EQ(menu_rows_budget(200, 0, false), 70u);

    app::CommandMenu menu = command_menu_of(50);
    // The same menu goes through all fifty draws, so first_shown carries over from one to the next
    // and the list scrolls as it would under a moving selection.
    for (size_t selected = 0; selected < 50; ++selected) {
        menu.selected_row = selected;
        render::FrameLines frame;
        menu_list_draw(menu, PLAIN, 80, 15, frame);
        const std::vector<std::string> lines = frame_lines(frame);
        ASSERT_LE(lines.size(), 15u) << selected;
        ASSERT_GE(lines.size(), 14u) << selected;
        // The blank at the end makes the number match whole: without it "/cmd1" would also be
        // found in a row for cmd10.
        const std::string mark = "\u203A /cmd" + std::to_string(selected) + " ";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(mark); }),
                  1)
            << selected;
        // The "↑" row stands exactly when entries are hidden above, the "↓" row exactly when some
        // are hidden below. visible_rows counts entries, not these marker rows.
        EXPECT_EQ(lines.front().starts_with("  \u2191 "), menu.first_shown > 0) << selected;
        EXPECT_EQ(lines.back().starts_with("  \u2193 "), menu.first_shown + menu.visible_rows < 50) << selected;
    }
    menu.selected_row = 0;
    menu.first_shown = 0;
    render::FrameLines frame;
    menu_list_draw(menu, PLAIN, 80, 15, frame);
    EXPECT_EQ(frame.count, 15u);
    // From the top, 14 entries and one marker row fill the 15 lines, and 50 - 14 = 36 entries are
    // left.
    EXPECT_EQ(frame.lines[14], "  \u2193 36 more");
    EXPECT_EQ(menu.drawn_first_line, 0);
}

TEST(MenuList, MenuThatFitsHasNoMoreRows)
{
    app::CommandMenu menu = command_menu_of(5);
    menu.first_shown = 3; // left from a longer list
    menu.selected_row = 4;
    render::FrameLines frame;
    menu_list_draw(menu, PLAIN, 80, 15, frame);
    EXPECT_EQ(frame.count, 5u);
    EXPECT_EQ(menu.visible_rows, 5u);
    // All 5 entries fit into 15 rows, so the old offset of 3 is taken back to 0; kept, it would
    // hide the first three entries for no reason.
    EXPECT_EQ(menu.first_shown, 0u);
    EXPECT_EQ(frame.lines[0], "  /cmd0        help");
}

TEST(MenuList, NotDrawnWhenTheBudgetIsShortOrTheMenuIsClosed)
{
    app::CommandMenu menu = command_menu_of(5);
    render::FrameLines frame;
    // A budget of 1 draws nothing, not even the selected entry, and leaves -1 as the first line.
    // Below, a dismissed menu stays undrawn although the budget is ample.
    menu_list_draw(menu, PLAIN, 80, 1, frame);
    EXPECT_EQ(frame.count, 0u);
    EXPECT_EQ(menu.drawn_first_line, -1);
    menu.dismissed = true;
    menu_list_draw(menu, PLAIN, 80, 15, frame);
    EXPECT_EQ(frame.count, 0u);
}

// Builds one session per element of groups, the element being its group. session_rows and
// session_records run in parallel, so the same index must mean the same session in both.
app::CommandMenu session_menu(const std::vector<uint8_t>& groups)
{
    app::CommandMenu menu;
    menu.kind = app::MenuKind::Session;
    menu.dismissed = false;
    for (size_t i = 0; i < groups.size(); ++i) {
        const std::string id = "s" + std::to_string(i);
        menu.session_rows.push_back({"name" + std::to_string(i), "detail"});
        // Session 1 has no name in its record, though its row shows one, so the delete test can
        // see the id used in its place.
        menu.session_records.push_back({id, i == 1 ? "" : "name" + std::to_string(i), "you said " + id,
                                        "it answered", "", groups[i]});
        menu.rows.push_back(uint32_t(i));
    }
    return menu;
}

TEST(MenuList, SessionGroupsGetHeadersAndTheSelectionADetailBlock)
{
    // A header stands where the group changes: the second session of group 1 gets none, and group
    // 3, which has no sessions, leaves no empty header.
    app::CommandMenu menu = session_menu({1, 1, 2, 4});
    render::FrameLines frame;
    menu_list_draw(menu, PLAIN, 80, 20, frame);
    EXPECT_EQ(frame_lines(frame), (std::vector<std::string>{
                                      "  Pinned",
                                      "\u203A name0        detail",
                                      "  name1        detail",
                                      "  Today",
                                      "  name2        detail",
                                      "  Earlier",
                                      "  name3        detail",
                                      "    you \u203A you said s0",
                                      "    \u21B3 it answered",
                                      "    Ctrl+E rename \u00B7 Ctrl+F pin \u00B7 Ctrl+X delete",
                                  }));
    // The rows needed cover more than the sessions: 3 headers, 4 sessions and 3 detail lines make
    // 10.
    EXPECT_EQ(menu_rows_needed(menu), 10u);

    // With colours the group header is dim and bold.
    frame.count = 0;
    menu_list_draw(menu, ROLES, 80, 20, frame);
    EXPECT_EQ(frame.lines[0], "<D>\x1b[1m  Pinned<R>");
}

// In a Russian UI the selected session's detail block is Russian; its texts stay as written.
TEST(MenuList, TheSessionDetailBlockIsRussianInARussianUi)
{
    app::CommandMenu menu = session_menu({1, 2});
    render::FrameLines frame;
    state::set_ui_language(state::UiLanguage::Russian);
    menu_list_draw(menu, PLAIN, 80, 20, frame);
    // English is restored before the first assertion, because a failing ASSERT leaves the test at
    // once and would keep Russian on for the tests after it.
    state::set_ui_language(state::UiLanguage::English);
    const std::vector<std::string> lines = frame_lines(frame);
    ASSERT_GE(lines.size(), 3u);
    // The detail block is the last three lines, so it is addressed from the end. The label is
    // translated, the session's own words are not.
    EXPECT_EQ(lines[lines.size() - 3], "    вы \u203A you said s0");
    EXPECT_EQ(lines[lines.size() - 1].find("Ctrl+E rename"), std::string::npos) << lines.back();
}

TEST(MenuList, DeleteConfirmationReplacesTheKeyRowOnlyForItsSession)
{
    app::CommandMenu menu = session_menu({0, 0});
    // The confirmation belongs to session s1 while the selection is still on s0, so the key row
    // stays. It gives way once the selection reaches s1.
    menu.session_delete = app::SessionDeleteConfirm{"s1", delete_confirm()};
    render::FrameLines frame;
    menu_list_draw(menu, PLAIN, 100, 20, frame);
    EXPECT_EQ(frame.lines[frame.count - 1], "    Ctrl+E rename \u00B7 Ctrl+F pin \u00B7 Ctrl+X delete");

    // The session without a name is named by its id.
    menu.selected_row = 1;
    frame.count = 0;
    menu_list_draw(menu, PLAIN, 100, 20, frame);
    EXPECT_EQ(frame.lines[frame.count - 1],
              "    delete \u00ABs1\u00BB?  [ delete ]  [ cancel ]  \u2190/\u2192 choose \u00B7 Enter");
}

} // namespace menu_list_cases
} // namespace quarnel::screen
