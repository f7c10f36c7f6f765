// The index directory's upkeep: older index files and leftovers swept by age, the current index
// and unrelated files never touched; the overlay's marks and copies.
#include "tools/index/location.h"
#include "tools/index/overlay.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

TEST(IndexUpkeep, SweepKeepsByNameAndAge)
{
    quarnel::test::TempDir dir;
    const auto now = fs::file_time_type::clock::now();
    const int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::file_clock::to_sys(now).time_since_epoch())
                              .count();
    struct Case {
        std::string name;
        std::chrono::hours age;
        bool kept;
    };
    const Case cases[] = {
        {"index.v4.bin", std::chrono::hours(24 * 400), true}, // the current index, however old
        {"index.v3.bin", std::chrono::hours(24 * 31), false},
        {"index.v2.bin", std::chrono::hours(24 * 29), true},
        {"index.v4.bin.1234.tmp", std::chrono::hours(48), false},
        {"index.v9.tmp", std::chrono::hours(12), true},
        {"index.bin", std::chrono::hours(24 * 31), false},
        {"index.bin.old", std::chrono::hours(24 * 400), true}, // begins with index.bin, more after it
        {"notes.txt", std::chrono::hours(24 * 400), true},
        {"index.v5.bin", std::chrono::hours(-24), true},       // written in the future: never expires
    };
    for (const Case& c : cases) {
        std::ofstream(dir / c.name) << "x";
        fs::last_write_time(dir / c.name, now - c.age);
    }
    sweep_stale_index_files(dir.path(), uint64_t(now_s));
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;
    // A missing directory is no error.
    sweep_stale_index_files(dir / "none", uint64_t(now_s));
}

TEST(IndexUpkeep, MarksKeepTheirListsOrderedAndUnique)
{
    IndexOverlay changes;
    changes.removed = {3, 7};
    overlay_mark_changed(changes, 7); // a removed file written again
    overlay_mark_changed(changes, 2);
    overlay_mark_changed(changes, 7);
    EXPECT_EQ(changes.changed, (std::vector<uint32_t>{2, 7}));
    EXPECT_EQ(changes.removed, (std::vector<uint32_t>{3}));
    overlay_mark_added(changes, "src/b.rs");
    overlay_mark_added(changes, "src/a/z.rs");
    overlay_mark_added(changes, "src/b.rs");
    overlay_mark_added(changes, "src-x.rs");
    // Component order: "src" before "src-x.rs", and inside it "a/" before "b.rs".
    EXPECT_EQ(changes.added, (std::vector<std::string>{"src/a/z.rs", "src/b.rs", "src-x.rs"}));
}

// Searches on the published overlay keep its cached records; the copy a mark goes to starts
// without them, and each mark empties the cache of the overlay it changes.
TEST(IndexUpkeep, CopiesAndMarksLeaveTheCacheEmpty)
{
    const auto cached = std::make_shared<const OverlayRecords>();
    IndexOverlay published{{4}, {9}, {"a.rs"}, {}};
    published.cache.records = cached;
    IndexOverlay copy = overlay_copy(published);
    EXPECT_EQ(copy.changed, published.changed);
    EXPECT_EQ(copy.removed, published.removed);
    EXPECT_EQ(copy.added, published.added);
    EXPECT_EQ(copy.cache.records, nullptr);
    EXPECT_EQ(published.cache.records, cached);

    using Mark = void (*)(IndexOverlay&);
    const std::pair<const char*, Mark> marks[] = {
        {"changed, new", [](IndexOverlay& o) { overlay_mark_changed(o, 5); }},
        {"changed, present", [](IndexOverlay& o) { overlay_mark_changed(o, 4); }},
        {"added, new", [](IndexOverlay& o) { overlay_mark_added(o, "b.rs"); }},
        {"added, present", [](IndexOverlay& o) { overlay_mark_added(o, "a.rs"); }},
    };
    for (const auto& [name, mark] : marks) {
        copy.cache.records = cached;
        mark(copy);
        EXPECT_EQ(copy.cache.records, nullptr) << name;
    }
    EXPECT_EQ(copy, (IndexOverlay{{4, 5}, {9}, {"a.rs", "b.rs"}, {}}));
    EXPECT_EQ(published, (IndexOverlay{{4}, {9}, {"a.rs"}, {}}));
}

} // namespace
} // namespace quarnel::tools
