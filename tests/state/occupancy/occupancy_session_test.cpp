// The checkout occupancy gate against real git checkouts, real child processes and threads.
#include "state/occupancy/session_occupancy.h"

#include "platform/flock.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quarnel::state {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// The one message for a link, a wrong file type or an unreadable name in the store, held as a
// string to compare with error messages.
const std::string NONREGULAR(OCCUPANCY_NONREGULAR);

// Runs git under `timeout`, so a git that hangs is ended after 60 seconds. The identity is passed
// with `-c`, because a commit needs one and the machine running the test may have none set up.
quarnel::test::ProgramOutput occ_git(const fs::path& dir, std::vector<std::string> args)
{
    std::vector<std::string> all = {"60", "git", "-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@t"};
    all.insert(all.end(), args.begin(), args.end());
    return quarnel::test::run_program("/usr/bin/timeout", {.args = all, .env = {{"GIT_CONFIG_NOSYSTEM", "1"}}});
}

// The `error_code` form makes a missing slot directory give an empty list instead of an exception.
// The names are sorted because a directory is listed in no fixed order.
std::vector<std::string> occ_slot_names(const fs::path& base)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(base / "quarnel/sessions", ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every path under a directory, sorted.
std::vector<fs::path> occ_tree(const fs::path& dir)
{
    std::vector<fs::path> paths;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
        paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Whether a fresh descriptor of the file can take its lock now; the probe's lock goes with it.
bool occ_lock_is_free(const fs::path& path)
{
    // Opening creates a missing file, so a path that does not exist would be made and reported as
    // free. Callers that care check that the file exists first. The lock belongs to the open
    // descriptor and not to the process, which is why a second descriptor in this same process can
    // test it.
    platform::Fd file = platform::open_read_write_create(path).value();
    return platform::try_lock_exclusive(file).value() == platform::LockTry::Locked;
}

// Holds a lock on a file through a descriptor of the test process, as another run would.
struct OccHeldFile {
    // EXPECT is used because the fatal ASSERT macros return from the function and cannot stand in
    // a constructor.
    explicit OccHeldFile(const fs::path& path) : file(platform::open_read_write_create(path).value())
    {
        EXPECT_EQ(platform::try_lock_exclusive(file).value(), platform::LockTry::Locked);
    }
    // The lock lasts as long as this descriptor, so the scope of the object is the time the file
    // is held.
    platform::Fd file;
};

unsigned occ_mode(const fs::path& path)
{
    // `lstat` looks at the entry itself, so a link would show its own mode and not that of its
    // target. The mask keeps the permission bits with the set-id and sticky bits, and drops the
    // file type.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A child process that takes a slot in `base` (naming `parent` when given), reports the slot's
// file name on a pipe and then holds it until it is killed.
class OccHolderProcess {
public:
    OccHolderProcess(const fs::path& base, std::optional<uint32_t> parent)
    {
        int pipe_fds[2];
        EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        // The child also inherits the descriptors open in the test process. A slot held there at
        // this moment stays locked until both copies are closed, so a test that later drops such a
        // slot must end this child too before the lock is free.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(pipe_fds[0]);
            // The slot stays a local of the child and is never destroyed, so only the end of the
            // process releases it. On failure the error text is sent in place of a name, and the
            // tests that check the name then show the reason.
            Result<OccupancySlot> slot = session_occupancy_take(base, parent.has_value(), parent.value_or(0));
            const std::string line = slot ? slot->path.filename().string() + "\n" : "error: " + slot.error().message() + "\n";
            (void)!::write(pipe_fds[1], line.data(), line.size());
            ::close(pipe_fds[1]);
            // The child must never leave this loop: returning would run the rest of the test a
            // second time in a copy of the process.
            for (;;)
                ::pause();
        }
        ::close(pipe_fds[1]);
        m_pipe = pipe_fds[0];
        // The child's report, within a time-out.
        const auto deadline = steady_clock::now() + std::chrono::seconds(20);
        // The newline marks the report as complete, since a read may return only part of it. Each
        // poll waits 200 ms at most, so the 20 second deadline is looked at again even when
        // nothing arrives.
        while (!name.ends_with('\n') && steady_clock::now() < deadline) {
            pollfd wait{m_pipe, POLLIN, 0};
            if (::poll(&wait, 1, 200) <= 0)
                continue;
            char buf[512];
            const ssize_t n = ::read(m_pipe, buf, sizeof buf);
            // The parent has closed its own writing end, so a child that dies without reporting
            // gives an end of file here and the wait stops early.
            if (n <= 0)
                break;
            name.append(buf, size_t(n));
        }
        EXPECT_TRUE(name.ends_with('\n')) << "the holder did not report: " << name;
        if (name.ends_with('\n'))
            name.pop_back();
    }
    // A test that leaves early through an ASSERT still ends its child here, and no sleeping
    // process is left behind.
    ~OccHolderProcess() { kill(); }
    // A copy would signal the same process and close the same pipe a second time.
    OccHolderProcess(const OccHolderProcess&) = delete;
    OccHolderProcess& operator=(const OccHolderProcess&) = delete;

    uint32_t pid() const { return uint32_t(m_pid); }
    // The slot's stem.
    std::string stem() const { return fs::path(name).stem().string(); }

    void kill()
    {
        // Makes a second call harmless, as when the destructor runs after a test has already
        // killed the child. It also covers a failed fork: signalling process -1 would reach every
        // process this user may signal.
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        ::close(m_pipe);
        // By now `waitpid` has returned, so the child is gone and its lock with it. The next take
        // can rely on that without a delay.
        m_pid = -1;
    }

    // The reported file name without its newline. It stays readable after `kill()`, so tests can
    // look for the file a dead run left behind.
    std::string name;

private:
    pid_t m_pid = -1;
    int m_pipe = -1;
};

class OccupancyStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary directory may be reached through a link. The resolved path is needed
        // because one test compares it with the absolute path that git prints.
        root = fs::canonical(m_tmp.path());
        // An ordinary directory stands in for a git directory; only the test with a main and a
        // linked checkout needs a real repository.
        base = root / "git";
        fs::create_directories(base);
    }

    // Derives the parent flag and the parent id from one optional, so they always agree here. The
    // test that sets them apart calls `session_occupancy_take` directly.
    Result<OccupancySlot> take(std::optional<uint32_t> parent = std::nullopt)
    {
        return session_occupancy_take(base, parent.has_value(), parent.value_or(0));
    }

    quarnel::test::TempDir m_tmp;
    fs::path root;
    fs::path base;
};

TEST_F(OccupancyStore, MainCheckoutAndLinkedWorktreeEachKeepTheirOwnGate)
{
    const fs::path repo = root / "repo";
    fs::create_directories(repo);
    ASSERT_EQ(occ_git(repo, {"init", "-q"}).exit_code, 0);
    std::ofstream(repo / "a.txt") << "a\n";
    ASSERT_EQ(occ_git(repo, {"add", "a.txt"}).exit_code, 0);
    ASSERT_EQ(occ_git(repo, {"commit", "-qm", "first"}).exit_code, 0);
    ASSERT_EQ(occ_git(repo, {"worktree", "add", "-q", "-b", "side", (root / "tree").string()}).exit_code, 0);
    const fs::path main_git = repo / ".git";
    const fs::path linked_git = main_git / "worktrees/tree";
    // Confirms that git keeps the linked worktree's own directory under `.git/worktrees/tree`
    // before the rest of the test builds on that path.
    ASSERT_EQ(occ_git(root / "tree", {"rev-parse", "--absolute-git-dir"}).out, linked_git.string() + "\n");

    Result<OccupancySlot> main_run = session_occupancy_take(main_git, false, 0);
    ASSERT_TRUE(main_run) << main_run.error().message();
    Result<OccupancySlot> linked_run = session_occupancy_take(linked_git, false, 0);
    ASSERT_TRUE(linked_run) << linked_run.error().message();
    // Runs in other checkouts of one repository are not occupants of each other's.
    EXPECT_EQ(main_run->others, 0u);
    EXPECT_EQ(linked_run->others, 0u);
    EXPECT_EQ(main_run->path.parent_path(), main_git / "quarnel/sessions");
    EXPECT_EQ(linked_run->path.parent_path(), linked_git / "quarnel/sessions");
    // Taken while both earlier slots are still held: it counts the main run and not the linked
    // one, so the result is 1.
    Result<OccupancySlot> second_main = session_occupancy_take(main_git, false, 0);
    ASSERT_TRUE(second_main);
    EXPECT_EQ(second_main->others, 1u);

    // The store stays out of git's view of the checkout.
    EXPECT_EQ(occ_git(repo, {"status", "--porcelain"}).out, "");
    // git reports an untracked file as a line of output, so empty output shows that the store
    // added nothing to either checkout.
    EXPECT_EQ(occ_git(root / "tree", {"status", "--porcelain"}).out, "");
}

// A slot file outlives its run; what ends with the run is the lock. Each take removes the files
// whose lock is free and counts the rest, so the tests look at the count and at the files
// separately.
TEST_F(OccupancyStore, AKilledRunReleasesItsSlotAndTheNextTakeRemovesIt)
{
    OccHolderProcess first(base, std::nullopt);
    // The file name starts with the process id of its owner and a dash, which is how a child can
    // later find its parent's slot.
    ASSERT_TRUE(first.name.starts_with(std::to_string(first.pid()) + "-")) << first.name;
    ASSERT_TRUE(first.name.ends_with(".lock"));

    Result<OccupancySlot> second = take();
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->others, 1u);
    // The holder's file and the one just made.
    EXPECT_EQ(occ_slot_names(base).size(), 2u);

    first.kill();
    Result<OccupancySlot> third = take();
    ASSERT_TRUE(third) << third.error().message();
    EXPECT_EQ(third->others, 1u); // the second run is still there
    // The third take swept the file of the killed run and added its own, leaving those of the
    // second and third runs.
    const std::vector<std::string> names = occ_slot_names(base);
    EXPECT_EQ(std::count(names.begin(), names.end(), first.name), 0);
    EXPECT_EQ(names.size(), 2u);

    // Assigning an error destroys the slot inside the result, which releases the lock without
    // ending the scope. The file stays on disk until the next take.
    second = std::unexpected(Error::invalid("dropped"));
    Result<OccupancySlot> fourth = take();
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->others, 1u);
    third = std::unexpected(Error::invalid("dropped"));
    fourth = std::unexpected(Error::invalid("dropped"));
    // Nothing is held any more, so this take removes the two files still left, of the third and
    // fourth runs, and finds itself alone.
    Result<OccupancySlot> alone = take();
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->others, 0u);
    EXPECT_EQ(occ_slot_names(base), std::vector<std::string>{alone->path.filename().string()});
}

TEST_F(OccupancyStore, ADroppedSlotIsUnlockedAtOnce)
{
    fs::path path;
    {
        Result<OccupancySlot> slot = take();
        ASSERT_TRUE(slot);
        path = slot->path;
        EXPECT_FALSE(occ_lock_is_free(path));
    }
    // Existence is checked before the lock, because the lock probe would create a missing file and
    // hide its absence.
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(occ_lock_is_free(path));
    EXPECT_TRUE(occ_lock_is_free(base / "quarnel/sessions.lock"));
}

// Counting the others and adding a slot must be one step under the gate. Without it, two takes
// could both see the same number of slots, or miss each other.
TEST_F(OccupancyStore, TakesFromManyThreadsAtOnceAreSerialisedByTheGate)
{
    constexpr int RUNS = 8;
    std::vector<std::future<Result<OccupancySlot>>> runs;
    for (int i = 0; i < RUNS; ++i)
        runs.push_back(std::async(std::launch::async, [this] { return take(); }));
    std::vector<uint64_t> counts;
    std::vector<OccupancySlot> held;
    for (auto& run : runs) {
        ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        Result<OccupancySlot> slot = run.get();
        ASSERT_TRUE(slot) << slot.error().message();
        counts.push_back(slot->others);
        // The slot is moved into `held` to keep it locked past this loop step. A slot dropped here
        // could lower the count of a take that is still running.
        held.push_back(std::move(*slot));
    }
    // Each take saw exactly the ones before it.
    std::sort(counts.begin(), counts.end());
    // The threads finish in any order, so the sorted counts must be exactly 0 to 7. Two takes
    // inside the gate together would show up as a repeated number.
    for (int i = 0; i < RUNS; ++i)
        EXPECT_EQ(counts[size_t(i)], uint64_t(i));
    EXPECT_EQ(occ_slot_names(base).size(), size_t(RUNS));
}

TEST_F(OccupancyStore, ATaskChildNestsUnderItsParentsSlotAndDoesNotCountIt)
{
    OccHolderProcess parent(base, std::nullopt);
    OccHolderProcess stranger(base, std::nullopt);

    // The child is found by process id: the parent's slot file starts with that id, and the new
    // slot takes that file's stem as its prefix.
    Result<OccupancySlot> child = take(parent.pid());
    ASSERT_TRUE(child) << child.error().message();
    const std::string child_stem = child->path.stem().string();
    // With a parent stem of "4242-100-0" and a child process 77, the child's stem starts with
    // "4242-100-0.77-".
    EXPECT_TRUE(child_stem.starts_with(parent.stem() + "." + std::to_string(::getpid()) + "-")) << child_stem;
    EXPECT_EQ(child->others, 1u); // the stranger

    // A grandchild (its parent is this process) joins the same tree: it is named after the
    // root, and the tree it joins is not counted among the others.
    Result<OccupancySlot> grandchild = take(uint32_t(::getpid()));
    ASSERT_TRUE(grandchild) << grandchild.error().message();
    const std::string grandchild_stem = grandchild->path.stem().string();
    EXPECT_TRUE(grandchild_stem.starts_with(parent.stem() + "." + std::to_string(::getpid()) + "-")) << grandchild_stem;
    // First and last dot are the same, so the stem has exactly one. The grandchild is named after
    // the root and not after the child, or names would grow with each level.
    EXPECT_EQ(grandchild_stem.find('.'), grandchild_stem.rfind('.')) << grandchild_stem;
    EXPECT_EQ(grandchild->others, 1u); // the stranger

    // A parent with no live slot here: a slot of its own, every live one counted.
    parent.kill();
    Result<OccupancySlot> orphan = take(parent.pid());
    ASSERT_TRUE(orphan);
    // Here the whole file name is searched, so the only dot is the one of ".lock" and the slot is
    // a root of its own.
    EXPECT_EQ(orphan->path.filename().string().find('.'), orphan->path.filename().string().rfind('.'));
    EXPECT_EQ(orphan->others, 2u); // the stranger and the tree the children keep alive
    // The parent's id without the parent flag names no parent.
    OccHolderProcess second_parent(base, std::nullopt);
    // The id belongs to a live slot, so only the false flag can keep the new slot from joining it.
    Result<OccupancySlot> unflagged = session_occupancy_take(base, false, second_parent.pid());
    ASSERT_TRUE(unflagged);
    EXPECT_FALSE(unflagged->path.stem().string().starts_with(second_parent.stem()));
    EXPECT_EQ(unflagged->others, 4u); // the stranger, the children's tree, the orphan, the second parent
}

// A slot is any file in the directory, whatever its extension or number format. A free lock makes
// it rubbish to be swept, and a held lock makes it a live run.
TEST_F(OccupancyStore, ForeignFilesAreSlotsToo)
{
    ASSERT_TRUE(take()); // makes the storage, its slot dropped at once
    const fs::path sessions = base / "quarnel/sessions";
    std::ofstream(sessions / "notes.txt") << "left over\n";
    // The stem "+4242-7" reads as owner 4242, since one leading plus is accepted, so the take
    // below joins it as a child.
    OccHeldFile held(sessions / "+4242-7.held");
    OccHeldFile other(sessions / "x.77-1-1.lock");

    Result<OccupancySlot> slot = take(4242u);
    ASSERT_TRUE(slot) << slot.error().message();
    EXPECT_FALSE(fs::exists(sessions / "notes.txt"));
    EXPECT_TRUE(slot->path.filename().string().starts_with("+4242-7.")) << slot->path;
    // The file of x is the only other tree; notes.txt was not locked and does not count.
    EXPECT_EQ(slot->others, 1u);

    Result<OccupancySlot> nested = take(77u);
    ASSERT_TRUE(nested);
    // Named after the root of the slot that 77 owns, the part before its last dot.
    EXPECT_TRUE(nested->path.filename().string().starts_with("x." + std::to_string(::getpid()) + "-")) << nested->path;
    // Two files are locked under the root "+4242-7", the planted one and the slot taken above, yet
    // they count once because trees are counted and not files.
    EXPECT_EQ(nested->others, 1u); // the tree of +4242-7
}

TEST_F(OccupancyStore, TheCountOfAStoreThatWasNeverMadeIsZeroAndMakesNothing)
{
    // The storage has three parts: this directory, the slot directory inside it and the gate file
    // beside that. The cases stop at each stage of making them.
    const fs::path storage = base / "quarnel";
    const struct {
        std::string name;
        std::function<void()> plant;
    } cases[] = {
        {"no storage", [] {}},
        {"no slot directory", [&] { fs::create_directories(storage); }},
        {"no gate", [&] { fs::create_directories(storage / "sessions"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty base, so a part planted by the case before cannot pass
        // for one of its own.
        fs::remove_all(storage);
        c.plant();
        // The full list of paths is taken before the count and compared afterwards, so even an
        // empty gate file made by the count would be noticed.
        const std::vector<fs::path> before = occ_tree(base);
        Result<uint64_t> count = session_occupancy_count(base);
        ASSERT_TRUE(count) << count.error().message();
        EXPECT_EQ(*count, 0u);
        EXPECT_EQ(occ_tree(base), before);
    }
}

// Slots with the same root are one session, however many processes hold them. A root also stays
// live after its first process has ended, as long as a child still holds a slot under it.
TEST_F(OccupancyStore, TheCountIsOfLiveSessionTrees)
{
    OccHolderProcess session(base, std::nullopt);
    OccHolderProcess stale(base, std::nullopt);
    stale.kill();
    // The count leaves out the killed run and also removes its file, as a take does, which the
    // next line checks.
    EXPECT_EQ(session_occupancy_count(base), 1u);
    EXPECT_FALSE(fs::exists(base / "quarnel/sessions" / stale.name));

    // Its task children and theirs belong to its tree.
    OccupancySlot child = take(session.pid()).value();
    OccupancySlot grandchild = take(uint32_t(::getpid())).value();
    ASSERT_TRUE(grandchild.path.stem().string().starts_with(session.stem() + ".")) << grandchild.path;
    // A further locked file with the same root must not raise the count either.
    OccHeldFile sibling(base / "quarnel/sessions" / (session.stem() + ".1-2-3.lock"));
    EXPECT_EQ(session_occupancy_count(base), 1u);

    OccHolderProcess stranger(base, std::nullopt);
    EXPECT_EQ(session_occupancy_count(base), 2u);
    session.kill();
    EXPECT_EQ(session_occupancy_count(base), 2u); // the children live on under its root
    stranger.kill();
    // Only the children and the planted sibling are left, all under the root of the killed
    // session.
    EXPECT_EQ(session_occupancy_count(base), 1u);
}

TEST_F(OccupancyStore, TheCountFailsOnABrokenStoreOrAHeldGate)
{
    const fs::path storage = base / "quarnel";
    // The target holds a slot directory, so following the link would find a usable store. The
    // refusal is therefore due to the link itself.
    fs::create_directories(root / "elsewhere/sessions");
    fs::create_directory_symlink(root / "elsewhere", storage);
    Result<uint64_t> linked = session_occupancy_count(base);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(), NONREGULAR);
    // Removes the link and leaves its target, so the real storage can be made at the same path.
    fs::remove(storage);

    ASSERT_TRUE(take());
    fs::create_directories(storage / "sessions/sub");
    Result<uint64_t> subdir = session_occupancy_count(base);
    ASSERT_FALSE(subdir);
    EXPECT_EQ(subdir.error().message(), NONREGULAR);
    // The failure comes while the gate is held, so the error path has to release it, or every
    // later run would time out.
    EXPECT_TRUE(occ_lock_is_free(storage / "sessions.lock"));
    fs::remove(storage / "sessions/sub");

    // A count waits for the gate just as a take does and fails with the same message, instead of
    // returning a number it could not read under the lock.
    OccHeldFile gate(storage / "sessions.lock");
    std::future<Result<uint64_t>> waiting = std::async(std::launch::async, [this] { return session_occupancy_count(base); });
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    Result<uint64_t> held = waiting.get();
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().message(), "another quarnel is registering a session; occupancy gate timed out");
}

// A stem without a dot is its own root. The cut is at the last dot, so "x.y.77-1-1" gives "x.y"
// and ".hidden" gives an empty root.
TEST(OccupancySlotRoot, TheRootIsTheStemUpToItsLastDot)
{
    const struct {
        std::string_view stem;
        std::string_view root;
    } cases[] = {
        {"4242-100-0", "4242-100-0"},
        {"4242-1-1.77-2-3", "4242-1-1"},
        {"x.y.77-1-1", "x.y"},
        {".hidden", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(occupancy_slot_root(c.stem), c.root) << c.stem;
}

// The part after the last dot, up to its first dash, must be a decimal number that fits 32 bits:
// 4294967295 is accepted and 4294967296 is not. One leading plus is allowed, but not two, nor a
// space or a trailing letter. A stem that ends in a dot has nothing to read and gives no owner. In
// "1-2-3.4-5-6.4242-7-8" the owner is 4242.
TEST(OccupancySlotOwner, TheOwnerIsTheNumberAfterTheLastDotUpToTheFirstDash)
{
    const struct {
        std::string_view stem;
        std::optional<uint32_t> owner;
    } cases[] = {
        {"4242-100-0", 4242u},
        {"4242", 4242u},
        {"+4242-1-1", 4242u},
        {"1-2-3.4242-5-6", 4242u},
        {"1-2-3.4-5-6.4242-7-8", 4242u},
        {"4294967295-1-1", 4294967295u},
        {"4294967296-1-1", std::nullopt},
        {"99999999999999999999999-1", std::nullopt},
        {"+-1-1", std::nullopt},
        {"++1-1", std::nullopt},
        {"-1-1", std::nullopt},
        {" 12-1", std::nullopt},
        {"12a-1", std::nullopt},
        {"4242-1-1.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(occupancy_slot_owner(c.stem), c.owner) << c.stem;
}

// Each case plants one wrong entry, and the take must refuse it with the same message and kind.
// Links are refused even when their target is of the right type, so the store cannot be led
// outside the git directory.
TEST_F(OccupancyStore, LinksAndOtherEntriesInTheStorageFailTheTakeAndReleaseTheGate)
{
    const fs::path storage = base / "quarnel";
    const fs::path elsewhere = root / "elsewhere";
    const struct {
        std::string name;
        std::function<void()> plant;
        // Tells whether the take gets as far as making a real gate file before it fails. Only then
        // can the gate be probed, because the probe opens or creates the path: with the storage a
        // link, it would itself make a file in the target directory.
        bool gate_exists;
    } cases[] = {
        {"the storage a link", [&] { fs::create_directory_symlink(elsewhere, storage); }, false},
        {"the storage a file", [&] { std::ofstream(storage) << "x"; }, false},
        {"the gate a link",
         [&] {
             fs::create_directories(storage);
             std::ofstream(elsewhere / "gate") << "";
             fs::create_symlink(elsewhere / "gate", storage / "sessions.lock");
         },
         false},
        {"the gate a directory", [&] { fs::create_directories(storage / "sessions.lock"); }, false},
        {"the slot directory a link",
         [&] {
             fs::create_directories(storage);
             fs::create_directory_symlink(elsewhere, storage / "sessions");
         },
         true},
        {"the slot directory a file",
         [&] {
             fs::create_directories(storage);
             std::ofstream(storage / "sessions") << "";
         },
         true},
        {"a link among the slots",
         [&] {
             fs::create_directories(storage / "sessions");
             std::ofstream(elsewhere / "slot.lock") << "";
             fs::create_symlink(elsewhere / "slot.lock", storage / "sessions/1-1-1.lock");
         },
         true},
        {"a dangling link among the slots",
         [&] {
             fs::create_directories(storage / "sessions");
             fs::create_symlink(elsewhere / "none", storage / "sessions/1-1-1.lock");
         },
         true},
        {"a directory among the slots", [&] { fs::create_directories(storage / "sessions/1-1-1.lock"); }, true},
        {"a pipe among the slots",
         [&] {
             fs::create_directories(storage / "sessions");
             // An ASSERT inside a lambda returns from the lambda only, so after a failed `mkfifo`
             // the loop would still go on to the take.
             ASSERT_EQ(::mkfifo((storage / "sessions/1-1-1.lock").c_str(), 0600), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the storage deletes a planted link and not its target, which is why `elsewhere`
        // is emptied on its own and made again for each case.
        fs::remove_all(storage);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        c.plant();
        Result<OccupancySlot> slot = take();
        ASSERT_FALSE(slot);
        EXPECT_EQ(slot.error().message(), NONREGULAR);
        EXPECT_EQ(slot.error().kind(), ErrorKind::Invalid);
        // After a late failure the gate must be free again. The check below then allows in
        // `elsewhere` only the one file that a case may have planted there itself, so a file made
        // through a link would raise the number.
        if (c.gate_exists) {
            EXPECT_TRUE(occ_lock_is_free(storage / "sessions.lock"));
        }
        // Nothing was made through a link.
        EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()),
                  fs::exists(elsewhere / "gate") || fs::exists(elsewhere / "slot.lock") ? 1 : 0);
    }
}

TEST_F(OccupancyStore, ALiveSlotWhoseNameIsNotUtf8FailsTheTake)
{
    ASSERT_TRUE(take());
    // The bytes 0xff and 0xfe never occur in UTF-8. The file is kept locked, so it stands for a
    // live run that cannot be swept away and whose name has to be read.
    OccHeldFile held(base / "quarnel/sessions/\xff\xfe.lock");
    Result<OccupancySlot> slot = take();
    ASSERT_FALSE(slot);
    EXPECT_EQ(slot.error().message(), NONREGULAR);
    EXPECT_TRUE(occ_lock_is_free(base / "quarnel/sessions.lock"));
}

TEST_F(OccupancyStore, AGateHeldByAnotherRunTimesOutAfterTwoSeconds)
{
    // Makes the store and its gate file; the slot itself is a temporary and is released at the end
    // of the statement.
    ASSERT_TRUE(take());
    OccHeldFile gate(base / "quarnel/sessions.lock");
    const auto start = steady_clock::now();
    // The take runs in its own thread so that the test can put a limit on the wait and report a
    // take that does not give up.
    std::future<Result<OccupancySlot>> waiting = std::async(std::launch::async, [this] { return take(); });
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto waited = steady_clock::now() - start;
    Result<OccupancySlot> slot = waiting.get();
    ASSERT_FALSE(slot);
    EXPECT_EQ(slot.error().message(), "another quarnel is registering a session; occupancy gate timed out");
    EXPECT_EQ(slot.error().kind(), ErrorKind::TimedOut);
    // The lower bound leaves 50 ms for timer rounding below the two seconds. The upper bound is
    // wide, because a loaded machine may be slow to start the thread.
    EXPECT_GE(waited, std::chrono::milliseconds(1950));
    EXPECT_LT(waited, std::chrono::seconds(10));
    // A take that never got the gate must neither sweep old files nor add its own.
    EXPECT_EQ(occ_slot_names(base).size(), 1u); // only the dropped first slot, not yet swept
}

TEST_F(OccupancyStore, AGateLetGoWithinTheWaitIsTaken)
{
    ASSERT_TRUE(take());
    // Held by pointer so that the lock can be released in the middle of the test, while the take
    // is waiting.
    auto gate = std::make_unique<OccHeldFile>(base / "quarnel/sessions.lock");
    std::future<Result<OccupancySlot>> waiting = std::async(std::launch::async, [this] { return take(); });
    // Long enough for the other thread to meet the held gate, and well inside the two seconds
    // after which it would give up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gate.reset();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    Result<OccupancySlot> slot = waiting.get();
    ASSERT_TRUE(slot) << slot.error().message();
    EXPECT_EQ(slot->others, 0u);
}

// The check opens the file a second time and tries to lock it. Failing to get the lock is the good
// answer, since it shows that a lock held by one run is seen by another.
TEST_F(OccupancyStore, TheIndependenceCheckRefusesALockThatASecondDescriptorCanTake)
{
    const fs::path file = root / "gate";
    platform::Fd held = platform::open_read_write_create(file).value();
    // Not locked through `held`: a second descriptor gets the lock, as it would on a file system
    // that does not keep the locks of different descriptors apart.
    Result<void> unheld = occupancy_lock_independence_check(file, held);
    ASSERT_FALSE(unheld);
    EXPECT_EQ(unheld.error().message(), "filesystem does not enforce independent occupancy locks");
    EXPECT_TRUE(occ_lock_is_free(file)); // the probe's lock went with its descriptor

    // Now the lock is held through `held`, the second descriptor is refused, and the check passes.
    ASSERT_EQ(platform::try_lock_exclusive(held).value(), platform::LockTry::Locked);
    EXPECT_TRUE(occupancy_lock_independence_check(file, held));

    // The link leads to the very file that is locked, so only the refusal of links can make this
    // fail.
    fs::create_symlink(file, root / "link");
    Result<void> linked = occupancy_lock_independence_check(root / "link", held);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(), NONREGULAR);
}

TEST_F(OccupancyStore, TheStoreIsPrivateToItsOwner)
{
    // With an empty mask nothing is taken off the requested modes, so the values below come from
    // the store's own code. The mask belongs to the whole process and is put back before the first
    // assertion that could leave the test.
    const mode_t old_mask = ::umask(0);
    Result<OccupancySlot> slot = take();
    ::umask(old_mask);
    ASSERT_TRUE(slot) << slot.error().message();
    EXPECT_EQ(occ_mode(base / "quarnel"), 0700u);
    EXPECT_EQ(occ_mode(base / "quarnel/sessions"), 0700u);
    EXPECT_EQ(occ_mode(base / "quarnel/sessions.lock"), 0600u);
    EXPECT_EQ(occ_mode(slot->path), 0600u);
    // Slot and gate files stay empty: what a run tells others lies in the file name and the lock,
    // so there is no content to keep up to date.
    EXPECT_EQ(fs::file_size(slot->path), 0u);
    EXPECT_EQ(fs::file_size(base / "quarnel/sessions.lock"), 0u);
}

TEST_F(OccupancyStore, AMissingBaseDirectoryIsMadeWithItsParents)
{
    // Neither "new" nor "new/git" exists yet, so the take has to make the whole path and not just
    // the store's own directories.
    Result<OccupancySlot> slot = session_occupancy_take(root / "new/git", false, 0);
    ASSERT_TRUE(slot) << slot.error().message();
    EXPECT_TRUE(fs::is_directory(root / "new/git/quarnel/sessions"));
}

} // namespace
} // namespace quarnel::state
