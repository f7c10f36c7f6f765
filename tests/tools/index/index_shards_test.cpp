// A build split over reading threads and shards writes the same index as one reader going
// through the files in order: every section byte for byte, whatever the number of threads and
// shards (more shards than files included); the postings that span shards still find every
// file; and the plan of shards covers the files in order with no empty shard.
#include "tools/index/build.h"
#include "tools/index/location.h"
#include "tools/index/lookup.h"
#include "tools/index/shards.h"

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

void shards_write(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A tree whose words, trigrams and symbols recur across many files, with the odd cases a reader
// meets: empty and two-byte files, a binary file, capitals and non-ASCII words, the same name
// defined twice on one line, and a file far larger than the others.
void shards_tree(const fs::path& root)
{
    for (int i = 0; i < 70; ++i) {
        std::string text = "// module " + std::to_string(i) + " of the zebra migration\n";
        text += "fn shared_name() {}\nfn item_" + std::to_string(i % 7) + "() {}\n";
        text += "pub struct Widget" + std::to_string(i % 5) + " { value: u32 }\n";
        if (i % 3 == 0)
            text += "const ZEBRA_COUNT: u32 = " + std::to_string(i) + "; // Zebra zebras\n";
        if (i % 11 == 0)
            text += "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80 migration\n";
        shards_write(root / ("src/m" + std::to_string(100 + i) + ".rs"), text);
    }
    std::string large;
    for (int k = 0; k < 4000; ++k)
        large += "def handler_" + std::to_string(k % 300) + "(request): return shared_name(request)\n";
    shards_write(root / "lib/large.py", large);
    shards_write(root / "c/twice.c", "#define twice 1\nint twice(void); int twice(void) { return 2; }\n");
    shards_write(root / "empty.txt", "");
    shards_write(root / "ab.txt", "ab");
    shards_write(root / "data.bin", std::string("\x01\x00\x02zebra", 8));
}

struct ShardsProject {
    quarnel::test::TempDir dir;
    fs::path root = dir / "proj";
    std::atomic<bool> cancel{false};

    ShardsProject() { shards_tree(root); }
    // The bytes of the index built with `threads` reading threads and `per_thread` shards each.
    std::string build(uint32_t threads, uint32_t per_thread, const std::string& name)
    {
        IndexBuildContext c;
        c.project_root = root;
        c.index_dir = dir / ("state/" + name);
        c.cancel = &cancel;
        c.threads = threads;
        c.shards_per_thread = per_thread;
        fs::create_directories(c.index_dir);
        const IndexBuildResult<bool> built = code_index_build_file(code_index_path(c.index_dir), c);
        EXPECT_TRUE(built && *built) << (built ? "" : built.error().error.message());
        return quarnel::test::read_file(code_index_path(c.index_dir));
    }
};

// The header's build time and its checksum over the header are the only bytes a second build
// may change.
std::string shards_without_time(std::string bytes)
{
    EXPECT_GE(bytes.size(), INDEX_HEADER_SIZE);
    if (bytes.size() >= INDEX_HEADER_SIZE) {
        std::fill(bytes.begin() + 24, bytes.begin() + 32, '\0');
        std::fill(bytes.begin() + INDEX_HEADER_CHECKSUM_AT, bytes.begin() + INDEX_HEADER_CHECKSUM_AT + 8, '\0');
    }
    return bytes;
}

TEST(IndexShards, AnySplitWritesTheFileOfOneReader)
{
    ShardsProject p;
    const std::string one = shards_without_time(p.build(1, 1, "one"));
    ASSERT_GT(one.size(), INDEX_HEADER_SIZE);
    const struct {
        uint32_t threads;
        uint32_t per_thread;
    } splits[] = {{1, 4}, {2, 3}, {3, 1}, {8, 4}, {8, 16}};
    for (const auto& split : splits) {
        const std::string name = std::to_string(split.threads) + "x" + std::to_string(split.per_thread);
        EXPECT_TRUE(shards_without_time(p.build(split.threads, split.per_thread, name)) == one) << name;
    }
}

TEST(IndexShards, PostingsAcrossShardsFindEveryFile)
{
    ShardsProject p;
    (void)p.build(8, 16, "many");
    auto opened = code_index_open(p.dir / "state/many");
    ASSERT_TRUE(opened) << opened.error().message();
    const OpenedCodeIndex& index = **opened;
    ASSERT_EQ(index.file_count(), 75u);
    auto files_of = [&](std::string_view literal) {
        auto found = index_candidate_files(index, {GramQuery::Kind::Literal, std::string(literal), {}}, false);
        EXPECT_TRUE(found && *found);
        return found && *found ? **found : std::vector<uint32_t>{};
    };
    // Every Rust file and the Python file hold the shared name; the table orders ab.txt, c/,
    // data.bin, empty.txt, lib/, src/.
    const std::vector<uint32_t> shared = files_of("shared_name");
    std::vector<uint32_t> expected = {4};
    for (uint32_t f = 5; f < 75; ++f)
        expected.push_back(f);
    EXPECT_EQ(shared, expected);
    // One file in three of the Rust files holds the constant, folded to small letters.
    const std::vector<uint32_t> constant = files_of("zebra_count");
    ASSERT_EQ(constant.size(), 24u);
    for (size_t k = 0; k < constant.size(); ++k)
        EXPECT_EQ(constant[k], 5 + 3 * k);
    const auto twice = symbol_lookup(index, "twice", SymbolMatch::Exact);
    ASSERT_TRUE(twice);
    EXPECT_GE(twice->size(), 2u);
    const auto handler = symbol_lookup(index, "handler_299", SymbolMatch::Exact);
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->size(), 13u);
}

TEST(IndexShards, PlanCoversTheFilesInOrder)
{
    auto files_of = [](std::vector<uint64_t> sizes) {
        std::vector<SelectedFile> files;
        for (uint64_t size : sizes)
            files.push_back({"f", size, 0});
        return files;
    };
    const struct {
        std::vector<uint64_t> sizes;
        size_t count;
        size_t shards;
    } cases[] = {
        {{}, 4, 0},
        {{10}, 4, 1},
        {{10, 10, 10, 10}, 8, 4},
        {{10, 10, 10, 10, 10, 10, 10, 10}, 4, 4},
        {{1000000, 1, 1, 1, 1}, 3, 3},
        {{1, 1, 1, 1, 1000000}, 3, 3},
        {{0, 0, 0, 0, 0, 0}, 2, 2},
        {{INDEX_FILE_MAX * 4, 5, 5}, 2, 2},
    };
    for (const auto& c : cases) {
        const std::vector<BuildShard> shards = build_shards_plan(files_of(c.sizes), c.count);
        ASSERT_EQ(shards.size(), c.shards) << c.sizes.size() << " files, " << c.count;
        uint32_t next = 0;
        for (const BuildShard& shard : shards) {
            EXPECT_EQ(shard.first, next);
            EXPECT_GT(shard.end, shard.first);
            next = shard.end;
        }
        EXPECT_EQ(next, c.sizes.size());
    }
    // Equal files split evenly.
    const std::vector<BuildShard> even = build_shards_plan(files_of(std::vector<uint64_t>(12, 100)), 4);
    for (const BuildShard& shard : even)
        EXPECT_EQ(shard.end - shard.first, 3u);
}

} // namespace
} // namespace quarnel::tools
