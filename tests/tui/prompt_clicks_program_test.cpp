// The whole program in tmux, clicked as a person does: a press on a row of the slash-command menu
// or of the command palette selects it and a press on the selected row runs it; a press on the
// stash row brings the stashed prompt back; a press on the branch in the rule above the input
// opens the git window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace prompt_clicks_program {

void pc_start(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
}

// The line of the screen that holds both texts, from the bottom: the prompt's rows stand low.
std::optional<size_t> pc_line_with(TmuxQuarnel& q, const std::string& text, const std::string& beside)
{
    const std::vector<std::string> lines = q.settled_lines();
    for (size_t row = lines.size(); row-- > 0;)
        if (lines[row].find(text) != std::string::npos && lines[row].find(beside) != std::string::npos)
            return row;
    return std::nullopt;
}

// A left press and release on the first cell of `text` in screen line `row`.
void pc_press_at(TmuxQuarnel& q, size_t row, const std::string& text)
{
    const std::string line = q.settled_lines()[row];
    size_t cells = 0;
    for (unsigned char c : line.substr(0, line.find(text)))
        cells += (c & 0xC0) != 0x80;
    const std::string where = std::to_string(cells + 1) + ";" + std::to_string(row + 1);
    send_bytes(q, "\x1b[<0;" + where + "M");
    send_bytes(q, "\x1b[<0;" + where + "m");
}

TEST(PromptClicksProgram, APressOnAMenuRowSelectsItAndASecondRunsIt)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    pc_start(q, provider);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();

    q.send_keys({"-l", "/sta"});
    ASSERT_TRUE(q.wait_screen("/stash ")) << "the menu lists the commands: " << q.screen();
    // The first row is the selected one; a press on another selects it and leaves the line be.
    std::optional<size_t> row = pc_line_with(q, "/stash ", "put the prompt aside");
    ASSERT_TRUE(row) << q.screen();
    EXPECT_EQ(q.screen_lines()[*row].find("\xe2\x80\xba /stash"), std::string::npos) << "not selected yet";
    pc_press_at(q, *row, "/stash ");
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] {
        row = pc_line_with(q, "\xe2\x80\xba /stash ", "put the prompt aside");
        return row.has_value();
    })) << "the pressed row is selected: " << q.screen();
    bool unchanged = false;
    for (const std::string& line : q.screen_lines())
        unchanged |= without_commands_button(line) == "\xe2\x80\xba /sta";
    EXPECT_TRUE(unchanged) << "the line is as typed: " << q.screen();
    // A press on the selected command row runs it, as Enter does.
    pc_press_at(q, *row, "/stash ");
    EXPECT_TRUE(q.wait_screen("nothing to put aside")) << "the command ran: " << q.screen();
}

TEST(PromptClicksProgram, APressOnTheStashRowBringsTheStashedPromptBack)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    pc_start(q, provider);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();

    q.send_keys({"-l", "/stash keep these words"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("stash \xc2\xb7 keep these words")) << "the stash row: " << q.screen();
    ASSERT_TRUE(press_on(q, "keep these words"));
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba keep these words")) << "back in the input: " << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("stash \xc2\xb7") == std::string::npos; }))
        << "the stash row went: " << q.screen();
}

TEST(PromptClicksProgram, APressOnTheBranchInTheRuleOpensTheGitWindow)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path work = q.work_dir();
    const std::string git = program_path("git");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init", "-q", "-b", "chipbranch", "."}, {"commit", "-q", "--allow-empty", "-m", "one"}}) {
        std::vector<std::string> all = {"-c", "user.name=T", "-c", "user.email=t@example.invalid"};
        all.insert(all.end(), args.begin(), args.end());
        ASSERT_EQ(run_program(git, {all, {}, {}, {}, work.string()}).exit_code, 0) << args.front();
    }
    pc_start(q, provider);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();

    // The rule is drawn again as the repository's facts come in, so each try finds the branch anew.
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            if (q.screen().find("git \xc2\xb7 chipbranch") != std::string::npos)
                return true;
            const std::optional<size_t> rule = pc_line_with(q, "chipbranch", "\xe2\x94\x80 ");
            if (rule)
                pc_press_at(q, *rule, "chipbranch");
            return q.wait_screen("git \xc2\xb7 chipbranch", std::chrono::milliseconds(3000));
        },
        std::chrono::seconds(30)))
        << "the git window: " << q.screen();
}

// Where the screen has no column for the side panel, F4 shows it as the "session" sheet; a press
// on an item of it does what the panel's row does, and the sheet closes.
TEST(PromptClicksProgram, APressOnAnItemOfTheSessionSheetRunsItsPanelAction)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path work = q.work_dir();
    const std::string git = program_path("git");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init", "-q", "-b", "sheetbranch", "."}, {"commit", "-q", "--allow-empty", "-m", "one"}}) {
        std::vector<std::string> all = {"-c", "user.name=T", "-c", "user.email=t@example.invalid"};
        all.insert(all.end(), args.begin(), args.end());
        ASSERT_EQ(run_program(git, {all, {}, {}, {}, work.string()}).exit_code, 0) << args.front();
    }
    pc_start(q, provider);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    // The rule above the input names the branch once the repository's facts are in.
    ASSERT_TRUE(q.wait_screen("\xc2\xb7 sheetbranch \xe2\x94\x80", std::chrono::seconds(15))) << q.screen();
    // The sheet shows the panel as it was when it opened: until the panel has the repository's
    // facts too, it is closed and opened again.
    std::optional<size_t> row;
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            q.send_keys({"F4"});
            if (!q.wait_screen("\xe2\x95\xad session", std::chrono::milliseconds(3000)))
                return false;
            if (TmuxQuarnel::wait_for([&] { return (row = pc_line_with(q, "sheetbranch", "\xe2\x94\x82")).has_value(); },
                                      std::chrono::milliseconds(1000)))
                return true;
            q.send_keys({"F4"});
            (void)TmuxQuarnel::wait_for([&] { return q.screen().find("\xe2\x95\xad session") == std::string::npos; },
                                        std::chrono::milliseconds(1000));
            return false;
        },
        std::chrono::seconds(30)))
        << q.screen();
    pc_press_at(q, *row, "sheetbranch");
    EXPECT_TRUE(q.wait_screen("git \xc2\xb7 sheetbranch")) << "the git window: " << q.screen();
    EXPECT_EQ(q.screen().find("\xe2\x95\xad session"), std::string::npos) << "the sheet closed: " << q.screen();
}

TEST(PromptClicksProgram, APressOnAPaletteRowSelectsItAndASecondRunsIt)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    pc_start(q, provider);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"C-p"});
    ASSERT_TRUE(q.wait_screen("commands and keys")) << q.screen();
    q.send_keys({"-l", "sta"});
    // The rows are sorted anew with each typed letter: the row is looked for once the whole
    // filter is in and the list stands still.
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba sta")) << q.screen();
    std::optional<size_t> row;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        const std::optional<size_t> now = pc_line_with(q, "/stats ", "what the turns did");
        const bool still = now && now == row;
        row = now;
        if (!still)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return still;
    })) << q.screen();
    EXPECT_EQ(q.screen_lines()[*row].find("\xe2\x80\xba /stats"), std::string::npos) << "not selected yet";
    pc_press_at(q, *row, "/stats ");
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return pc_line_with(q, "\xe2\x80\xba /stats ", "what the turns did").has_value(); }))
        << "the pressed row is selected: " << q.screen();
    EXPECT_NE(q.screen().find("commands and keys"), std::string::npos) << "the palette stays open";
    // A press on the selected row runs its command, as Enter does.
    pc_press_at(q, *row, "/stats ");
    EXPECT_TRUE(q.wait_screen("no turn is signed yet")) << "the stats window: " << q.screen();
}

} // namespace prompt_clicks_program
} // namespace quarnel::test
