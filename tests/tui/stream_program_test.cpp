// The transcript stream of the whole program in a real terminal (tmux) against the scripted
// provider on loopback: the person's message, the streamed answer and the turn's signature line
// reach the screen in that order; a `write` call ends with its head line and its diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "json/writer.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;


using StreamTestProvider = TmuxTestProvider;

void start_and_send(TmuxQuarnel& q, const StreamTestProvider& provider, const std::string& prompt,
                    std::vector<std::string> extra = {})
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.args.insert(start.args.end(), extra.begin(), extra.end());
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({prompt});
    ASSERT_TRUE(q.wait_screen(prompt)) << q.screen();
    q.send_keys({"Enter"});
}

// The text as a JSON string literal.
std::string json_quoted(const std::string& text)
{
    std::string out = "\"";
    json::jsonw_escape_str(out, text);
    return out + "\"";
}

// The first screen row at or after `from` that holds the text.
std::optional<size_t> row_of(const std::vector<std::string>& rows, const std::string& text, size_t from = 0)
{
    for (size_t i = from; i < rows.size(); ++i)
        if (rows[i].find(text) != std::string::npos)
            return i;
    return std::nullopt;
}

TEST(StreamProgram, TheMessageTheAnswerAndTheSignatureFollowEachOther)
{
    StreamTestProvider provider(R"([{"text": "hello there"}])");
    TmuxQuarnel q;
    start_and_send(q, provider, "hi");
    ASSERT_TRUE(q.wait_screen("input 12 \xc2\xb7 answer 5", 20s)) << q.screen();
    const std::vector<std::string> rows = q.screen_lines();
    const std::optional<size_t> message = row_of(rows, "\xe2\x96\x8c hi");
    ASSERT_TRUE(message) << q.screen();
    const std::optional<size_t> answer = row_of(rows, "hello there", *message + 1);
    ASSERT_TRUE(answer) << q.screen();
    const std::optional<size_t> signature = row_of(rows, "input 12 \xc2\xb7 answer 5", *answer + 1);
    ASSERT_TRUE(signature) << q.screen();
    EXPECT_NE(rows[*signature].find("\xe2\x94\x97 test-model"), std::string::npos) << q.screen();
}

TEST(StreamProgram, AWriteCallEndsWithItsHeadLineAndItsDiff)
{
    StreamTestProvider provider(
        R"([{"text": "Writing it.", "tool": "write", "args": {"path": "made.txt", "content": "alpha\nbeta\n"}},)"
        R"( {"text": "Done."}])");
    TmuxQuarnel q;
    start_and_send(q, provider, "make the file", {"--yolo"});
    ASSERT_TRUE(q.wait_screen("Done.", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("answer 10", 10s)) << q.screen();
    const std::vector<std::string> rows = q.screen_lines();
    const std::optional<size_t> words = row_of(rows, "Writing it.");
    ASSERT_TRUE(words) << q.screen();
    const std::optional<size_t> head = row_of(rows, "\xe2\x9c\x93 write", *words + 1);
    ASSERT_TRUE(head) << q.screen();
    EXPECT_NE(rows[*head].find("made.txt"), std::string::npos) << q.screen();
    const std::optional<size_t> added = row_of(rows, "+ alpha", *head + 1);
    ASSERT_TRUE(added) << q.screen();
    EXPECT_TRUE(row_of(rows, "+ beta", *added + 1)) << q.screen();
    EXPECT_TRUE(row_of(rows, "Done.", *added + 1)) << q.screen();
    EXPECT_TRUE(std::filesystem::exists(q.work_dir() / "made.txt"));
}

// The answer streams through the markdown renderer: a ticked item, a json fence, a label, a
// grid table and math come out drawn, not as their source.
TEST(StreamProgram, AStreamedAnswerIsDrawnAsStyledMarkdown)
{
    const std::string answer = "- [x] done\n```json\n{\"a\": true}\n```\nRESULT: ok\n\n| a | b |\n|---|---|\n"
                               "| 1 | 2 |\n\n$x^{2n}$ and $\\frac{a+b}{c}$\n";
    StreamTestProvider provider(R"([{"text": )" + json_quoted(answer) + "}]");
    TmuxQuarnel q;
    start_and_send(q, provider, "show me");
    ASSERT_TRUE(q.wait_screen("answer 5", 20s)) << q.screen();
    const std::vector<std::string> rows = q.screen_lines();
    const std::optional<size_t> item = row_of(rows, "\xe2\x80\xa2 \xe2\x97\x8f done");
    ASSERT_TRUE(item) << q.screen();
    const std::vector<std::string> wanted = {
        "\xe2\x95\xad\xe2\x94\x80 json \xe2\x94\x80\xe2\x94\x80\xe2\x94\x80",
        "\xe2\x94\x82 {\"a\": true}",
        "\xe2\x95\xb0\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80",
        "RESULT: ok",
        "\xe2\x95\xad\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\xac\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x95\xae",
        "\xe2\x94\x82 1 \xe2\x94\x82 2 \xe2\x94\x82",
        "\xe2\x95\xb0\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\xb4\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x95\xaf",
        "x\xc2\xb2\xe2\x81\xbf and (a+b)/c",
    };
    size_t from = *item + 1;
    for (const std::string& text : wanted) {
        const std::optional<size_t> row = row_of(rows, text, from);
        ASSERT_TRUE(row) << text << "\n" << q.screen();
        from = *row + 1;
    }
    const std::string screen = q.screen();
    EXPECT_EQ(screen.find("```"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("[x]"), std::string::npos) << screen;
    // The fence's border is drawn in a colour of its own.
    const std::string coloured = q.tmux({"capture-pane", "-p", "-e"});
    EXPECT_NE(coloured.find("m\xe2\x95\xad\xe2\x94\x80 json"), std::string::npos) << coloured;
}

// A table too wide for 60 columns comes as records: header, colon, value.
TEST(StreamProgram, AWideTableAtSixtyColumnsComesAsRecords)
{
    // Six columns of long words leave each at most 7 cells, too narrow for a grid.
    std::string answer = "| name | one | two | three | four | five |\n|---|---|---|---|---|---|\n";
    for (const std::string name : {"alpha", "beta"}) {
        answer += "| " + name;
        for (int i = 0; i < 5; ++i)
            answer += " | " + std::string(20, 'x');
        answer += " |\n";
    }
    StreamTestProvider provider(R"([{"text": )" + json_quoted(answer) + "}]");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 60;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"tables"});
    ASSERT_TRUE(q.wait_screen("tables")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("answer 5", 20s)) << q.screen();
    const std::vector<std::string> rows = q.screen_lines();
    const std::optional<size_t> first = row_of(rows, "name: alpha");
    ASSERT_TRUE(first) << q.screen();
    const std::optional<size_t> second = row_of(rows, "name: beta", *first + 1);
    ASSERT_TRUE(second) << q.screen();
    EXPECT_TRUE(row_of(rows, "five: xxxxxxxxxxxxxxxxxxxx", *second + 1)) << q.screen();
    EXPECT_EQ(q.screen().find("\xe2\x94\xac"), std::string::npos) << q.screen();
}

// A command the permission mode asks about waits on its card; Esc refuses it and the directory
// stays, the first button runs it.
TEST(StreamProgram, TheCardOfAnAskedCommandIsAnsweredByItsKeys)
{
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allowed" : "refused");
        StreamTestProvider provider(
            R"([{"text": "Cleaning.", "tool": "bash", "args": {"command": "rm -rf build"}}, {"text": "Over."}])");
        TmuxQuarnel q;
        std::filesystem::create_directories(q.work_dir() / "build");
        start_and_send(q, provider, "clean up");
        ASSERT_TRUE(q.wait_screen("deny (Esc)", 20s)) << q.screen();
        std::string screen = q.screen();
        EXPECT_NE(screen.find("bash rm -rf build \xe2\x80\x94 "), std::string::npos) << screen;
        EXPECT_EQ(screen.find("bash bash"), std::string::npos) << screen;
        EXPECT_NE(screen.find("1. allow"), std::string::npos) << screen;
        EXPECT_NE(screen.find(" \xc2\xb7 awaiting your decision"), std::string::npos) << screen;
        q.send_keys({allow ? "1" : "Escape"});
        ASSERT_TRUE(q.wait_screen("Over.", 20s)) << q.screen();
        screen = q.screen();
        EXPECT_EQ(screen.find("deny (Esc)"), std::string::npos) << screen;
        EXPECT_EQ(std::filesystem::exists(q.work_dir() / "build"), !allow) << screen;
        // The call's line says what ran and who decided; a refused call ends as an error.
        EXPECT_NE(screen.find(allow ? "\xe2\x9c\x93 bash rm -rf build \xe2\x88\x9a you: the human allowed it"
                                    : "\xc3\x97 bash rm -rf build \xe2\x80\x94 not allowed: the human denied it"),
                  std::string::npos)
            << screen;
    }
}

// The parameters of every SGR sequence (ESC [ ... m) in the text, each split at ';'.
std::vector<std::vector<int>> sgr_params(const std::string& text)
{
    std::vector<std::vector<int>> out;
    for (size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 2)) {
        const size_t end = text.find_first_not_of("0123456789;", at + 2);
        if (end == std::string::npos || text[end] != 'm')
            continue;
        std::vector<int> params;
        const std::string body = text.substr(at + 2, end - at - 2);
        size_t start = 0;
        for (;;) {
            const size_t semi = body.find(';', start);
            const std::string part = body.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
            params.push_back(part.empty() ? 0 : std::stoi(part));
            if (semi == std::string::npos)
                break;
            start = semi + 1;
        }
        out.push_back(std::move(params));
    }
    return out;
}

const std::string THEMED_ANSWER = "# Title\n**bold** and `code`\n```json\n{\"a\": 1}\n```\nRESULT: ok\n";

void start_themed(TmuxQuarnel& q, const StreamTestProvider& provider,
                  std::vector<std::pair<std::string, std::string>> env)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    start.env.insert(start.env.end(), env.begin(), env.end());
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"show it"});
    ASSERT_TRUE(q.wait_screen("show it")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("answer 5", 20s)) << q.screen();
}

// NO_COLOR, even empty, leaves every colour out: the answer is drawn in its glyphs alone.
TEST(StreamProgram, NoColorDrawsTheAnswerWithoutAColour)
{
    StreamTestProvider provider(R"([{"text": )" + json_quoted(THEMED_ANSWER) + "}]");
    TmuxQuarnel q;
    start_themed(q, provider, {{"NO_COLOR", ""}});
    const std::string coloured = q.tmux({"capture-pane", "-p", "-e"});
    for (const std::vector<int>& params : sgr_params(coloured))
        for (size_t i = 0; i < params.size(); ++i)
            EXPECT_FALSE((params[i] >= 30 && params[i] <= 38) || (params[i] >= 40 && params[i] <= 48) ||
                         (params[i] >= 90 && params[i] <= 97) || (params[i] >= 100 && params[i] <= 107))
                << params[i] << " in\n" << coloured;
    EXPECT_NE(coloured.find("\xe2\x95\xad\xe2\x94\x80 json"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("bold and code"), std::string::npos) << coloured;
}

// theme.toml's heading colour is what a heading of the answer is drawn in, also from a file an
// editor saved with a byte order mark and CR LF line ends.
TEST(StreamProgram, ThemeTomlColoursTheAnswersHeadings)
{
    for (const std::string_view file : {std::string_view("heading = \"bold magenta\"\n"),
                                        std::string_view("\xEF\xBB\xBFheading = \"bold magenta\"\r\n")}) {
        SCOPED_TRACE(file);
        StreamTestProvider provider(R"([{"text": )" + json_quoted(THEMED_ANSWER) + "}]");
        TmuxQuarnel q;
        std::filesystem::create_directories(q.config_dir());
        std::ofstream(q.config_dir() / "theme.toml", std::ios::binary) << file;
        start_themed(q, provider, {});
        const std::string coloured = q.tmux({"capture-pane", "-p", "-e"});
        // The capture writes only what changes from cell to cell, across rows too: the heading's
        // style is what the sequences since the last reset before it set.
        const size_t title = coloured.find("Title");
        ASSERT_NE(title, std::string::npos) << coloured;
        const std::string before = coloured.substr(0, title);
        const size_t reset = std::max(before.rfind("\x1b[0m") == std::string::npos ? 0 : before.rfind("\x1b[0m") + 4,
                                      before.rfind("\x1b[m") == std::string::npos ? 0 : before.rfind("\x1b[m") + 3);
        bool bold = false;
        bool magenta = false;
        for (const std::vector<int>& params : sgr_params(before.substr(reset)))
            for (int p : params) {
                bold = bold || p == 1;
                magenta = magenta || p == 35;
            }
        EXPECT_TRUE(bold && magenta) << before.substr(reset);
    }
}

// The SGR parameters in force where `at` begins: the capture writes only what changes from cell
// to cell, across rows too, so they are those of the sequences since the last reset before it.
std::vector<int> sgr_in_force(const std::string& coloured, size_t at)
{
    const std::string before = coloured.substr(0, at);
    const size_t long_reset = before.rfind("\x1b[0m");
    const size_t short_reset = before.rfind("\x1b[m");
    const size_t from = std::max(long_reset == std::string::npos ? 0 : long_reset + 4,
                                 short_reset == std::string::npos ? 0 : short_reset + 3);
    std::vector<int> params;
    for (const std::vector<int>& sequence : sgr_params(before.substr(from)))
        params.insert(params.end(), sequence.begin(), sequence.end());
    return params;
}

// A turn the provider refuses ends with its error line in theme.toml's error colour, not in the
// colour of the letters from other sessions.
TEST(StreamProgram, AFailedTurnsErrorLineIsDrawnInTheErrorColour)
{
    StreamTestProvider provider(R"([{"status": 400, "body": "{\"error\":{\"message\":\"bad request here\"}}"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "theme.toml") << "error = \"red\"\npeer = \"green\"\n";
    start_and_send(q, provider, "go on");
    ASSERT_TRUE(q.wait_screen("bad request here", 20s)) << q.screen();
    const std::string coloured = q.tmux({"capture-pane", "-p", "-e"});
    const size_t line = coloured.find("error: ");
    ASSERT_NE(line, std::string::npos) << coloured;
    ASSERT_LT(line, coloured.find("bad request here")) << coloured;
    const std::vector<int> style = sgr_in_force(coloured, line);
    EXPECT_NE(std::ranges::find(style, 31), style.end()) << coloured.substr(0, line);
    EXPECT_EQ(std::ranges::find(style, 32), style.end()) << coloured.substr(0, line);
}

} // namespace
} // namespace quarnel::test
