/*
 * Checks the steps of replacing a file's content without losing a change made by someone else. A
 * path is first resolved through its symbolic links, then the content is compared with a
 * fingerprint taken earlier, and a temporary file is moved over the target. When a rename can't
 * cross file systems, the target is rewritten in place instead. The tests look at both the
 * returned result and what is left on disk, since a failed write must leave the target as it was
 * and no temporary file behind.
 */
#include "tools/fsutil/guarded_write.h"

#include "platform/file.h"
#include "state/hash/xxh64.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

class GuardedWriteTest : public ::testing::Test {
protected:
    fs::path put(const std::string& name, const std::string& bytes)
    {
        const fs::path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Links l0 -> l1 -> ... -> l{n-1} -> target (relative targets).
    fs::path link_chain(int n)
    {
        put("target", "t\n");
        // Built from the far end: for n = 3 this makes l2 -> target, l1 -> l2 and l0 -> l1. A name
        // that already exists makes `create_symlink` throw, so an earlier chain has to be removed
        // first.
        for (int i = n - 1; i >= 0; --i) {
            const std::string to = i == n - 1 ? "target" : "l" + std::to_string(i + 1);
            fs::create_symlink(to, m_dir / ("l" + std::to_string(i)));
        }
        return m_dir / "l0";
    }
    size_t entries() const { return size_t(std::distance(fs::directory_iterator(m_dir.path()), {})); }
    quarnel::test::TempDir m_dir;
};

TEST_F(GuardedWriteTest, LinkChainsResolve)
{
    const fs::path plain = put("plain", "x");
    EXPECT_EQ(resolve_link_chain(plain), plain);
    // A missing path isn't an error here; it comes back unchanged, which lets a new file be
    // created there.
    EXPECT_EQ(resolve_link_chain(m_dir / "missing"), m_dir / "missing");
    fs::create_directory(m_dir / "d");
    fs::create_symlink("../plain", m_dir / "d/up");
    fs::create_symlink(m_dir / "d/up", m_dir / "abs");
    // A relative target is joined to the directory of the link that holds it, not to that of the
    // first link. The ".." stays in the result, as the path isn't normalised.
    EXPECT_EQ(resolve_link_chain(m_dir / "abs"), m_dir / "d/../plain");
}

TEST_F(GuardedWriteTest, ThirtyNineLinksResolveFortyDoNot)
{
    EXPECT_EQ(resolve_link_chain(link_chain(39)), m_dir / "target");
    quarnel::test::TempDir other;
    // Clears l0 to l38 so that the longer chain can use the same names. `remove_all` on a link
    // removes the link and not what it points to.
    fs::remove_all(m_dir / "l0");
    for (int i = 1; i < 39; ++i)
        fs::remove(m_dir / ("l" + std::to_string(i)));
    const FsResult<fs::path> forty = resolve_link_chain(link_chain(40));
    ASSERT_FALSE(forty);
    EXPECT_EQ(forty.error(), FsError::io("the chain of symbolic links is a loop or longer than 40"));
    fs::create_symlink("loop_b", m_dir / "loop_a");
    fs::create_symlink("loop_a", m_dir / "loop_b");
    // A loop ends in the same error as a chain that is too long.
    EXPECT_EQ(resolve_link_chain(m_dir / "loop_a").error().text, "the chain of symbolic links is a loop or longer than 40");
}

TEST_F(GuardedWriteTest, WriteIfUnchangedGuardsWithTheFingerprint)
{
    const fs::path file = put("f.txt", "original\n");
    const uint64_t seen = content_fingerprint("original\n");
    EXPECT_EQ(seen, state::xxh64_of("original\n"));

    // Changed outside by one byte: refused, untouched.
    put("f.txt", "Original\n");
    const FsResult<WriteOutcome> refused = write_if_unchanged(file, "new\n", seen);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), FsError::of(FsErrorKind::Changed));
    EXPECT_EQ(quarnel::test::read_file(file), "Original\n");

    // The change reverted: the same bytes again, so the write goes through.
    put("f.txt", "original\n");
    // The guard compares content, not times: the file was rewritten twice since the fingerprint
    // was taken, but its bytes match again.
    const FsResult<WriteOutcome> written = write_if_unchanged(file, "new\n", seen);
    ASSERT_TRUE(written);
    EXPECT_EQ(quarnel::test::read_file(file), "new\n");
    EXPECT_EQ(written->raw_hash, state::xxh64_of("new\n"));

    // No fingerprint: written whatever is there.
    ASSERT_TRUE(write_if_unchanged(file, "third\n", std::nullopt));
    EXPECT_EQ(quarnel::test::read_file(file), "third\n");
}

TEST_F(GuardedWriteTest, WriteIfUnchangedCreatesAMissingFile)
{
    // The fingerprint belongs to other content, yet there is no file to differ from it, so this
    // counts as a creation and not as a change.
    const FsResult<WriteOutcome> created = write_if_unchanged(m_dir / "new.txt", "hello\n", content_fingerprint("x"));
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->created);
    EXPECT_EQ(quarnel::test::read_file(m_dir / "new.txt"), "hello\n");
}

TEST_F(GuardedWriteTest, WriteIfUnchangedRefusesADirectory)
{
    fs::create_directory(m_dir / "dir");
    const FsResult<WriteOutcome> refused = write_if_unchanged(m_dir / "dir", "x", content_fingerprint("x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, FsErrorKind::IsDirectory);
}

TEST_F(GuardedWriteTest, MoveIntoPlaceReplacesOrRemovesTheTemporaryFile)
{
    const fs::path target = put("target", "old");
    // The temporary file lies in the target's directory, so both are on one file system and a
    // plain rename works.
    const fs::path temp = put(".tmp1", "new");
    ASSERT_TRUE(move_into_place(temp, target));
    EXPECT_EQ(quarnel::test::read_file(target), "new");
    EXPECT_FALSE(fs::exists(temp));

    // A rename that fails (a file over a non-empty directory) leaves no temporary file.
    fs::create_directories(m_dir / "full/inside");
    const fs::path temp2 = put(".tmp2", "x");
    const FsResult<void> failed = move_into_place(temp2, m_dir / "full");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, FsErrorKind::IsDirectory);
    // The temporary file is removed on failure too, so the caller has nothing to clean up.
    EXPECT_FALSE(fs::exists(temp2));
}

TEST_F(GuardedWriteTest, RenameAcrossDevicesOverwritesInPlace)
{
    // /dev/shm is its own file system here: the rename is refused as cross-device and the
    // target is rewritten in place; on one device the rename itself does the work.
    const fs::path target = put("target", "old old old old\n");
    // The process id keeps test runs at the same time from sharing a name in /dev/shm.
    const fs::path temp = fs::path("/dev/shm") / ("quarnel-guarded-" + std::to_string(platform::process_id()));
    std::ofstream(temp, std::ios::binary) << "new\n";
    Result<platform::Fd> handle = platform::open_existing_read_write(temp);
    ASSERT_TRUE(handle);
    // The call takes over the open handle. It also gets the content, besides the path of the
    // temporary file.
    const FsResult<void> moved = move_into_place_or_overwrite(temp, std::move(*handle), target, "new\n");
    ASSERT_TRUE(moved) << moved.error().text;
    EXPECT_EQ(quarnel::test::read_file(target), "new\n");
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::is_symlink(target));
}

TEST_F(GuardedWriteTest, InPlaceFallbackLeavesADirectoryUntouched)
{
    // The inner directory keeps "d" from being empty, so no rename can replace it, and a directory
    // can't be rewritten as a file either.
    fs::create_directories(m_dir / "d/x");
    const fs::path temp = fs::path("/dev/shm") / ("quarnel-guarded-dir-" + std::to_string(platform::process_id()));
    std::ofstream(temp, std::ios::binary) << "new\n";
    Result<platform::Fd> handle = platform::open_existing_read_write(temp);
    ASSERT_TRUE(handle);
    const FsResult<void> moved = move_into_place_or_overwrite(temp, std::move(*handle), m_dir / "d", "new\n");
    ASSERT_FALSE(moved);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(fs::is_directory(m_dir / "d/x"));
}

TEST_F(GuardedWriteTest, TempDirErrorNamesTheDirectory)
{
    // 13 is EACCES on Linux. The message names the parent of the target, not the temporary path in
    // the error; a bare file name has no parent and gives ".".
    const Error denied = Error::from_errno("open", 13, "/x/y/.tmp");
    EXPECT_EQ(temp_dir_error("/x/y/file", denied), FsError::io("/x/y: Permission denied"));
    EXPECT_EQ(temp_dir_error("file", denied), FsError::io(".: Permission denied"));
}

} // namespace
} // namespace quarnel::tools
