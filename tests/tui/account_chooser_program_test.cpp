// The whole program in a real terminal (tmux): `quarnel logout` without an account lists the
// stored accounts as numbered rows and takes a number, with or without a leading "+", or a name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace account_chooser_program {

using namespace std::chrono_literals;

const std::string TWO_ACCOUNTS = R"({"version":2,"providers":{"deepseek":{"type":"api-key","key":"sk-deep-1"},)"
                                 R"("openai":{"type":"api-key","key":"sk-open-1"}}})";

// The name on the chooser's row NUMBER, as the screen shows it.
std::string row_name(const std::string& screen, const std::string& number)
{
    const std::string mark = "  " + number + ") ";
    const size_t at = screen.find(mark);
    if (at == std::string::npos)
        return {};
    const size_t from = at + mark.size();
    return screen.substr(from, screen.find(' ', from) - from);
}

TEST(AccountChooserProgram, RowsAreNumberedAndAnAnswerWithAPlusTakesThatRow)
{
    struct Case {
        std::string answer;
        std::string row; // the row the answer chooses
    };
    const Case cases[] = {{"+2", "2"}, {"1", "1"}};
    for (const Case& c : cases) {
        TmuxQuarnel q;
        std::filesystem::create_directories(q.config_dir());
        std::ofstream(q.config_dir() / "auth.json") << TWO_ACCOUNTS;
        TmuxStart start;
        start.args = {"logout"};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("number (1\xE2\x80\x93" "2) or name:")) << q.screen();
        const std::string screen = q.screen();
        EXPECT_NE(screen.find("log out of:\n  1) "), std::string::npos) << screen;
        const std::string chosen = row_name(screen, c.row);
        const std::string other = row_name(screen, c.row == "1" ? "2" : "1");
        ASSERT_TRUE((chosen == "deepseek" && other == "openai") || (chosen == "openai" && other == "deepseek"))
            << c.answer << ": " << screen;
        q.send_keys({"-l", c.answer});
        q.send_keys({"Enter"});
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
        EXPECT_EQ(q.exit_status(), 0) << c.answer << ": " << q.screen();
        const std::string auth = read_file(q.config_dir() / "auth.json");
        EXPECT_EQ(auth.find("\"" + chosen + "\""), std::string::npos) << c.answer << ": " << auth;
        EXPECT_NE(auth.find("\"" + other + "\""), std::string::npos) << c.answer << ": " << auth;
    }
}

// A name read from auth.json and a typed answer are shown with their controls as text: a
// screen-clearing sequence in either must not wipe the rows or the refusal.
TEST(AccountChooserProgram, StoredNamesAndTheAnswerShowTheirControlsAsText)
{
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"version":2,"providers":{"deepseek":{"type":"api-key","key":"sk-deep-1"},)"
           R"("s\u001b[2Jt":{"type":"api-key","key":"sk-odd-1"}}})";
    TmuxStart start;
    start.args = {"logout"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("number (1\xE2\x80\x93" "2) or name:")) << q.screen();
    const std::string screen = q.screen();
    EXPECT_NE(screen.find("log out of:\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find(") s^[[2Jt "), std::string::npos) << screen;
    q.send_keys({"-l", "x\x1b[2Jy"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
    EXPECT_EQ(q.exit_status(), 2) << q.screen();
    EXPECT_NE(q.screen().find("quarnel: no such option: `x^[[2Jy`"), std::string::npos) << q.screen();
    EXPECT_NE(q.screen().find("log out of:\n"), std::string::npos) << q.screen();
    const std::string auth = read_file(q.config_dir() / "auth.json");
    EXPECT_NE(auth.find(R"("s\u001b[2Jt")"), std::string::npos) << auth;
}

} // namespace account_chooser_program
} // namespace quarnel::test
