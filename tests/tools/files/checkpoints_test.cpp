/*
 * Checks the store that remembers what files held before they were changed. The order is fixed:
 * checkpoint_take reads the file before the change, the file is written, and
 * checkpoint_mark_written records that the change took place. Entries belong to a step, and a
 * later step's entry for the same file can turn the older content into a delta. The tests look at
 * the entries directly or rebuild a file's earliest content through checkpoint_content_at.
 */
#include "tests/tools/files/checkpoint_lookup.h"
#include "tools/files/checkpoints.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quarnel;
using namespace quarnel::tools;
namespace fs = std::filesystem;

namespace {

// Opening truncates the file, and the temporary stream is closed at the end of the statement, so a
// following checkpoint_take reads the new bytes in full.
void checkpoints_put(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Two versions differ in at most two of their 40 lines, so they share a long run of text and a
// delta pays off.
std::string checkpoints_version(int changed_line)
{
    std::string text;
    for (int i = 1; i <= 40; ++i)
        text += (i == changed_line ? "changed " : "line ") + std::to_string(i) + "\n";
    return text;
}

} // namespace

TEST(Checkpoints, OneEntryPerFileAndStepWithTheContentBeforeTheFirstChange)
{
    quarnel::test::TempDir dir;
    const fs::path file = dir / "a.txt";
    checkpoints_put(file, "first");
    CheckpointStore store;
    checkpoint_take(store, file);
    checkpoints_put(file, "second");
    checkpoint_mark_written(store, file, 7);
    // The same file spelled another way, within the same step: the path is normalized, so this
    // finds the existing entry and does not replace its content with `second`.
    checkpoint_take(store, dir / "./a.txt");
    checkpoint_mark_written(store, file, 8);
    ASSERT_EQ(store.entries.size(), 1u);
    EXPECT_EQ(store.entries[0].content, CheckpointContent(CheckpointFull{"first"}));
    // The hash follows the latest write, while the content stays that of the first take.
    EXPECT_EQ(store.entries[0].after_hash, 8u);
    // Only the five bytes of `first` are counted.
    EXPECT_EQ(store.stored_bytes, 5u);
}

TEST(Checkpoints, OlderVersionsBecomeDeltasAndRebuild)
{
    quarnel::test::TempDir dir;
    const fs::path file = dir / "a.txt";
    CheckpointStore store;
    for (int step = 0; step < 3; ++step) {
        store.current_step = uint64_t(step);
        checkpoints_put(file, checkpoints_version(step + 1));
        checkpoint_take(store, file);
        // Without this mark the entry would not count as a changed file below.
        checkpoint_mark_written(store, file, 1);
    }
    ASSERT_EQ(store.entries.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<CheckpointDelta>(store.entries[0].content));
    EXPECT_TRUE(std::holds_alternative<CheckpointDelta>(store.entries[1].content));
    EXPECT_TRUE(std::holds_alternative<CheckpointFull>(store.entries[2].content));
    // Only the newest entry is whole, so the oldest version has to be rebuilt starting from it.
    EXPECT_EQ(checkpoint_content_at(store.entries, file), CheckpointContent(CheckpointFull{checkpoints_version(1)}));
    // Leaving out the entry of step 0 makes step 1 the earliest, hence version 2. Deltas lean on
    // later entries, so dropping entries from the front does no harm.
    EXPECT_EQ(checkpoint_content_at(std::span(store.entries).subspan(1), file),
              CheckpointContent(CheckpointFull{checkpoints_version(2)}));
    // A file edited in two steps is counted once.
    EXPECT_EQ(checkpoint_files_changed_since(store, 0), 1u);
    EXPECT_EQ(checkpoint_files_changed_since(store, 3), 0u);
}

TEST(Checkpoints, AVersionSharingNothingStaysWhole)
{
    quarnel::test::TempDir dir;
    const fs::path file = dir / "a.txt";
    CheckpointStore store;
    checkpoints_put(file, "aaaa");
    checkpoint_take(store, file);
    store.current_step = 1;
    // No common beginning or end with `aaaa`, so a delta would save nothing.
    checkpoints_put(file, "bbbb");
    checkpoint_take(store, file);
    EXPECT_EQ(store.entries[0].content, CheckpointContent(CheckpointFull{"aaaa"}));
}

TEST(Checkpoints, NewLargeAndFailedFiles)
{
    quarnel::test::TempDir dir;
    CheckpointStore store;
    checkpoint_take(store, dir / "new.txt");
    // Taking a checkpoint of a file that does not exist yet is not an error; its absence is what
    // gets recorded.
    EXPECT_EQ(store.entries[0].content, CheckpointContent(CheckpointAbsent{}));
    EXPECT_EQ(checkpoint_content_at(store.entries, dir / "new.txt"), CheckpointContent(CheckpointAbsent{}));
    // A checkpoint whose change failed is not counted.
    EXPECT_EQ(checkpoint_files_changed_since(store, 0), 0u);

    // The limit is inclusive: one byte more is not kept, exactly the limit is.
    checkpoints_put(dir / "big.bin", std::string(CHECKPOINT_FILE_LIMIT + 1, 'x'));
    checkpoints_put(dir / "edge.bin", std::string(CHECKPOINT_FILE_LIMIT, 'x'));
    checkpoint_take(store, dir / "big.bin");
    checkpoint_take(store, dir / "edge.bin");
    EXPECT_EQ(checkpoint_content_at(store.entries, dir / "big.bin"), CheckpointContent(CheckpointNotKept{}));
    // Entries stand in the order of the takes, so index 2 is `edge.bin`.
    EXPECT_TRUE(std::holds_alternative<CheckpointFull>(store.entries[2].content));
}

TEST(Checkpoints, EvictionDropsTheOldestContentsButKeepsCreatedFiles)
{
    quarnel::test::TempDir dir;
    CheckpointStore store;
    checkpoint_take(store, dir / "created-by-model.txt");
    const std::string four_mib(CHECKPOINT_FILE_LIMIT, 'x');
    for (int i = 0; i < 16; ++i) {
        const fs::path file = dir / ("f" + std::to_string(i));
        checkpoints_put(file, four_mib);
        checkpoint_take(store, file);
    }
    // Sixteen files of the largest size fill the total exactly without evicting anything, and the
    // absent file adds no bytes.
    EXPECT_EQ(store.stored_bytes, CHECKPOINT_TOTAL_LIMIT);
    checkpoints_put(dir / "one-more", "y");
    checkpoint_take(store, dir / "one-more");
    // 64 MiB and one byte: the oldest content goes, the new one stays.
    EXPECT_EQ(store.stored_bytes, CHECKPOINT_TOTAL_LIMIT - CHECKPOINT_FILE_LIMIT + 1);
    // Eviction drops the content but not the entry, so the path is still found, as NotKept.
    EXPECT_EQ(checkpoint_content_at(store.entries, dir / "f0"), CheckpointContent(CheckpointNotKept{}));
    EXPECT_TRUE(std::holds_alternative<CheckpointFull>(checkpoint_content_at(store.entries, dir / "f1")));
    // The file the model created is still known as absent: a rewind removes it.
    EXPECT_EQ(checkpoint_content_at(store.entries, dir / "created-by-model.txt"), CheckpointContent(CheckpointAbsent{}));
}

TEST(Checkpoints, DeltaApplyAndPathDisplay)
{
    // Keeps the first three and last three bytes of the base and puts the new middle between them:
    // `abc`, `123`, `def`.
    EXPECT_EQ(delta_apply("abcXYZdef", 3, 3, "123"), "abc123def");
    // Two bytes from the front and one from the back need three, but the base has two, so there is
    // no result.
    EXPECT_FALSE(delta_apply("ab", 2, 1, ""));
    const fs::path paths[] = {"/a/b.txt", std::string("/c/\xFF.txt")};
    // The byte 0xFF is not valid UTF-8 and is shown as the replacement character U+FFFD.
    EXPECT_EQ(paths_joined(paths), "/a/b.txt, /c/\xEF\xBF\xBD.txt");
}
