// Keeping the code index in step: one written file in the overlay, marking changed, the hook, and
// the background freshness check with its rebuild threshold.
#include "tools/dispatch/code_index_sync.h"

#include "tests/support/temp_dir.h"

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
    Result<IndexOverlay> delta_scan(const IndexData&, const fs::path&) override
    {
        ++scans;
        return delta;
    }
    Result<void> rebuild(const std::shared_ptr<CodeIndexService>&) override
    {
        ++rebuilds;
        return {};
    }
    Result<bool> path_is_ignored(const fs::path& path) override
    {
        return std::find(ignored.begin(), ignored.end(), path.filename().string()) != ignored.end();
    }
};

class IndexSync : public testing::Test {
protected:
    void SetUp() override
    {
        backend = std::make_shared<IndexSyncBackend>();
        code_index_backend_install(backend);
        service = std::make_shared<CodeIndexService>();
        service->root = dir.path();
        auto data = std::make_shared<IndexData>();
        data->paths = {"a.txt", "src/b.rs"};
        for (int i = 0; i < 998; ++i)
            data->paths.push_back("z/" + std::to_string(1000 + i));
        auto snapshot = std::make_shared<IndexSnapshot>();
        snapshot->data = data;
        snapshot->overlay = std::make_shared<IndexOverlay>();
        service->snapshot = snapshot;
        service->service_state = INDEX_SERVING;
        service->dirty = 0;
        service->hook = [this]() { ++hook_calls; };
    }
    void TearDown() override { code_index_backend_install(nullptr); }

    void touch(const fs::path& relative)
    {
        fs::create_directories((dir / relative).parent_path());
        std::ofstream(dir / relative) << "x";
    }
    IndexOverlay overlay()
    {
        const std::lock_guard guard(service->index_lock);
        return *service->snapshot->overlay;
    }
    bool wait_check_done()
    {
        for (int i = 0; i < 500; ++i) {
            if (service->check_running.load() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    test::TempDir dir;
    std::shared_ptr<IndexSyncBackend> backend;
    std::shared_ptr<CodeIndexService> service;
    std::atomic<int> hook_calls{0};
};

TEST_F(IndexSync, KnownFileGoesIntoTheOverlayWithoutDirtying)
{
    index_sync_after_call(service, "edit", (dir / "src/b.rs").string());
    index_sync_after_call(service, "write", (dir / "src/b.rs").string());
    EXPECT_EQ(overlay(), (IndexOverlay{{1}, {}, {}}));
    EXPECT_EQ(service->change_counter.load(), 2u);
    EXPECT_EQ(service->dirty.load(), 0);
    EXPECT_EQ(service->overlay_size.load(), 1u);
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
    EXPECT_EQ(service->dirty.load(), 0);
    index_sync_after_call(service, "write", (dir / "skip.log").string());
    EXPECT_EQ(service->dirty.load(), 1);
    EXPECT_EQ(hook_calls.load(), 1);
    EXPECT_EQ(overlay().added, std::vector<std::string>{"new.txt"});
}

TEST_F(IndexSync, UnknownKindsOfChangeOnlyMarkTheIndex)
{
    touch(".gitignore");
    touch(".git/config");
    touch("../outside.txt");
    for (const fs::path& path : {dir / ".gitignore", dir / ".git/config", dir.path().parent_path() / "outside.txt",
                                 dir / "missing.txt"}) {
        service->dirty = 0;
        const uint64_t before = service->change_counter.load();
        index_sync_after_call(service, "write", path.string());
        EXPECT_EQ(service->dirty.load(), 1) << path;
        EXPECT_EQ(service->change_counter.load(), before + 1) << path;
    }
    EXPECT_EQ(overlay(), IndexOverlay{});
    // No touched file: nothing at all; read and other tools: nothing.
    const uint64_t before = service->change_counter.load();
    index_sync_after_call(service, "write", std::nullopt);
    index_sync_after_call(service, "read", (dir / "a.txt").string());
    EXPECT_EQ(service->change_counter.load(), before);
    index_sync_after_call(service, "job_start", std::nullopt);
    EXPECT_EQ(service->change_counter.load(), before + 1);
    EXPECT_EQ(backend->scans.load(), 0);
}

TEST_F(IndexSync, CommandStartsOneCheckThatPublishesTheScan)
{
    backend->delta = IndexOverlay{{0}, {1}, {"c.txt"}};
    index_sync_after_call(service, "bash", std::nullopt);
    ASSERT_TRUE(wait_check_done());
    EXPECT_EQ(backend->scans.load(), 1);
    EXPECT_EQ(overlay(), backend->delta);
    EXPECT_EQ(service->overlay_size.load(), 3u);
    EXPECT_TRUE(service->snapshot->scanned);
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
    index_freshness_check(service);
    ASSERT_TRUE(wait_check_done());
    EXPECT_EQ(backend->rebuilds.load(), 1);
    backend->delta.changed.resize(40);
    index_freshness_check(service);
    ASSERT_TRUE(wait_check_done());
    EXPECT_EQ(backend->rebuilds.load(), 1);
}

TEST_F(IndexSync, NotServedMeansNoCheck)
{
    service->service_state = 1;
    index_freshness_check(service);
    EXPECT_EQ(service->check_running.load(), 0);
    EXPECT_EQ(service->dirty.load(), 1);
    EXPECT_EQ(hook_calls.load(), 0);
    EXPECT_EQ(backend->scans.load(), 0);
}

} // namespace
} // namespace quarnel::tools
