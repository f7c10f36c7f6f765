/*
 * Checks the store of what has been read: entries keyed by path, each with a content hash, a flag
 * and a hash that ignores blanks. The tests fill a local set through the readset functions, then
 * look entries up or count them. Files that must exist are made in a temporary directory, and the
 * last test ties ws_fingerprint to xxh64_of.
 */
#include "tools/files/read_set.h"

#include "state/hash/xxh64.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

using namespace quarnel;
using namespace quarnel::tools;

TEST(ReadSet, RecordsReplacesAndForgetsByNormalisedPath)
{
    ReadSet set;
    const auto key = resolve_tool_path("/work/proj", "src/a.cpp");
    EXPECT_EQ(key, std::filesystem::path("/work/proj/src/a.cpp"));
    EXPECT_EQ(resolve_tool_path("/work/proj", "/abs/x/y.txt"), std::filesystem::path("/abs/x/y.txt"));

    readset_record(set, key, 1, true, 2);
    // The doubled slash and the dot still reach the entry, so a caller need not spell the path as
    // it was recorded.
    EXPECT_EQ(readset_lookup(set, "/work/proj//src/./a.cpp"), (ReadEntry{1, true, 2}));
    // A symbol read records no whitespace-blind hash: the record replaces all three fields.
    readset_record(set, key, 3, false, 99);
    // The 99 handed in with false comes back as 0, so an entry without the flag carries no
    // leftover hash.
    EXPECT_EQ(readset_lookup(set, key), (ReadEntry{3, false, 0}));

    readset_forget(set, "/work/proj/other.txt");
    EXPECT_TRUE(readset_lookup(set, key));
    readset_forget(set, key);
    EXPECT_FALSE(readset_lookup(set, key));
}

// Files this program rewrote itself: a remembered one takes its bytes' fingerprints now, a gone one
// is forgotten, one reached through a link matches its real path, and the others keep theirs.
TEST(ReadSet, FilesWeRewroteTakeTheirNewFingerprints)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_symlink(dir / "real", dir / "link");
    std::ofstream(dir / "real/a.txt") << "after\n";
    std::ofstream(dir / "real/b.txt") << "untouched\n";
    ReadSet set;
    // This entry is keyed through the link while the list below names the real path, so comparing
    // the two spellings alone would miss it.
    readset_record(set, dir / "link/a.txt", state::xxh64_of("before\n"), true, 1);
    readset_record(set, dir / "real/b.txt", 5, true, 6);
    readset_record(set, dir / "real/gone.txt", 7, true, 8);
    // Not created on disk and not in the list: it must survive, since only listed paths are
    // checked.
    readset_record(set, dir / "real/c.txt", 9, false, 0);

    const std::vector<std::filesystem::path> rewritten{dir / "real/a.txt", dir / "real/gone.txt",
                                                       dir / "real/never-seen.txt"};
    readset_rewritten(set, rewritten);
    EXPECT_EQ(readset_lookup(set, dir / "link/a.txt"),
              (ReadEntry{state::xxh64_of("after\n"), true, state::ws_fingerprint("after\n")}));
    EXPECT_EQ(readset_lookup(set, dir / "real/b.txt"), (ReadEntry{5, true, 6}));
    EXPECT_FALSE(readset_lookup(set, dir / "real/gone.txt"));
    EXPECT_EQ(readset_lookup(set, dir / "real/c.txt"), (ReadEntry{9, false, 0}));
    EXPECT_FALSE(readset_lookup(set, dir / "real/never-seen.txt"));
    // Four were recorded, gone.txt was dropped and never-seen.txt was not added: 4 - 1 = 3.
    EXPECT_EQ(set.entries.size(), 3u);
}

TEST(ReadSet, ManyThreadsRecordAtOnce)
{
    ReadSet set;
    std::vector<std::thread> threads;
    // No key is used twice, so 8 threads with 200 records each must leave 1600 entries, and a lost
    // insert shows in the count.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&set, t] {
            for (int i = 0; i < 200; ++i)
                readset_record(set, "/f/" + std::to_string(t) + "/" + std::to_string(i), uint64_t(i), true, 0);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(set.entries.size(), 1600u);
}

TEST(WsFingerprint, IgnoresOnlyTheFiveBlankBytes)
{
    EXPECT_EQ(state::ws_fingerprint("a b\n"), state::ws_fingerprint("a  b\r\n"));
    EXPECT_EQ(state::ws_fingerprint("ab"), state::ws_fingerprint("a b\n"));
    EXPECT_NE(state::xxh64_of("a b\n"), state::xxh64_of("a  b\r\n"));
    EXPECT_NE(state::ws_fingerprint("a\vb"), state::ws_fingerprint("ab"));
    EXPECT_EQ(state::ws_fingerprint(" \t\r\n\f"), state::xxh64_of(""));
    // More than the 256-byte staging buffer, cut anywhere.
    std::string long_text;
    // The 1000 lines squeeze to 6890 bytes, enough to fill the buffer many times over.
    for (int i = 0; i < 1000; ++i)
        long_text += "word " + std::to_string(i) + "\n";
    std::string squeezed;
    for (char c : long_text)
        if (!state::fingerprint_blind_byte(c))
            squeezed += c;
    EXPECT_EQ(state::ws_fingerprint(long_text), state::xxh64_of(squeezed));
}
