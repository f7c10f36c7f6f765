// Handed-over job descriptors against real child processes.
#include "platform/inherited_handles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quarnel::platform {
namespace {

// A shell leading its own process group with a sleeping child in it.
pid_t spawn_group_leader() {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char* argv[] = {"/bin/sh", "-c", "sleep 60 & wait", nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ), 0);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// The child's end within 10 s: its wait status, or -1.
int wait_within(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool group_gone(pid_t group) {
    for (int i = 0; i < 1000; ++i) {
        if (::kill(-group, 0) != 0 && errno == ESRCH)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(InheritedHandles, Classify) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(inherited_handle_classify(fds[0]).kind, InheritedKind::Pipe);
    EXPECT_EQ(inherited_handle_classify(0).kind, InheritedKind::Skip);
    EXPECT_EQ(inherited_handle_classify(2).kind, InheritedKind::Skip);
    EXPECT_EQ(inherited_handle_classify(-1).kind, InheritedKind::Skip);
    int file = ::open("/proc/self/status", O_RDONLY);
    EXPECT_EQ(inherited_handle_classify(file).kind, InheritedKind::Other);
    ::close(file);
    EXPECT_EQ(inherited_handle_classify(4000).kind, InheritedKind::Other);

    pid_t child = spawn_group_leader();
    int pidfd = pidfd_for(uint32_t(child));
    ASSERT_GE(pidfd, 0);
    InheritedHandle handle = inherited_handle_classify(pidfd);
    EXPECT_EQ(handle.kind, InheritedKind::Process);
    EXPECT_EQ(handle.pid, uint32_t(child));

    inherited_handle_keep(fds[1]);
    EXPECT_TRUE(::fcntl(fds[1], F_GETFD) & FD_CLOEXEC);

    ::kill(-child, SIGKILL);
    wait_within(child);
    ::close(pidfd);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(InheritedHandles, JobIsEndedThroughItsPidfdAndGroup) {
    pid_t child = spawn_group_leader();
    int pidfd = pidfd_for(uint32_t(child));
    ASSERT_GE(pidfd, 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    HandedJob job{uint32_t(child), {0, -1, fds[0], pidfd}};
    EXPECT_EQ(handed_jobs_end(std::span(&job, 1)), 1u);
    int status = wait_within(child);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_TRUE(group_gone(child)); // the sleeping member too
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1); // the pipe was closed
    EXPECT_NE(::fcntl(0, F_GETFD), -1);      // standard input untouched
    ::close(fds[1]);
}

TEST(InheritedHandles, PidFromTheHandoffAloneEndsNothing) {
    pid_t child = spawn_group_leader();
    pid_t other = spawn_group_leader();
    int other_fd = pidfd_for(uint32_t(other));
    ASSERT_GE(other_fd, 0);
    // The hand-off names `child`, but the only pidfd is another process's: nothing is signalled.
    HandedJob job{uint32_t(child), {other_fd}};
    EXPECT_EQ(handed_jobs_end(std::span(&job, 1)), 0u);
    EXPECT_EQ(::kill(child, 0), 0);
    EXPECT_EQ(::kill(other, 0), 0);
    EXPECT_EQ(::fcntl(other_fd, F_GETFD), -1); // the foreign pidfd was closed
    // No pidfd at all: nothing either.
    HandedJob bare{uint32_t(child), {}};
    EXPECT_EQ(handed_jobs_end(std::span(&bare, 1)), 0u);
    EXPECT_EQ(::kill(child, 0), 0);
    for (pid_t pid : {child, other}) {
        ::kill(-pid, SIGKILL);
        wait_within(pid);
    }
}

} // namespace
} // namespace quarnel::platform

namespace quarnel::platform {
namespace {

// The new program image of a restart: run only by the test below through execve, with the job's
// group and inherited descriptors in QUARNEL_TEST_HANDED_JOB. Exits with 10 × jobs signalled +
// 1 when its child (the job) was then reaped killed by SIGKILL.
TEST(InheritedHandles, DISABLED_RestartedImage) {
    const char* spec = std::getenv("QUARNEL_TEST_HANDED_JOB");
    ASSERT_NE(spec, nullptr);
    HandedJob job;
    std::string text = spec;
    size_t at = 0;
    bool first = true;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (first)
            job.group = uint32_t(std::stoul(part));
        else
            job.fds.push_back(std::stoi(part));
        first = false;
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    size_t ended = handed_jobs_end(std::span(&job, 1));
    int status = wait_within(pid_t(job.group));
    bool killed = status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ::_exit(int(ended) * 10 + (killed ? 1 : 0));
}

TEST(InheritedHandles, JobCrossesExecveAndIsEnded) {
    pid_t session = ::fork();
    ASSERT_GE(session, 0);
    if (session == 0) {
        // The old session: starts a job, then restarts in place with the job's descriptors.
        pid_t job = spawn_group_leader();
        int pidfd = pidfd_for(uint32_t(job));
        int fds[2];
        if (job <= 0 || pidfd < 0 || ::pipe(fds) != 0)
            ::_exit(90);
        for (int fd : {pidfd, fds[0]})
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
        std::string spec = std::to_string(job) + "," + std::to_string(fds[0]) + "," + std::to_string(pidfd);
        ::setenv("QUARNEL_TEST_HANDED_JOB", spec.c_str(), 1);
        // The restarted image runs its one case whatever shard this process was.
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
        const char* argv[] = {"test_platform", "--gtest_also_run_disabled_tests",
                              "--gtest_filter=InheritedHandles.DISABLED_RestartedImage", nullptr};
        ::execv("/proc/self/exe", const_cast<char**>(argv));
        ::_exit(91);
    }
    int status = wait_within(session);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11);
}

} // namespace
} // namespace quarnel::platform
