// The person's changes in the todo window (`/todo`), the whole program in tmux against the
// scripted provider: two steps added, one marked done and moved above the other; the next request
// carries the <todo> note of that change, and a session continued with -c has the list as it was
// left, in its order and with its done step, and still sends the note in its history.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <string>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The request of the provider's log that carries `text`'s last user line.
std::string request_after(const std::string& log, const std::string& text)
{
    const size_t at = log.rfind(text);
    if (at == std::string::npos)
        return {};
    const size_t start = log.rfind("\"method\"", at);
    return log.substr(start == std::string::npos ? 0 : start);
}

bool above(const std::string& screen, const std::string& first, const std::string& second)
{
    const size_t a = screen.find(first);
    const size_t b = screen.find(second);
    return a != std::string::npos && b != std::string::npos && a < b;
}

TEST(TodoJournalProgram, APersonsChangeGoesToTheModelAndComesBackWithTheContinuedSession)
{
    TmuxTestProvider provider(R"([{"text": "noted the steps"}, {"text": "still on it"}])");
    TmuxQuarnel first;
    const auto run = [&](std::vector<std::string> extra) {
        TmuxStart start;
        start.cols = 120;
        start.rows = 40;
        start.cwd = first.work_dir();
        start.args = {"--model", "test-model@openai", "--url", provider.url(), "--yolo"};
        start.args.insert(start.args.end(), extra.begin(), extra.end());
        start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                     {"XDG_DATA_HOME", (first.dir() / "data").string()},
                     {"QUARNEL_CONFIG_DIR", first.config_dir().string()}};
        return start;
    };
    const auto type = [](TmuxQuarnel& q, const std::string& text) {
        q.send_keys({"-l", text});
        ASSERT_TRUE(q.wait_screen(text)) << q.screen();
        q.send_keys({"Enter"});
    };
    const auto window_closed = [](TmuxQuarnel& q) {
        return TmuxQuarnel::wait_for([&] { return q.screen().find("the steps of the task") == std::string::npos; });
    };

    first.start(run({}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type(first, "/todo");
    ASSERT_TRUE(first.wait_screen("no steps yet \xc2\xb7 Ctrl+N adds one")) << first.screen();
    for (const char* step : {"write the parser", "test the parser"}) {
        first.send_keys({"C-n"});
        ASSERT_TRUE(first.wait_screen("Enter keep \xc2\xb7 Esc drop")) << first.screen();
        first.send_keys({"-l", step});
        first.send_keys({"Enter"});
        ASSERT_TRUE(first.wait_screen(std::string("#") + (step[0] == 'w' ? "1 " : "2 ") + step)) << first.screen();
    }
    ASSERT_TRUE(first.wait_screen("0/2")) << first.screen();
    // The step added last is selected: done, then moved above the first.
    first.send_keys({"Space"});
    ASSERT_TRUE(first.wait_screen("1/2")) << first.screen();
    first.send_keys({"C-Up"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return above(first.screen(), "#2 test the parser", "#1 write the parser"); }))
        << first.screen();
    first.send_keys({"Escape"});
    ASSERT_TRUE(window_closed(first)) << first.screen();
    type(first, "go on");
    ASSERT_TRUE(first.wait_screen("noted the steps", 30s)) << first.screen();

    // The note tells the list in its new order, the done step marked and each change named.
    const std::string sent = request_after(provider.log(), "go on");
    ASSERT_FALSE(sent.empty()) << provider.log();
    const size_t note = sent.find("<todo>The person changed the list. It is now:");
    ASSERT_NE(note, std::string::npos) << sent;
    const size_t done = sent.find("#2 [x] test the parser", note);
    const size_t open = sent.find("#1 [ ] write the parser", note);
    ASSERT_NE(done, std::string::npos) << sent;
    ASSERT_NE(open, std::string::npos) << sent;
    EXPECT_LT(done, open) << sent;
    EXPECT_NE(sent.find("marked done by the person", done), std::string::npos) << sent;
    EXPECT_NE(sent.find("added by the person", open), std::string::npos) << sent;
    first.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); }, 15s)) << first.screen();

    // The continued session: the window shows the moved, done step first.
    TmuxQuarnel second;
    second.start(run({"-c"}));
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba")) << second.screen();
    type(second, "/todo");
    ASSERT_TRUE(second.wait_screen("the steps of the task")) << second.screen();
    ASSERT_TRUE(second.wait_screen("1/2")) << second.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return above(second.screen(), "#2 test the parser", "#1 write the parser"); }))
        << second.screen();
    for (const std::string& line : second.screen_lines())
        if (line.find("#2 test the parser") != std::string::npos) {
            EXPECT_NE(line.find("\xe2\x97\x8f"), std::string::npos) << second.screen();
        }
    second.send_keys({"Escape"});
    ASSERT_TRUE(window_closed(second)) << second.screen();
    type(second, "and now");
    ASSERT_TRUE(second.wait_screen("still on it", 30s)) << second.screen();
    // The earlier message still carries the person's change, and the new one the list as it stands.
    const std::string resumed = request_after(provider.log(), "and now");
    ASSERT_FALSE(resumed.empty()) << provider.log();
    EXPECT_NE(resumed.find("<todo>The person changed the list. It is now:"), std::string::npos) << resumed;
    const size_t standing = resumed.find("<todo>The list of steps as it stands:");
    ASSERT_NE(standing, std::string::npos) << resumed;
    EXPECT_LT(resumed.find("#2 [x] test the parser", standing), resumed.find("#1 [ ] write the parser", standing))
        << resumed;
    second.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return second.exit_status().has_value(); }, 15s)) << second.screen();
}

} // namespace
} // namespace quarnel::test
