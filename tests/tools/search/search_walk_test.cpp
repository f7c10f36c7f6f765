/*
 * Checks the walk beneath the search tools: which matches and files it returns, in what order, and
 * how many files it reports as looked through. The grep tests write numbered files whose names
 * sort in number order, so the expected path of a match follows from its index. Match caps are set
 * just below, at or above the number of hits, to tell a search that stopped early from one that
 * ended by itself. Large trees are searched in parallel, and a small model in this file works out
 * the count to expect there. The remaining tests cover glob rules, shortened lines, refused files
 * and the find walk.
 */
#include "tools/search/search_walk.h"

#include "tests/support/temp_dir.h"

#include "platform/file_stat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

// Gives f007.txt for 7. The number must stay below 1000: with four digits the unsigned subtraction
// wraps and the string constructor throws.
std::string search_walk_name(int i)
{
    std::string digits = std::to_string(i);
    return "f" + std::string(3 - digits.size(), '0') + digits + ".txt";
}

TEST(SearchWalk, ParallelSearchKeepsWalkOrderAndStopsAtTheCap)
{
    quarnel::test::TempDir dir;
    for (int i = 0; i < 200; ++i)
        std::ofstream(dir / search_walk_name(i)) << "hit a\nmiss\nhit b\nhit c\n";
    SearchOptions options;
    options.match_cap = 50;
    const Result<GrepSearch> found = grep_walk(dir.path(), "hit", options);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->matches.size(), 50u);
    EXPECT_TRUE(found->stopped);
    EXPECT_EQ(found->files_looked, 17u);
    for (size_t k = 0; k < 50; ++k) {
        EXPECT_EQ(found->matches[k].path, search_walk_name(int(k / 3)));
        EXPECT_EQ(found->matches[k].line, std::vector<uint64_t>({1, 3, 4})[k % 3]);
    }
    // The cap equals the total of 200 × 3, so it is reached with nothing left over, and that does
    // not count as stopped.
    options.match_cap = 600;
    const Result<GrepSearch> all = grep_walk(dir.path(), "hit", options);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->matches.size(), 600u);
    EXPECT_FALSE(all->stopped);
    EXPECT_EQ(all->files_looked, 200u);
    EXPECT_EQ(all->matches.back().path, search_walk_name(199));
}

// The files the chunked search looks through for `files` files of `per_file` hits each: the first
// 256 on the calling thread, then chunks merged in order up to the one that overflows the limit.
uint64_t chunked_files_looked(uint64_t files, uint64_t per_file, uint64_t limit, uint64_t threads)
{
    // Models the count, not the search. `per_file` must not be 0, since it is a divisor. For 2500
    // files of 2 hits, a limit of 2101 and 4 threads, the first phase looks at 256 files and holds
    // 512 hits, which leaves a room of 1589 and chunks of 561 files.
    uint64_t looked = std::min<uint64_t>(files, 256);
    uint64_t held = looked * per_file;
    // On one thread the search ends in the file that holds the first hit past the limit: 2101 / 2
    // + 1 = 1051.
    if (held > limit || threads == 1)
        return std::min(files, limit / per_file + 1);
    const uint64_t rest = files - looked;
    const uint64_t room = limit - held;
    const uint64_t chunk = std::max<uint64_t>(1, (rest + threads - 1) / threads);
    for (uint64_t start = 0; start < rest; start += chunk) {
        const uint64_t length = std::min(chunk, rest - start);
        // Each chunk is measured against the room left by the first phase, not by the chunks
        // before it, so a chunk can be searched in full although few of its hits are kept.
        const bool truncated = length * per_file > room;
        looked += truncated ? room / per_file + 1 : length;
        const uint64_t hits = std::min(length * per_file, room);
        // In the example the first chunk brings the hits to 1634 and the files to 817. The second
        // has 1122 hits where 467 fit, so it ends the loop, but its 561 files already count: 1378.
        if (truncated || hits > limit - held)
            break;
        held += hits;
    }
    return looked;
}

TEST(SearchWalk, ChunksOfTheWalkJoinInOrder)
{
    quarnel::test::TempDir dir;
    auto name = [](int i) {
        std::string digits = std::to_string(i);
        return "g" + std::string(4 - digits.size(), '0') + digits + ".txt";
    };
    for (int i = 0; i < 2500; ++i)
        std::ofstream(dir / name(i)) << "hit\nhit\n";
    SearchOptions options;
    // Below the 5000 hits there are, and odd, so the cut falls between the two hits of one file:
    // the last match is the first line of g1050.txt.
    options.match_cap = 2101;
    const Result<GrepSearch> part = grep_walk(dir.path(), "hit", options);
    ASSERT_TRUE(part);
    ASSERT_EQ(part->matches.size(), 2101u);
    EXPECT_TRUE(part->stopped);
    const unsigned processors = platform::processor_count();
    // The count depends on how many chunks the files are split into, so it is worked out for this
    // machine: at most four threads, and one where the processor count is unknown.
    EXPECT_EQ(part->files_looked, chunked_files_looked(2500, 2, 2101, processors == 0 ? 1 : std::min(processors, 4u)));
    for (size_t k = 0; k < part->matches.size(); ++k)
        ASSERT_EQ(part->matches[k].path, name(int(k / 2))) << k;
    options.match_cap = 5000;
    const Result<GrepSearch> all = grep_walk(dir.path(), "hit", options);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->matches.size(), 5000u);
    EXPECT_FALSE(all->stopped);
    EXPECT_EQ(all->files_looked, 2500u);
}

// The first 256 files fill the limit exactly: whether the search stopped short says whether a
// later file holds a further line, as a search on one thread would say.
TEST(SearchWalk, AFullFirstPhaseStillLooksForAFurtherLine)
{
    // No later hit, one shortly after the first phase, and one in the very last file.
    for (const int late : {-1, 300, 599}) {
        quarnel::test::TempDir dir;
        for (int i = 0; i < 600; ++i)
            std::ofstream(dir / search_walk_name(i)) << ((i < 256 || i == late) ? "hit\n" : "miss\n");
        SearchOptions options;
        options.match_cap = 256;
        const Result<GrepSearch> found = grep_walk(dir.path(), "hit", options);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->matches.size(), 256u) << late;
        EXPECT_EQ(found->matches.back().path, search_walk_name(255)) << late;
        EXPECT_EQ(found->stopped, late >= 0) << late;
        // Without a later hit all files have to be read, so 600 is certain. With one, the count
        // depends on how the later files were split.
        if (late < 0) {
            EXPECT_EQ(found->files_looked, 600u);
        }
    }
}

// Only files that pass the glob take the first phase's places and count as looked through.
TEST(SearchWalk, FilesOutsideTheGlobNeitherCountNorTakePlaces)
{
    quarnel::test::TempDir dir;
    // Odd numbers get .rs, so 200 of the 400 files pass the glob.
    for (int i = 0; i < 400; ++i)
        std::ofstream(dir / ("n" + search_walk_name(i) + (i % 2 ? ".rs" : ".md"))) << "hit\n";
    SearchOptions options;
    options.glob = "*.rs";
    options.match_cap = 1000;
    const Result<GrepSearch> found = grep_walk(dir.path(), "hit", options);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->files_looked, 200u);
    EXPECT_EQ(found->matches.size(), 200u);
    EXPECT_FALSE(found->stopped);
    for (const GrepMatch& match : found->matches)
        EXPECT_TRUE(match.path.ends_with(".rs")) << match.path;
}

TEST(SearchWalk, PatternErrorCarriesTheEngineText)
{
    quarnel::test::TempDir dir;
    const Result<GrepSearch> bad = grep_walk(dir.path(), "a[", SearchOptions{});
    ASSERT_FALSE(bad);
    // The engine quotes the part it could not read, `[`, not the whole pattern.
    EXPECT_EQ(bad.error().message(), "missing ]: [");
}

TEST(SearchWalk, GlobRuleByName)
{
    // Without a slash the glob is tried on the file name alone. With one it is tried on the whole
    // path, where `*` stays within a directory and `**` crosses them. The match must reach the
    // end, so `main.rsx` fails.
    EXPECT_TRUE(search_glob_matches("*.rs", "src/deep/main.rs"));
    EXPECT_FALSE(search_glob_matches("src/*.rs", "src/deep/main.rs"));
    EXPECT_TRUE(search_glob_matches("src/**/*.rs", "src/deep/main.rs"));
    EXPECT_FALSE(search_glob_matches("*.rs", "main.rsx"));
}

TEST(SearchWalk, LineForDisplay)
{
    EXPECT_EQ(line_for_display("text\r", 0), "text");
    const std::string long_line = std::string(300, 'a') + std::string(300, 'b');
    EXPECT_EQ(line_for_display(long_line, 0), std::string(300, 'a') + std::string(100, 'b') + "…");
    // At most 400 bytes are shown, starting 200 before the given column: 350 gives bytes 150 to
    // 549. Near the end the window is pulled back to stay full, so 600 gives 200 to 599. An
    // ellipsis marks each side that was cut.
    EXPECT_EQ(line_for_display(long_line, 350), "…" + std::string(150, 'a') + std::string(250, 'b') + "…");
    EXPECT_EQ(line_for_display(long_line, 600), "…" + std::string(100, 'a') + std::string(300, 'b'));
    std::string accents;
    // Each é takes two bytes, so the 300 letters are 600 bytes and get cut, which shows that the
    // limit counts bytes, not letters.
    for (int i = 0; i < 300; ++i)
        accents += "é";
    const std::string shown = line_for_display(accents, 0);
    EXPECT_EQ(shown, accents.substr(0, 400) + "…");
}

TEST(SearchWalk, TextFileReadRefusesLinksDirectoriesAndBigFiles)
{
    quarnel::test::TempDir dir;
    std::ofstream(dir / "small") << "x";
    fs::create_symlink(dir / "small", dir / "link");
    // One byte over 8 MiB, the smallest size that is refused.
    std::ofstream(dir / "big") << std::string(8'388'609, 'b');
    EXPECT_EQ(text_file_read(dir / "small"), "x");
    // Refused although the link's target is readable, so links are not followed.
    EXPECT_EQ(text_file_read(dir / "link"), std::nullopt);
    EXPECT_EQ(text_file_read(dir.path()), std::nullopt);
    EXPECT_EQ(text_file_read(dir / "big"), std::nullopt);
    EXPECT_EQ(text_file_read(dir / "none"), std::nullopt);
}

TEST(SearchWalk, FindCountsEveryFileAndStopsAfterTheLimit)
{
    quarnel::test::TempDir dir;
    for (int i = 0; i < 10; ++i)
        std::ofstream(dir / search_walk_name(i)) << "x";
    std::ofstream(dir / "other.md") << "x";
    const FindSearch found = find_walk(dir.path(), "*.txt", 4);
    EXPECT_EQ(found.paths, (std::vector<std::string>{"f000.txt", "f001.txt", "f002.txt", "f003.txt"}));
    EXPECT_TRUE(found.stopped);
    // The fifth file is looked at because a further match is what proves that the limit cut
    // something off.
    EXPECT_EQ(found.files_looked, 5u);
    const FindSearch all = find_walk(dir.path(), "*.txt", 10);
    EXPECT_FALSE(all.stopped);
    // Ten matches fill the limit exactly, so the walk runs to its end, and other.md counts as
    // looked at although it does not match.
    EXPECT_EQ(all.files_looked, 11u);
}

} // namespace
} // namespace quarnel::tools
