// The tar writer of directory uploads: its headers byte by byte, and its archives as the real
// `tar` reads them.
#include "tests/support/temp_dir.h"
#include "tests/tools/ssh/tar_fixture.h"

#include <sys/stat.h>

namespace quarnel::tools::ssh::test {
namespace {

// Checks the archives of the tar writer from two sides: the system's tar has to unpack them into
// the same tree, and single header fields are read back at their fixed offsets. The writer hands
// its bytes to a sink that appends to a string, so sizes and offsets can be checked without a
// file. Block numbers count 512-byte units from the start of the archive, with headers, long-name
// records and data all taking whole blocks. The closing zero blocks are not part of what the
// writer emits; a test that needs a complete archive appends them.
std::string field(const std::string& archive, size_t block, size_t offset, size_t width)
{
    const std::string raw = archive.substr(block * TAR_BLOCK + offset, width);
    // A field that is filled to its last byte has no NUL; find then gives npos and the whole width
    // is returned.
    return raw.substr(0, raw.find('\0'));
}

// The tree mixes empty, exact and odd file sizes, an empty directory, and names and link targets
// too long for their header fields.
TEST(TarWrite, RealTarUnpacksTheTreeAsItWas)
{
    const quarnel::test::TempDir dir;
    const fs::path src = dir / "src";
    tar_test_write(src / "a" / "empty", "");
    tar_test_write(src / "a" / "block", std::string(512, 'x'));
    // 512 bytes need no padding and 513 need 511, the two sides of the edge.
    tar_test_write(src / "a" / "odd", std::string(513, 'y'));
    fs::create_directories(src / "c");
    // Made after "c", so a listing in order of creation would not pass for a sorted one.
    fs::create_directories(src / "b");
    fs::create_symlink("../a/odd", src / "b" / "to-odd");
    // A target past 100 bytes needs a record of its own. It points nowhere, so the writer must
    // store the link and not open it.
    fs::create_symlink(std::string(150, 't'), src / "b" / "long-target");
    const std::string long_dir(120, 'n');
    tar_test_write(src / long_dir / "inner.txt", "deep");

    std::string archive;
    TarStats stats;
    ASSERT_TRUE(tar_write_dir(src, "", tar_test_sink(archive), stats).has_value());
    archive += tar_test_end();
    ASSERT_EQ(archive.size() % TAR_BLOCK, 0u);
    tar_test_write(dir / "out.tar", archive);

    const fs::path dst = dir / "dst";
    // Tar changes into the directory given with -C and does not create it.
    fs::create_directories(dst);
    tar_test_run_tar({"-xf", (dir / "out.tar").string(), "-C", dst.string()});
    EXPECT_EQ(tar_test_tree(dst), tar_test_tree(src));

    // Names are sorted by their bytes, a directory's entries right after it.
    const std::string listing = tar_test_run_tar({"-tf", (dir / "out.tar").string()});
    // The source root has no entry of its own; names start directly below it.
    EXPECT_EQ(listing, "a/\na/block\na/empty\na/odd\nb/\nb/long-target\nb/to-odd\nc/\n" + long_dir + "/\n" +
                           long_dir + "/inner.txt\n");

    EXPECT_EQ(stats.files, 4u);
    EXPECT_EQ(stats.directories, 4u);
    EXPECT_EQ(stats.links, 2u);
    // Only file contents count, without headers and padding: 0 + 512 + 513 + 4 = 1029.
    EXPECT_EQ(stats.bytes, 512u + 513u + 4u);
    EXPECT_EQ(tar_copy_summary(stats), "directory: 4 files (1029 bytes), 4 directories, 2 links");
}

// The name and link fields hold 100 bytes and need no closing NUL, so exactly 100 still fits and
// 101 is the first length that takes a record.
TEST(TarWrite, LongNamesGetARecordOnlyPast100Bytes)
{
    struct Case {
        size_t name_length;
        size_t link_length;
        std::vector<std::string> leading; // typeflags of the blocks' headers before the entry
    };
    // When both are too long, the record for the link target comes before the one for the name.
    const Case cases[] = {
        {100, 0, {}},
        {101, 0, {"L"}},
        {10, 101, {"K"}},
        {101, 101, {"K", "L"}},
    };
    for (const Case& c : cases) {
        const std::string name(c.name_length, 'a');
        const std::string link(c.link_length, 'b');
        std::string archive;
        ASSERT_TRUE(tar_write_entry(tar_test_sink(archive), name, link, 0, 0, 0644, c.link_length ? '2' : '0'));
        // Each record is a header block and one block of text. With both records that makes 1 + 2
        // * 2 = 5 blocks, 2560 bytes.
        ASSERT_EQ(archive.size(), TAR_BLOCK * (1 + 2 * c.leading.size())) << c.name_length;
        size_t block = 0;
        for (const std::string& flag : c.leading) {
            EXPECT_EQ(field(archive, block, 0, 100), "././@LongLink");
            EXPECT_EQ(archive.substr(block * TAR_BLOCK + 156, 1), flag);
            const size_t length = flag == "L" ? c.name_length : c.link_length;
            char size[16];
            // The size of a record includes the NUL that ends the text: 101 bytes give 102,
            // written in octal as 00000000146.
            std::snprintf(size, sizeof size, "%011zo", length + 1);
            EXPECT_EQ(field(archive, block, 124, 12), size);
            EXPECT_EQ(field(archive, block + 1, 0, TAR_BLOCK), flag == "L" ? name : link);
            block += 2;
        }
        // The real header still carries the first 100 bytes of a long name or target.
        EXPECT_EQ(field(archive, block, 0, 100), name.substr(0, 100));
        EXPECT_EQ(field(archive, block, 157, 100), link.substr(0, 100));
    }
}

TEST(TarWrite, HeaderFieldsAndBigNumbers)
{
    const TarBlock header = tar_header_build("f", {}, 42, 1700000000, 0644, '0');
    const std::string raw(header.data(), header.size());
    // The explicit lengths keep the NUL at the end of each expected field in the comparison.
    EXPECT_EQ(raw.substr(100, 8), std::string("0000644\0", 8));
    EXPECT_EQ(raw.substr(108, 8), std::string("0000000\0", 8));
    // 42 is 52 in octal.
    EXPECT_EQ(raw.substr(124, 12), std::string("00000000052\0", 12));
    // Two blanks and a NUL after "ustar" are the GNU form of the magic, which goes with the
    // long-name records used here.
    EXPECT_EQ(raw.substr(257, 8), std::string("ustar  \0", 8));
    // The checksum field ends with a NUL and then a blank, unlike the other numbers.
    EXPECT_EQ(raw[154], '\0');
    EXPECT_EQ(raw[155], ' ');
    EXPECT_TRUE(tar_checksum_ok(header));
    TarBlock broken = header;
    // A single byte raised by one is enough to make the sum wrong.
    broken[0] = 'g';
    EXPECT_FALSE(tar_checksum_ok(broken));

    // Past 11 octal digits the size goes base 256, and reads back the same.
    const uint64_t sizes[] = {0, 8589934591ull, 8589934592ull, 1ull << 40};
    for (const uint64_t size : sizes) {
        const TarBlock big = tar_header_build("f", {}, size, 0, 0644, '0');
        EXPECT_EQ(tar_number_read(std::string_view(big.data() + 124, 12)), size);
        // The top bit of the first byte marks the binary form and must stay clear as long as octal
        // is enough.
        EXPECT_EQ((static_cast<unsigned char>(big[124]) & 0x80) != 0, size > 8589934591ull);
        EXPECT_TRUE(tar_checksum_ok(big));
    }
    EXPECT_EQ(tar_number_read("  755 \0"), 0755u);
    // A field of nothing but NULs reads as zero and not as an error.
    EXPECT_EQ(tar_number_read(std::string_view("\0\0\0", 3)), 0u);
}

TEST(TarWrite, FileDataIsPaddedToWholeBlocks)
{
    const quarnel::test::TempDir dir;
    // Size of the file and of the archive: a header alone, a header and one full block, a header
    // and two blocks for 513 bytes.
    const std::pair<size_t, size_t> cases[] = {{0, 512}, {512, 1024}, {513, 1536}};
    for (const auto& [size, archive_size] : cases) {
        const fs::path src = dir / ("s" + std::to_string(size));
        tar_test_write(src / "f", std::string(size, 'z'));
        std::string archive;
        TarStats stats;
        ASSERT_TRUE(tar_write_dir(src, "", tar_test_sink(archive), stats).has_value());
        EXPECT_EQ(archive.size(), archive_size) << size;
        EXPECT_EQ(stats.bytes, size);
    }
}

TEST(TarWrite, ErrorsNameThePath)
{
    const quarnel::test::TempDir dir;
    std::string archive;
    TarStats stats;
    auto missing = tar_write_dir(dir / "nowhere", "", tar_test_sink(archive), stats);
    ASSERT_FALSE(missing.has_value());
    // The message opens with the full path, so the user can tell which part of the tree could not
    // be read.
    EXPECT_TRUE(missing.error().message().starts_with((dir / "nowhere").string() + ": ")) << missing.error().message();

    // A failing writer stops the walk at its first error.
    tar_test_write(dir / "src" / "a", "1");
    tar_test_write(dir / "src" / "b", "2");
    int calls = 0;
    const TarSink refusing = [&](std::string_view) -> Result<void> {
        ++calls;
        return std::unexpected(Error(ErrorKind::Io, "pipe closed"));
    };
    auto stopped = tar_write_dir(dir / "src", "", refusing, stats);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().message(), "pipe closed");
    // One call means that neither the data of "a" nor the header of "b" was tried after the
    // failure. The sink's own message comes back unchanged, with no path in front of it.
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace quarnel::tools::ssh::test
