// The permission question's card: its buttons, the command folded to the room, and the lines
// drawn at several widths and heights (question rows, rule, details, answers, key line), fed to
// a real terminal model where the cells matter.

#include "screen/permission_card.h"

#include <gtest/gtest.h>

#include "agent/permissions/checker_domain.h"
#include "render/theme/theme.h"
#include "state/lang/lang.h"
#include "tools/shell/discovery.h"
#include "tests/console/vterm_screen.h"
#include "tests/screen/live_test_support.h"

namespace quarnel::screen::permission_card_tests {

using test_support::ADVISOR;
using test_support::DIM;
using test_support::HEADING;
using test_support::HOSTILE;
using test_support::PROMPT;
using test_support::RESET;
using test_support::TEXT;
using test_support::WARN;
using test_support::colour_theme;
using test_support::free_of_controls;
using test_support::plain;
using test_support::plain_lines;
using test_support::plain_theme;

// The braces stand for the highest digit that can be pressed; keys_line fills them in.
const std::string KEYS_ASK = "  y/1-{}/Enter — choose · Esc — deny · words + Enter — deny with a reason";
const std::string KEYS_REFUSED = "  y/1-{}/Enter — choose · Esc — keep refused · words + Enter — tell the model";

// Gives the key line as drawn, with the gutter in front: the 2 is the length of "{}", which the
// form must contain, as replace throws when find returns npos.
std::string keys_line(const std::string& form, int n)
{
    std::string out = form;
    out.replace(out.find("{}"), 2, std::to_string(n));
    return "▌ " + out;
}

// The command goes into the JSON arguments as it is, so callers have to escape it for JSON
// themselves: a line break is written "\\n" in the test source. With the defaults, summary and
// command are the same one-line text.
agent::PermissionQuestion question(std::string summary = "ls -la", std::string command = "ls -la")
{
    agent::PermissionQuestion q;
    q.name = "bash";
    q.summary = std::move(summary);
    q.why = "runs a command";
    q.arguments = "{\"command\":\"" + command + "\"}";
    return q;
}

// Puts the kind in front of each label, so one comparison checks order, kind and wording together.
std::vector<std::string> labels(const app::PermissionCard& card)
{
    std::vector<std::string> out;
    for (const app::PermissionButton& button : card.buttons)
        out.push_back(std::to_string(button.kind) + " " + button.label);
    return out;
}

// The kind is not the position: without a rule, deny is the second button but still has kind 2. A
// rule puts kind 1 between allow and deny, and the two offers follow after deny.
TEST(PermissionCardBuild, ButtonsFollowTheRuleTheOffersAndTheRefusal)
{
    agent::PermissionQuestion q = question();
    EXPECT_EQ(labels(app::permission_card_build(q, 78, 40, plain_theme())), (std::vector<std::string>{"0 allow", "2 deny (Esc)"}));
    q.rule = "bash(ls:*)";
    q.offer_auto = true;
    q.offer_yolo = true;
    EXPECT_EQ(labels(app::permission_card_build(q, 78, 40, plain_theme())),
              (std::vector<std::string>{"0 allow", "1 allow bash(ls:*) for the project", "2 deny (Esc)",
                                        "3 allow and switch to auto", "4 allow all · yolo (Ctrl+Y)"}));
    // The once flag changes the wording of the first three buttons but not their order.
    q.once = true;
    const app::PermissionCard once = app::permission_card_build(q, 78, 40, plain_theme());
    EXPECT_EQ(once.buttons[0].label, "run it once");
    EXPECT_EQ(once.buttons[1].label, "always allow bash(ls:*) for the project");
    EXPECT_EQ(once.buttons[2].label, "keep it refused (Esc)");
    EXPECT_TRUE(once.once);
}

TEST(PermissionCardBuild, TitleShowsTheShellAndOutsideTextIsMadeSafe)
{
    agent::PermissionQuestion q = question(std::string(HOSTILE));
    q.why = std::string(HOSTILE);
    q.note = std::string(HOSTILE);
    q.rule = std::string(HOSTILE);
    const app::PermissionCard card = app::permission_card_build(q, 78, 40, plain_theme());
    // The shell's name depends on the machine the test runs on, so both are accepted.
    EXPECT_TRUE(card.title.starts_with("bash ") || card.title.starts_with("pwsh "));
    EXPECT_TRUE(free_of_controls(card.title));
    EXPECT_TRUE(free_of_controls(card.detail));
    for (const app::PermissionButton& button : card.buttons)
        EXPECT_TRUE(free_of_controls(button.label));
}

TEST(PermissionCardBuild, OneShortCommandLineIsInTheTitleAlone)
{
    // Summary and command are the same single line, so the title already says everything and no
    // command rows are added.
    EXPECT_TRUE(app::permission_card_build(question(), 78, 40, plain_theme()).rows.empty());
    // A title that needs more rows than its allowance: only the hint row.
    const std::string long_summary(600, 'x');
    app::Theme marked = plain_theme();
    marked.styles[size_t(render::ThemeRole::Dim)] = "<d>";
    marked.reset = "<r>";
    // The command "ls" is short, but the title of 600 letters is cut at this size. The hint
    // therefore stands alone in the folded rows, and the command itself is in full_rows.
    const app::PermissionCard card = app::permission_card_build(question(long_summary, "ls"), 40, 12, marked);
    EXPECT_EQ(card.rows, std::vector<std::string>{"  <d>… the command whole · Ctrl+O<r>"});
    EXPECT_EQ(card.full_rows, std::vector<std::string>{"  ls"});
}

TEST(PermissionCardBuild, ALongCommandIsFoldedWithAHintNamingTheLinesLeft)
{
    std::string command;
    // The two characters "\\n" are JSON's escape and become a line break when the arguments are
    // parsed, so this is a command of 30 lines.
    for (int i = 1; i <= 30; ++i)
        command += (i > 1 ? "\\n" : "") + std::string("echo ") + std::to_string(i);
    // 20 rows are 19 lines of the command and the hint, and 30 - 19 = 11 lines are named as left.
    const app::PermissionCard card = app::permission_card_build(question("script", command), 78, 50, plain_theme());
    ASSERT_EQ(card.rows.size(), 20u);
    EXPECT_EQ(card.rows[0], "  echo 1");
    EXPECT_EQ(card.rows[18], "  echo 19");
    EXPECT_EQ(card.rows[19], "  … 11 more lines · Ctrl+O");
    EXPECT_EQ(card.full_rows.size(), 30u);

    // One source line cut into several rows, of which only some are hidden: "1 more line".
    const std::string wide(200, 'w');
    // The hint counts lines of the command, not rows on the card: the 200 letters wrap into
    // several rows but are still one line.
    const app::PermissionCard one = app::permission_card_build(question("x", "a\\n" + wide), 40, 12, plain_theme());
    ASSERT_FALSE(one.rows.empty());
    EXPECT_EQ(one.rows.back(), "  … 1 more line · Ctrl+O");

    // The three hints are the same in a Russian UI.
    state::set_ui_language(state::UiLanguage::Russian);
    // All three cards are built while the list is initialised, so Russian is on for each of them
    // and can be switched off before the comparison.
    const std::vector<std::string> russian{
        app::permission_card_build(question("script", command), 78, 50, plain_theme()).rows.back(),
        app::permission_card_build(question("x", "a\\n" + wide), 40, 12, plain_theme()).rows.back(),
        app::permission_card_build(question(std::string(600, 'x'), "ls"), 40, 12, plain_theme()).rows.back(),
    };
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(russian, (std::vector<std::string>{"  … 11 more lines · Ctrl+O", "  … 1 more line · Ctrl+O",
                                                 "  … the command whole · Ctrl+O"}));
}

TEST(PermissionCardBuild, TheTitleNamesTheToolOnce)
{
    // The summary already begins with the tool's name, which must not appear twice. For the shell
    // tool the title names the shell found on the machine instead, so the expected text is put
    // together from the same check.
    agent::PermissionQuestion q = question("bash rm -rf build", "rm -rf build");
    const std::string title = app::permission_card_build(q, 78, 40, plain_theme()).title;
    const std::string shell = tools::shell_is_powershell() ? "pwsh" : "bash";
    EXPECT_EQ(title, shell + " rm -rf build — runs a command");
    q.name = "read";
    q.summary = "notes.txt";
    EXPECT_EQ(app::permission_card_build(q, 78, 40, plain_theme()).title, "read notes.txt — runs a command");
}

TEST(PermissionCardBuild, CommandRowsAreColouredAndKeepTheirText)
{
    const app::Theme theme = render::theme_build({});
    // After C++ and JSON have both taken off their escapes, the second line of the command reads
    // rm -rf "x y" # gone.
    const app::PermissionCard card =
        app::permission_card_build(question("script", "ls -la\\nrm -rf \\\"x y\\\" # gone"), 78, 40, theme);
    ASSERT_EQ(card.rows.size(), 2u);
    EXPECT_EQ(plain(card.rows[0]), "  ls -la");
    EXPECT_EQ(plain(card.rows[1]), "  rm -rf \"x y\" # gone");
    // Text and colour are checked apart: the stripped rows above must equal the command, and here
    // the comment's colour must stand directly before its "#".
    EXPECT_NE(card.rows[1].find(theme.role(render::ThemeRole::Comment) + "# gone"), std::string::npos) << card.rows[1];
    // A control byte in the command never reaches the screen as one.
    const app::PermissionCard hostile =
        app::permission_card_build(question("x", "echo \\u001b[2J\\nls"), 78, 40, theme);
    // The ESC is sent as a JSON escape and turns into a control byte only when the arguments are
    // parsed. Cleaning the raw arguments would miss it, so it is the decoded text that has to come
    // out harmless.
    for (const std::string& row : hostile.rows)
        EXPECT_TRUE(free_of_controls(plain(row))) << row;
}

// A question for the write tool. The content is put into the JSON unescaped, as in question(), so
// its line breaks must be written as JSON escapes too.
agent::PermissionQuestion write_question(const std::string& content)
{
    agent::PermissionQuestion q;
    q.name = "write";
    q.summary = "write a.txt";
    q.why = "writes a file";
    q.arguments = "{\"path\":\"a.txt\",\"content\":\"" + content + "\"}";
    return q;
}

TEST(PermissionCardBuild, AWriteShowsItsDiffFoldedToTwentyLinesWithTheWholeBehindCtrlO)
{
    // Both lines fit, so nothing is hidden and full_rows stays empty: there is nothing more to
    // unfold.
    const app::PermissionCard small = app::permission_card_build(write_question("alpha\\nbeta\\n"), 78, 40, plain_theme());
    ASSERT_EQ(small.rows.size(), 2u);
    EXPECT_TRUE(small.rows[0].starts_with("    ")) << small.rows[0];
    EXPECT_NE(small.rows[0].find("+ alpha"), std::string::npos) << small.rows[0];
    EXPECT_NE(small.rows[1].find("+ beta"), std::string::npos) << small.rows[1];
    EXPECT_TRUE(small.full_rows.empty());

    std::string many;
    for (int i = 1; i <= 30; ++i)
        many += "line " + std::to_string(i) + "\\n";
    const app::PermissionCard big = app::permission_card_build(write_question(many), 78, 40, plain_theme());
    ASSERT_FALSE(big.rows.empty());
    // Twenty lines of the diff and the hint row make at most 21, while full_rows has all 30.
    EXPECT_LE(big.rows.size(), 21u);
    EXPECT_TRUE(big.rows.back().ends_with(" · Ctrl+O")) << big.rows.back();
    EXPECT_EQ(big.full_rows.size(), 30u);
    EXPECT_NE(big.full_rows.back().find("+ line 30"), std::string::npos) << big.full_rows.back();

    // Nothing cut short but a line wider than the card: the hint, and the line whole behind Ctrl+O.
    const app::PermissionCard wide =
        app::permission_card_build(write_question("short\\n" + std::string(120, 'w') + "\\n"), 78, 40, plain_theme());
    // Three rows: the short line, the long one cut with an ellipsis, and the hint. In full_rows
    // there are three as well, because there the 120 letters wrap onto a second row that starts
    // with "↪".
    ASSERT_EQ(wide.rows.size(), 3u);
    EXPECT_EQ(wide.rows[2], "    … a line is cut · Ctrl+O shows it whole");
    state::set_ui_language(state::UiLanguage::Russian);
    const app::PermissionCard russian =
        app::permission_card_build(write_question("short\\n" + std::string(120, 'w') + "\\n"), 78, 40, plain_theme());
    // This hint is translated, unlike the hints under a folded command. English comes back before
    // the ASSERT, which would leave the test on failure.
    state::set_ui_language(state::UiLanguage::English);
    ASSERT_EQ(russian.rows.size(), 3u);
    EXPECT_EQ(russian.rows[2], "    … строка обрезана · Ctrl+O покажет целиком");
    EXPECT_TRUE(wide.rows[1].ends_with("…")) << wide.rows[1];
    ASSERT_EQ(wide.full_rows.size(), 3u);
    EXPECT_TRUE(wide.full_rows[2].starts_with("  ↪ ")) << wide.full_rows[2];

    // Arguments without edits show no rows.
    agent::PermissionQuestion broken = write_question("x");
    // Arguments that cannot be parsed give a card without rows, so the question can still be
    // asked.
    broken.arguments = "{not json";
    EXPECT_TRUE(app::permission_card_build(broken, 78, 40, plain_theme()).rows.empty());
}

TEST(ToolActivityLabel, PathsAndSearchesAreShortenedWithinFortyCharacters)
{
    // Each case is tool and summary, then the label. Paths keep their last part, so "a/b/", which
    // ends in an empty one, leaves the tool's name alone; searches lose what follows " in ". The
    // limit of 40 counts characters, not bytes: after "bash " there is room for 35, so "é" is
    // followed by 34 letters although it takes two bytes.
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{"read", "src/app/main.cpp"}, "read main.cpp"},
        {{"outline", "a/b/"}, "outline"},
        {{"grep", "TODO in src/"}, "grep TODO"},
        {{"find", "*.h in include"}, "find *.h"},
        {{"bash", "make -j3 all"}, "bash make -j3 all"},
        {{"bash", std::string(60, 'x')}, "bash " + std::string(35, 'x')},
        {{"bash", std::string(43, 'e') + "é"}, "bash " + std::string(35, 'e')},
        {{"bash", "é" + std::string(43, 'e')}, "bash é" + std::string(34, 'e')},
        {{std::string(45, 'n'), "x"}, std::string(40, 'n')},
        {{"bash", "  "}, "bash"},
    };
    for (const auto& [input, label] : cases)
        EXPECT_EQ(app::tool_activity_label(input.first, input.second), label) << input.second;
}

TEST(StyledLineHardWrap, ContinuationRowsKeepTheColourAndNarrowWidthsAreRaisedToSix)
{
    std::vector<std::string> rows;
    // The first row closes the colour with a reset, and the next opens it again after its mark, so
    // the mark stays uncoloured. The mark takes 4 of the 8 cells, which leaves 4 letters.
    app::styled_line_hard_wrap("\x1b[31mabcdefghijkl", 8, rows);
    EXPECT_EQ(rows, (std::vector<std::string>{"\x1b[31mabcdefgh\x1b[0m", "  ↪ \x1b[31mijkl"}));
    rows.clear();
    // Width 2 is treated as 6, where the mark still leaves 2 cells per continuation row. With 4 or
    // fewer there would be none, and the text could not move on.
    app::styled_line_hard_wrap("abcdefghij", 2, rows);
    EXPECT_EQ(rows, (std::vector<std::string>{"abcdef", "  ↪ gh", "  ↪ ij"}));
}

// Keeps one state and one frame for a test: show() puts a question in place and draw() paints what
// is there. Drawing does not rebuild the card, so a test can change the card or the terminal's
// height in between.
struct PermissionCardDraw : testing::Test {
    app::AppState state;
    render::FrameLines lines;

    void SetUp() override { state.theme = plain_theme(); }
    // The card is built 2 cells narrower than the screen, for the gutter "▌ " that the draw adds.
    // It also takes term_rows, so a test that needs another height must set it before calling
    // this.
    void show(const agent::PermissionQuestion& q, uint64_t width = 80)
    {
        state.pending_permission = app::PendingPermission{q, nullptr, {}};
        state.pending_permission->card = app::permission_card_build(q, width - 2, state.term_rows, plain_theme());
    }
    // Starts the frame over on each call, so the result holds this draw's lines and no earlier
    // ones.
    std::vector<std::string> draw(uint64_t width = 80)
    {
        lines.count = 0;
        permission_card_draw(state, lines, width);
        return plain_lines(lines);
    }
};

TEST_F(PermissionCardDraw, PlainQuestionOnATerminalScreen)
{
    // Drawn in colour and read back from the terminal model, so the expected rows also show that
    // the sequences take no cells.
    state.theme = colour_theme();
    agent::PermissionQuestion q = question();
    q.domain = agent::CHECKER_DOMAINS[1];
    q.note = "asked because the checker said so";
    show(q);
    draw();
    test::VtermScreen screen(80, 10);
    std::string bytes;
    for (size_t i = 0; i < lines.count; ++i)
        bytes += (i ? "\r\n" : "") + lines.lines[i];
    screen.feed(bytes);
    const std::vector<std::string> rows = screen.rows(false);
    const std::string title = state.pending_permission->card.title;
    // The order is fixed: title, checker line, note, answers, key line. The first answer is
    // selected and carries "›".
    EXPECT_EQ(rows[0], "▌ ? " + title);
    EXPECT_EQ(rows[1], "▌   " + state.pending_permission->card.checker_line);
    EXPECT_EQ(rows[2], "▌   asked because the checker said so");
    EXPECT_EQ(rows[3], "▌ › 1. allow");
    EXPECT_EQ(rows[4], "▌   2. deny (Esc)");
    EXPECT_EQ(rows[5], keys_line(KEYS_ASK, 2));
    // The key line is cut to the card's width at 40 columns.
    draw(40);
    const std::vector<std::string> narrow = plain_lines(lines);
    // The card was built for 80 columns and is drawn at 40 without being rebuilt, so the draw
    // itself has to keep every line within the width.
    EXPECT_EQ(console::styled_text_width(narrow.back()), 40u);
    EXPECT_TRUE(narrow.back().ends_with("…"));
    for (size_t i = 0; i < lines.count; ++i)
        EXPECT_LE(console::styled_text_width(lines.lines[i]), 40u);
}

TEST_F(PermissionCardDraw, LongQuestionShowsSixRowsOnFortyRowsAndOneOnTwelve)
{
    state.term_rows = 40;
    // 1400 letters need far more than six rows of 80 cells, so the limit on question rows is what
    // ends the title.
    agent::PermissionQuestion q = question(std::string(1400, 'q'), "ls");
    q.rule = "bash(ls:*)";
    q.domain = agent::CHECKER_DOMAINS[1];
    q.offer_auto = q.offer_yolo = true;
    show(q);
    std::vector<std::string> shown = draw();
    ASSERT_EQ(state.pending_permission->card.buttons.size(), 5u);
    const std::string rule_line = "▌   " + state.pending_permission->card.checker_line;
    // Six question rows, then the rule line; the sixth row is cut with "…".
    ASSERT_GT(shown.size(), 6u);
    EXPECT_TRUE(shown[0].starts_with("▌ ? "));
    EXPECT_EQ(shown[6], rule_line);
    EXPECT_TRUE(shown[5].ends_with("q…"));
    EXPECT_EQ(console::styled_text_width(shown[5]), 80u);
    EXPECT_EQ(shown.back(), keys_line(KEYS_ASK, 5));

    // Only the height changes and the card stays the same, so the number of question rows is
    // settled while drawing. One row is left, which moves the rule line up to index 1.
    state.term_rows = 12;
    shown = draw();
    EXPECT_EQ(shown[1], rule_line);
}

TEST_F(PermissionCardDraw, SixOptionsNumberFiveAndRefusedKeyLines)
{
    show(question());
    app::PermissionCard& card = state.pending_permission->card;
    card.buttons.clear();
    // The kinds wrap after 4, so the sixth button repeats kind 0 and stays within the five kinds
    // that the build test shows.
    for (uint8_t i = 0; i < 6; ++i)
        card.buttons.push_back({uint8_t(i % 5), "option " + std::to_string(i)});
    card.selected = 5;
    std::vector<std::string> shown = draw();
    EXPECT_EQ(shown[1], "▌   1. option 0");
    EXPECT_EQ(shown[5], "▌   5. option 4");
    // Only the first five answers have a digit. The sixth can still be selected but shows no
    // number, and the key line stops at 5 as well.
    EXPECT_EQ(shown[6], "▌ › option 5");
    EXPECT_EQ(shown[7], keys_line(KEYS_ASK, 5));
    card.buttons.resize(3);
    card.once = true;
    // With three buttons left the digit follows the count, and the once flag switches the key line
    // to the wording for a call already refused.
    EXPECT_EQ(draw().back(), keys_line(KEYS_REFUSED, 3));
}

TEST_F(PermissionCardDraw, ExpandedDetailsShowAPositionLine)
{
    state.term_rows = 30;
    show(question());
    app::PermissionCard& card = state.pending_permission->card;
    for (int i = 1; i <= 100; ++i)
        card.full_rows.push_back("  row " + std::to_string(i));
    card.rows.assign(card.full_rows.begin(), card.full_rows.begin() + 3);
    // Folded: the title, 3 command rows, 2 buttons and the key line make 7.
    EXPECT_EQ(draw().size(), 1u + 3u + 2u + 1u);
    card.expanded = true;
    const std::vector<std::string> shown = draw();
    // Rest of the card: 2 buttons + 1 title row + 1 = 4, so 30 - 4 - 7 = 19 rows are shown.
    EXPECT_EQ(shown[1], "▌   row 1");
    EXPECT_EQ(shown[19], "▌   row 19");
    EXPECT_EQ(shown[20], "▌   rows 1–19 of 100 · PgUp/PgDn · Ctrl+O folds");
    card.scroll = 500;
    // A scroll past the end is held at the last full page: 100 - 19 = 81 rows are skipped, and 82
    // to 100 show.
    EXPECT_EQ(draw()[20], "▌   rows 82–100 of 100 · PgUp/PgDn · Ctrl+O folds");
}

TEST_F(PermissionCardDraw, EveryLineFitsItsRowAtAnyWidthAndNoOutsideControlReachesTheScreen)
{
    state.theme = colour_theme();
    agent::PermissionQuestion q = question(std::string(HOSTILE) + " and a long summary of the call", "ls\\nrm -rf x");
    q.note = std::string(HOSTILE);
    q.rule = "bash(rm:*)";
    q.domain = agent::CHECKER_DOMAINS[1];
    q.offer_auto = q.offer_yolo = true;
    for (uint64_t width : {12u, 20u, 33u, 60u, 100u}) {
        SCOPED_TRACE(width);
        show(q, width);
        // The even widths draw the expanded card and 33 the folded one, so both forms go through
        // the same checks.
        state.pending_permission->card.expanded = width % 2 == 0;
        draw(width);
        std::string bytes;
        for (size_t i = 0; i < lines.count; ++i) {
            // Width and controls are checked on each line first, so a failure names the line
            // before the terminal model is asked.
            EXPECT_LE(console::styled_text_width(lines.lines[i]), width) << plain(lines.lines[i]);
            EXPECT_TRUE(free_of_controls(plain(lines.lines[i]))) << plain(lines.lines[i]);
            bytes += (i ? "\r\n" : "") + lines.lines[i];
        }
        // On a real screen of that width each line keeps to its own row, in the gutter.
        test::VtermScreen screen(int(width), int(lines.count) + 1);
        screen.feed(bytes);
        const std::vector<std::string> rows = screen.rows(false);
        for (size_t i = 0; i < lines.count; ++i)
            EXPECT_TRUE(rows[i].starts_with("▌")) << i << ": " << rows[i];
        // The cursor ends on the last line's row only if no line wrapped; each wrap would push it
        // one row further down.
        EXPECT_EQ(screen.cursor_row(), int(lines.count) - 1);
    }
}

TEST_F(PermissionCardDraw, NothingWithoutAQuestion)
{
    // Without a pending question the draw adds no line at all, not even the gutter.
    EXPECT_TRUE(draw().empty());
    show(question());
    EXPECT_FALSE(draw().empty());
}

} // namespace quarnel::screen::permission_card_tests
