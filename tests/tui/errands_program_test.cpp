// The whole program in a real terminal (tmux) started the way a restart starts it: the same
// process id that wrote the hand-off file runs the program with QUARNEL_HANDOFF naming it. The
// restored draft and notice appear; a file of another process is refused with its line.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

std::string shell_quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Starts the program as the harness does, but the shell that becomes the program first writes the
// hand-off from `json` with "@PID@" replaced by its own process id (kept across the exec).
void start_restarted(TmuxQuarnel& q, const std::string& json, const std::vector<std::string>& args = {})
{
    const std::string d = q.dir().string();
    std::ofstream(q.dir() / "template.json") << json;
    std::string program = shell_quoted(quarnel_path());
    for (const std::string& arg : args)
        program += " " + shell_quoted(arg);
    const std::string handoff = d + "/handoff.json";
    const std::string inner = "echo $$ > " + shell_quoted(d + "/pid") + "; umask 077; sed \"s/@PID@/$$/\" " +
                              shell_quoted(d + "/template.json") + " > " + shell_quoted(handoff) + "; exec " + program;
    const std::string script = "cd " + shell_quoted(q.work_dir().string()) + " && while [ ! -e " + shell_quoted(d + "/go") +
                               " ]; do sleep 0.02; done; sh -c " + shell_quoted(inner) + "; echo $? > " +
                               shell_quoted(d + "/exit.tmp") + "; mv " + shell_quoted(d + "/exit.tmp") + " " + shell_quoted(d + "/exit") +
                               "; sleep 120";
    const std::string command = "env -i PATH=/usr/local/bin:/usr/bin:/bin TERM=xterm-256color HOME=" +
                                shell_quoted(d + "/home") + " XDG_DATA_HOME=" + shell_quoted(d + "/data") +
                                " QUARNEL_CONFIG_DIR=" + shell_quoted(q.config_dir().string()) +
                                " QUARNEL_HANDOFF=" + shell_quoted(handoff) + " sh -c " + shell_quoted(script);
    q.tmux({"new-session", "-d", "-s", "q", "-x", "100", "-y", "30", command});
    q.tmux({"pipe-pane", "-t", "q", "cat >> " + shell_quoted(d + "/output")});
    std::ofstream(q.dir() / "go").put('\n');
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return std::filesystem::exists(q.dir() / "pid"); }));
}

// The harness's server is only taken down by the harness when it started the program itself.
struct ServerDown {
    TmuxQuarnel& q;
    ~ServerDown() { (void)run_program(program_path("tmux"), {{"-S", (q.dir() / "tmux.sock").string(), "kill-server"}, {}, {}, {}, {}}); }
};

TEST(RestartedProgram, TheHandOffComesBackAsDraftAndNoticeAndSendsNothing)
{
    TmuxQuarnel q;
    ServerDown down{q};
    start_restarted(q, R"({"v":1,"pid":@PID@,"sid":"","mode":"yolo","draft":"half a thought","cursor":4,)"
                       R"("from":"0.141","said":"moved into the worktree","queue":["queued one"],)"
                       R"("first":"go on with the plan"})",
                    {"--inline"});
    ASSERT_TRUE(q.wait_screen("restarted: was 0.141")) << q.screen();
    EXPECT_TRUE(q.wait_screen("moved into the worktree")) << q.screen();
    EXPECT_TRUE(q.wait_screen("half a thought")) << q.screen();
    // The file is read once.
    EXPECT_FALSE(std::filesystem::exists(q.dir() / "handoff.json"));
    // Nothing of the hand-off was sent as a prompt: no turn line, the prompt waits.
    const std::string screen = q.screen();
    EXPECT_EQ(screen.find("› go on with the plan"), std::string::npos) << screen;
    kill(q.pid(), SIGTERM); // the draft in the prompt keeps Ctrl+C from quitting at once
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

TEST(RestartedProgram, AHandOffOfAnotherProcessIsRefusedWithItsLine)
{
    TmuxQuarnel q;
    ServerDown down{q};
    start_restarted(q, R"({"v":1,"pid":1,"sid":"","draft":"not mine"})", {"--inline"});
    ASSERT_TRUE(q.wait_screen("the restart hand-off was not used: it was written for another process")) << q.screen();
    EXPECT_EQ(q.screen().find("not mine"), std::string::npos);
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

} // namespace
} // namespace quarnel::test
