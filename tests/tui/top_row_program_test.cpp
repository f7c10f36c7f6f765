// The whole program in a real terminal (tmux), full screen: the top row carries the UI's flash
// notice, and a drag over the transcript copies its text, without the blanks after each row's
// end, into the clipboard with the count on the top row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

void top_row_start(TmuxQuarnel& q, const TmuxTestProvider& provider,
                   std::vector<std::pair<std::string, std::string>> env = {})
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    start.env.insert(start.env.end(), env.begin(), env.end());
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    ASSERT_TRUE(q.alternate_on());
}

bool top_row_holds(TmuxQuarnel& q, const std::string& text)
{
    return TmuxQuarnel::wait_for([&] {
        const std::vector<std::string> lines = q.screen_lines();
        return !lines.empty() && lines[0].find(text) != std::string::npos;
    });
}

TEST(TopRowProgram, TheFlashNoticeStandsOnTheTopRow)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    top_row_start(q, provider);
    type_and_enter(q, "!sleep 4");
    type_and_enter(q, "!true");
    EXPECT_TRUE(top_row_holds(q, "one `!` at a time: the last one still runs")) << q.screen();
}

TEST(TopRowProgram, ADragCopiesTheRowsWithoutTheirTrailingBlanks)
{
    TmuxTestProvider provider(R"([{"text": "alpha beta"}])");
    TmuxQuarnel q;
    top_row_start(q, provider);
    type_and_enter(q, "say it");
    ASSERT_TRUE(q.wait_screen("alpha beta", 20s)) << q.screen();
    // The turn's footer line (┗) comes after the answer and pushes the rows above it up.
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97", 20s)) << q.screen();
    const std::vector<std::string> lines = q.settled_lines();
    size_t row = 0;
    size_t column = std::string::npos;
    for (; row < lines.size(); ++row)
        if ((column = lines[row].find("alpha beta")) != std::string::npos && lines[row].find("say it") == std::string::npos)
            break;
    ASSERT_LT(row, lines.size()) << q.screen();
    // From the first letter to twenty cells past the end of the words (the row is ASCII up to them).
    const std::string from = std::to_string(column + 1) + ";" + std::to_string(row + 1);
    const std::string to = std::to_string(column + 31) + ";" + std::to_string(row + 1);
    send_bytes(q, "\x1b[<0;" + from + "M");
    send_bytes(q, "\x1b[<32;" + to + "M");
    send_bytes(q, "\x1b[<0;" + to + "m");
    EXPECT_TRUE(top_row_holds(q, "copied 10 characters")) << q.screen();
    // "alpha beta" in the clipboard sequence, in Base64.
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.output().find("\x1b]52;c;YWxwaGEgYmV0YQ==\x07") != std::string::npos; }))
        << "the clipboard sequence carries the words alone";
}

// An accent written as a combining mark after its letter shares the letter's cell: a drag that
// ends on that cell copies the accent with the letter.
TEST(TopRowProgram, ADragEndingOnAnAccentedLetterCopiesItsAccent)
{
    TmuxTestProvider provider(R"([{"text": "cafe\u0301 latte"}])");
    TmuxQuarnel q;
    top_row_start(q, provider);
    type_and_enter(q, "say it");
    ASSERT_TRUE(q.wait_screen("latte", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97", 20s)) << q.screen();
    const std::vector<std::string> lines = q.settled_lines();
    size_t row = 0;
    size_t column = std::string::npos;
    for (; row < lines.size(); ++row)
        if ((column = lines[row].find("caf")) != std::string::npos && lines[row].find("latte") != std::string::npos)
            break;
    ASSERT_LT(row, lines.size()) << q.screen();
    // From "c" to the cell of "e" and its accent (the row is ASCII up to them).
    const std::string from = std::to_string(column + 1) + ";" + std::to_string(row + 1);
    const std::string to = std::to_string(column + 4) + ";" + std::to_string(row + 1);
    send_bytes(q, "\x1b[<0;" + from + "M");
    send_bytes(q, "\x1b[<32;" + to + "M");
    send_bytes(q, "\x1b[<0;" + to + "m");
    EXPECT_TRUE(top_row_holds(q, "copied 5 characters")) << q.screen();
    // "cafe" and U+0301 in the clipboard sequence, in Base64.
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.output().find("\x1b]52;c;Y2FmZcyB\x07") != std::string::npos; }))
        << "the accent is copied with its letter";
}

// A click on a link in the transcript opens it with the link's message over the top row; the
// next key takes the message away (it hid the flash notice for good before).
TEST(TopRowProgram, ALinksMessageGoesWithTheNextKey)
{
    TmuxTestProvider provider(R"([{"text": "see https://docs.example.test/page for it"}])");
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quarnel-top-row-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path browser = dir / "browser", opened = dir / "opened";
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    TmuxQuarnel q;
    top_row_start(q, provider, {{"BROWSER", browser.string()}});
    type_and_enter(q, "where");
    ASSERT_TRUE(q.wait_screen("docs.example.test/page for it", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97", 20s)) << q.screen();
    const std::vector<std::string> lines = q.settled_lines();
    size_t row = 0;
    size_t column = std::string::npos;
    for (; row < lines.size(); ++row)
        if ((column = lines[row].find("https://docs")) != std::string::npos)
            break;
    ASSERT_LT(row, lines.size()) << q.screen();
    const std::string at = std::to_string(column + 5) + ";" + std::to_string(row + 1);
    send_bytes(q, "\x1b[<0;" + at + "M");
    send_bytes(q, "\x1b[<0;" + at + "m");
    EXPECT_TRUE(top_row_holds(q, "opening the link")) << q.screen();
    q.send_keys({"-l", "x"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] {
        const std::vector<std::string> now = q.screen_lines();
        return !now.empty() && now[0].find("opening the link") == std::string::npos;
    })) << q.screen();
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace quarnel::test
