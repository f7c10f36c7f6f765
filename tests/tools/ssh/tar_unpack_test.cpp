// The tar reader of directory downloads: archives of the real `tar` unpack as they were, and
// every entry that would leave the copy, go through a link or hit a protected place is refused.
#include "tests/support/temp_dir.h"
#include "tests/tools/ssh/tar_fixture.h"

#include <sys/stat.h>

namespace quarnel::tools::ssh::test {
namespace {

using Kind = TarReadError::Kind;

// Unpacks archives held in memory into a temporary directory and compares what lands on disk, the
// counts and the error texts with what is expected. The archives come from the system's tar, from
// the project's own writer or from entries put together by hand, some of them hostile or cut
// short. An Unpack keeps two names for one place: files land under the work root, while messages
// and the write check speak of the path below "shown". A run may leave files in the work root, so
// a test that goes through several cases makes a new Unpack for each.
struct Unpack {
    quarnel::test::TempDir dir;
    TarUnpackTarget target;

    Unpack()
    {
        // A directory of its own inside the temporary one, so that a path climbing out by one `..`
        // would land beside it, where a test can still look.
        target.work_root = dir / "work";
        target.shown_root = "shown";
        fs::create_directories(target.work_root);
    }

    // The source keeps a reference to `archive`, which is enough because the whole unpacking
    // happens inside this call. The default of 700 is no multiple of 512, so a reader that asks
    // for more than that gets pieces ending inside a block.
    std::expected<TarStats, TarReadError> run(const std::string& archive, size_t piece = 700)
    {
        return tar_unpack_from_host(tar_test_source(archive, piece), target);
    }
};

// The source tree holds one of each thing the reader has to bring over, and it is packed once per
// format because each format stores a long name in its own way.
TEST(TarUnpack, ArchivesOfTheRealTarUnpackAsTheyWere)
{
    for (const std::string format : {"gnu", "pax", "ustar"}) {
        Unpack unpack;
        const fs::path src = unpack.dir / "src";
        // Long enough for the long-name record (gnu), a PAX "path=" (pax) and the prefix field (ustar).
        const std::string deep = std::string(60, 'd') + "/" + std::string(70, 'e');
        // With the "./" that tar puts in front, this name has 2 + 60 + 1 + 70 + 1 + 8 = 142 bytes,
        // more than the 100 of the header's name field. The slash between the two long parts is
        // what lets ustar split it.
        tar_test_write(src / deep / "file.txt", "deep text");
        // 5000 bytes fill nine blocks and part of a tenth, so 120 bytes of padding must be dropped
        // and not written to the file.
        tar_test_write(src / "top.bin", std::string(5000, '\x01'));
        tar_test_write(src / "empty", "");
        // An empty directory shows only through its own entry; no file below it would bring it
        // into being.
        fs::create_directories(src / "hollow");
        fs::create_symlink("top.bin", src / "link");
        // Tar stores the contents with whichever of the two names it meets first and makes the
        // other a link entry without data.
        fs::create_hard_link(src / "top.bin", src / "hard");
        // Set two days back, since a file that simply kept its time of unpacking would otherwise
        // pass the comparison below.
        fs::last_write_time(src / "top.bin", fs::file_time_type::clock::now() - std::chrono::hours(48));
        const fs::path archive_path = unpack.dir / "a.tar";
        // Packing "." makes the names start with "./" and adds an entry for the root itself.
        tar_test_run_tar({"-cf", archive_path.string(), "--format=" + format, "-C", src.string(), "."});

        const std::string archive = tar_test_read(archive_path);
        auto stats = unpack.run(archive);
        ASSERT_TRUE(stats.has_value()) << format << ": " << stats.error().text;
        EXPECT_EQ(tar_test_tree(unpack.target.work_root), tar_test_tree(src)) << format;
        EXPECT_EQ(stats->files, 4u) << format; // the hard link counts as a file
        EXPECT_EQ(stats->links, 1u) << format;
        // The two long directories and "hollow"; the entry for the root is not counted.
        EXPECT_EQ(stats->directories, 3u) << format;
        EXPECT_EQ(stats->special, 0u) << format;
        // The modification time comes along, to the second.
        const auto seconds = [](const fs::path& p) {
            struct stat st {};
            ::stat(p.c_str(), &st);
            // Only whole seconds are compared, because the gnu and ustar headers have no room for
            // a fraction.
            return st.st_mtim.tv_sec;
        };
        EXPECT_EQ(seconds(unpack.target.work_root / "top.bin"), seconds(src / "top.bin")) << format;
        struct stat a {}, b {};
        ::stat((unpack.target.work_root / "top.bin").c_str(), &a);
        ::stat((unpack.target.work_root / "hard").c_str(), &b);
        // The tree comparison sees equal contents either way; only the shared inode tells a hard
        // link from a second copy.
        EXPECT_EQ(a.st_ino, b.st_ino) << format;
    }
}

// What the project's writer produces must come back through its reader with the same tree and the
// same counts. 512 is 13 * 37 + 31, so pieces of 37 bytes split each header and each long name
// over many reads.
TEST(TarUnpack, WriterAndReaderRoundTripInOddPieces)
{
    Unpack unpack;
    const fs::path src = unpack.dir / "src";
    // The directory name is too long for the name field and has no slash to split at. The file is
    // two blocks and one byte, which leaves 511 bytes of padding.
    tar_test_write(src / std::string(150, 'n') / "f", std::string(1025, 'q'));
    // The target does not exist and ends in a slash; the text of a link must survive as it is,
    // without being resolved or tidied.
    fs::create_symlink(std::string(140, 'x') + "/", src / "dirlink");
    std::string archive;
    TarStats written;
    ASSERT_TRUE(tar_write_dir(src, "", tar_test_sink(archive), written).has_value());
    // tar_write_dir leaves out the closing zero blocks, so its caller adds them.
    archive += tar_test_end();
    auto read = unpack.run(archive, 37);
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_EQ(tar_test_tree(unpack.target.work_root), tar_test_tree(src));
    EXPECT_EQ(tar_copy_summary(*read), tar_copy_summary(written));
}

// Each case pairs one bad archive with the exact kind and text of its error. Refused stands for an
// entry that is readable but not allowed, Failed for an archive that is malformed or contradicts
// itself, and EndedEarly for input that stops in the middle of an entry.
TEST(TarUnpack, UnsafeEntriesAreRefused)
{
    const std::string ok = tar_test_entry("fine.txt", '0', "fine");
    struct Case {
        const char* what;
        std::string archive;
        Kind kind;
        std::string text;
    };
    // Backslashes and drive letters count as path syntax here too, whatever the system running the
    // test. In the link cases the link entry itself is accepted, and the refusal comes with the
    // later entry that would pass through it. The byte 0xFF appears in the message as the
    // replacement character, which keeps the text valid UTF-8. The long name is one byte over 64
    // KiB. "cut in data" keeps the header and 512 of the 2000 bytes.
    const Case cases[] = {
        {"absolute", tar_test_entry("/etc/passwd", '0', "x"), Kind::Refused,
         "the archive from the host names an absolute path, /etc/passwd: it would be written outside the copy"},
        {"backslash root", tar_test_entry("\\evil", '0', "x"), Kind::Refused,
         "the archive from the host names an absolute path, \\evil: it would be written outside the copy"},
        {"drive", tar_test_entry("C:/x", '0', "x"), Kind::Refused,
         "the archive from the host names an absolute path, C:/x: it would be written outside the copy"},
        {"dot dot", tar_test_entry("a/../../x", '0', "x"), Kind::Refused,
         "the archive from the host names a path with `..`, a/../../x: it would be written outside the copy"},
        {"dot dot backslash", tar_test_entry("a\\..\\x", '0', "x"), Kind::Refused,
         "the archive from the host names a path with `..`, a\\..\\x: it would be written outside the copy"},
        {"non-UTF-8", tar_test_entry("bad\xff", '0', "x"), Kind::Refused,
         "the archive from the host names a non-UTF-8 path, bad\xEF\xBF\xBD"},
        {"through a link", tar_test_entry("out", '2', {}, "/tmp") + tar_test_entry("out/x", '0', "x"),
         Kind::Refused,
         "the archive from the host writes shown/out/x through shown/out, which is a link or a file, not a "
         "directory of the copy: it would land outside it"},
        {"through a file", ok + tar_test_entry("fine.txt/x", '0', "x"), Kind::Refused,
         "the archive from the host writes shown/fine.txt/x through shown/fine.txt, which is a link or a file, "
         "not a directory of the copy: it would land outside it"},
        {"hard link outside", tar_test_entry("h", '1', {}, "../secret"), Kind::Refused,
         "the archive from the host names a path with `..`, ../secret: it would be written outside the copy"},
        {"hard link to nothing", tar_test_entry("h", '1', {}, "missing"), Kind::Refused,
         "the archive from the host links shown/h to missing, which is no file of the copy"},
        {"hard link through a link",
         tar_test_entry("d", '2', {}, "/etc") + tar_test_entry("h", '1', {}, "d/passwd"), Kind::Refused,
         "the archive from the host links shown/h to d/passwd, which is no file of the copy"},
        {"dir then file", tar_test_entry("x/", '5') + tar_test_entry("x", '0', "x"), Kind::Failed,
         "shown/x: the archive names it as a directory and as a file"},
        {"not tar", std::string(512, 'j'), Kind::Failed, "the host did not send a tar archive"},
        {"huge long name", tar_test_entry("././@LongLink", 'L', std::string(65537, 'a')), Kind::Failed,
         "the host did not send a tar archive"},
        {"cut in a block", ok.substr(0, 100), Kind::EndedEarly, ""},
        {"cut in data", tar_test_entry("big", '0', std::string(2000, 'b')).substr(0, 1024), Kind::EndedEarly, ""},
    };
    for (const Case& c : cases) {
        Unpack unpack;
        auto result = unpack.run(c.archive + tar_test_end());
        // The cut archives count without the end blocks, whose zeros would otherwise stand in for
        // the missing bytes: 100 bytes of a header followed by 1024 zeros would give the reader a
        // full first block.
        if (c.kind == Kind::EndedEarly)
            result = unpack.run(c.archive);
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().kind, c.kind) << c.what;
        EXPECT_EQ(result.error().text, c.text) << c.what;
        // Nothing was written outside the work root.
        EXPECT_FALSE(fs::exists(unpack.dir / "secret")) << c.what;
        // "/tmp/x" is where the entry behind the link "out" would land. The machine may have a
        // file of that name already, so only one holding exactly "x" counts as an escape.
        EXPECT_FALSE(fs::exists("/tmp/x") && fs::is_regular_file("/tmp/x") &&
                     tar_test_read("/tmp/x") == "x")
            << c.what;
    }
}

// The callback gets the path as the user knows it, not the one in the work root, and its answer
// decides whether the entry is written.
TEST(TarUnpack, TheWriteCheckIsAskedAboutEveryShownPath)
{
    Unpack unpack;
    std::vector<std::string> asked;
    // A returned text refuses the path and becomes the end of the error message; nullopt lets the
    // entry through.
    unpack.target.write_check = [&](const fs::path& shown) -> std::optional<std::string> {
        asked.push_back(shown.string());
        if (shown.filename() == "settings.toml")
            return "the agent does not edit the project's permissions";
        return std::nullopt;
    };
    const std::string archive =
        tar_test_entry("conf/", '5') + tar_test_entry("conf/settings.toml", '0', "evil") + tar_test_end();
    auto result = unpack.run(archive);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::Refused);
    EXPECT_EQ(result.error().text, "shown/conf/settings.toml: the agent does not edit the project's permissions");
    // Directories are asked about as well as files, once each and in the order of the archive.
    EXPECT_EQ(asked, (std::vector<std::string>{"shown/conf", "shown/conf/settings.toml"}));
    // The refusal leaves nothing behind, not even an empty file.
    EXPECT_FALSE(fs::exists(unpack.target.work_root / "conf" / "settings.toml"));
}

// A PAX name or link target ends at its first NUL, as the system reads it: the write check judges
// the name that is written, and a link's target is the file it really names.
TEST(TarUnpack, APaxNameEndsAtItsFirstNul)
{
    using Tree = std::map<std::string, std::string>;
    const std::string fine = tar_test_entry("fine.txt", '0', "fine");
    struct Case {
        const char* what;
        std::string archive;
        std::vector<std::string> asked;
        std::string refusal; // empty: unpacked
        // What must be in the work root afterwards; empty for the refused case.
        Tree tree;
    };
    // The number that opens a PAX record counts the whole record, itself and the newline included:
    // 3 + 5 + 4 + 1 + 1 = 14 for the path and 3 + 9 + 8 + 1 + 5 + 1 = 27 for the link. The strings
    // are built with that length because a plain literal would end at the NUL. If the name were
    // not cut there, the check would miss ".git", and the `..` behind the NUL would get a good
    // link refused.
    const Case cases[] = {
        {"a path", tar_test_entry("PaxHeaders/x", 'x', std::string("14 path=.git\0\n", 14)) +
                       tar_test_entry("placeholder", '0', "gitdir: /elsewhere\n"),
         {"shown/.git"}, "shown/.git: the agent does not write a repository's metadata", {}},
        {"a hard link's target",
         fine + tar_test_entry("PaxHeaders/h", 'x', std::string("27 linkpath=fine.txt\0/../x\n", 27)) +
             tar_test_entry("h", '1', {}, "placeholder"),
         {"shown/fine.txt", "shown/h"}, "", Tree{{"fine.txt", "f:fine"}, {"h", "f:fine"}}},
    };
    for (const Case& c : cases) {
        Unpack unpack;
        std::vector<std::string> asked;
        unpack.target.write_check = [&](const fs::path& shown) -> std::optional<std::string> {
            asked.push_back(shown.string());
            if (shown.filename() == ".git")
                return "the agent does not write a repository's metadata";
            return std::nullopt;
        };
        auto result = unpack.run(c.archive + tar_test_end());
        // A hard link is asked about under its own name only; "shown/fine.txt" is in the list
        // because of its own entry.
        EXPECT_EQ(asked, c.asked) << c.what;
        EXPECT_EQ(result ? std::string() : result.error().text, c.refusal) << c.what;
        if (!result) {
            EXPECT_EQ(result.error().kind, Kind::Refused) << c.what;
        }
        EXPECT_EQ(tar_test_tree(unpack.target.work_root), c.tree) << c.what;
    }
}

// An archive may stop at any block boundary, with or without the closing zero blocks, and still
// counts as complete. That is the other side of the cut archives above, which stop inside a block
// or inside a file's data.
TEST(TarUnpack, EndsAndLeftovers)
{
    const std::string file = tar_test_entry("f", '0', "data");
    struct Case {
        const char* what;
        std::string archive;
        uint64_t files;
        uint64_t special;
    };
    // Whatever follows the end blocks is ignored. The root entry, the fifo and the global header
    // add nothing to the file count and do not keep the file after them from being unpacked.
    const Case cases[] = {
        {"empty input", "", 0, 0},
        {"one zero block", std::string(512, '\0'), 0, 0},
        {"ends after the padding", file, 1, 0},
        {"data after the end", file + tar_test_end() + "trailing junk that is not tar", 1, 0},
        {"the root entry", tar_test_entry("./", '5') + file + tar_test_end(), 1, 0},
        {"a fifo is skipped", tar_test_entry("pipe", '6') + file + tar_test_end(), 1, 1},
        {"a global pax header", tar_test_entry("g", 'g', "20 comment=ignored\n") + file + tar_test_end(), 1, 0},
    };
    for (const Case& c : cases) {
        Unpack unpack;
        auto result = unpack.run(c.archive);
        ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error().text;
        EXPECT_EQ(result->files, c.files) << c.what;
        EXPECT_EQ(result->special, c.special) << c.what;
        // A skipped fifo must not turn up as an ordinary file either.
        EXPECT_FALSE(fs::exists(unpack.target.work_root / "pipe")) << c.what;
        if (c.files) {
            EXPECT_EQ(tar_test_read(unpack.target.work_root / "f"), "data") << c.what;
        }
    }
    Unpack unpack;
    auto special = unpack.run(tar_test_entry("pipe", '6') + tar_test_end());
    ASSERT_TRUE(special.has_value());
    // The part about special files appears because their count is not zero; a copy without any
    // ends after the links.
    EXPECT_EQ(tar_copy_summary(*special),
              "directory: 0 files (0 bytes), 0 directories, 0 links; 1 special files (sockets, pipes, devices) were "
              "not copied");
}

// A later entry of the same name wins. The link "l" is replaced and not followed, or "plain" would
// have ended up in "a". A file may give way to a directory, as "d" does, while the reverse order
// is an error among the refused cases.
TEST(TarUnpack, LaterEntriesReplaceFilesAndLinks)
{
    Unpack unpack;
    const std::string archive = tar_test_entry("a", '0', "first") + tar_test_entry("a", '0', "second") +
                                tar_test_entry("l", '2', {}, "a") + tar_test_entry("l", '0', "plain") +
                                tar_test_entry("d", '0', "was a file") + tar_test_entry("d/", '5') +
                                tar_test_entry("d/in", '0', "in") + tar_test_end();
    auto result = unpack.run(archive);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    const auto tree = tar_test_tree(unpack.target.work_root);
    EXPECT_EQ(tree, (std::map<std::string, std::string>{
                        {"a", "f:second"}, {"l", "f:plain"}, {"d", "d"}, {"d/in", "f:in"}}));
}

} // namespace
} // namespace quarnel::tools::ssh::test
