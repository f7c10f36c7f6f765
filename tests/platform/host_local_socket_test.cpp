// The pane host's socket is trusted only when its peer runs under our own user.
#include "platform/local_socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

using namespace quarnel;

namespace {

// Runs a one-shot listener at `path` in a child process under `uid`; returns its pid once it listens.
pid_t listen_as(uid_t uid, const std::string& path) {
    // The pipe tells the parent when the child is listening, so connecting cannot race with bind
    // and listen.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        // The group is changed first, since after giving up root through setuid the process could
        // no longer change it.
        if (uid != ::getuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0)
            ::_exit(3);
        (void)!::write(ready[1], "r", 1);
        // Serves a single connection and then exits. The accept blocks until one arrives, so a
        // caller that never connects would leave the child waiting.
        int client = ::accept(fd, nullptr, nullptr);
        if (client >= 0)
            ::close(client);
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // One byte means the child listens. If it exits early, its write end closes and the read gives
    // 0, so the caller gets -1.
    ssize_t got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    return got == 1 ? pid : -1;
}

// Also reaps the child. Death by a signal gives -1, which no exit code can equal.
int wait_exit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(LocalSocket, PeerOfOurOwnUserIsAccepted) {
    quarnel::test::TempDir dir;
    std::string path = (dir / "own.sock").string();
    pid_t pid = listen_as(::getuid(), path);
    ASSERT_GT(pid, 0);
    auto socket = platform::LocalSocket::connect_same_user(path);
    EXPECT_TRUE(socket) << socket.error().message();
    EXPECT_EQ(wait_exit(pid), 0);
}

TEST(LocalSocket, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a socket of another user needs root";
    quarnel::test::TempDir dir;
    // Opened to everyone so that the child, no longer root, can still create its socket here.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::string path = (dir / "other.sock").string();
    pid_t pid = listen_as(65534, path);
    ASSERT_GT(pid, 0);
    auto socket = platform::LocalSocket::connect_same_user(path);
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error().kind(), ErrorKind::PermissionDenied);
    EXPECT_EQ(socket.error().message(), path + ": the socket belongs to another user");
    // The connection itself is made before the refusal, so the listener's accept returns and it
    // ends normally.
    EXPECT_EQ(wait_exit(pid), 0);
}

// An empty path and one of 200 characters, longer than a Unix socket address holds, are invalid in
// themselves. The last path is well formed but its directory is missing, hence NotFound.
TEST(LocalSocket, PathsThatCannotBeSocketsAreErrors) {
    EXPECT_EQ(platform::LocalSocket::connect_same_user("").error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(platform::LocalSocket::connect_same_user(std::string(200, 'x')).error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(platform::LocalSocket::connect_same_user("/nonexistent/dir/s.sock").error().kind(), ErrorKind::NotFound);
}
