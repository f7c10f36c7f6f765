// The full-screen view's own keys in the whole program, in a real terminal (tmux) against the
// scripted provider on loopback: the wheel over the side panel scrolls the panel and beside it the
// transcript; Alt+Up and Alt+Down go from one of the person's messages to the next; Ctrl+Home and
// Ctrl+End go to the top and the tail; an open window takes PageDown for itself.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* ALT_UP = "\x1b[1;3A";
constexpr const char* ALT_DOWN = "\x1b[1;3B";
constexpr const char* CTRL_HOME = "\x1b[1;5H";
constexpr const char* CTRL_END = "\x1b[1;5F";

// The terminal's report of the wheel at a screen cell (counted from 1).
std::string view_keys_wheel(bool up, int col, int row)
{
    return "\x1b[<" + std::to_string(up ? 64 : 65) + ";" + std::to_string(col) + ";" + std::to_string(row) + "M";
}

void view_keys_git(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-c", "user.name=T", "-c", "user.email=t@example.invalid"};
    all.insert(all.end(), args.begin(), args.end());
    const ProgramOutput out = run_program(program_path("git"), {all, {}, {}, {}, dir.string()});
    ASSERT_EQ(out.exit_code, 0) << "git " << args.front() << ": " << out.err;
}

void view_keys_start(TmuxQuarnel& q, const TmuxTestProvider& provider, uint16_t cols, uint16_t rows)
{
    TmuxStart start;
    start.cols = cols;
    start.rows = rows;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

void view_keys_end(TmuxQuarnel& q)
{
    if (!q.exit_status())
        q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

// The transcript's scroll mark ("↑ROWS · P%") at the end of the top row; empty at the tail.
std::string view_keys_mark(const std::vector<std::string>& rows)
{
    if (rows.empty())
        return {};
    const size_t at = rows[0].rfind(" \xe2\x86\x91");
    return at == std::string::npos ? std::string() : rows[0].substr(at + 1);
}

bool view_keys_top_is(TmuxQuarnel& q, const std::string& text, std::vector<std::string>& rows)
{
    return TmuxQuarnel::wait_for([&] {
        rows = q.screen_lines();
        return !rows.empty() && rows[0].starts_with(text);
    });
}

TEST(ViewKeysProgram, TheWheelOverTheSidePanelScrollsThePanelAndBesideItTheTranscript)
{
    TmuxTestProvider provider(R"([{"text": "ok"}])");
    TmuxQuarnel q;
    // A repository with changes gives the panel its Git section: six rows cannot hold it all.
    view_keys_git(q.work_dir(), {"init", "-q", "-b", "main", "."});
    std::ofstream(q.work_dir() / "a.txt") << "a\n";
    view_keys_git(q.work_dir(), {"add", "a.txt"});
    view_keys_git(q.work_dir(), {"commit", "-q", "-m", "first"});
    std::ofstream(q.work_dir() / "a.txt") << "b\n";
    // The Git section is the panel's last and comes from the git thread's first status, which can
    // come after the first frame: on a screen tall enough for the whole panel it must be drawn
    // before the screen shrinks and the wheel goes to the panel's end.
    view_keys_start(q, provider, 140, 20);
    ASSERT_TRUE(q.wait_screen("Git main")) << q.screen();
    q.tmux({"resize-window", "-t", "q", "-x", "140", "-y", "6"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        const std::string screen = q.screen();
        return screen.find(" more \xc2\xb7 scroll") != std::string::npos && screen.find("Git main") == std::string::npos;
    })) << q.screen();

    q.send_keys({"-l", view_keys_wheel(false, 120, 3)});
    ASSERT_TRUE(q.wait_screen("Git main")) << "the panel scrolled down to its end: " << q.screen();
    EXPECT_EQ(q.screen().find(" more \xc2\xb7 scroll"), std::string::npos) << q.screen();
    EXPECT_EQ(view_keys_mark(q.screen_lines()), "") << "the transcript stayed at its tail: " << q.screen();

    q.send_keys({"-l", view_keys_wheel(true, 120, 3)});
    ASSERT_TRUE(q.wait_screen(" more \xc2\xb7 scroll")) << "back at the panel's top: " << q.screen();
    EXPECT_EQ(view_keys_mark(q.screen_lines()), "") << q.screen();

    // Left of the panel the wheel scrolls the transcript by three rows.
    q.send_keys({"-l", view_keys_wheel(true, 10, 3)});
    std::vector<std::string> rows;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        rows = q.screen_lines();
        return view_keys_mark(rows).starts_with("\xe2\x86\x91" "3 \xc2\xb7 ");
    })) << q.screen();
    EXPECT_TRUE(q.screen().find(" more \xc2\xb7 scroll") != std::string::npos) << q.screen();
    view_keys_end(q);
}

TEST(ViewKeysProgram, AltUpAndDownGoFromMessageToMessageAndCtrlHomeAndEndToTheEnds)
{
    std::string script = "[";
    for (int answer = 1; answer <= 3; ++answer) {
        script += answer == 1 ? "" : ",";
        script += R"({"text": ")";
        for (int line = 1; line <= 15; ++line)
            script += (line == 1 ? "" : "\\n\\n") + ("answer " + std::to_string(answer) + " line " + std::to_string(line));
        script += R"("})";
    }
    script += "]";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    view_keys_start(q, provider, 100, 20);
    const std::vector<std::string> asks = {"first ask", "second ask", "third ask"};
    for (size_t i = 0; i < asks.size(); ++i) {
        q.send_keys({"-l", asks[i]});
        ASSERT_TRUE(q.wait_screen(asks[i])) << q.screen();
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("answer " + std::to_string(i + 1) + " line 15", 20s)) << q.screen();
        ASSERT_TRUE(q.wait_screen("ready")) << q.screen();
    }
    // The rows below the transcript that come and go after an answer (a tip, the context row)
    // change how many rows it holds: the jump is read once they have held still.
    (void)q.settled_lines();
    std::vector<std::string> rows;
    q.send_keys({"-l", ALT_UP});
    ASSERT_TRUE(view_keys_top_is(q, "\xe2\x96\x8c third ask", rows)) << q.screen();
    EXPECT_NE(view_keys_mark(rows), "") << q.screen();
    q.send_keys({"-l", ALT_UP});
    ASSERT_TRUE(view_keys_top_is(q, "\xe2\x96\x8c second ask", rows)) << q.screen();
    q.send_keys({"-l", ALT_DOWN});
    ASSERT_TRUE(view_keys_top_is(q, "\xe2\x96\x8c third ask", rows)) << q.screen();
    // No message below the top row: back to the tail.
    q.send_keys({"-l", ALT_DOWN});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        rows = q.screen_lines();
        return view_keys_mark(rows).empty() && q.screen().find("answer 3 line 15") != std::string::npos;
    })) << q.screen();

    q.send_keys({"-l", CTRL_HOME});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        rows = q.screen_lines();
        return view_keys_mark(rows).ends_with(" \xc2\xb7 0%");
    })) << "the view at the top: " << q.screen();
    EXPECT_EQ(q.screen().find("answer 3 line 15"), std::string::npos) << q.screen();
    q.send_keys({"-l", CTRL_END});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        rows = q.screen_lines();
        return view_keys_mark(rows).empty() && q.screen().find("answer 3 line 15") != std::string::npos;
    })) << "the view at the tail: " << q.screen();

    // The keys table takes PageDown for its own rows; the transcript stays where it is.
    q.send_keys({"F1"});
    // As many of the table's rows as the window holds: the rows under it (the context row once a
    // turn was counted) decide how many.
    size_t page = 0;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        const std::string screen = q.screen();
        const size_t at = screen.find(" 1\xe2\x80\x93");
        if (at == std::string::npos)
            return false;
        const size_t digits = at + 5;
        const size_t end = screen.find(" of ", digits);
        if (end == std::string::npos || end == digits || end - digits > 3)
            return false;
        page = std::stoul(screen.substr(digits, end - digits));
        return page > 1;
    })) << q.screen();
    q.send_keys({"PageDown"});
    ASSERT_TRUE(q.wait_screen(std::to_string(page + 1) + "\xe2\x80\x93" + std::to_string(2 * page) + " of "))
        << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("\xe2\x95\xad keys ") == std::string::npos; }))
        << q.screen();
    ASSERT_TRUE(q.wait_screen("answer 3 line 15")) << q.screen();
    EXPECT_EQ(view_keys_mark(q.screen_lines()), "") << q.screen();
    view_keys_end(q);
}

} // namespace
} // namespace quarnel::test
