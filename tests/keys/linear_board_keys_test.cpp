// The Linear board's model and keys: case-blind matching, the filter over each column, the
// selection kept in view, the queue, and the `/linear` text each key hands to the session's
// Linear thread (views, start, show with the way back, open, quick inputs, run, a plan's apply).
#include <gtest/gtest.h>

#include "app/linear_board.h"
#include "keys/linear_board_keys.h"
#include "keys/sheet_keys.h"
#include "transcript/sheet_content.h"
#include "app/linear_board_state.h"
#include "app/linear_run_state.h"
#include "app/todo_window_state.h"

namespace quarnel::keys {
namespace linear_board_keys_tests {

using app::LinearBoardInput;
using app::LinearBoardView;
using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

// Case is ignored beyond ASCII too, as the Cyrillic and "É" cases show, but "ß" is not taken as
// "SS". An empty needle is found in any text, which is why an empty filter keeps all rows.
TEST(LinearBoardModel, TextContainsIgnoresCase)
{
    struct Case {
        std::string_view haystack, needle;
        bool found;
    };
    const Case cases[] = {
        {"ENG-42", "eng-4", true},  {"Crash on paste", "PASTE", true}, {"abc", "", true},
        {"abc", "abcd", false},     {"Задача Linear", "задача", true}, {"ÉCOLE", "éco", true},
        {"Straße", "STRASSE", false}, {"eng", "ENG-1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::text_contains_ci(c.haystack, c.needle), c.found) << c.haystack << " / " << c.needle;
}

std::vector<tools::linear::LinearIssue> issues(size_t count)
{
    std::vector<tools::linear::LinearIssue> out;
    for (size_t i = 1; i <= count; ++i) {
        tools::linear::LinearIssue issue;
        issue.identifier = "ENG-" + std::to_string(i);
        issue.title = "issue " + std::to_string(i);
        issue.state_name = i % 2 ? "Todo" : "Backlog";
        out.push_back(std::move(issue));
    }
    return out;
}

TEST(LinearBoardModel, TheFilterLooksAtEveryNamedColumn)
{
    app::AppState state;
    std::vector<tools::linear::LinearIssue> rows = issues(4);
    rows[1].assignee = "Ann";
    rows[2].project = "Launch";
    rows[3].milestone = "Beta \x1b[31m";
    app::linear_board_open(state, LinearBoardView::Team, "t", rows, "");
    app::LinearBoard& board = *state.linear_board;
    struct Case {
        std::string filter;
        // Indexes into board.rows, in row order, and not the issues themselves.
        std::vector<size_t> rows;
    };
    const Case cases[] = {{"", {0, 1, 2, 3}}, {"eng-3", {2}}, {"BACKLOG", {1, 3}}, {"ann", {1}},
                          {"launch", {2}},    {"beta", {3}},  {"nothing", {}}};
    for (const Case& c : cases) {
        // Setting the filter alone leaves board.filtered as it was; linear_board_refilter has to
        // follow it.
        board.filter = c.filter;
        app::linear_board_refilter(board);
        EXPECT_EQ(board.filtered, c.rows) << c.filter;
    }
    // Outside texts are stored display-safe.
    EXPECT_EQ(board.rows[3].milestone, "Beta ^[[31m");
}

TEST(LinearBoardModel, OpeningAgainResetsTheSelectionAndKeepsTheQueue)
{
    app::AppState state;
    state.todo_window->open = true;
    app::linear_board_open(state, LinearBoardView::My, "m", issues(20), "");
    EXPECT_FALSE(state.todo_window->open);
    // The reference is used again after the second linear_board_open, so opening must refill the
    // same board object and not put a new one in its place.
    app::LinearBoard& board = *state.linear_board;
    // With 12 rows in view and row 15 selected, the view has to show rows 4 to 15, so the clamp
    // sets scroll to 15 - 12 + 1 = 4.
    board.page = 12;
    board.selected = 15;
    app::linear_board_clamp(board);
    EXPECT_EQ(board.scroll, 4u);
    // Acts on the selected row: row 15 queues ENG-16, and row 2 then adds ENG-3 behind it. A
    // second toggle on row 2 takes ENG-3 out and leaves the rest in order.
    app::linear_board_queue_toggle(board);
    board.selected = 2;
    app::linear_board_queue_toggle(board);
    EXPECT_EQ(board.queue, (std::vector<std::string>{"ENG-16", "ENG-3"}));
    app::linear_board_queue_toggle(board);
    EXPECT_EQ(board.queue, (std::vector<std::string>{"ENG-16"}));
    app::linear_board_open(state, LinearBoardView::Team, "t", issues(3), "");
    EXPECT_EQ(board.selected, 0u);
    EXPECT_EQ(board.scroll, 0u);
    EXPECT_EQ(board.queue, (std::vector<std::string>{"ENG-16"}));
    // A selection past the end comes back to the last row.
    board.selected = 9;
    app::linear_board_clamp(board);
    EXPECT_EQ(board.selected, 2u);
}

// Each test starts with the board open on three issues and ENG-1 selected. Keys go straight to
// linear_board_handle_key, and what they ask for is read from the returned outcome, so no Linear
// thread is needed.
struct LinearBoardKeys : ::testing::Test {
    app::AppState state;
    void SetUp() override { app::linear_board_open(state, LinearBoardView::My, "my", issues(3), "none"); }
    KeyOutcome press(KeyEvent key) { return linear_board_handle_key(state, key); }
    KeyOutcome plain(KeyTag tag) { return press({KeyCode::plain(tag), console::MOD_NONE}); }
    KeyOutcome ch(char32_t c, uint8_t mods = console::MOD_NONE) { return press({KeyCode::character(c), mods}); }
    // Sends byte by byte, so it suits ASCII texts only.
    void type(std::string_view text)
    {
        for (char c : text)
            ch(char32_t(c));
    }
    // Gives the text after "/linear", or an empty string for any other outcome. Comparing with ""
    // therefore checks that a key sent no command.
    static std::string linear_text(const KeyOutcome& out)
    {
        if (out.variant != OUTCOME_EXTENSION_COMMAND || out.texts.size() != 2 || out.texts[0] != "/linear")
            return {};
        return out.texts[1];
    }
};

// Tab goes to the next view and Shift-Tab goes round from the first to the last, "roadmap".
// Starting or running closes the board, while changing the view, reloading or opening an issue
// leaves it up.
TEST_F(LinearBoardKeys, EachActionKeyHandsItsTextToTheLinearThread)
{
    struct Case {
        std::function<KeyOutcome(LinearBoardKeys&)> key;
        std::string text;
        bool stays_open;
    };
    const Case cases[] = {
        {[](LinearBoardKeys& t) { return t.plain(KeyTag::Tab); }, "team", true},
        {[](LinearBoardKeys& t) { return t.press({KeyCode::plain(KeyTag::Tab), console::MOD_SHIFT}); }, "roadmap", true},
        {[](LinearBoardKeys& t) { return t.ch(U'3'); }, "project", true},
        {[](LinearBoardKeys& t) { return t.ch(U'r'); }, "mine", true},
        {[](LinearBoardKeys& t) { return t.ch(U'o'); }, "open ENG-1", true},
        {[](LinearBoardKeys& t) { return t.plain(KeyTag::Enter); }, "start ENG-1", false},
        {[](LinearBoardKeys& t) { return t.ch(U's'); }, "start ENG-1", false},
        {[](LinearBoardKeys& t) { return t.ch(U'R', console::MOD_SHIFT); }, "run ENG-1", false},
    };
    for (const Case& c : cases) {
        // Some keys close the board, so it is opened anew for each case, which also selects ENG-1
        // again.
        SetUp();
        const KeyOutcome out = c.key(*this);
        EXPECT_EQ(linear_text(out), c.text);
        EXPECT_EQ(state.linear_board->open, c.stays_open) << c.text;
    }
}

TEST_F(LinearBoardKeys, RRunsTheQueueInItsOrderAndNothingWithoutRows)
{
    // ENG-3 is queued before ENG-1, and the run keeps that order instead of the order of the rows.
    // Running also empties the queue.
    plain(KeyTag::End);
    ch(U' ');
    plain(KeyTag::Home);
    ch(U' ');
    EXPECT_EQ(linear_text(ch(U'R')), "run ENG-3 ENG-1");
    EXPECT_TRUE(state.linear_board->queue.empty());
    EXPECT_FALSE(state.linear_board->open);

    // With no rows and an empty queue there is nothing to run, so R sends nothing and the board
    // stays open.
    app::linear_board_open(state, LinearBoardView::My, "my", {}, "none");
    const KeyOutcome none = ch(U'R');
    EXPECT_EQ(linear_text(none), "");
    EXPECT_TRUE(state.linear_board->open);
    // Without rows the row keys do nothing either.
    EXPECT_EQ(linear_text(plain(KeyTag::Enter)), "");
    EXPECT_EQ(state.linear_board->input, LinearBoardInput::None);
    ch(U't');
    EXPECT_EQ(state.linear_board->input, LinearBoardInput::None);
}

// The text is trimmed and put behind the command and the selected issue; "new" names no issue. A
// text of spaces alone sends nothing but still ends the input. The board stays open in each case.
TEST_F(LinearBoardKeys, QuickInputsSendTrimmedTextsAndEscDropsThem)
{
    struct Case {
        char32_t key;
        std::string typed, text;
    };
    const Case cases[] = {{U't', "Done", "state ENG-2 Done"},
                          {U'p', " high ", "priority ENG-2 high"},
                          {U'c', "looks good", "comment ENG-2 looks good"},
                          {U'n', "New thing", "new New thing"},
                          {U'c', "   ", ""}};
    for (const Case& c : cases) {
        SetUp();
        plain(KeyTag::Down);
        ch(c.key);
        type(c.typed);
        EXPECT_EQ(linear_text(plain(KeyTag::Enter)), c.text) << c.typed;
        EXPECT_EQ(state.linear_board->input, LinearBoardInput::None);
        EXPECT_TRUE(state.linear_board->open);
    }
    // Works on the board as the last case left it. Backspace takes one character, and Esc drops
    // the input without closing the board.
    ch(U't');
    type("Do");
    plain(KeyTag::Backspace);
    EXPECT_EQ(state.linear_board->input_text, "D");
    plain(KeyTag::Esc);
    EXPECT_EQ(state.linear_board->input, LinearBoardInput::None);
    EXPECT_TRUE(state.linear_board->input_text.empty());
    EXPECT_TRUE(state.linear_board->open);
}

TEST_F(LinearBoardKeys, TheFilterIsTypedKeptClearedAndEscThenCloses)
{
    app::LinearBoard& board = *state.linear_board;
    ch(U'/');
    type("eng-2");
    EXPECT_EQ(board.filtered, (std::vector<size_t>{1}));
    // Letters typed into the filter are not actions.
    EXPECT_EQ(linear_text(ch(U'q')), "");
    EXPECT_TRUE(board.open);
    // Removes the "q" typed just before, which had gone into the filter. Enter then ends the
    // typing and keeps the filter, so the first Esc clears it and the second closes the board.
    plain(KeyTag::Backspace);
    EXPECT_EQ(board.filter, "eng-2");
    plain(KeyTag::Enter);
    EXPECT_FALSE(board.filter_typing);
    EXPECT_EQ(board.filter, "eng-2");
    plain(KeyTag::Esc);
    EXPECT_TRUE(board.filter.empty());
    EXPECT_EQ(board.filtered.size(), 3u);
    EXPECT_TRUE(board.open);
    plain(KeyTag::Esc);
    EXPECT_FALSE(board.open);
}

TEST_F(LinearBoardKeys, DetailsGoBackToTheBoardWhenTheirSheetCloses)
{
    plain(KeyTag::Down);
    EXPECT_EQ(linear_text(plain(KeyTag::Right)), "show ENG-2");
    EXPECT_FALSE(state.linear_board->open);
    EXPECT_TRUE(state.linear_board->detail);
    // Stands in for the answer to "show": the test opens the sheet itself. Since detail is set,
    // Esc on that sheet opens the board again and clears the flag.
    transcript::sheet_open(state.sheet_view, app::SheetKind::Linear, "linear", "ENG-2 whole");
    sheet_key(state, {KeyCode::plain(KeyTag::Esc), console::MOD_NONE});
    EXPECT_FALSE(state.sheet_view.open);
    EXPECT_TRUE(state.linear_board->open);
    EXPECT_FALSE(state.linear_board->detail);
    // F1 opens the board's keys over it.
    press({KeyCode::function(1), console::MOD_NONE});
    EXPECT_TRUE(state.sheet_view.open);
    EXPECT_NE(linear_board_help_text().find("R                          run autopilot on queued issues (or selected)\n"),
              std::string::npos)
        << linear_board_help_text();
}

// Space and R, which queue and run on the normal board, send nothing in a preview. Only "y" sends
// the plan, with its JSON unchanged behind "roadmap apply"; Esc closes the preview and sends
// nothing.
TEST_F(LinearBoardKeys, APreviewAppliesItsPlanOnlyOnConfirmation)
{
    app::linear_board_open_preview(state, "roadmap", "a\nb\nc", R"({"project":"P"})");
    EXPECT_EQ(linear_text(ch(U' ')), "");
    EXPECT_EQ(linear_text(ch(U'R')), "");
    EXPECT_TRUE(state.linear_board->open);
    EXPECT_EQ(linear_text(ch(U'y')), R"(roadmap apply {"project":"P"})");
    EXPECT_FALSE(state.linear_board->open);

    app::linear_board_open_preview(state, "roadmap", "a", R"({"project":"P"})");
    EXPECT_EQ(linear_text(plain(KeyTag::Esc)), "");
    EXPECT_FALSE(state.linear_board->open);
    EXPECT_FALSE(state.linear_board->preview);
}

TEST_F(LinearBoardKeys, ASecondRunIsRefusedWhileOneGoesOn)
{
    // An autopilot value that is set counts as a run going on. R then sends no second run, though
    // it still closes the board.
    state.linear_run->autopilot.emplace();
    const KeyOutcome out = ch(U'R');
    EXPECT_EQ(linear_text(out), "");
    EXPECT_FALSE(state.linear_board->open);
}

} // namespace linear_board_keys_tests
} // namespace quarnel::keys
