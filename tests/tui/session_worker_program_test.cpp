// The whole program in a real terminal (tmux) against the scripted provider: the status line at
// rest and during a turn, the person's own `!` command reaching the model with the next message,
// and a window resized mid-answer that still gives the terminal back whole at `/quit`.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

void worker_start(TmuxQuarnel& q, const TmuxTestProvider& provider, uint16_t cols = 120)
{
    TmuxStart start;
    start.cols = cols;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

bool last_row_holds(TmuxQuarnel& q, const std::vector<std::string>& texts)
{
    const std::vector<std::string> lines = q.screen_lines();
    if (lines.empty())
        return false;
    for (const std::string& text : texts)
        if (lines.back().find(text) == std::string::npos)
            return false;
    return true;
}

// At rest the status line says ready with the permission mode and the key hints; while the
// model is asked it says working and offers Esc.
TEST(SessionWorkerProgram, TheStatusLineSaysReadyAtRestAndWorkingDuringATurn)
{
    TmuxTestProvider provider(R"([{"text": "slow answer", "hold": "slow"}])");
    TmuxQuarnel q;
    // Wide enough for the key hint beside the side panel.
    worker_start(q, provider, 180);
    const std::vector<std::string> idle = {" \xc2\xb7 ready", "permissions ask", "Ctrl+P commands \xc2\xb7 F1 keys"};
    ASSERT_TRUE(q.wait_for([&] { return last_row_holds(q, idle); })) << q.screen();
    type_and_enter(q, "take your time");
    ASSERT_TRUE(q.wait_for([&] { return last_row_holds(q, {" \xc2\xb7 working", "Esc interrupt"}); })) << q.screen();
    provider.release("slow");
    ASSERT_TRUE(q.wait_screen("slow answer", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_for([&] { return last_row_holds(q, {" \xc2\xb7 ready"}); })) << q.screen();
}

// The texts of the user messages of each chat request the provider logged, in order (parts a
// line apart, requests a NUL apart), read by Python.
std::vector<std::string> request_user_texts(const std::string& log)
{
    const ProgramOutput read = run_python(
        "import json, sys\n"
        "rs = [json.loads(l) for l in sys.stdin if l.strip()]\n"
        "rs = [r for r in rs if r['method'] == 'POST' and isinstance(r['body'], dict) and 'messages' in r['body']]\n"
        "out = []\n"
        "for r in rs:\n"
        "    cs = [m['content'] for m in r['body']['messages'] if m['role'] == 'user']\n"
        "    out.append('\\n'.join(c if isinstance(c, str) else '\\n'.join(p.get('text', '') for p in c) for c in cs))\n"
        "sys.stdout.write('\\0'.join(out))\n",
        log);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    std::vector<std::string> requests;
    if (read.out.empty())
        return requests;
    size_t from = 0;
    for (size_t at; (at = read.out.find('\0', from)) != std::string::npos; from = at + 1)
        requests.push_back(read.out.substr(from, at - from));
    requests.push_back(read.out.substr(from));
    return requests;
}

// A command the person runs with `!` shows its header and output, and the model is given a turn
// of its own to read it, with how it ended; the next message's request still carries it, ahead of
// the person's words.
TEST(SessionWorkerProgram, ThePersonsShellCommandReachesTheModelBeforeTheNextWords)
{
    TmuxTestProvider provider(R"([{"text": "noted"}])");
    TmuxQuarnel q;
    worker_start(q, provider);
    type_and_enter(q, "!echo hi");
    // Its header line, then what it printed, indented.
    ASSERT_TRUE(q.wait_for([&] {
        const std::vector<std::string> rows = q.screen_lines();
        for (size_t i = 0; i + 1 < rows.size(); ++i)
            if (rows[i].find("$ echo hi") != std::string::npos && rows[i + 1].starts_with("  hi"))
                return true;
        return false;
    })) << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
    const std::string note = "<note from=\"quarnel\">The person ran a shell command themselves, outside the turn:\n"
                             "$ echo hi\nhi\n(it succeeded)\n</note>";
    // The turn the command begins: the note alone, answered, and the prompt back at rest.
    ASSERT_TRUE(q.wait_for([&] { return request_user_texts(provider.log()).size() == 1; }, 20s)) << provider.log();
    EXPECT_EQ(request_user_texts(provider.log()).front(), note);
    ASSERT_TRUE(q.wait_screen("noted", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_for([&] { return last_row_holds(q, {" \xc2\xb7 ready"}); })) << q.screen();
    type_and_enter(q, "next");
    ASSERT_TRUE(q.wait_for([&] { return request_user_texts(provider.log()).size() == 2; }, 20s)) << provider.log();
    const std::string message = request_user_texts(provider.log()).back();
    const size_t at = message.find(note);
    ASSERT_NE(at, std::string::npos) << message;
    EXPECT_NE(message.find("next", at + note.size()), std::string::npos) << message;
}

// A "!" with nothing after it shows the hint and goes to no one: the model's first request is
// the person's next message alone. A command with blanks around it runs trimmed.
TEST(SessionWorkerProgram, ABareBangShowsTheHintAndABlankedCommandRunsTrimmed)
{
    TmuxTestProvider provider(R"([{"text": "noted"}])");
    TmuxQuarnel q;
    worker_start(q, provider);
    const std::string hint = "type the command after `!`: `!git status` runs it here";
    for (const std::string line : {"!", "!   "}) {
        SCOPED_TRACE(line);
        type_and_enter(q, line);
        ASSERT_TRUE(q.wait_screen(hint)) << q.screen();
    }
    type_and_enter(q, "hello there");
    ASSERT_TRUE(q.wait_screen("noted", 20s)) << q.screen();
    const std::vector<std::string> requests = request_user_texts(provider.log());
    ASSERT_EQ(requests.size(), 1u) << provider.log();
    EXPECT_EQ(requests.front(), "hello there");
    ASSERT_TRUE(q.wait_for([&] { return last_row_holds(q, {" \xc2\xb7 ready"}); })) << q.screen();
    type_and_enter(q, "!   echo hi  ");
    ASSERT_TRUE(q.wait_for([&] {
        for (const std::string& row : q.screen_lines())
            if (row.starts_with("$ echo hi"))
                return true;
        return false;
    })) << q.screen();
}

// A `!` command the person stops with Esc gives the model no turn of its own: the model's first
// request is the person's next message, which still carries the note of the command.
TEST(SessionWorkerProgram, AShellCommandStoppedByThePersonStartsNoTurn)
{
    TmuxTestProvider provider(R"([{"text": "noted"}])");
    TmuxQuarnel q;
    worker_start(q, provider);
    type_and_enter(q, "!sleep 30");
    // The work line counts the command while it runs.
    ASSERT_TRUE(q.wait_screen("jobs 1")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("taken off by Ctrl+C", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_for([&] { return last_row_holds(q, {" \xc2\xb7 ready"}); })) << q.screen();
    type_and_enter(q, "next");
    ASSERT_TRUE(q.wait_screen("noted", 20s)) << q.screen();
    const std::vector<std::string> requests = request_user_texts(provider.log());
    ASSERT_EQ(requests.size(), 1u) << provider.log();
    EXPECT_NE(requests.front().find("$ sleep 30"), std::string::npos) << requests.front();
    EXPECT_NE(requests.front().find("next"), std::string::npos) << requests.front();
}

// The window resized while the answer streams: the answer still ends on the screen, and `/quit`
// leaves the terminal's modes, the main screen and a visible cursor as they were.
TEST(SessionWorkerProgram, AResizeMidAnswerThenQuitGivesTheTerminalBack)
{
    TmuxTestProvider provider(R"([{"text": "first half and the rest", "stall": 2}])");
    TmuxQuarnel q;
    worker_start(q, provider);
    type_and_enter(q, "stream it");
    ASSERT_TRUE(q.wait_screen("first half", 20s)) << q.screen();
    q.tmux({"resize-window", "-t", "q", "-x", "70", "-y", "30"});
    ASSERT_TRUE(q.wait_screen("answer 5", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("first half and the rest")) << q.screen();
    type_and_enter(q, "/quit");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
    EXPECT_EQ(*q.exit_status(), 0);
    EXPECT_EQ(q.stty_after(), q.stty_before());
    EXPECT_FALSE(q.alternate_on());
    std::string cursor = q.tmux({"display-message", "-p", "-t", "q", "#{cursor_flag}"});
    while (!cursor.empty() && (cursor.back() == '\n' || cursor.back() == ' '))
        cursor.pop_back();
    EXPECT_EQ(cursor, "1");
}

} // namespace
} // namespace quarnel::test
