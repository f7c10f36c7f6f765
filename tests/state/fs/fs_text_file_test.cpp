// Bounded reads of files the model named: whole, or in pieces as they are read; both refuse what
// is not a plain file (a link, a folder, a pipe that would never end) and what is over the limit.
#include "state/fs/text_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace quarnel::state {
namespace {

namespace fs = std::filesystem;

TEST(TextFile, PiecesMakeTheWholeFileAndRefuseWhatTheWholeReadRefuses)
{
    quarnel::test::TempDir tmp;
    std::string big;
    for (int i = 0; big.size() < 200'000; ++i)
        big += "line " + std::to_string(i) + "\n";
    std::ofstream(tmp / "big", std::ios::binary) << big;
    std::ofstream(tmp / "empty", std::ios::binary);
    fs::create_symlink(tmp / "big", tmp / "link");
    fs::create_directory(tmp / "folder");
    ::mkfifo((tmp / "pipe").c_str(), 0600);
    const struct {
        const char* name;
        size_t limit;
        std::optional<std::string> whole;
    } cases[] = {
        {"big", 1u << 20, big},     {"big", big.size(), big},      {"big", big.size() - 1, std::nullopt},
        {"empty", 10, std::string()}, {"link", 1u << 20, std::nullopt}, {"folder", 1u << 20, std::nullopt},
        {"pipe", 1u << 20, std::nullopt}, {"missing", 1u << 20, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.limit));
        EXPECT_EQ(regular_file_read_no_follow(tmp / c.name, c.limit), c.whole);
        std::string joined;
        size_t pieces = 0;
        const bool read = regular_file_read_pieces_no_follow(tmp / c.name, c.limit, [&](std::string_view piece) {
            joined += piece;
            ++pieces;
        });
        EXPECT_EQ(read, c.whole.has_value());
        if (c.whole) {
            EXPECT_EQ(joined, *c.whole);
            EXPECT_EQ(pieces > 1, c.whole->size() > 65536) << "read in pieces, not whole";
        }
    }
}

} // namespace
} // namespace quarnel::state
