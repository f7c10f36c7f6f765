// The set-up wizard's box, page by page, as a terminal shows it.

#include "screen/setup_wizard.h"

#include <gtest/gtest.h>

#include "screen/recall_window.h"
#include "state/lang/lang.h"
#include "tests/screen/window_test_util.h"

namespace quarnel::screen {
namespace {

using namespace test_util;
using Rows = std::vector<std::string>;

// Sets up a SetupWizardState by hand for one page, draws it through shown() and compares rows of
// the box with the expected text. shown() hands setup_wizard_draw to setup_wizard_layout_draw as
// the row callback, and window_show turns the resulting lines into terminal rows, which row()
// rebuilds at the same width. Row 0 is the top border and row 1 the heading, so the choices start
// at row 2; below them come a separator, a hint for the selected choice, the key line and the
// bottom border. The tests share no wizard, so their order does not matter.
constexpr int WIDTH = 60;
// A border and a space at either side take 4 cells, so 60 cells leave 56 for text; longer text
// ends in an ellipsis in the 56th cell.
constexpr size_t INNER = WIDTH - 4;

// Lays the wizard out in a tall frame and draws it; the rows as a terminal shows them.
Rows shown(app::SetupWizardState& wizard, uint32_t flags = 0, int width = WIDTH, const WindowRoles& roles = box_plain_roles())
{
    render::FrameLines lines;
    const SetupWizardRowsDraw rows = [&roles](const app::SetupWizardState& w, uint64_t wd, uint32_t f,
                                              render::FrameLines& l) { setup_wizard_draw(w, roles, wd, f, l); };
    // 40 rows are more than the boxes here need, so no choice is lost for lack of height and the
    // tests can use fixed row numbers.
    setup_wizard_layout_draw(wizard, flags, rows, roles, {uint16_t(width), 40, true}, lines);
    return window_show(lines, width, 40).rows;
}

std::string row(const std::string& text) { return window_box_row(text, INNER); }

TEST(SetupWizardDraw, FirstPageWithNothingFoundHasSixRows)
{
    app::SetupWizardState wizard;
    const Rows rows = shown(wizard);
    // Top border, heading, 6 choices, separator, hint, key line and bottom border: 1 + 1 + 6 + 1 +
    // 1 + 1 + 1 = 12.
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_TRUE(rows[0].starts_with("\u256D setup "));
    const Rows want = {
        row("What do you already have?"),
        row("\u203A A subscription"),
        row("  An API key"),
        row("  Claude Code, Codex or Antigravity CLI is already inst\u2026"),
        row("  Nothing yet"),
        row("  All providers\u2026"),
        row("  \u042F\u0437\u044B\u043A / Language: English \u25B8 \u0420\u0443\u0441\u0441\u043A\u0438\u0439"),
        "\u251C" + window_repeat("\u2500", WIDTH - 2) + "\u2524",
        row("A plan of ChatGPT, Claude, Gemini, Kimi or Cursor: the \u2026"),
        row("\u2191\u2193 row \u00B7 Enter choose \u00B7 Esc close"),
        "\u2570" + window_repeat("\u2500", WIDTH - 2) + "\u256F",
    };
    EXPECT_EQ(Rows(rows.begin() + 1, rows.end()), want);
}

TEST(SetupWizardDraw, FoundSignInsComeFirstWithTheirTag)
{
    app::SetupWizardState wizard;
    wizard.found = {{"work-key", "Anthropic", "work-key"}};
    const Rows rows = shown(wizard);
    EXPECT_EQ(rows[2], row("\u203A Found: work-key  Anthropic"));
    EXPECT_EQ(rows[3], row("  A subscription"));
    // One found sign-in makes 7 choices in rows 2 to 8 and the separator takes row 9, so the hint
    // moves from row 9 to row 10.
    EXPECT_EQ(rows[10], row("A sign-in already on this machine. Enter takes it; noth\u2026"));

    // A value is left out when 3 cells or fewer are left after the text.
    wizard.found = {{std::string(45, 'a'), "Anthropic", "x"}};
    // The marker and "Found: " take 9 cells and the name 45, together 54. Width 58 has exactly 54
    // inner cells, so nothing is left for the tag.
    EXPECT_EQ(shown(wizard, 0, 58)[2], window_box_row("\u203A Found: " + std::string(45, 'a'), 54));
    // Width 62 has 58 inner cells, so 4 are left: two for the gap, one for a letter and one for
    // the ellipsis.
    EXPECT_EQ(shown(wizard, 0, 62)[2], window_box_row("\u203A Found: " + std::string(45, 'a') + "  A\u2026", 58));
}

TEST(SetupWizardDraw, ServicesEndWithTheFullListAlsoWhenEmpty)
{
    app::SetupWizardState wizard;
    wizard.page = app::SetupPage::Services;
    // The kind is the index into services and also picks the heading, so the list filled below has
    // to be services[1] to show up on this page.
    wizard.service_kind = 1;
    Rows rows = shown(wizard);
    EXPECT_EQ(rows[1], row("Whose key?"));
    EXPECT_EQ(rows[2], row("\u203A All providers\u2026"));
    EXPECT_EQ(rows[4], row("The full list: every provider quarnel knows."));
    EXPECT_EQ(rows[5], row("\u2191\u2193 row \u00B7 Enter choose \u00B7 Esc back"));

    wizard.services[1] = {{"DeepSeek", "DEEPSEEK_API_KEY", "deepseek"}};
    rows = shown(wizard);
    // selected is still 0 and counts rows, not names, so the marker now stands on the new service
    // and the full list moves down to row 3.
    EXPECT_EQ(rows[2], row("\u203A DeepSeek  DEEPSEEK_API_KEY"));
    EXPECT_EQ(rows[3], row("  All providers\u2026"));
    EXPECT_EQ(rows[5], row("Enter opens its sign-in."));
}

TEST(SetupWizardDraw, ExtrasFollowTheSessionsModeAndLevel)
{
    app::SetupWizardState wizard;
    wizard.page = app::SetupPage::Extras;
    wizard.selected = 3;
    // Both settings travel packed in the flags, each shifted to its own place: 1 is shown as
    // "auto" and 3 as "high".
    const uint32_t flags = (1u << SETUP_FLAG_PERMISSION_SHIFT) | (3u << SETUP_FLAG_EFFORT_SHIFT);
    Rows rows = shown(wizard, flags);
    EXPECT_EQ(rows[1], row("Anything else? All of it can wait."));
    EXPECT_EQ(rows[2], row("  Done"));
    EXPECT_EQ(rows[4], row("  A fast model for background work  not set"));
    // Choice 3 is drawn in row 2 + 3 = 5. The arrow keys in the key line below belong to a choice
    // whose value can be changed in place.
    EXPECT_EQ(rows[5], row("\u203A Permissions  auto"));
    EXPECT_EQ(rows[6], row("  Effort  high"));
    EXPECT_EQ(rows[9], row("auto: a checking model decides, and asks you when it is\u2026"));
    EXPECT_EQ(rows[10], row("\u2191\u2193 row \u00B7 Enter choose \u00B7 \u2190/\u2192 change \u00B7 Esc close"));

    wizard.fast_model = "flash";
    // Choice 5 is the language row, in row 7; the hint in row 9 then tells why the choice has no
    // effect while the variable is set.
    wizard.selected = 5;
    wizard.language_from_env = true;
    rows = shown(wizard, 0);
    EXPECT_EQ(rows[4], row("  A fast model for background work  flash"));
    EXPECT_EQ(rows[5], row("  Permissions  ask"));
    EXPECT_EQ(rows[9], row("The language is set by QUARNEL_LANG; unset the variable\u2026"));
}

TEST(SetupWizardDraw, WaysTakeThreeLinesEach)
{
    app::SetupWizardState wizard;
    wizard.page = app::SetupPage::Ways;
    // selected counts ways, not lines: with three lines to a way, way 1 starts at row 2 + 3 * 1 =
    // 5, and only that first line has the marker.
    wizard.selected = 1;
    wizard.way_status = {"3 services", "no key in the environment yet"};
    const Rows rows = shown(wizard);
    EXPECT_EQ(rows[1], row("Two ways in"));
    EXPECT_EQ(rows[2], row("  A subscription"));
    EXPECT_EQ(rows[3], row("  A monthly plan of a chat service. You sign in through\u2026"));
    EXPECT_EQ(rows[4], row("  3 services"));
    EXPECT_EQ(rows[5], row("\u203A An API key"));
    EXPECT_EQ(rows[7], row("  no key in the environment yet"));
    EXPECT_EQ(rows[9], row("Enter shows the services of this way."));
}

TEST(SetupWizardDraw, CheckingShowsTheStateAndTheServicesAnswer)
{
    app::SetupWizardState wizard;
    wizard.page = app::SetupPage::Checking;
    // Both details are filled with different texts, so the rows prove which one is shown: the busy
    // text while the check runs, the service's answer once it has refused.
    wizard.check_detail_busy = "asking";
    wizard.check_detail = "401 invalid key";
    Rows rows = shown(wizard);
    EXPECT_EQ(rows[2], row("  Checking the sign-in\u2026"));
    EXPECT_EQ(rows[3], row("  asking"));
    EXPECT_EQ(rows[6], row("Esc back"));

    wizard.check_state = app::SETUP_CHECK_REFUSED;
    const WindowRoles colours = box_colour_roles();
    render::FrameLines lines;
    setup_wizard_layout_draw(
        wizard, 0,
        [&colours](const app::SetupWizardState& w, uint64_t wd, uint32_t f, render::FrameLines& l) {
            setup_wizard_draw(w, colours, wd, f, l);
        },
        colours, {WIDTH, 40, true}, lines);
    // This looks at the raw line, not at the terminal rows, because the colour sequence itself has
    // to stand directly before the text.
    EXPECT_NE(lines.lines[2].find(std::string(colours.error) + "  The service did not accept the key."), std::string::npos);
    rows = shown(wizard);
    EXPECT_EQ(rows[3], row("  401 invalid key"));
    EXPECT_EQ(rows[5], row("The second line is the service's own answer."));
    // Trying again is offered only after the refusal; while the check was running the same row had
    // just Esc.
    EXPECT_EQ(rows[6], row("Enter try again \u00B7 Esc back"));
}

TEST(SetupWizardDraw, ModelPageOffersTheFullList)
{
    app::SetupWizardState wizard;
    wizard.page = app::SetupPage::Model;
    wizard.models = {"deepseek-flash"};
    wizard.model_in_use = true;
    Rows rows = shown(wizard);
    EXPECT_EQ(rows[1], row("The model to start with"));
    EXPECT_EQ(rows[2], row("\u203A deepseek-flash"));
    EXPECT_EQ(rows[3], row("  another\u2026"));
    EXPECT_EQ(rows[5], row("The session is already on it. Enter goes on."));
    // With one model in the list, index 1 is the entry after the models, the one that opens the
    // full list, so the hint changes with it.
    wizard.selected = 1;
    EXPECT_EQ(shown(wizard)[5], row("Opens the full list of the models."));
}

TEST(SetupWizardDraw, RussianTextsComeFromTheTablesButTheLanguageRowStaysBilingual)
{
    app::SetupWizardState wizard;
    const Rows rows = shown(wizard, SETUP_FLAG_RUSSIAN);
    EXPECT_EQ(rows[1], row(std::string(state::translate_message(true, "What do you already have?"))));
    // Without this check an untranslated heading would pass, since the expected text above comes
    // from the same table and could be the English one.
    EXPECT_NE(rows[1], row("What do you already have?"));
    // Both languages are named in either setting, so a user who cannot read the current one still
    // finds the row; only the order of the two names changes.
    EXPECT_EQ(rows[7], row("  \u042F\u0437\u044B\u043A / Language: \u0420\u0443\u0441\u0441\u043A\u0438\u0439 \u25B8 English"));
    EXPECT_TRUE(rows[0].starts_with("\u256D setup "));
}

} // namespace
} // namespace quarnel::screen
