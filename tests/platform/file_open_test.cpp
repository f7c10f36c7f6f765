/*
 * Runs the file calls on real files in a fresh temporary directory and checks both what they
 * return and what they leave on disk. Contents are mostly prepared and read back with standard
 * streams, and modes and times with stat, so a call is not judged by itself alone. Failures are
 * told apart by the error's kind, message or system code. Blocks and temporaries close descriptors
 * before the file is looked at again.
 */
#include "platform/dir_handle.h"
#include "platform/file_open.h"
#include "platform/file_place.h"
#include "platform/file_read.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace quarnel;
using namespace quarnel::platform;
namespace fs = std::filesystem;

namespace {

// Creates the file or empties it first. The stream is a temporary, so the bytes are written out
// and the file closed when the statement ends.
void put(const fs::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads from the current position, not from the start, and leaves the position at the end. A read
// error also ends it, and then shows up as missing text in the comparison.
std::string read_rest(const Fd& file)
{
    std::string out;
    char chunk[64];
    for (;;) {
        const Result<size_t> n = read_some(file.get(), chunk);
        if (!n || *n == 0)
            return out;
        out.append(chunk, *n);
    }
}

} // namespace

// What each description does to a path that holds a file, a link to it, or nothing.
TEST(FileOpen, DescriptionsMeetWhatIsAtThePath)
{
    enum class At { File, Link, Nothing };
    struct Case {
        const char* name;
        At at;
        FileOpen how;
        std::optional<ErrorKind> fails; // none: the open succeeds
        // Kind Io alone is too broad to tell a refused link from other failures, so this is
        // checked separately.
        bool link_refused = false;
    };
    const Case cases[] = {
        {"read a file", At::File, {}, std::nullopt},
        {"read through a link", At::Link, {}, std::nullopt},
        {"a link refused", At::Link, {.follow_link = false}, ErrorKind::Io, true},
        {"read nothing", At::Nothing, {}, ErrorKind::NotFound},
        {"create where nothing is", At::Nothing, {.access = FileAccess::Write, .create = true}, std::nullopt},
        {"exclusive over a file", At::File, {.access = FileAccess::Write, .create = true, .exclusive = true},
         ErrorKind::AlreadyExists},
        {"exclusive over a link", At::Link,
         {.access = FileAccess::ReadWrite, .create = true, .exclusive = true, .follow_link = false},
         ErrorKind::AlreadyExists},
        {"write without create", At::Nothing, {.access = FileAccess::Write}, ErrorKind::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path target = dir / "target";
        const fs::path path = dir / "path";
        // Written in each case, also where the path is left empty, because the failure checks read
        // it back.
        put(target, "old");
        if (c.at == At::File)
            put(path, "old");
        else if (c.at == At::Link)
            fs::create_symlink(target, path);
        Result<Fd> file = open_file(path, c.how);
        if (!c.fails) {
            ASSERT_TRUE(file) << file.error().message();
            // Without close-on-exec, programs started later would inherit the descriptor.
            EXPECT_NE(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC, 0);
            continue;
        }
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().kind(), *c.fails) << file.error().message();
        EXPECT_EQ(error_is_link_refused(file.error()), c.link_refused);
        // An open that failed must not have emptied or changed the file behind a link.
        EXPECT_EQ(contents(target), "old");
    }
}

TEST(FileOpen, CreatesWithTheModeAndNamesTheOperationInErrors)
{
    test::TempDir dir;
    // The mask removes bits from the requested mode: 022 leaves 0640 whole, while 077 would turn
    // it into 0600. It belongs to the whole process, so it is put back before an assertion can
    // leave the test.
    const mode_t old_mask = ::umask(022);
    Result<Fd> made = open_file(dir / "new", {.access = FileAccess::Write, .create = true, .mode = 0640});
    ::umask(old_mask);
    ASSERT_TRUE(made);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
    // Keeps the permission bits only; st_mode also carries the file type.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // The third argument replaces the operation's name at the front of the message.
    const Result<Fd> missing = open_file(dir / "gone", {.access = FileAccess::Write}, "empty the log");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "empty the log: " + (dir / "gone").string() + ": No such file or directory");
}

TEST(FileOpen, TruncatesAppendsAndMovesThePosition)
{
    test::TempDir dir;
    const fs::path path = dir / "log";
    put(path, "abcdef");
    {
        // Without append the write would start at position 0 and leave "ghcdef".
        Result<Fd> out = open_file(path, {.access = FileAccess::Write, .append = true});
        ASSERT_TRUE(out);
        ASSERT_TRUE(write_all(out->get(), "gh"));
        EXPECT_TRUE(sync_file_data(*out));
    }
    EXPECT_EQ(contents(path), "abcdefgh");

    Result<Fd> in = open_file(path, {});
    ASSERT_TRUE(in);
    // The position counts from the start of the file, so 2 skips "ab". The second seek is needed
    // because the first read ran to the end.
    ASSERT_TRUE(seek_to(*in, 2));
    EXPECT_EQ(read_rest(*in), "cdefgh");
    ASSERT_TRUE(seek_to(*in, 0));
    EXPECT_EQ(read_rest(*in), "abcdefgh");

    // The handle is dropped at the end of this statement; opening with truncate is enough to empty
    // the file, with no write.
    ASSERT_TRUE(open_file(path, {.access = FileAccess::Write, .truncate = true}));
    EXPECT_EQ(contents(path), "");
}

TEST(FileOpen, APipeDoesNotHoldTheOpenWhenAskedNotTo)
{
    test::TempDir dir;
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes. None does here, so the test
    // would hang if the flag were ignored.
    Result<Fd> file = open_file(fifo, {.wait_on_pipe = false});
    ASSERT_TRUE(file) << file.error().message();
    // The fallback differs from the expected type, so a failed call fails the check too.
    EXPECT_EQ(open_file_type(*file).value_or(EntryType::File), EntryType::Other);
}

TEST(FileOpen, ErrorOnPathRenamesASystemErrorOnly)
{
    // Carries a system code but no path. The new error takes the given operation and path and
    // keeps the kind and code.
    const Error system = Error::from_errno("fstat", ENOENT);
    const Error told = error_on_path("stat", system, "/x/journal");
    EXPECT_EQ(told.message(), "stat: /x/journal: No such file or directory");
    EXPECT_EQ(told.kind(), ErrorKind::NotFound);
    EXPECT_EQ(told.os_code(), ENOENT);

    // This one has no system code behind it, so it comes back unchanged, without the path.
    const Error own(ErrorKind::Io, "short read");
    EXPECT_EQ(error_on_path("read", own, "/x/journal"), own);
}

TEST(EntryFacts, TellsTheEntryItselfNotWhereALinkLeads)
{
    test::TempDir dir;
    put(dir / "file", "12345");
    ::chmod((dir / "file").c_str(), 0640);
    fs::create_symlink(dir / "file", dir / "link");

    const Result<HandleFacts> file = entry_facts(dir / "file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->type, EntryType::File);
    EXPECT_EQ(file->mode_bits, 0640u);
    EXPECT_EQ(file->size, 5u);

    const Result<HandleFacts> link = entry_facts(dir / "link");
    ASSERT_TRUE(link);
    // Following the link would have said File, as its target exists.
    EXPECT_EQ(link->type, EntryType::Symlink);

    const Result<HandleFacts> missing = entry_facts(dir / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST(FileCalls, PermissionsOwnerLinksTimesAndEmptyDirectories)
{
    test::TempDir dir;
    const fs::path file = dir / "file";
    put(file, "x");
    // An unusual mode that common umasks do not give a new file, so seeing it shows that the call
    // took effect.
    ASSERT_TRUE(set_permissions(file, 0604));
    const Result<HandleFacts> facts = entry_facts(file);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->mode_bits, 0604u);
    EXPECT_EQ(facts->owner, effective_user_id());
    EXPECT_EQ(set_permissions(dir / "none", 0600).error().kind(), ErrorKind::NotFound);

    // The target is stored as plain text and need not exist; nothing creates "elsewhere" here.
    ASSERT_TRUE(make_symlink("../elsewhere", dir / "link"));
    // The qualifier is needed: with a path argument, an unqualified call would also find
    // std::filesystem::read_symlink by argument lookup.
    EXPECT_EQ(platform::read_symlink(dir / "link").value_or(""), "../elsewhere");
    // An existing link is not replaced; the caller has to remove it first.
    EXPECT_EQ(make_symlink("again", dir / "link").error().kind(), ErrorKind::AlreadyExists);

    Result<Fd> open = open_file(file, {.access = FileAccess::Write});
    ASSERT_TRUE(open);
    // Takes seconds since 1970 and sets the access and the modification time alike, through the
    // open handle.
    ASSERT_TRUE(set_open_file_times(*open, 1'000'000'000));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
    EXPECT_EQ(st.st_atim.tv_sec, 1'000'000'000);

    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "full");
    put(dir / "full" / "inside", "y");
    EXPECT_TRUE(remove_empty_directory(dir / "empty"));
    EXPECT_FALSE(fs::exists(dir / "empty"));
    // A directory with something in it is refused rather than emptied, so a wrong call cannot take
    // files with it.
    EXPECT_FALSE(remove_empty_directory(dir / "full"));
    EXPECT_FALSE(remove_empty_directory(file)); // never a file
    EXPECT_TRUE(fs::exists(file));
}
