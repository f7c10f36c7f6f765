// Watch snapshots, link expansion, posted notes and folder changes.
#include "platform/file_watch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/wait_fds.h"
#include "tests/support/temp_dir.h"

namespace quarnel::platform {
namespace {

namespace fs = std::filesystem;

// Replaces old content, and the temporary stream closes at the end of the statement, so the text
// is in the file when the call returns.
void write(const fs::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(FileWatch, AFileSnapshotChangesWithItsSizeAndTime)
{
    quarnel::test::TempDir dir;
    const WatchEntry entry{dir.path().string(), "a.toml", 1};
    EXPECT_FALSE(watch_snapshot(entry).present);
    EXPECT_EQ(watch_snapshot(entry), watch_snapshot(entry)); // both missing
    write(dir / "a.toml", "x");
    const WatchSnapshot first = watch_snapshot(entry);
    ASSERT_TRUE(first.present);
    EXPECT_EQ(first.size, 1u);
    // The size goes from 1 to 2, so the snapshots differ even if both writes fall within one tick
    // of the file's timestamp.
    write(dir / "a.toml", "xy");
    EXPECT_NE(watch_snapshot(entry), first);
}

TEST(FileWatch, TheDirectoryItselfCountsItsItems)
{
    quarnel::test::TempDir dir;
    const WatchEntry entry{dir.path().string(), "", 2};
    // An empty name stands for the directory itself, and size is then its number of entries: 0
    // here, 2 after one file and one folder are made.
    EXPECT_EQ(watch_snapshot(entry).size, 0u);
    write(dir / "one", "");
    fs::create_directory(dir / "two");
    EXPECT_EQ(watch_snapshot(entry).size, 2u);
}

TEST(FileWatch, AnAbsoluteNameReplacesTheDirectory)
{
    quarnel::test::TempDir dir;
    write(dir / "f", "abc");
    const WatchEntry entry{"/nowhere", (dir / "f").string(), 0};
    EXPECT_EQ(watch_snapshot(entry).size, 3u);
}

TEST(FileWatch, LinksAddTheirTargetsAfterTheOldEntries)
{
    quarnel::test::TempDir dir;
    fs::create_directory(dir / "real");
    write(dir / "real" / "settings.toml", "");
    fs::create_symlink(dir / "real" / "settings.toml", dir / "settings.toml");
    // Only the first entry gains a target. The second has the no-links kind, the third names the
    // directory itself and the fourth does not exist, so 4 entries become 5.
    std::vector<WatchEntry> entries{
        {dir.path().string(), "settings.toml", 4},
        {dir.path().string(), "settings.toml", WATCH_KIND_NO_LINKS},
        {dir.path().string(), "", 4},
        {dir.path().string(), "missing", 4},
    };
    watch_expand_links(entries);
    ASSERT_EQ(entries.size(), 5u);
    // Resolved in full because the temporary directory may itself be reached through a link.
    const std::string target = fs::canonical(dir / "real" / "settings.toml").string();
    EXPECT_EQ(entries[4].name, target);
    EXPECT_EQ(entries[4].directory, fs::path(target).parent_path().string());
    EXPECT_EQ(entries[4].kind, 4);
}

// Whether the folder watch reported a change within `ms`.
bool changed_within(const DirChanges& changes, int ms)
{
    // A timeout and a failed wait both give false. The wait does not consume the event, so the
    // descriptor stays readable until drain.
    const int fds[1] = {changes.fd()};
    FdReady ready[1]{};
    const Result<int> seen = wait_readable(fds, ready, ms);
    return seen && *seen == 1;
}

// A watched folder tells of a made, written, touched and removed entry, and nothing while left
// alone; a folder not there yet is watched through the nearest one above it, so its making tells.
TEST(FileWatch, AWatchedFolderTellsOfEachChangeOfWhatItHolds)
{
    quarnel::test::TempDir dir;
    Result<DirChanges> opened = DirChanges::open();
    ASSERT_TRUE(opened) << opened.error().message();
    DirChanges& changes = *opened;
    // Neither folder exists yet, so both requests fall back to the temporary directory and share
    // one placed watch.
    ASSERT_TRUE(changes.add((dir / "later" / "deeper").string()));
    ASSERT_TRUE(changes.add((dir / "later").string()));
    EXPECT_EQ(changes.placed(), 1u) << "both are watched through the folder that exists";
    // Quiet checks always cost their full 50 ms, while the 5000 ms ones are upper bounds that end
    // as soon as a change arrives.
    EXPECT_FALSE(changed_within(changes, 50));
    fs::create_directories(dir / "later");
    EXPECT_TRUE(changed_within(changes, 5000));
    // Without draining, the old event would satisfy the next check and hide a missed change.
    changes.drain();
    EXPECT_FALSE(changed_within(changes, 50)) << "drained";
    // Added again now that it exists, which raises the placed count from 1 to 2.
    ASSERT_TRUE(changes.add((dir / "later").string()));
    EXPECT_EQ(changes.placed(), 2u) << "the folder made is watched itself now";
    // The order matters: each step works on the file the one before left behind. The utimensat
    // call with null times sets them to now and leaves the content alone.
    for (const auto& step : std::vector<std::function<void()>>{
             [&] { write(dir / "later" / "a.toml", "x"); },
             [&] { ::utimensat(AT_FDCWD, (dir / "later" / "a.toml").c_str(), nullptr, 0); },
             [&] { fs::rename(dir / "later" / "a.toml", dir / "later" / "b.toml"); },
             [&] { fs::remove(dir / "later" / "b.toml"); }}) {
        step();
        EXPECT_TRUE(changed_within(changes, 5000));
        changes.drain();
    }
    EXPECT_FALSE(changed_within(changes, 50));
    EXPECT_FALSE(changes.add("relative/name"));
}

} // namespace
} // namespace quarnel::platform
