// The code index service over a real tree: an owner builds and loads, a reader follows the file,
// changes since the build, the rebuild threshold, damage, refusals and the mode.
#include "tools/index/service.h"
#include "tools/index/lookup.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Missing parent directories are made and old content is replaced as a whole. The stream is a
// temporary, so the file is closed when the statement ends and a scan started next sees the full
// text.
void svc_write(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Waits (at most 20 s) until the condition holds.
template <class F>
bool svc_wait(F done)
{
    // The steady clock keeps the limit true even if the system time is changed during the wait.
    const auto until = std::chrono::steady_clock::now() + 20s;
    // The condition is tried before the clock, so one that already holds returns at once, even
    // past the limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The order of members matters: root and state are built from dir, so dir must come first. The
// state directory lies beside the project, not in it, so index files never count as project files.
struct SvcProject {
    quarnel::test::TempDir dir;
    fs::path root = dir / "proj";
    fs::path state = dir / "state";
    SvcProject()
    {
        svc_write(root / "a.rs", "fn main() {}\n");
        svc_write(root / "README.md", "# Title\n");
    }
    // Each call gives a separate service over the same root and state, which lets one test hold an
    // owner and a reader that meet at the same index file.
    std::shared_ptr<CodeIndexService> make(bool owner, uint8_t mode = CODE_INDEX_MODE_AUTO, uint32_t mib = 4096)
    {
        return code_index_service_new(root, state, mode, mib, owner);
    }
    // Starts the owner's build and waits for it to end.
    static bool settle(const std::shared_ptr<CodeIndexService>& service)
    {
        // The loaded state alone does not prove that the build has ended, so the building flag is
        // read too, under its lock. The lock is let go between polls so a builder can take it.
        // This also holds when no build was ever started, hence callers wait for Loaded or Failed
        // first.
        return svc_wait([&] {
            const std::lock_guard build(service->build_lock);
            return !service->building && service->load_state.load() != CodeIndexLoadState::Building;
        });
    }
};

TEST(IndexService, OwnerBuildsAndEveryRequestSeesTheIndex)
{
    SvcProject p;
    auto owner = p.make(true);
    // Atomic because the notifier may run on the build's thread while the test reads the count.
    std::atomic<int> notified{0};
    owner->notifier = [&](CodeIndexService&) { ++notified; };
    EXPECT_EQ(code_index_service_request(owner), nullptr); // nothing built yet
    code_index_thread_spawn(owner, false, 0);
    ASSERT_TRUE(svc_wait([&] { return owner->load_state.load() == CodeIndexLoadState::Loaded; }));
    ASSERT_TRUE(SvcProject::settle(owner));
    EXPECT_GT(notified.load(), 0);
    const auto view = code_index_service_request(owner);
    ASSERT_TRUE(view && view->index);
    EXPECT_EQ(owner->file_count, 2u);
    const auto hits = symbol_lookup(*view->index, "main", SymbolMatch::Exact);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    // A hit holds a file number, which means something only in the index it came from; path_of
    // turns it back into a path.
    EXPECT_EQ(view->index->path_of((*hits)[0].file), "a.rs");
    // Checked together: empty lists alone could also mean that no scan had been made.
    EXPECT_TRUE(view->changes_scanned);
    EXPECT_TRUE(view->changes->changed.empty() && view->changes->added.empty());
    // A second request within 30 seconds and no write: the same view.
    EXPECT_EQ(code_index_service_request(owner), view);

    // A reader in another process loads the owner's file and reloads when it is replaced.
    auto reader = p.make(false);
    // No build is started for the reader, so what it sees can come only from the file the owner
    // wrote.
    const auto seen = code_index_service_request(reader);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->index->file_count(), 2u);
    svc_write(p.root / "b.go", "package b\nfunc B() {}\n");
    std::this_thread::sleep_for(20ms);
    spawn_code_index_thread(owner);
    ASSERT_TRUE(SvcProject::settle(owner));
    // One request may still answer from the old file or with nothing, so the reader is asked until
    // it counts a.rs, README.md and b.go.
    ASSERT_TRUE(svc_wait([&] {
        const auto now = code_index_service_request(reader);
        return now && now->index->file_count() == 3;
    }));
}

TEST(IndexService, ChangesSinceTheBuildAreScannedAfterWrites)
{
    SvcProject p;
    svc_write(p.root / "gone.txt", "x\n");
    auto owner = p.make(true);
    code_index_thread_spawn(owner, false, 0);
    ASSERT_TRUE(svc_wait([&] { return owner->load_state.load() == CodeIndexLoadState::Loaded; }));
    ASSERT_TRUE(SvcProject::settle(owner));
    // Leaves a view with no changes behind, which the later request must not simply hand back.
    ASSERT_TRUE(code_index_service_request(owner));
    svc_write(p.root / "a.rs", "fn main() { changed(); }\n");
    fs::remove(p.root / "gone.txt");
    svc_write(p.root / "new/file.rs", "fn added() {}\n");
    // The files were written past the service, so the test itself raises the counter and the flag
    // that tell it of writes. Without them a request this soon may return the earlier view.
    owner->write_count.fetch_add(1);
    owner->dirty.store(true);
    const auto view = code_index_service_request(owner);
    ASSERT_TRUE(view);
    // Files: README.md 0, a.rs 1, gone.txt 2.
    EXPECT_EQ(*view->changes, (IndexOverlay{{1}, {2}, {"new/file.rs"}}));
    // One changed, one removed and one added file make 3.
    EXPECT_EQ(owner->change_count.load(), 3u);
}

// Of 1000 files, 50 changes are still accepted and 51 are not, a twentieth of the project. Of 100
// files a twentieth would be 5, yet 32 are accepted, so small projects have a higher allowance for
// their size.
TEST(IndexService, RebuildThresholdGrowsWithTheProject)
{
    EXPECT_TRUE(code_index_too_stale(51, 1000));
    EXPECT_FALSE(code_index_too_stale(50, 1000));
    EXPECT_TRUE(code_index_too_stale(33, 100));
    EXPECT_FALSE(code_index_too_stale(32, 100));
}

TEST(IndexService, DamagedIndexAnswersWithoutWaitingForTheLock)
{
    SvcProject p;
    auto owner = p.make(true);
    code_index_thread_spawn(owner, false, 0);
    ASSERT_TRUE(svc_wait([&] { return owner->load_state.load() == CodeIndexLoadState::Loaded; }));
    ASSERT_TRUE(SvcProject::settle(owner));
    const auto view = code_index_service_request(owner);
    ASSERT_TRUE(view);
    const uint64_t at = view->index->sections[SECTION_PATHS].offset;
    const fs::path file = code_index_path(owner->index_dir);
    {
        // Opening for both reading and writing keeps the content; writing alone would empty the
        // file.
        std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(std::streamoff(at));
        char c = 0;
        f.read(&c, 1);
        // Flipping one bit changes the byte whatever it held, and the file keeps its length, so
        // only the content can give the damage away.
        c ^= 1;
        // The read moved the position on by one, and a file stream needs a seek between reading
        // and writing.
        f.seekp(std::streamoff(at));
        f.write(&c, 1);
    }
    // Another process holds the index lock meanwhile.
    Result<state::FileLock> held = code_index_lock(owner->index_dir, nullptr, 0);
    ASSERT_TRUE(held);
    // A fresh reader has no view to fall back on, so it must open the damaged file.
    auto reader = p.make(false);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(code_index_service_request(reader), nullptr);
    // The lock is held until after this check, so a request that waited for it could not return in
    // time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    held->release();
    // The removal goes on once the lock is free.
    ASSERT_TRUE(svc_wait([&] { return !fs::exists(file); }));
}

TEST(IndexService, RefusedBuildKeepsItsAdviceAndMessage)
{
    SvcProject p;
    // One file of 700 KiB fits under the limit of 1 MiB, two do not: 1400 KiB is about 1.4 MiB,
    // which the message gives as 2. Its 4 files are these two and the two small ones.
    svc_write(p.root / "node_modules/pkg/big.js", std::string(700 * 1024, 'x'));
    svc_write(p.root / "node_modules/pkg/big2.js", std::string(700 * 1024, 'y'));
    auto owner = p.make(true, CODE_INDEX_MODE_AUTO, 1);
    code_index_thread_spawn(owner, false, 0);
    ASSERT_TRUE(svc_wait([&] { return owner->load_state.load() == CodeIndexLoadState::Failed; }));
    ASSERT_TRUE(SvcProject::settle(owner));
    // settle takes this lock itself, so it has to run before the guard. The error text has a lock
    // of its own, taken inside this one.
    const std::lock_guard build(owner->build_lock);
    ASSERT_TRUE(owner->advice);
    ASSERT_FALSE(owner->advice->exclusions.empty());
    EXPECT_EQ(owner->advice->exclusions[0].pattern, "/node_modules/");
    EXPECT_TRUE(owner->error_unseen.load());
    const std::lock_guard error(owner->error_lock);
    EXPECT_TRUE(owner->last_error.starts_with("the tree exceeds 1 MiB (index_max_mib); observed 2 MiB in 4 files (partial scan)"))
        << owner->last_error;
}

TEST(IndexService, ModeOffAnswersNothingAndLoadsNothing)
{
    SvcProject p;
    auto owner = p.make(true, CODE_INDEX_MODE_OFF);
    code_index_thread_spawn(owner, false, 0);
    EXPECT_EQ(code_index_service_request(owner), nullptr);
    EXPECT_EQ(owner->load_state.load(), CodeIndexLoadState::Nothing);
    EXPECT_FALSE(fs::exists(code_index_path(owner->index_dir)));
    // No thread is spawned here by the test: switching the mode on is enough to start the build.
    code_index_set_mode(owner, CODE_INDEX_MODE_ON);
    ASSERT_TRUE(svc_wait([&] { return owner->load_state.load() == CodeIndexLoadState::Loaded; }));
    ASSERT_TRUE(SvcProject::settle(owner));
    code_index_set_mode(owner, CODE_INDEX_MODE_OFF);
    EXPECT_EQ(code_index_service_request(owner), nullptr);
    // Off lets go of the loaded index; each switch to off raises the generation.
    uint64_t generation = 0;
    {
        // The view lock is taken before the build lock, and the block ends before the next switch
        // so that neither is held while the service changes its mode.
        const std::lock_guard view(owner->view_lock);
        EXPECT_EQ(owner->view, nullptr);
        EXPECT_EQ(owner->load_state.load(), CodeIndexLoadState::Nothing);
        const std::lock_guard build(owner->build_lock);
        generation = owner->generation;
    }
    // The mode is off already, yet the generation must still go up by exactly one.
    code_index_set_mode(owner, CODE_INDEX_MODE_OFF);
    {
        const std::lock_guard build(owner->build_lock);
        EXPECT_EQ(owner->generation, generation + 1);
    }
    // On again: the file is opened anew.
    code_index_set_mode(owner, CODE_INDEX_MODE_ON);
    ASSERT_TRUE(svc_wait([&] { return owner->load_state.load() == CodeIndexLoadState::Loaded; }));
    ASSERT_TRUE(SvcProject::settle(owner));
    EXPECT_NE(code_index_service_request(owner), nullptr);
}

// Mode, size limit and ownership differ between the first two services and leave the directory the
// same; another root changes it. Nothing is built, so these paths need not exist.
TEST(IndexService, OneIndexDirectoryPerProjectRoot)
{
    const auto a = code_index_service_new("/work/one", "/state", CODE_INDEX_MODE_AUTO, 4096, false);
    const auto b = code_index_service_new("/work/one", "/state", CODE_INDEX_MODE_ON, 10, true);
    const auto c = code_index_service_new("/work/two", "/state", CODE_INDEX_MODE_AUTO, 4096, false);
    EXPECT_EQ(a->index_dir, b->index_dir);
    EXPECT_NE(a->index_dir, c->index_dir);
    EXPECT_EQ(a->index_dir.parent_path(), std::filesystem::path("/state/index"));
    EXPECT_EQ(a->index_dir.filename().string().size(), 16u);
    EXPECT_EQ(a->generation, 0u);
    EXPECT_EQ(a->view, nullptr);
}

TEST(IndexService, RemovalAskedDuringNoBuildRemovesTheFiles)
{
    SvcProject p;
    auto owner = p.make(true);
    code_index_thread_spawn(owner, false, 0);
    ASSERT_TRUE(svc_wait([&] { return owner->load_state.load() == CodeIndexLoadState::Loaded; }));
    ASSERT_TRUE(SvcProject::settle(owner));
    code_index_drop(owner);
    // The removal may end after the call has returned, so the file is polled for.
    ASSERT_TRUE(svc_wait([&] { return !fs::exists(code_index_path(owner->index_dir)); }));
    ASSERT_TRUE(SvcProject::settle(owner));
    const std::lock_guard view(owner->view_lock);
    EXPECT_EQ(owner->view, nullptr);
}

} // namespace
} // namespace quarnel::tools
