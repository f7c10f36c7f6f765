/*
 * Exercises file locks within one process, against a real flock(1) process, and by name inside the
 * data directory. FlockHolder keeps a lock in another process, and flock_try asks from outside
 * whether a file is locked. The DataLock fixture redirects the data directory through
 * XDG_DATA_HOME and works out the expected lock file from the canonical path of the locked
 * directory. The environment it changes belongs to the whole process, so it is put back after each
 * test.
 */
#include "state/fs/file_lock.h"
#include "state/fs/path_key.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <optional>
#include <thread>
#include <vector>
#include <unistd.h>

// POSIX leaves this declaration to the program; flock(1) is started with it as its environment.
extern char** environ;

using namespace quarnel;
using namespace quarnel::state;
namespace fs = std::filesystem;

namespace {

// flock(1) holding a lock on a file until its standard input closes.
class FlockHolder {
public:
    // Returns only after the child has reported the lock, so a test can rely on the file being
    // locked from the next statement on.
    explicit FlockHolder(const fs::path& file)
    {
        int in[2], out[2];
        // Close-on-exec keeps the parent's ends out of the child. If the child inherited the write
        // end of its own stdin, read x would never see end of file and release() would hang. The
        // dup2 actions below make copies without that flag.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string path = file.string();
        // flock runs the sh command only once it has the lock, so "held" on the pipe proves the
        // lock is taken.
        const char* argv[] = {"flock", path.c_str(), "sh", "-c", "echo held; read x", nullptr};
        int rc = ::posix_spawnp(&m_pid, "flock", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        EXPECT_EQ(rc, 0) << "flock(1) is needed for this test";
        char buf[16] = {};
        // Blocks until the child writes or exits. Since the parent has closed its copy of out[1],
        // a child that dies early gives end of file here instead of a hang.
        ssize_t n = ::read(out[0], buf, sizeof buf - 1);
        ::close(out[0]);
        EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "held\n");
    }
    ~FlockHolder() { release(); }

    // Closing the pipe ends read x, then sh, then flock. Waiting for the process means the lock is
    // gone on return. Setting m_stdin to -1 makes a second call, such as the destructor's, do
    // nothing.
    void release()
    {
        if (m_stdin < 0)
            return;
        ::close(m_stdin);
        m_stdin = -1;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
};

// Runs `flock -n FILE true`: 0 when the lock was free, 1 when it is held.
int flock_try(const fs::path& file)
{
    const std::string cmd = "flock -n '" + file.string() + "' true";
    int status = std::system(cmd.c_str());
    // -1 keeps a shell ended by a signal apart from flock's own answers, 0 and 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

platform::Fd open_file(const fs::path& path)
{
    return platform::open_read_write_create(path).value();
}

// Points the data directory into a test directory for the life of the fixture.
class DataLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"XDG_DATA_HOME", "LOCALAPPDATA", "HOME"}) {
            const char* value = std::getenv(name);
            // An unset variable is saved as nullopt, distinct from an empty one, so that TearDown
            // removes it rather than setting it to "".
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("XDG_DATA_HOME", (m_temp / "data").c_str(), 1);
        fs::create_directories(m_temp / "Repo");
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // Rebuilds the expected path independently of data_lock_acquire. The directory must exist,
    // because fs::canonical throws when it does not.
    fs::path lock_file_for(const fs::path& dir)
    {
        return m_temp / "data" / "quarnel" / "locks" /
               (lock_name_for_key(fs::canonical(dir).string()) + ".lock");
    }
    quarnel::test::TempDir m_temp;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};


TEST(FileLock, WaitOfZeroMakesOneAttemptAndNamesTheHolder)
{
    quarnel::test::TempDir temp;
    auto held = file_lock_wait(open_file(temp / "x.lock"), "settings.toml", 0);
    ASSERT_TRUE(held.has_value());
    // A second open of the same file conflicts, even inside one process.
    auto second = file_lock_wait(open_file(temp / "x.lock"), "settings.toml", 0);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind(), ErrorKind::TimedOut);
    EXPECT_EQ(second.error().message(), "settings.toml is being written by another quarnel: try again");
    held->release();
    EXPECT_TRUE(file_lock_wait(open_file(temp / "x.lock"), "settings.toml", 0).has_value());
}

TEST(FileLock, AnotherProcessHoldingTheLockTimesTheWaitOut)
{
    quarnel::test::TempDir temp;
    const fs::path file = temp / "auth.json.lock";
    FlockHolder holder(file);
    // A nonzero wait must still end in an error here, as the holder lets go only further down.
    auto waited = file_lock_wait(open_file(file), "auth.json", 1);
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().message(), "auth.json is being written by another quarnel: try again");
    holder.release();
    EXPECT_TRUE(file_lock_wait(open_file(file), "auth.json", 0).has_value());
}

TEST(FileLock, WaiterTakesTheLockOnceAnotherProcessLetsGo)
{
    quarnel::test::TempDir temp;
    const fs::path file = temp / "x.lock";
    FlockHolder holder(file);
    // Starts as an error, so the check after the join passes only if the waiter stored a lock.
    Result<FileLock> got = std::unexpected(Error::invalid("not run"));
    std::thread waiter([&] { got = file_lock_wait(open_file(file), "x", 600); });
    // The waiter may make its first attempt before or after this release; both orders must end
    // with the lock taken.
    holder.release();
    // Joining first is what makes it safe to read got, which the waiter writes without other
    // synchronization.
    waiter.join();
    EXPECT_TRUE(got.has_value());
    EXPECT_EQ(flock_try(file), 1);
    got->release();
    EXPECT_EQ(flock_try(file), 0);
}

TEST(FileLock, HeldLockKeepsOtherProcessesOutUntilDropped)
{
    quarnel::test::TempDir temp;
    const fs::path file = temp / "x.lock";
    {
        auto lock = file_lock_wait(open_file(file), "x", 0);
        ASSERT_TRUE(lock.has_value());
        EXPECT_EQ(flock_try(file), 1);
    }
    // No release() was called: the destructor at the end of the scope must free the lock.
    EXPECT_EQ(flock_try(file), 0);
}

TEST_F(DataLock, NamedLockLivesInTheLocksFolderAndSurvivesRelease)
{
    const fs::path file = lock_file_for(m_temp / "Repo");
    {
        auto lock = data_lock_acquire(m_temp / "Repo", "roles", 10);
        ASSERT_TRUE(lock.has_value()) << lock.error().message();
        EXPECT_EQ(flock_try(file), 1);
        struct stat st;
        ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: the locks folder is open
        // to its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_TRUE(fs::exists(file));
    // The lock file stays behind empty; its presence alone does not mean that it is locked, as the
    // next check shows.
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(flock_try(file), 0);
}

TEST_F(DataLock, PathThroughALinkTakesTheSameLock)
{
    fs::create_directory_symlink(m_temp / "Repo", m_temp / "link");
    auto lock = data_lock_acquire(m_temp / "Repo", "roles", 0);
    ASSERT_TRUE(lock.has_value());
    // link/. resolves to Repo, so both calls reach one lock file, and the second conflicts
    // although the same process holds the first.
    auto again = data_lock_acquire(m_temp / "link" / ".", "roles", 0);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "roles is being written by another quarnel: try again");
}

TEST_F(DataLock, ProcessHoldingTheLockFileIsWaitedOut)
{
    const fs::path file = lock_file_for(m_temp / "Repo");
    // flock(1) creates a missing lock file but not its parent folders.
    fs::create_directories(file.parent_path());
    FlockHolder holder(file);
    auto lock = data_lock_acquire(m_temp / "Repo", "the memory", 0);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().message(), "the memory is being written by another quarnel: try again");
}

TEST_F(DataLock, MissingKeyPathFailsAndCreatesNothing)
{
    auto lock = data_lock_acquire(m_temp / "absent", "roles", 0);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().kind(), ErrorKind::NotFound);
    // Not even the data directory may be left behind when the key path cannot be resolved.
    EXPECT_FALSE(fs::exists(m_temp / "data"));
}

TEST_F(DataLock, NoDataDirectoryIsAnError)
{
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("HOME");
    // Repo exists, so the error comes from the unset variables, which TearDown restores.
    auto lock = data_lock_acquire(m_temp / "Repo", "roles", 0);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().message(), "cannot find the data directory: set HOME or XDG_DATA_HOME");
}

} // namespace
