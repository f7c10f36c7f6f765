// The groups of started children end with the program that started them, however it ends:
// a process that started a command is killed outright, and the command's whole group goes too.
#include "platform/child_guard.h"
#include "platform/child_spawn.h"
#include "tests/support/process_group.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quarnel::platform;
using namespace std::chrono_literals;

namespace {

// A process (forked here, standing in for the program) starts `sh -c script`, reports the
// command's group, and waits; it is then killed with SIGKILL. The group's number.
pid_t child_guard_test_killed_starter(const std::string& script, bool untie_first)
{
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    const pid_t starter = ::fork();
    if (starter == 0) {
        ::close(report[0]);
        SpawnRequest request;
        request.program = "/bin/sh";
        request.args = {"-c", script};
        auto child = spawn_child_piped(request);
        const int32_t group = child ? static_cast<int32_t>(child->pid) : 0;
        if (untie_first)
            child_group_untie(static_cast<uint32_t>(group));
        (void)::write(report[1], &group, sizeof(group));
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    int32_t group = 0;
    EXPECT_EQ(::read(report[0], &group, sizeof(group)), static_cast<ssize_t>(sizeof(group)));
    ::close(report[0]);
    EXPECT_GT(group, 0);
    EXPECT_TRUE(quarnel::test::process_group_running(group));
    ::kill(starter, SIGKILL);
    int status = 0;
    ::waitpid(starter, &status, 0);
    return group;
}

TEST(ChildGuard, GroupsEndWithAProgramKilledOutright)
{
    // A pipeline: the shell and both of its children are one group.
    const pid_t group = child_guard_test_killed_starter("sleep 30 | cat", false);
    EXPECT_TRUE(quarnel::test::process_group_ends(group)) << "the command outlived its program";
}

TEST(ChildGuard, AnUntiedGroupIsLeftAlone)
{
    const pid_t group = child_guard_test_killed_starter("sleep 30", true);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(quarnel::test::process_group_running(group));
    ::killpg(group, SIGKILL);
    EXPECT_TRUE(quarnel::test::process_group_ends(group));
}

// The guard holds nothing of the program's: not its standard streams, not its other files.
TEST(ChildGuard, TheGuardKeepsNoDescriptorOfTheProgram)
{
    SpawnRequest request;
    request.program = "/bin/true";
    auto child = spawn_child_piped(request);
    ASSERT_TRUE(child);
    (void)child_wait(child->pid);
    const uint32_t guard = child_guard_running_pid.load();
    ASSERT_NE(guard, 0u);
    const std::string fds = "/proc/" + std::to_string(guard) + "/fd/";
    auto stdout_target = [&] {
        char target[256] = {};
        const ssize_t n = ::readlink((fds + "1").c_str(), target, sizeof(target) - 1);
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    };
    // The guard sets itself up after the fork: give it a moment.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (stdout_target() != "/dev/null" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(stdout_target(), "/dev/null");
    // The test process holds descriptors above 3 (gtest's, the pipes of earlier children); the
    // guard closes them all right after.
    while (::access((fds + "4").c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(::access((fds + "4").c_str(), F_OK), -1);
    EXPECT_EQ(::access((fds + "3").c_str(), F_OK), 0); // the pipe from the program
}

} // namespace
