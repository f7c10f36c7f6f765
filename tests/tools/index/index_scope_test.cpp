// The slice of the index below a directory and the `find` listing from the index and its
// changes, on tables of files made in memory.
#include "tools/index/scope.h"

#include "tests/tools/index_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::tools {
namespace {

using index_fixture::index_of_paths;

TEST(IndexScope, ScopesOfDirectories)
{
    // In component order: "src" sorts before "src-old", so src/ is one run.
    const auto index = index_of_paths({"README.md", "src/a.rs", "src/b/c.rs", "src-old/x.rs", "zz/y.rs"});
    IndexOverlay changes;
    overlay_mark_added(changes, "new/dir/n.rs");
    struct Case {
        std::string relative;
        std::optional<IndexScope> scope;
    };
    const Case cases[] = {
        {"", IndexScope{"", 0, 5}},
        {"src/", IndexScope{"src/", 1, 3}},
        {"src/b/", IndexScope{"src/b/", 2, 3}},
        {"src-old/", IndexScope{"src-old/", 3, 4}},
        {"src/a.rs/", std::nullopt},                     // a file has nothing below it
        {"new/", IndexScope{"new/", 1, 1}},              // only added files below it
        {"new/dir/", IndexScope{"new/dir/", 1, 1}},
        {"absent/", std::nullopt},
        {"zz/", IndexScope{"zz/", 4, 5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(index_scope_for_path(*index, changes, c.relative), c.scope) << c.relative;
}

std::vector<std::string> listed(const FindSearch& search) { return search.paths; }

TEST(IndexScope, ListingMergesAddedFilesAndLeavesRemovedOut)
{
    const auto index = index_of_paths({"src/a.rs", "src/c.rs", "src/d.md", "top.rs"});
    IndexOverlay changes;
    overlay_mark_added(changes, "src/b.rs");  // between a.rs and c.rs
    overlay_mark_added(changes, "src/c.rs0"); // after c.rs; its place is d.md's, and it lists first there
    overlay_mark_added(changes, "other/e.rs");
    changes.removed = {1};                   // src/c.rs
    const IndexScope src = *index_scope_for_path(*index, changes, "src/");
    const FindSearch all = index_list_files(*index, changes, src, std::nullopt, 100);
    EXPECT_EQ(listed(all), (std::vector<std::string>{"a.rs", "b.rs", "c.rs0", "d.md"}));
    EXPECT_EQ(all.files_looked, 4u);
    EXPECT_FALSE(all.stopped);

    const FindSearch rust = index_list_files(*index, changes, src, "*.rs", 100);
    EXPECT_EQ(listed(rust), (std::vector<std::string>{"a.rs", "b.rs"}));
    EXPECT_EQ(rust.files_looked, 4u);

    // The whole project: a glob with '/' is matched against the whole path.
    const IndexScope root = *index_scope_for_path(*index, changes, "");
    EXPECT_EQ(listed(index_list_files(*index, changes, root, "src/*.rs", 100)),
              (std::vector<std::string>{"src/a.rs", "src/b.rs"}));
    EXPECT_EQ(listed(index_list_files(*index, changes, root, "*.rs", 100)),
              (std::vector<std::string>{"other/e.rs", "src/a.rs", "src/b.rs", "top.rs"}));
}

TEST(IndexScope, ListingStopsAtTheFirstPassingFileBeyondTheLimit)
{
    const auto index = index_of_paths({"a.rs", "b.rs", "c.rs", "d.rs"});
    const IndexOverlay changes;
    const IndexScope root = *index_scope_for_path(*index, changes, "");
    const FindSearch two = index_list_files(*index, changes, root, "*.rs", 2);
    EXPECT_EQ(listed(two), (std::vector<std::string>{"a.rs", "b.rs"}));
    EXPECT_TRUE(two.stopped);
    EXPECT_EQ(two.files_looked, 3u);
    const FindSearch none = index_list_files(*index, changes, root, "*.rs", 0);
    EXPECT_TRUE(none.paths.empty());
    EXPECT_TRUE(none.stopped);
}

} // namespace
} // namespace quarnel::tools
