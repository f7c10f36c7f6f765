/*
 * Checks the file, lock and spawn-signal helpers against the real kernel, using temporary
 * directories, pipes and child processes. The file system cases build their own small tree, call a
 * helper, then compare the result with what stat reports or with the kind of error returned. The
 * signal case changes this process's signal mask and SIGPIPE handling, starts one child without
 * the default-signal attributes and one with them, and puts the old state back before it looks at
 * their output.
 */
#include "platform/file.h"
#include "platform/flock.h"
#include "platform/spawn_signals.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace quarnel;
using namespace quarnel::platform;
namespace fs = std::filesystem;

namespace {

// The mask 07777 drops the file type bits and keeps the permission, setuid, setgid and sticky
// bits, so a directory compares equal to a plain 0700.
unsigned mode_of(const fs::path& path)
{
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Runs grep on the child's own status, with or without the default-signal attributes; its
// standard output.
std::string spawn_status_grep(bool reset_signals)
{
    int out[2];
    // Both ends close on exec. The copy that dup2 makes as descriptor 1 does not carry the flag,
    // so standard output is the child's one hold on the pipe and its exit ends the stream.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (reset_signals) {
        EXPECT_EQ(spawn_attr_default_signals(&attr), 0);
    }
    const char* argv[] = {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status", nullptr};
    pid_t pid;
    EXPECT_EQ(::posix_spawnp(&pid, "grep", &actions, &attr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    // Reaches end of file only because the parent has closed its own write end first; with that
    // still open the read would block forever.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    ::close(out[0]);
    // Reaped after the pipe is drained: waiting first could hang if the child filled the pipe and
    // blocked on its write.
    int status;
    ::waitpid(pid, &status, 0);
    return text;
}

} // namespace

TEST(FlockLock, TwoOpensOfOneFileConflictUntilUnlockOrClose)
{
    quarnel::test::TempDir temp;
    Fd first = open_read_write_create(temp / "x.lock").value();
    // A second open gives a separate open file description, so the two locks conflict even inside
    // one process.
    Fd second = open_read_write_create(temp / "x.lock").value();
    EXPECT_EQ(mode_of(temp / "x.lock") & 0077, 0u);
    EXPECT_EQ(try_lock_exclusive(first).value(), LockTry::Locked);
    EXPECT_EQ(try_lock_exclusive(second).value(), LockTry::Busy);
    unlock(first);
    EXPECT_EQ(try_lock_exclusive(second).value(), LockTry::Locked);
    EXPECT_EQ(try_lock_exclusive(first).value(), LockTry::Busy);
    // Closing the descriptor, with no unlock call, has to release the lock too.
    ASSERT_TRUE(second.close().has_value());
    EXPECT_EQ(try_lock_exclusive(first).value(), LockTry::Locked);
}

TEST(Files, NewDirectoriesGetTheModeAndExistingOnesStayAsTheyAre)
{
    quarnel::test::TempDir temp;
    // The mode is set by a separate chmod because the one given at creation is narrowed by the
    // umask. 0755 differs from the 0700 asked for below, so a changed mode would show.
    fs::create_directory(temp / "kept");
    ::chmod((temp / "kept").c_str(), 0755);
    ASSERT_TRUE(create_directories(temp / "kept" / "a" / "b", 0700).has_value());
    EXPECT_EQ(mode_of(temp / "kept"), 0755u);
    EXPECT_EQ(mode_of(temp / "kept" / "a"), 0700u);
    EXPECT_EQ(mode_of(temp / "kept" / "a" / "b"), 0700u);
    EXPECT_TRUE(create_directories(temp / "kept" / "a", 0700).has_value());

    // A regular file in the middle of the path cannot hold a subdirectory, so creation has to
    // fail.
    std::ofstream(temp / "file") << "x";
    auto blocked = create_directories(temp / "file" / "sub", 0700);
    EXPECT_FALSE(blocked.has_value());
    EXPECT_EQ(create_directory(temp / "kept", 0700).error().kind(), ErrorKind::AlreadyExists);
}

TEST(Files, ListingGivesEntryTypesWithoutFollowingLinksAndStopsAtTheLimit)
{
    quarnel::test::TempDir temp;
    std::ofstream(temp / "file") << "x";
    fs::create_directory(temp / "dir");
    fs::create_symlink(temp / "dir", temp / "link");
    // Keyed by name, so the order in which the system lists entries does not matter.
    std::map<std::string, EntryType> seen;
    ASSERT_TRUE(list_directory(temp.path(), 100, [&](const DirEntry& entry) {
        seen[entry.name] = entry.type;
        return true;
    }).has_value());
    const std::map<std::string, EntryType> expected = {
        {"dir", EntryType::Directory}, {"file", EntryType::File}, {"link", EntryType::Symlink}};
    EXPECT_EQ(seen, expected);

    size_t visits = 0;
    // The comma expression counts the visit and then returns true to go on, so only the limit of 2
    // can stop the walk over three entries.
    ASSERT_TRUE(list_directory(temp.path(), 2, [&](const DirEntry&) { return ++visits, true; }).has_value());
    EXPECT_EQ(visits, 2u);
    visits = 0;
    // Here the limit is far off and the callback's false ends the walk after one entry.
    ASSERT_TRUE(list_directory(temp.path(), 100, [&](const DirEntry&) { return ++visits, false; }).has_value());
    EXPECT_EQ(visits, 1u);
    EXPECT_EQ(list_directory(temp / "absent", 10, [](const DirEntry&) { return true; }).error().kind(),
              ErrorKind::NotFound);
}

TEST(Files, MissingPathsAreNotFound)
{
    quarnel::test::TempDir temp;
    EXPECT_EQ(canonical_path(temp / "absent").error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(sync_directory(temp / "absent").error().kind(), ErrorKind::NotFound);
    EXPECT_TRUE(sync_directory(temp.path()).has_value());
    EXPECT_EQ(file_mode(temp / "absent"), std::nullopt);
    EXPECT_FALSE(platform::read_symlink(temp.path()).has_value());
}

TEST(SpawnSignals, ChildStartsWithDefaultSignalsThoughTheParentBlocksAndIgnoresThem)
{
    sigset_t stop, saved;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // A blocked mask and ignored signals both survive exec, which is why a child would inherit
    // them.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stop, &saved), 0);
    struct sigaction ignore = {}, saved_pipe;
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved_pipe), 0);

    // The plain child proves the setup works: SIGINT gives 0x2 and SIGTERM 0x4000, together 4002
    // in its blocked mask.
    const std::string inherited = spawn_status_grep(false);
    const std::string reset = spawn_status_grep(true);

    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::sigaction(SIGPIPE, &saved_pipe, nullptr);

    // SIGINT is bit 1, SIGTERM bit 14, SIGPIPE bit 12 of the masks.
    EXPECT_NE(inherited.find("SigBlk:\t0000000000004002"), std::string::npos) << inherited;
    EXPECT_NE(reset.find("SigBlk:\t0000000000000000"), std::string::npos) << reset;
    const size_t ign = reset.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos) << reset;
    // The label with its tab is 8 characters, followed by 16 hex digits. Only the SIGPIPE bit is
    // tested, so other ignored signals do not matter.
    const unsigned long long ignored = std::stoull(reset.substr(ign + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << reset;
}

TEST(Files, WritesAllAndReadsBack)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Five bytes fit in the pipe's buffer, so writing before anyone reads does not block.
    ASSERT_TRUE(write_all(fds[1], "hello").has_value());
    ::close(fds[1]);
    char buf[16];
    std::span<char> into(buf);
    EXPECT_EQ(read_some(fds[0], into).value(), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // With the write end closed and the data consumed, 0 means end of file.
    EXPECT_EQ(read_some(fds[0], into).value(), 0u);
    ::close(fds[0]);
}
