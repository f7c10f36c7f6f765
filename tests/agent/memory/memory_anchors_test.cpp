// A fact's source read three ways (paths, ranges, symbols), what a write records of the files,
// and the later check: unchanged, changed or gone.
#include "agent/memory/anchors/anchor_check.h"
#include "agent/memory/anchors/source_refs.h"
#include "tests/agent/memory/memory_fixture.h"

#include <sys/stat.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using MemoryAnchors = test::MemoryPlace;

std::string anchors_numbered(size_t count, size_t from = 1)
{
    std::string text;
    for (size_t i = from; i < from + count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

MemoryFact anchors_fact(std::string source, std::string text, const fs::path& root)
{
    MemoryFact fact;
    fact.key = "a.b";
    fact.source = std::move(source);
    fact.text = std::move(text);
    fact.file_stamp = memory_source_stamp(fact.source, root);
    fact.ms = memory_source_stamps(fact.source, root);
    fact.an = memory_anchors_build(fact.source, fact.text, root);
    return fact;
}

MemorySourceState anchors_check(const MemoryFact& fact, const fs::path& root)
{
    MemoryFileCache cache;
    return memory_anchors_check(fact, root, cache);
}

void anchors_touch(const fs::path& path, int seconds_later)
{
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds_later));
}

TEST(MemorySourceRefs, ThreeReadingsOfASource)
{
    const std::string source = "src/a.rs:10-20,30; docs/x.md";
    const std::vector<SourceRangeRef> ranges = memory_source_ranges(source);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].path, "src/a.rs");
    EXPECT_EQ(ranges[0].ranges, (std::vector<std::pair<uint64_t, uint64_t>>{{10, 20}, {30, 30}}));
    EXPECT_EQ(ranges[1], (SourceRangeRef{"docs/x.md", {}}));
    EXPECT_EQ(memory_source_paths(source), (std::vector<std::string_view>{"src/a.rs", "docs/x.md"}));
    EXPECT_EQ(memory_source_ranges("a.rs:9-3,0-5,x")[0].ranges, (std::vector<std::pair<uint64_t, uint64_t>>{{9, 9}}));
    EXPECT_EQ(memory_source_paths("README, config.toml, .env, /tmp/x.log, tmp/out.txt, ../up.rs, https://x.y/z.rs"),
              (std::vector<std::string_view>{"README", "config.toml"}));
    EXPECT_EQ(memory_source_symbols("parse_config(x), Foo::bar_baz, MAX_RETRY", "use `ParseConfig` and `main`"),
              (std::vector<std::string>{"ParseConfig", "parse_config", "bar_baz", "MAX_RETRY"}));
    const struct {
        const char* path;
        bool scratch;
    } places[] = {{"/tmp/x.log", true}, {"tmp/out.txt", true},   {"var/folders/q", true}, {"target/wt-3/a.rs", true},
                  {"x/Target/Scratch/y", true}, {"src/tmp/a", false}, {"var/lib/x", false}};
    for (const auto& p : places)
        EXPECT_EQ(path_is_scratch(p.path), p.scratch) << p.path;
}

TEST(MemorySourceRefs, LineHashIgnoresSurroundingWhiteSpace)
{
    const std::vector<std::string_view> plain = {"a", "b", "c"};
    const std::vector<std::string_view> spaced = {"  a\r", "\tb ", "c"};
    EXPECT_EQ(memory_line_range_hash(plain, 1, 2), memory_line_range_hash(spaced, 1, 2));
    EXPECT_EQ(memory_line_range_hash(plain, 2, 99), memory_line_range_hash(plain, 2, 3));
    EXPECT_EQ(memory_line_range_hash(plain, 0, 1), std::nullopt);
    EXPECT_EQ(memory_line_range_hash(plain, 4, 4), std::nullopt);
    EXPECT_LT(*memory_line_range_hash(plain, 1, 1), uint64_t(1) << 53);
}

TEST_F(MemoryAnchors, StampsAndAnchorsAreRecordedForRealFilesOnly)
{
    const fs::path root = dir / "p";
    write(root / "src" / "a.rs", "fn parse_config() {}\n" + anchors_numbered(40));
    write(root / "docs" / "x.md", "notes\n");
    write(root / "tmp" / "out.txt", "scratch\n");
    const MemoryFact fact = anchors_fact("src/a.rs:2-5; docs/x.md; tmp/out.txt", "calls `parse_config`", root);
    ASSERT_TRUE(fact.file_stamp);
    EXPECT_EQ(fact.file_stamp->size, fs::file_size(root / "src" / "a.rs"));
    ASSERT_EQ(fact.ms.size(), 2u);
    ASSERT_EQ(fact.an.size(), 1u); // docs/x.md has no range and no symbol
    EXPECT_EQ(fact.an[0].path, "src/a.rs");
    EXPECT_EQ(fact.an[0].symbols, (std::vector<std::string>{"parse_config"}));
    EXPECT_EQ(anchors_check(fact, root), MemorySourceState::Unchanged);
}

TEST_F(MemoryAnchors, MovedBlocksAndTouchedFilesStayUnchanged)
{
    const fs::path root = dir / "p";
    const fs::path file = root / "a.rs";
    write(file, anchors_numbered(100));
    const MemoryFact fact = anchors_fact("a.rs:10-12", "a fact", root);
    ASSERT_EQ(fact.an.size(), 1u);

    anchors_touch(file, 5); // only the time changed
    EXPECT_EQ(anchors_check(fact, root), MemorySourceState::Unchanged);
    write(file, anchors_numbered(40, 1000) + anchors_numbered(100)); // moved down by 40 lines
    EXPECT_EQ(anchors_check(fact, root), MemorySourceState::Unchanged);
    write(file, anchors_numbered(600, 1000) + anchors_numbered(100)); // moved past the search's reach
    EXPECT_EQ(anchors_check(fact, root), MemorySourceState::Changed);
}

TEST_F(MemoryAnchors, GoneWhenEveryRecordedFileIsMissing)
{
    const fs::path root = dir / "p";
    write(root / "a.rs", "one\n");
    write(root / "b.rs", "two\n");
    const MemoryFact fact = anchors_fact("a.rs; b.rs", "a fact", root);
    ASSERT_EQ(fact.ms.size(), 2u);
    fs::remove(root / "a.rs");
    EXPECT_NE(anchors_check(fact, root), MemorySourceState::Gone);
    fs::remove(root / "b.rs");
    EXPECT_EQ(anchors_check(fact, root), MemorySourceState::Gone);
    MemoryFact global = fact;
    global.scope = MemoryScope::Global;
    EXPECT_EQ(anchors_check(global, root), MemorySourceState::Unchanged);
}

TEST_F(MemoryAnchors, WithoutAnchorsALongFileKeepsTheFactWhenItsSymbolStands)
{
    const fs::path root = dir / "p";
    write(root / "a.rs", "parse_config\n" + anchors_numbered(299));
    MemoryFact fact = anchors_fact("a.rs", "uses `parse_config`", root);
    fact.an.clear();
    anchors_touch(root / "a.rs", 5);
    EXPECT_EQ(anchors_check(fact, root), MemorySourceState::Unchanged); // 300 lines
    write(root / "a.rs", "parse_config\n" + anchors_numbered(297));
    EXPECT_EQ(anchors_check(fact, root), MemorySourceState::Changed); // 299 lines
}

// A source naming a FIFO or a link to a device is not read: the check cannot hang on it.
TEST_F(MemoryAnchors, PipesAndLinksAreNeverRead)
{
    const fs::path root = dir / "p";
    fs::create_directories(root);
    ASSERT_EQ(::mkfifo((root / "fifo.txt").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", root / "zero.txt");
    const MemoryFact fact = anchors_fact("fifo.txt:1-2; zero.txt:1", "reads `some_symbol`", root);
    EXPECT_FALSE(fact.file_stamp);
    EXPECT_TRUE(fact.an.empty());
    MemoryFileCache cache;
    EXPECT_FALSE(memory_file_text_cached(cache, root / "fifo.txt"));
    EXPECT_FALSE(memory_file_text_cached(cache, root / "zero.txt"));
}

} // namespace
} // namespace quarnel::agent
