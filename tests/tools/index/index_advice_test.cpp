#include "tools/index/advice.h"
#include "tools/index/location.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t MIB = 1048576;

TEST(IndexAdvice, PrefixesOfFilesAndTheirPatterns)
{
    ExclusionAdvice advice;
    exclusion_advice_add_file(advice, "node_modules/pkg/index.js", 10);
    exclusion_advice_add_file(advice, "src/node_modules/a.js", 20);
    exclusion_advice_add_file(advice, "big.log", 30);
    exclusion_advice_add_file(advice, "a[1]/x", 1);
    exclusion_advice_add_file(advice, "blank /x", 1);
    exclusion_advice_add_file(advice, "ctl\x01/x", 1);
    EXPECT_EQ(advice.total_files, 6u);
    std::map<std::string, std::pair<uint64_t, bool>> got;
    for (const auto& [prefix, counts] : advice.prefixes)
        got[prefix] = {counts.bytes, counts.generated};
    EXPECT_EQ(got, (std::map<std::string, std::pair<uint64_t, bool>>{{"node_modules/", {10, true}},
                                                                      {"src/", {20, false}},
                                                                      {"src/node_modules/", {20, true}},
                                                                      {"big.log", {30, false}},
                                                                      {"a[1]/", {1, false}}}));
    EXPECT_EQ(advice_pattern("a[1]/"), "/a\\[1\\]/");
}

TEST(IndexAdvice, RenderedRefusalRanksGeneratedFirstAndSkipsContainedPrefixes)
{
    ExclusionAdvice advice;
    exclusion_advice_add_file(advice, "src/node_modules/a.js", 5 * MIB);
    exclusion_advice_add_file(advice, "big.log", 2 * MIB);
    const Refusal refusal = exclusion_advice_render(advice, refusal_bytes_line(1, advice.total_bytes, advice.total_files),
                                                    RefusalLimit::Bytes);
    EXPECT_EQ(refusal.message,
              "the tree exceeds 1 MiB (index_max_mib); observed 7 MiB in 2 files (partial scan); file types not checked\n"
              "Review possible exclusions in the index root's .gitignore.\nReview before applying: these paths may contain source.\n"
              "# 5 MiB, 1 files; possible build/cache directory\n/src/node_modules/\n"
              "# 2 MiB, 1 files; review carefully\n/big.log\n"
              "After reviewing exclusions: /index build. /index off keeps ordinary search available.");
    EXPECT_EQ(refusal.exclusions, (std::vector<Exclusion>{{"/src/node_modules/", 5 * MIB, 1, true}, {"/big.log", 2 * MIB, 1, false}}));
}

TEST(IndexAdvice, LimitKindDecidesTheRankingAndFivePicksAtMost)
{
    ExclusionAdvice advice;
    for (int i = 0; i < 10; ++i)
        exclusion_advice_add_file(advice, "few/" + std::to_string(i), 90 * MIB);
    for (int i = 0; i < 90; ++i)
        exclusion_advice_add_file(advice, "many/" + std::to_string(i), MIB + 1);
    for (const char* dir : {"c/", "d/", "e/", "f/", "g/"})
        exclusion_advice_add_file(advice, std::string(dir) + "x", 1);
    const Refusal by_files = exclusion_advice_render(advice, refusal_files_line(advice.total_files), RefusalLimit::Files);
    const Refusal by_bytes = exclusion_advice_render(advice, refusal_files_line(advice.total_files), RefusalLimit::Bytes);
    ASSERT_EQ(by_files.exclusions.size(), 5u);
    EXPECT_EQ(by_files.exclusions[0].pattern, "/many/");
    EXPECT_EQ(by_bytes.exclusions[0].pattern, "/few/");
    EXPECT_TRUE(by_files.message.starts_with("the tree exceeds 500000 files (index_max_files); observed 105 files (partial scan)"));

    const Refusal none = exclusion_advice_render(ExclusionAdvice{}, "x\n", RefusalLimit::Files);
    EXPECT_NE(none.message.find("No safe literal exclusion to suggest; check the working directory.\n"), std::string::npos);
    EXPECT_TRUE(none.exclusions.empty());
}

TEST(IndexLocation, LockFileBesideTheDirectoryAndRemovals)
{
    EXPECT_EQ(code_index_lock_path("/s/index/idx"), fs::path("/s/index/idx.lock"));
    EXPECT_EQ(code_index_lock_path("idx"), fs::path("./idx.lock"));
    EXPECT_EQ(code_index_dir("/s", "/p").parent_path(), fs::path("/s/index"));
    quarnel::test::TempDir dir;
    for (const char* name : {"index.bin", "index.v4.bin", "index.v3.bin", "x.tmp", "other"})
        std::ofstream(dir / name) << "x";
    EXPECT_TRUE(code_index_exists(dir.path()));
    code_index_remove_files(dir.path());
    EXPECT_TRUE(fs::exists(dir / "index.bin"));
    EXPECT_TRUE(fs::exists(dir / "other"));
    EXPECT_FALSE(fs::exists(dir / "index.v4.bin") || fs::exists(dir / "index.v3.bin") || fs::exists(dir / "x.tmp"));
    EXPECT_TRUE(code_index_exists(dir.path())); // the old index.bin still counts
    EXPECT_EQ(stat_threads_for(4095, 8), 1u);
    EXPECT_EQ(stat_threads_for(4096, 8), 4u);
    EXPECT_EQ(stat_threads_for(4096, 1), 1u);
    EXPECT_EQ(stat_threads_for(5000, 2), 2u);
}

TEST(IndexLocation, ParallelMetadataKeepsTheOrder)
{
    quarnel::test::TempDir dir;
    std::vector<fs::path> paths;
    for (int i = 0; i < 4100; ++i) {
        paths.push_back(dir / std::to_string(i));
        if (i % 3 != 0)
            std::ofstream(paths.back()) << std::string(size_t(i % 7), 'x');
    }
    const std::vector<FileStat> stats = stat_files_parallel(paths);
    ASSERT_EQ(stats.size(), paths.size());
    for (int i = 0; i < 4100; ++i) {
        EXPECT_EQ(stats[size_t(i)].present, i % 3 != 0) << i;
        EXPECT_EQ(stats[size_t(i)].size, i % 3 != 0 ? uint64_t(i % 7) : 0u) << i;
    }
}

TEST(IndexLocation, ChangesKeepTheirOrders)
{
    IndexOverlay changes{{1, 5}, {3}, {"b"}};
    overlay_mark_changed(changes, 3);
    overlay_mark_changed(changes, 5);
    overlay_mark_added(changes, "a/x");
    overlay_mark_added(changes, "a-b");
    overlay_mark_added(changes, "b");
    EXPECT_EQ(changes, (IndexOverlay{{1, 3, 5}, {}, {"a/x", "a-b", "b"}}));
    EXPECT_EQ(changes_count(changes), 6u);
}

} // namespace
} // namespace quarnel::tools
