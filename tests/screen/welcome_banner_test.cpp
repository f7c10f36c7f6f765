// The welcome: which logo each width gets, its annotations and cuts, the eyes in the error role,
// the box lines with the mode and directory, the sign-in key line and unsafe version texts.

#include "screen/welcome_banner.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/frame_state.h"
#include "console/width.h"
#include "text/utf8.h"
#include "app/models/models_state.h"
#include "state/lang/lang.h"

namespace quarnel::screen::welcome_banner_tests {
namespace {

// The text has three parts: the box prints it whole, while the logo takes only what stands before
// the first space, giving "v0.1.0".
constexpr std::string_view VERSION = "0.1.0 \u00B7 abc1234 \u00B7 18.12 07:44 UTC";

size_t chars(std::string_view text)
{
    size_t count = 0;
    for (size_t at = 0; at < text.size(); at += text::utf8_decode_at(text, at).length)
        ++count;
    return count;
}

// Makes an owned copy so that a string_view can be joined with literals by + in the expected
// lines.
std::string s(std::string_view text) { return std::string(text); }

struct WelcomeTest : testing::Test {
    app::AppState state;

    // Gives the roles readable tags in place of colours, so an exact comparison shows which role
    // wraps which words. The style indexes used here must match the ones the banner reads.
    WelcomeTest()
    {
        state.theme = app::Theme{};
        state.theme.styles[3] = "<prompt>";
        state.theme.styles[1] = "<heading>";
        state.theme.styles[2] = "<code>";
        state.theme.styles[5] = "<error>";
        state.theme.styles[6] = "<dim>";
        state.theme.styles[14] = "<warn>";
        state.theme.reset = "<r>";
        state.current_model = "work-model";
        state.current_account = "custom/main";
    }
};

TEST_F(WelcomeTest, NarrowTerminalsGetNoLogoButTheBox)
{
    // One column below the narrowest logo, so the transcript holds just the three box lines and
    // the blank line after them.
    state.term_cols = 51;
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>(uint8_t(0));
    welcome_screen_draw(state, "~/work", VERSION);
    ASSERT_EQ(state.transcript.size(), 4u);
    EXPECT_EQ(state.transcript[0], "<prompt>\u256D\u2500<r> \x1b[1m<heading>quarnel<r> <code>" + s(VERSION) +
                                       "<r><dim> \u00B7 an ultrafast coding CLI harness<r>");
    EXPECT_EQ(state.transcript[1], "<prompt>\u2502 <r>\x1b[1mwork-model \u00B7 custom/main<r><dim> \u00B7 permissions "
                                   "<r><prompt>ask<r><dim> \u00B7 <r><code>~/work<r>");
    EXPECT_EQ(state.transcript[2], "<prompt>\u2570\u2500<r> <dim>" + s(WELCOME_KEYS) + "<r>");
    EXPECT_EQ(state.transcript[3], "");
}

TEST_F(WelcomeTest, ModeWordsTakeTheirRolesAndSignInChangesTheKeys)
{
    // Too narrow for a logo, which keeps the box lines at indexes 0 to 2.
    state.term_cols = 40;
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>(uint8_t(2));
    state.frame->sign_in_pending = true;
    // Without a directory the second box line must end right after the mode word, with no
    // separator left behind.
    welcome_screen_draw(state, std::nullopt, VERSION);
    EXPECT_EQ(state.transcript[1],
              "<prompt>\u2502 <r>\x1b[1mwork-model \u00B7 custom/main<r><dim> \u00B7 permissions <r><error>yolo<r>");
    EXPECT_EQ(state.transcript[2], "<prompt>\u2570\u2500<r> <dim>Enter \u2014 sign in \u00B7 /setup \u00B7 Ctrl+P "
                                   "commands \u00B7 Shift+Tab permissions \u00B7 F1 keys<r>");
    // Drawing appends to the transcript, so without this clear index 1 would still be the yolo
    // line.
    state.transcript.clear();
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>(uint8_t(1));
    welcome_screen_draw(state, std::nullopt, VERSION);
    EXPECT_NE(state.transcript[1].find("<warn>auto<r>"), std::string::npos);
}

TEST_F(WelcomeTest, AVersionWithControlsIsShownSanitised)
{
    state.term_cols = 40;
    welcome_screen_draw(state, "/tmp/\x1b]52;c;aGk=\x07", "1.0\x1b[2J\xc2\x9b");
    // Only the hostile sequence is searched for, since the line rightly carries the banner's own
    // bold escape.
    EXPECT_EQ(state.transcript[0].find("\x1b[2J"), std::string::npos);
    // ESC becomes ^[, so the text's own bracket makes a second one in "^[[2J". The two-byte C1
    // control becomes a single U+FFFD.
    EXPECT_NE(state.transcript[0].find("<code>1.0^[[2J\uFFFD<r>"), std::string::npos) << state.transcript[0];
    EXPECT_NE(state.transcript[1].find("<code>/tmp/^[]52;c;aGk=^G<r>"), std::string::npos) << state.transcript[1];
}

TEST_F(WelcomeTest, SmallLogoFrom52ColumnsWithTheBadgeWhenItFits)
{
    // The caption up to the version takes 35 cells and the badge with its separator 12, so 47 fit
    // in 60. With the 33-character version below, the sum is 63 + 12 = 75 and the badge goes.
    std::optional<WelcomeLogo> logo = welcome_logo_build(60, VERSION);
    ASSERT_TRUE(logo);
    EXPECT_NE(logo->text.find("\n  Halvorsen Works\u2122 \u00B7 QUARNEL v0.1.0 \u00B7 HANDCRAFT\n  > the coding "
                              "interface for the machine age\n"),
              std::string::npos);
    EXPECT_EQ(logo->style.spans.size(), 2u);
    EXPECT_EQ(logo->style.spans[0].line, 5u);
    EXPECT_EQ(logo->style.spans[0].start, 8u);
    EXPECT_EQ(logo->style.spans[1].start, 15u);

    // A long version leaves the badge off: the line plus 12 cells no longer fits.
    logo = welcome_logo_build(60, "0.1.0-a-very-long-prerelease-name");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->text.find("HANDCRAFT"), std::string::npos);
    EXPECT_NE(logo->text.find("QUARNEL v0.1.0-a-very-long-prerelease-name\n"), std::string::npos);

    EXPECT_FALSE(welcome_logo_build(51, VERSION));
    ASSERT_TRUE(welcome_logo_build(52, VERSION));
    // Between 52 and 79 columns the logo doesn't grow with the terminal: both ends of the range
    // give the same text.
    EXPECT_EQ(welcome_logo_build(79, VERSION)->text, welcome_logo_build(52, VERSION)->text);
    // Its widest line stays within 50 cells.
    for (size_t start = 0, end; start < logo->text.size(); start = end + 1) {
        // The walk relies on the text ending in a newline: a missing one would give npos, and npos
        // + 1 wraps round to 0.
        end = logo->text.find('\n', start);
        const std::string_view line = std::string_view(logo->text).substr(start, end - start);
        // The caption and tagline lines are skipped because their length follows the version and
        // the wording; the limit is for the drawing alone.
        if (line.find("QUARNEL") == std::string_view::npos && line.find('>') == std::string_view::npos) {
            EXPECT_LE(console::styled_text_width(line), 50u) << line;
        }
    }
}

TEST_F(WelcomeTest, LargeLogoFrom80ColumnsWithItsFourAnnotations)
{
    const std::optional<WelcomeLogo> logo = welcome_logo_build(80, VERSION);
    ASSERT_TRUE(logo);
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < logo->text.size(); start = end + 1) {
        end = logo->text.find('\n', start);
        lines.push_back(logo->text.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], std::string(56, ' ') + "Halvorsen Works\u2122");
    EXPECT_EQ(lines[1], std::string(56, ' ') + "QUARNEL v0.1.0");
    EXPECT_EQ(lines[2], std::string(56, ' ') + "HANDCRAFT");
    // The tagline takes 42 characters after 9 spaces, which leaves 24 for the drawing to its left.
    EXPECT_EQ(chars(lines[16]), 75u);
    EXPECT_TRUE(lines[16].ends_with(std::string(9, ' ') + "> the coding interface for the machine age"))
        << lines[16];
    size_t widest = 0;
    for (const std::string& line : lines)
        if (line.find_first_of("QH>") == std::string::npos)
            widest = std::max<size_t>(widest, chars(line));
    EXPECT_EQ(widest, 76u);
    EXPECT_EQ(logo->style.spans[0].line, 8u);
    // Offsets count characters and the end is exclusive: 6 spaces, one block and 4 spaces put the
    // first eye at 11 to 14, though its byte offset is 13.
    EXPECT_EQ(logo->style.spans[0].start, 11u);
    EXPECT_EQ(logo->style.spans[0].end, 14u);
    EXPECT_EQ(logo->style.spans[1].start, 22u);
    EXPECT_EQ(logo->style.spans[1].end, 25u);

    // An annotation longer than its row's limit is cut at 77 characters.
    const std::optional<WelcomeLogo> long_one = welcome_logo_build(100, std::string(40, '9'));
    EXPECT_EQ(long_one->text.substr(0, long_one->text.find('\n')), lines[0]);
    const std::string second = long_one->text.substr(long_one->text.find('\n') + 1);
    // 56 spaces, 9 characters of "QUARNEL v" and 12 nines make exactly 77.
    EXPECT_EQ(second.substr(0, second.find('\n')), std::string(56, ' ') + "QUARNEL v" + std::string(12, '9'));
}

// The Russian tagline fits the room its line leaves, in the large logo and in the small one.
TEST_F(WelcomeTest, TheRussianTaglineIsShownWhole)
{
    // The language is set outside the fixture's state, so it is kept here and put back at the end
    // for the tests that follow.
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    const std::string tagline(state::translate_ui_text(WELCOME_TAGLINE));
    // Guards the loop below: with no translation it would merely find the English tagline again.
    EXPECT_NE(tagline, WELCOME_TAGLINE);
    for (const uint16_t columns : {uint16_t(60), uint16_t(80), uint16_t(120)}) {
        SCOPED_TRACE(columns);
        const std::optional<WelcomeLogo> logo = welcome_logo_build(columns, VERSION);
        ASSERT_TRUE(logo);
        // The newline in the search proves that nothing was cut from the tagline's end.
        EXPECT_NE(logo->text.find(tagline + "\n"), std::string::npos) << logo->text;
    }
    state::set_ui_language(before);
}

TEST_F(WelcomeTest, TheLogoNoticeWrapsTheEyesInTheErrorRole)
{
    state.term_cols = 100;
    welcome_logo_draw(state, VERSION);
    ASSERT_GE(state.transcript.size(), 21u);
    EXPECT_EQ(state.transcript[8],
              "      \u2588    <error>\u2588\u2588\u2588<r>        <error>\u2588\u2588\u2588<r> \u2588        \u2588   \u2588 "
              "\u2588   \u2588 \u2588\u2588\u2588\u2588\u2588 \u2588\u2588\u2588\u2588  \u2588 \u2588 \u2588 "
              "\u2588\u2588\u2588\u2588  \u2588");
    EXPECT_EQ(state.transcript[1], std::string(56, ' ') + "QUARNEL v0.1.0");
}

TEST(DisplayPath, TheHomeDirectoryShowsAsTilde)
{
    struct Case {
        std::string_view path, home, shown;
    };
    // The match must end at a path separator, so /home/anna is not under /home/ann. A trailing
    // slash on the home makes no difference, and an empty home shortens nothing.
    const Case cases[] = {
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/src", "/home/ann", "~/src"},
        {"/home/ann/src", "/home/ann/", "~/src"},
        {"/home/anna/src", "/home/ann", "/home/anna/src"},
        {"/tmp/x", "/home/ann", "/tmp/x"},
        {"/tmp/x", "", "/tmp/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(display_path(c.path, c.home), c.shown) << c.path << " " << c.home;
}

} // namespace
} // namespace quarnel::screen::welcome_banner_tests
