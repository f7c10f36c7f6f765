// Files reached through directory handles: links refused at every step, identities compared by
// device and inode, entries looked at without following them.
#include "platform/dir_handle.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::platform {
namespace {

namespace fs = std::filesystem;

TEST(DirHandle, LinksAreNeverFollowed)
{
    quarnel::test::TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    std::ofstream(dir / "real/file") << "abc";
    // The target exists and is a regular file, so the refusal below comes from the link itself and
    // not from a missing file.
    fs::create_symlink(dir / "real/file", dir / "real/file-link");

    EXPECT_FALSE(open_directory_no_follow(dir / "link"));
    const Result<Fd> top = open_directory_no_follow(dir.path());
    ASSERT_TRUE(top);
    // The same link is refused when reached by name from an open handle, not only by its full
    // path.
    EXPECT_FALSE(open_directory_at(*top, "link"));
    const Result<Fd> real = open_directory_at(*top, "real");
    ASSERT_TRUE(real);
    EXPECT_FALSE(open_file_at(*real, "file-link", AtOpen::ReadAppend));

    // Two layers: the outer result tells whether the look itself worked, the optional whether
    // there is such an entry. Both must be checked before the facts are read.
    const Result<std::optional<HandleFacts>> link = entry_facts_at(*real, "file-link");
    ASSERT_TRUE(link && *link);
    EXPECT_EQ((*link)->type, EntryType::Symlink);
    const Result<std::optional<HandleFacts>> missing = entry_facts_at(*real, "none");
    // A name that does not exist is a successful answer with no facts, not an error.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST(DirHandle, IdentityAndAppends)
{
    quarnel::test::TempDir dir;
    const Result<Fd> top = open_directory_no_follow(dir.path());
    ASSERT_TRUE(top);
    Result<Fd> made = open_file_at(*top, "f", AtOpen::CreateNewReadAppend);
    ASSERT_TRUE(made);
    EXPECT_FALSE(open_file_at(*top, "f", AtOpen::CreateNewReadAppend)); // it exists now
    EXPECT_EQ(write_some(*made, "one\n"), 4u);
    // A new descriptor starts at position 0. Without append mode "two" would overwrite "one" and
    // the size would stay 4 instead of 8.
    const Result<Fd> again = open_file_at(*top, "f", AtOpen::ReadAppend);
    ASSERT_TRUE(again);
    EXPECT_EQ(write_some(*again, "two\n"), 4u);
    // A handle that only names the file is enough to ask for its facts and compare identity.
    const Result<Fd> look = open_file_at(*top, "f", AtOpen::PathOnly);
    ASSERT_TRUE(look);
    const HandleFacts a = *handle_facts(*made);
    const HandleFacts b = *handle_facts(*look);
    EXPECT_TRUE(a.same_file(b));
    EXPECT_EQ(b.size, 8u);
    EXPECT_EQ(b.links, 1u);
    EXPECT_EQ(b.type, EntryType::File);
    std::ifstream in(dir / "f");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "one\ntwo\n");
    fs::create_hard_link(dir / "f", dir / "g");
    // Facts are a snapshot: `b` still says one link, so they are asked for again through the same
    // handle.
    EXPECT_EQ(handle_facts(*look)->links, 2u);
    EXPECT_FALSE(handle_facts(*top)->same_file(b));
}

} // namespace
} // namespace quarnel::platform
