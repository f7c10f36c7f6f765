/*
 * Checks the helpers that look for file names close to a wanted one, express a directory relative
 * to a root, turn an error fragment into a sentence and read the head of a file. The fixture puts
 * files into its own temporary directory, and `near_misses` drains a walk over it into a sorted
 * list. Expected distances are edit counts, so a change to the matching rules shows up as a name
 * gained or lost, or as another number.
 */
#include "tools/fsutil/file_names.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarnel::tools {

// Shows a near miss in failure messages.
inline void PrintTo(const NearMiss& miss, std::ostream* out)
{
    *out << '(' << miss.distance << ", " << miss.name << ')';
}

namespace {

namespace fs = std::filesystem;

class FileNamesTest : public ::testing::Test {
protected:
    void put(const std::string& name, const std::string& bytes = "")
    {
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
    }
    // Every near miss of the directory, sorted by distance then name.
    std::vector<NearMiss> near_misses(std::string_view wanted)
    {
        Result<NearMissWalk> walk = NearMissWalk::open(m_dir.path(), wanted);
        EXPECT_TRUE(walk);
        std::vector<NearMiss> all;
        while (std::optional<NearMiss> miss = next_near_miss_name(*walk))
            all.push_back(*miss);
        // Directory order isn't fixed, so sorting by distance and then name keeps the expected
        // lists stable.
        std::sort(all.begin(), all.end(),
                  [](const NearMiss& a, const NearMiss& b) { return std::tie(a.distance, a.name) < std::tie(b.distance, b.name); });
        return all;
    }
    quarnel::test::TempDir m_dir;
};

TEST_F(FileNamesTest, NearMissesOfReadme)
{
    for (const char* name : {"README.md", "reamde.md", "read.me", "notes.md"})
        put(name);
    // README.md comes back in lower case at distance 0. The distance of 3 to read.me is two
    // deletions ("me") and one substitution ("d" to "e").
    EXPECT_EQ(near_misses("readme.md"), (std::vector<NearMiss>{{0, "readme.md"}, {2, "reamde.md"}, {3, "read.me"}}));
}

TEST_F(FileNamesTest, NearMissesByStemAnagramAndContainment)
{
    for (const char* name : {"config.json", "tomlconfig.", "other.txt"})
        put(name);
    // config.json shares the stem and differs in four letters. "tomlconfig." has the same letters
    // in another order: four deletions in front and four insertions at the end make 8.
    EXPECT_EQ(near_misses("config.toml"), (std::vector<NearMiss>{{4, "config.json"}, {8, "tomlconfig."}}));
}

TEST_F(FileNamesTest, NearMissesOfShortNames)
{
    for (const char* name : {"man", "mains", "domain.rs", "mn", "xyz"})
        put(name);
    // domain.rs is kept at distance 5 because it contains "main", while "mn", only two edits away,
    // is dropped.
    EXPECT_EQ(near_misses("main"), (std::vector<NearMiss>{{1, "mains"}, {1, "man"}, {5, "domain.rs"}}));
    quarnel::test::TempDir other;
    std::ofstream(other / "abc");
    std::ofstream(other / "abcd");
    Result<NearMissWalk> walk = NearMissWalk::open(other.path(), "ab");
    ASSERT_TRUE(walk);
    std::vector<std::string> names;
    while (std::optional<NearMiss> miss = next_near_miss_name(*walk))
        names.push_back(miss->name);
    // For a two-letter name containment isn't enough: "abcd" contains "ab" but is two edits away.
    EXPECT_EQ(names, (std::vector<std::string>{"abc"}));
}

TEST_F(FileNamesTest, NamesThatAreNotUtf8AreSkipped)
{
    put("read\xff.md");
    put("readme.mx");
    EXPECT_EQ(near_misses("readme.md"), (std::vector<NearMiss>{{1, "readme.mx"}}));
}

TEST_F(FileNamesTest, RelativeDirPrefix)
{
    EXPECT_EQ(relative_dir_prefix("/r", "/r"), "");
    EXPECT_EQ(relative_dir_prefix("/r", "/r/src/util"), "src/util/");
    // The text starts with "/r/", but a ".." component is refused rather than resolved; so is the
    // "." further down.
    EXPECT_EQ(relative_dir_prefix("/r", "/r/../x"), std::nullopt);
    EXPECT_EQ(relative_dir_prefix("/r", "/elsewhere"), std::nullopt);
    EXPECT_EQ(relative_dir_prefix("/r", "/r/a/\xff"), std::nullopt);
    EXPECT_EQ(relative_dir_prefix("/r/", "/r/a"), "a/");
    EXPECT_EQ(relative_dir_prefix("/r", "/r/"), "");
    EXPECT_EQ(relative_dir_prefix("/r", "/r/a/./b"), std::nullopt);
}

TEST_F(FileNamesTest, SentenceFromFragment)
{
    EXPECT_EQ(sentence_from_fragment(""), "");
    EXPECT_EQ(sentence_from_fragment("not found"), "Not found.\n");
    // Upper-casing may lengthen the text: "ß" becomes two letters.
    EXPECT_EQ(sentence_from_fragment("ßig"), "SSig.\n");
    EXPECT_EQ(sentence_from_fragment("ébène"), "Ébène.\n");
    EXPECT_EQ(sentence_from_fragment("ǆ"), "Ǆ.\n");
    EXPECT_EQ(sentence_from_fragment("9 left"), "9 left.\n");
}

TEST_F(FileNamesTest, ReadFileHead)
{
    put("big", std::string(1 << 20, 'b'));
    put("empty");
    const Result<std::string> head = read_file_head(m_dir / "big", 1 << 20);
    ASSERT_TRUE(head);
    // The head stops at FILE_HEAD_LIMIT although the file is larger. An empty file gives an empty
    // string, not an error.
    EXPECT_EQ(*head, std::string(FILE_HEAD_LIMIT, 'b'));
    EXPECT_EQ(read_file_head(m_dir / "empty", 0), std::string());
    EXPECT_FALSE(read_file_head(m_dir / "missing", 0));
}

} // namespace
} // namespace quarnel::tools
