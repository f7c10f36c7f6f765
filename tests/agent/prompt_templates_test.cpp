/*
 * Walks real temporary directories with prompt_file_next until it returns nothing: an entry, even
 * a folder, counts when its name ends in lower-case .md with something before it, whatever the
 * case of the stem.
 */
#include "agent/prompt_templates.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace quarnel;
namespace fs = std::filesystem;

std::vector<std::string> stems_of(const fs::path& dir)
{
    fs::directory_iterator listing(dir);
    std::vector<std::string> stems;
    while (const std::optional<agent::PromptFile> file = agent::prompt_file_next(listing)) {
        EXPECT_EQ(file->path, dir / (file->stem + ".md"));
        stems.push_back(file->stem);
    }
    // A directory is listed in no fixed order; sorting by bytes puts Upper before a.b.
    std::ranges::sort(stems);
    return stems;
}

TEST(PromptTemplates, OnlyLowerCaseMarkdownStems)
{
    test::TempDir dir;
    for (const char* name : {"review.md", "a.b.md", "SHOUT.MD", "notes.md.bak", ".md", "plain", "other.txt", "Upper.md"})
        std::ofstream(dir / name) << "x";
    fs::create_directory(dir / "folder.md"); // not checked for being a file
    EXPECT_EQ(stems_of(dir.path()), (std::vector<std::string>{"Upper", "a.b", "folder", "review"}));

    test::TempDir empty;
    fs::directory_iterator listing(empty.path());
    EXPECT_FALSE(agent::prompt_file_next(listing));
}

} // namespace
