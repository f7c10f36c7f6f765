// The names and scripts of ssh runs that go on as background jobs, and the script that stops
// them on the host, run here with the local shell against real processes: it ends every process
// whose command line holds the job's name, with its children, and nothing else.
#include "tools/ssh/remote_jobs.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quarnel::tools {
namespace remote_jobs {
namespace {

TEST(SshJobScript, TheCommandIsKeptWholeAndATrailingBackslashCannotJoinTheExit)
{
    struct Case {
        std::string command;
        std::string script;
    };
    const Case cases[] = {
        {"make test", "# quarnel_job_r_1\nmake test\n_c=$?; exit $_c"},
        {"echo a \\", "# quarnel_job_r_1\necho a \\\n\n_c=$?; exit $_c"},
        {"echo a \\\\", "# quarnel_job_r_1\necho a \\\\\n_c=$?; exit $_c"},
        {"echo a \\\r\r", "# quarnel_job_r_1\necho a \\\r\r\n\n_c=$?; exit $_c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ssh_job_script("quarnel_job_r_1", c.command), c.script) << c.command;
}

TEST(SshJobScript, NamesAreWordsAfterTheProgramsPrefixAndCountUp)
{
    SshToolState& state = ssh_tool_state();
    const std::string first = ssh_job_name(state);
    const std::string second = ssh_job_name(state);
    EXPECT_TRUE(first.starts_with("quarnel_job_")) << first;
    EXPECT_TRUE(ssh_job_name_valid(first)) << first;
    EXPECT_NE(first, second);
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {{"quarnel_", false},          {"quarnel_a", true},   {std::string("quarnel_") + std::string(56, 'x'), true},
                          {std::string("quarnel_") + std::string(57, 'x'), false}, {"quarnel_a-b", false}, {"other_abc1", false}};
    for (const Case& c : cases)
        EXPECT_EQ(ssh_job_name_valid(c.name), c.valid) << c.name;
}

// A child of this test running `sh -c SCRIPT`; its pid.
pid_t shell_child(const std::string& script)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

bool ended_within(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(SshRemoteKillScript, EndsTheNamedJobsProcessesAndLeavesTheRest)
{
    const std::string name = "quarnel_job_test" + std::to_string(::getpid()) + "_1";
    // The job as the host runs it, with a child that does not carry the name itself.
    const pid_t job = shell_child(ssh_job_script(name, "sleep 60 & wait"));
    const pid_t other = shell_child("# quarnel_job_other_1\nsleep 60");
    const pid_t mentions_awk = shell_child("# " + name + " awk\nsleep 60");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string script = ssh_remote_kill_script("quarnel_", name.substr(8));
    const test::ProgramOutput ran = test::run_program("/bin/sh", {{"-c", script}, {}, {}, {}, {}});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_TRUE(ended_within(job, std::chrono::seconds(5)));
    EXPECT_FALSE(ended_within(other, std::chrono::milliseconds(200)));
    EXPECT_FALSE(ended_within(mentions_awk, std::chrono::milliseconds(200)));
    for (pid_t pid : {other, mentions_awk}) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::kill(-job, SIGKILL);
}

} // namespace
} // namespace remote_jobs
} // namespace quarnel::tools
