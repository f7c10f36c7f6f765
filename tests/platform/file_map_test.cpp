/*
 * Maps temporary files read-only and compares the view with the bytes that were written. Each file
 * is opened first, and the mapping is made from that handle and a byte count. Two tests then
 * rename another file over the path: the mapping belongs to the old file, not to its name, so the
 * view must not change.
 */
#include "platform/file_map.h"
#include "platform/file_open.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace quarnel;
using namespace quarnel::platform;
namespace fs = std::filesystem;

namespace {

// Writing to an existing path empties that same file in place, so the tests write the replacement
// under another name and rename it.
void mapped_file_put(const fs::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(FileMap, SeesTheFilesBytesAndKeepsThemWhenTheFileIsReplacedWhole)
{
    quarnel::test::TempDir dir;
    const fs::path path = dir.path() / "kept.ckpt";
    // 70004 bytes span several pages and end in the middle of one, so the tail shows that the
    // last, partly filled page is visible too.
    const std::string bytes = std::string(70000, 'x') + "tail";
    mapped_file_put(path, bytes);
    const Result<Fd> file = open_file(path, {});
    ASSERT_TRUE(file.has_value());
    Result<MappedFile> mapped = map_read_only(*file, bytes.size());
    ASSERT_TRUE(mapped.has_value()) << mapped.error().message();
    EXPECT_EQ(mapped->bytes(), bytes);

    // A rename over it (how such files are written) leaves the bytes being read as they were.
    mapped_file_put(dir.path() / "next", "other");
    fs::rename(dir.path() / "next", path);
    EXPECT_EQ(mapped->bytes(), bytes);

    // Moved, the view goes with it.
    MappedFile moved = std::move(*mapped);
    EXPECT_EQ(moved.bytes(), bytes);
    // The source gives up its view, so nothing reads through an object that no longer holds the
    // mapping.
    EXPECT_TRUE(mapped->bytes().empty());
}

// Pages brought in only as they are read show the same bytes, here from several threads at once,
// and keep them when the file is replaced whole.
TEST(FileMap, PagesBroughtInWhenReadShowTheFileAsItWas)
{
    quarnel::test::TempDir dir;
    const fs::path path = dir.path() / "kept.ckpt";
    std::string bytes;
    // Running numbers make each stretch of the text different, so a wrong or misplaced page shows
    // up.
    for (int n = 0; bytes.size() < 300000; ++n)
        bytes += std::to_string(n) + ",";
    mapped_file_put(path, bytes);
    const Result<Fd> file = open_file(path, {});
    ASSERT_TRUE(file.has_value());
    Result<MappedFile> mapped = map_read_only(*file, bytes.size(), MapPages::WhenRead);
    ASSERT_TRUE(mapped.has_value()) << mapped.error().message();
    mapped_file_put(dir.path() / "next", "other");
    fs::rename(dir.path() / "next", path);
    const std::string_view seen = mapped->bytes();
    constexpr size_t PARTS = 4;
    std::string read[PARTS];
    {
        // The threads are joined when this block ends, before the parts are put together. Each
        // writes only its own slot, so no lock is needed.
        std::vector<std::jthread> readers;
        for (size_t part = 0; part < PARTS; ++part)
            readers.emplace_back([&, part] {
                // Rounded up so that four parts cover everything: 300001 bytes give steps of
                // 75001, and the last part gets the remaining 74998.
                const size_t step = (seen.size() + PARTS - 1) / PARTS;
                read[part] = std::string(seen.substr(part * step, step));
            });
    }
    EXPECT_EQ(read[0] + read[1] + read[2] + read[3], bytes);
}

TEST(FileMap, AnEmptyFileGivesNoBytesAndAFileNotOpenIsAnError)
{
    quarnel::test::TempDir dir;
    const fs::path path = dir.path() / "empty";
    mapped_file_put(path, "");
    const Result<Fd> file = open_file(path, {});
    ASSERT_TRUE(file.has_value());
    // mmap refuses a length of zero, so an empty file has to succeed without a real mapping.
    const Result<MappedFile> mapped = map_read_only(*file, 0);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_TRUE(mapped->bytes().empty());
    EXPECT_FALSE(map_read_only(Fd{}, 10).has_value());
}

} // namespace
