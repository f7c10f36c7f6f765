// Keeping the code index in step: one written file in the overlay, marking changed, the hook, and
// the background freshness check with its rebuild threshold.
#include "tools/dispatch/code_index_sync.h"

#include "tests/support/temp_dir.h"
#include "tests/tools/index_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

struct IndexSyncBackend : CodeIndexBackend {
    std::atomic<int> scans{0};
    std::atomic<int> rebuilds{0};
    IndexOverlay delta;
    std::vector<std::string> ignored;
    Result<IndexOverlay> delta_scan(const OpenedCodeIndex&, const fs::path&) override
    {
        ++scans;
        return delta;
    }
    Result<void> rebuild(const std::shared_ptr<CodeIndexService>&) override
    {
        ++rebuilds;
        return {};
    }
    // Compares the bare file name, so an entry such as "skip.log" matches that name in any folder.
    Result<bool> path_is_ignored(const fs::path& path) override
    {
        return std::find(ignored.begin(), ignored.end(), path.filename().string()) != ignored.end();
    }
};

class IndexSync : public testing::Test {
protected:
    // Serves an index of 1000 paths: a.txt, src/b.rs and z/1000 to z/1997. An overlay names known
    // files by their place in this list, so a.txt is id 0 and src/b.rs is id 1 in the tests below.
    // The round number also sets the rebuild limit that LargeOverlayAsksForARebuild relies on.
    void SetUp() override
    {
        backend = std::make_shared<IndexSyncBackend>();
        CODE_INDEX_BACKEND.set(backend);
        service = std::make_shared<CodeIndexService>();
        service->project_root = dir.path();
        std::vector<std::string> paths = {"a.txt", "src/b.rs"};
        for (int i = 0; i < 998; ++i)
            paths.push_back("z/" + std::to_string(1000 + i));
        tools::index_fixture::serve_paths(*service, paths);
        // Cleared after serving, so that a mark seen later comes from the test's own calls.
        service->dirty = false;
        service->notifier = [this](CodeIndexService&) { ++hook_calls; };
    }
    // The backend is a global, so it is taken out again after the test; otherwise the next user
    // would still call this one.
    void TearDown() override { CODE_INDEX_BACKEND.set(nullptr); }

    void touch(const fs::path& relative)
    {
        fs::create_directories((dir / relative).parent_path());
        std::ofstream(dir / relative) << "x";
    }
    // Returns a copy made under view_lock, since a background check may publish a new view at the
    // same moment. The caller can then compare it without holding the lock.
    IndexOverlay overlay()
    {
        const std::lock_guard guard(service->view_lock);
        return *service->view->changes;
    }
    // Polls for at most 500 rounds of 10 ms, about five seconds, and then gives up with false, so
    // a check that never ends fails the test instead of hanging it.
    bool wait_check_done()
    {
        for (int i = 0; i < 500; ++i) {
            if (!service->refreshing.load())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    quarnel::test::TempDir dir;
    std::shared_ptr<IndexSyncBackend> backend;
    std::shared_ptr<CodeIndexService> service;
    std::atomic<int> hook_calls{0};
};

TEST_F(IndexSync, KnownFileGoesIntoTheOverlayWithoutDirtying)
{
    // src/b.rs is never created on disk here: being listed in the index is enough for it to be
    // marked. Both calls raise write_count to 2, but id 1 enters the overlay once, so change_count
    // stays 1.
    index_sync_after_call(service, "edit", (dir / "src/b.rs").string());
    index_sync_after_call(service, "write", (dir / "src/b.rs").string());
    EXPECT_EQ(overlay(), (IndexOverlay{{1}, {}, {}}));
    EXPECT_EQ(service->write_count.load(), 2u);
    EXPECT_EQ(service->dirty.load(), false);
    EXPECT_EQ(service->change_count.load(), 1u);
    EXPECT_EQ(hook_calls.load(), 0);
}

TEST_F(IndexSync, NewFilesAreAddedOnceUnlessIgnored)
{
    touch("new.txt");
    touch("skip.log");
    backend->ignored = {"skip.log"};
    index_sync_after_call(service, "write", (dir / "new.txt").string());
    index_sync_after_call(service, "write", (dir / "new.txt").string());
    EXPECT_EQ(overlay().added, std::vector<std::string>{"new.txt"});
    EXPECT_EQ(service->dirty.load(), false);
    // An ignored file stays out of the overlay, yet its write still sets dirty, and the notifier
    // runs once for it. The two writes of new.txt before it did neither.
    index_sync_after_call(service, "write", (dir / "skip.log").string());
    EXPECT_EQ(service->dirty.load(), true);
    EXPECT_EQ(hook_calls.load(), 1);
    EXPECT_EQ(overlay().added, std::vector<std::string>{"new.txt"});
}

// Written through a link to a folder: the file is the one at its real place, a known one marked
// changed, a new one added by that path; one whose real place is outside the tree only marks it.
TEST_F(IndexSync, FilesWrittenThroughLinkedFoldersAreKnownByTheirRealPlace)
{
    touch("src/b.rs");
    touch("src/c.rs");
    quarnel::test::TempDir outside;
    fs::create_directory_symlink(dir / "src", dir / "alias");
    fs::create_directory_symlink(outside.path(), dir / "away");
    std::ofstream(outside / "d.rs") << "x";
    index_sync_after_call(service, "write", (dir / "alias/b.rs").string());
    index_sync_after_call(service, "write", (dir / "alias/c.rs").string());
    EXPECT_EQ(overlay(), (IndexOverlay{{1}, {}, {"src/c.rs"}}));
    EXPECT_EQ(service->dirty.load(), false);
    // The link leads to a folder outside the project root, so there is no relative path to add:
    // dirty is set and the overlay keeps its two earlier entries.
    index_sync_after_call(service, "write", (dir / "away/d.rs").string());
    EXPECT_EQ(service->dirty.load(), true);
    EXPECT_EQ(overlay(), (IndexOverlay{{1}, {}, {"src/c.rs"}}));
}

TEST_F(IndexSync, UnknownKindsOfChangeOnlyMarkTheIndex)
{
    touch(".gitignore");
    touch(".git/config");
    touch("../outside.txt");
    // Four paths that the overlay cannot take: an ignore file, a file inside .git, a file beside
    // the project root, and one that does not exist on disk.
    for (const fs::path& path : {dir / ".gitignore", dir / ".git/config", dir.path().parent_path() / "outside.txt",
                                 dir / "missing.txt"}) {
        // Reset for each path, so that each must set the mark by itself and not inherit it from
        // the one before.
        service->dirty = false;
        const uint64_t before = service->write_count.load();
        index_sync_after_call(service, "write", path.string());
        EXPECT_EQ(service->dirty.load(), true) << path;
        EXPECT_EQ(service->write_count.load(), before + 1) << path;
    }
    EXPECT_EQ(overlay(), IndexOverlay{});
    // No touched file: nothing at all; read and other tools: nothing.
    const uint64_t before = service->write_count.load();
    index_sync_after_call(service, "write", std::nullopt);
    index_sync_after_call(service, "read", (dir / "a.txt").string());
    EXPECT_EQ(service->write_count.load(), before);
    // Starting a job counts as a write even though it names no file, unlike the write tool with no
    // file just above.
    index_sync_after_call(service, "job_start", std::nullopt);
    EXPECT_EQ(service->write_count.load(), before + 1);
    EXPECT_EQ(backend->scans.load(), 0);
}

TEST_F(IndexSync, CommandStartsOneCheckThatPublishesTheScan)
{
    // One entry in each of the three lists, which is why change_count must come out as 1 + 1 + 1 =
    // 3.
    backend->delta = IndexOverlay{{0}, {1}, {"c.txt"}};
    index_sync_after_call(service, "bash", std::nullopt);
    // The scan is published from the background, so the test must wait before it reads the
    // counters and the view. ASSERT ends the test here if the check is still running, as the later
    // reads would then race with it.
    ASSERT_TRUE(wait_check_done());
    EXPECT_EQ(backend->scans.load(), 1);
    EXPECT_EQ(overlay(), backend->delta);
    EXPECT_EQ(service->change_count.load(), 3u);
    EXPECT_TRUE(service->view->changes_scanned);
    EXPECT_EQ(backend->rebuilds.load(), 0);
    // Nothing changed since that scan, less than 30 s ago: the next check does not scan.
    index_check_run(service);
    EXPECT_EQ(backend->scans.load(), 1);
}

TEST_F(IndexSync, LargeOverlayAsksForARebuild)
{
    // 1000 files: the limit is 50.
    for (uint32_t id = 0; id < 51; ++id)
        backend->delta.changed.push_back(id);
    // The 51 changed ids are one over the limit, so the check that this write starts must ask for
    // a rebuild.
    code_index_note_write(service);
    ASSERT_TRUE(wait_check_done());
    EXPECT_EQ(backend->rebuilds.load(), 1);
    // With 40 changes the overlay is under the limit of 50, so a second check leaves the rebuild
    // count at 1.
    backend->delta.changed.resize(40);
    code_index_note_write(service);
    ASSERT_TRUE(wait_check_done());
    EXPECT_EQ(backend->rebuilds.load(), 1);
}

TEST_F(IndexSync, NotServedMeansNoCheck)
{
    // While the index is still building, a write does no more than set dirty: no check starts, and
    // the notifier stays silent although the mark is set.
    service->load_state = CodeIndexLoadState::Building;
    code_index_note_write(service);
    EXPECT_FALSE(service->refreshing.load());
    EXPECT_EQ(service->dirty.load(), true);
    EXPECT_EQ(hook_calls.load(), 0);
    EXPECT_EQ(backend->scans.load(), 0);
}

} // namespace
} // namespace quarnel::tools
