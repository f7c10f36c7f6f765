// The wizard's choice and text rows and the table rows: borders, cuts, padding, the selected
// role to the row's end and the hint that gives way; and the bounded label field.
#include <gtest/gtest.h>

#include "render/box_rows.h"
#include "screen/wizard_rows.h"
#include "tests/screen/window_test_util.h"

namespace quarnel::screen {
namespace {

WindowRoles tagged_roles()
{
    WindowRoles roles;
    roles.text = "<T>";
    roles.heading = "<H>";
    roles.prompt = "<P>";
    roles.error = "<E>";
    roles.dim = "<D>";
    roles.selected = "<S>";
    roles.warn = "<W>";
    roles.reset = "<R>";
    return roles;
}

std::string choice(uint64_t width, bool selected, std::string_view label, std::string_view value,
                   std::string_view hint, const WindowRoles& roles = WindowRoles{})
{
    std::string line;
    wizard_choice_row(roles, width, selected, label, value, hint, line);
    return line;
}

// "│ " + the content padded to `inner` cells + " │", for plain rows of ASCII content.
std::string boxed(std::string content, size_t cells, size_t inner)
{
    return "\u2502 " + content + std::string(inner - cells, ' ') + " \u2502";
}

TEST(WizardRows, ChoiceRowsWithMarkerLabelValueAndHint)
{
    EXPECT_EQ(choice(30, false, "Model", "gpt-5", "fast"), boxed("  Model gpt-5  fast", 19, 26));
    EXPECT_EQ(choice(30, true, "", "gpt-5", ""), boxed("\u203a gpt-5", 7, 26));
    // 2 + 6 + 13 = 21 cells used of 22: fewer than 3 spare, so no hint and no two spaces.
    EXPECT_EQ(choice(26, false, "Model", "gpt-5-mini-xx", "fast"), boxed("  Model gpt-5-mini-xx", 21, 22));
    // A value too long is cut with "…".
    EXPECT_EQ(choice(14, false, "", "abcdefghijklmn", ""), boxed("  abcdefg\u2026", 10, 10));
}

TEST(WizardRows, TheSelectedRoleCoversTheTrailingSpacesAndTheHintIsDimOnlyWhenNotSelected)
{
    const WindowRoles roles = tagged_roles();
    EXPECT_EQ(choice(20, true, "", "a", "h", roles), "<D>\u2502 <R><S>\u203a a  h          <R><D> \u2502<R>");
    EXPECT_EQ(choice(20, false, "", "a", "h", roles), "<D>\u2502 <R>  a  <D>h          <R><D> \u2502<R>");
}

TEST(WizardRows, ABoxBelowFourCellsLeavesOnlyTheBorders)
{
    EXPECT_EQ(choice(3, true, "x", "y", "z"), "\u2502  \u2502");
    std::string line;
    wizard_text_row(WindowRoles{}, 2, "text", 0, line);
    EXPECT_EQ(line, "\u2502  \u2502");
}

TEST(WizardRows, TextRowInItsRole)
{
    std::string line;
    wizard_text_row(tagged_roles(), 16, "sign in", 5, line);
    EXPECT_EQ(line, "<D>\u2502 <R><E>  sign in   <R><D> \u2502<R>");
    line.clear();
    wizard_text_row(WindowRoles{}, 10, "a long text", 0, line);
    EXPECT_EQ(line, boxed("  a l\u2026", 6, 6));
}

TEST(WizardRows, TableRowCellsByTheirCapsAndTheRowsWidth)
{
    render::FrameLines lines;
    const BoxTableCell cells[] = {{"lead", "<H>", 6}, {"running the checks", "<D>", 40}};
    box_table_row({"<D>", "<S>", "<R>"}, 20, true, cells, lines);
    ASSERT_EQ(lines.count, 1u);
    EXPECT_EQ(lines.lines[0], "<D>\u2502 <S><H>lead<D>running the\u2026<D> \u2502<R>");
    const BoxTableCell plain[] = {{"lead", "", 6}, {"running the checks", "", 40}};
    box_table_row({}, 20, false, plain, lines);
    EXPECT_EQ(lines.lines[1], "\u2502 leadrunning the\u2026 \u2502");
    // Outside text is made safe before it is cut.
    const BoxTableCell hostile[] = {{"a\x1b[2Jb", "", 10}};
    box_table_row({}, 20, false, hostile, lines);
    EXPECT_EQ(lines.lines[2].find('\x1b'), std::string::npos);
}

} // namespace
} // namespace quarnel::screen
