/*
 * Lists the skills of a temp project and checks which folders become entries, how names and
 * descriptions are read from the head of SKILL.md, and how the result is ordered. The context
 * starts in a nested directory, so a listing has to find the project root before it can reach
 * .quarnel/skills. Catalogue copies also go through provenance checking, which decides both the
 * entry's source and its place in the installed list.
 */
#include "agent/skills/listing.h"

#include "tests/agent/skills/skills_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>

namespace quarnel::agent {
namespace skills_listing_test {

namespace fs = std::filesystem;
using test::TempDir;
using test::skills::skill_md;
using test::skills::write_catalog_skill;
using test::skills::write_file;

struct Project {
    TempDir tmp;
    fs::path root = tmp / "proj";
    fs::path skills = root / ".quarnel/skills";
    // The starting directory lies two levels below the one holding .git, so returning it unchanged
    // would fail the root test.
    SkillsContext state{tmp / "store", root / "src/deep"};
    // The body runs after the member initialisers, so state is built before these directories
    // exist.
    Project()
    {
        fs::create_directories(root / ".git");
        fs::create_directories(root / "src/deep");
    }
};

std::vector<std::string> skills_of(const SkillsListing& listing)
{
    std::vector<std::string> out;
    for (const SkillsCatalogEntry& e : listing.entries)
        out.push_back(e.skill);
    return out;
}

TEST(SkillsListing, TheProjectRootIsTheNearestAncestorWithGit)
{
    Project p;
    EXPECT_EQ(skills_project_root(p.state), p.root);
    TempDir bare;
    SkillsContext alone(bare / "store", bare.path());
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and nothing
    // reallocates. The index is captured by value because the loop goes on changing it, and the
    // joins must precede the reads below.
    std::vector<fs::path> seen(4);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = skills_project_root(alone); });
    for (std::thread& t : threads)
        t.join();
    for (const fs::path& root : seen)
        EXPECT_EQ(root, bare.path());
}

TEST(SkillsListing, AMissingFolderIsAnEmptyListing)
{
    Project p;
    // Project creates the root but not .quarnel/skills, so the folder really is absent here.
    EXPECT_EQ(skills_list_project(p.state).value(), SkillsListing{});
}

TEST(SkillsListing, EntriesComeFromTheHeadOfEachSkillMd)
{
    Project p;
    write_file(p.skills / ".hidden/SKILL.md", skill_md("Hidden", "from a dot directory"));
    write_file(p.skills / ".../SKILL.md", skill_md("dots", "skipped"));
    // Neither a folder without SKILL.md nor one where SKILL.md is a directory gives an entry or an
    // error.
    fs::create_directories(p.skills / "empty");
    fs::create_directories(p.skills / "dir-md/SKILL.md");
    write_file(p.skills / "plain/SKILL.md", "no front matter here\n");
    // The space after the opening dashes stops this from being front matter, so the name falls
    // back to the folder. Trailing spaces on the closing dashes, as in the next file, are
    // accepted.
    write_file(p.skills / "spaced/SKILL.md", "--- \nname: Spaced\n---\n");
    write_file(p.skills / "closed/SKILL.md", "---\nname: Closed\ndescription: >\n  folded\n  text\n---   \nbody");
    write_file(p.skills / "short/SKILL.md", "---\nname: Short\ndescription: never closed\n");
    // Unclosed like short, but the 5000-character line runs past the head that is read. The keys
    // seen so far therefore count, whereas short is read to its end and loses its name.
    write_file(p.skills / "long/SKILL.md", "---\nname: Long\ndescription: cut\n" + std::string(5000, '#') + "\n");
    write_file(p.skills / "bad name/SKILL.md", skill_md("x", "y"));
    // Links are skipped at both levels: a linked skill folder, and a real folder whose SKILL.md is
    // a link.
    write_file(p.tmp / "elsewhere/SKILL.md", skill_md("linked", "y"));
    fs::create_directory_symlink(p.tmp / "elsewhere", p.skills / "linked");
    fs::create_directories(p.skills / "mdlink");
    fs::create_symlink(p.tmp / "elsewhere/SKILL.md", p.skills / "mdlink/SKILL.md");

    const SkillsListing listing = skills_list_project(p.state).value();
    // Order follows the displayed name without regard to case, which puts .hidden under H, after
    // Closed.
    const std::vector<SkillsCatalogEntry> expected = {
        {"closed", "Closed", "", "folded text", "project", 0, true},
        {".hidden", "Hidden", "", "from a dot directory", "project", 0, true},
        {"long", "Long", "", "cut", "project", 0, true},
        {"plain", "plain", "", "", "project", 0, true},
        {"short", "short", "", "", "project", 0, true},
        {"spaced", "spaced", "", "", "project", 0, true},
    };
    EXPECT_EQ(listing.entries, expected);
    EXPECT_TRUE(listing.installed.empty());
    EXPECT_FALSE(listing.notice);
}

TEST(SkillsListing, NamesOrderIgnoringCaseThenBySkill)
{
    Project p;
    write_file(p.skills / "b/SKILL.md", skill_md("beta", ""));
    write_file(p.skills / "z/SKILL.md", skill_md("Alpha", ""));
    write_file(p.skills / "y/SKILL.md", skill_md("alpha", ""));
    // Alpha and alpha tie once case is ignored, so the folder names decide: y before z.
    EXPECT_EQ(skills_of(skills_list_project(p.state).value()), (std::vector<std::string>{"y", "z", "b"}));
}

TEST(SkillsListing, OnlyUntouchedCatalogueSkillsAreInstalled)
{
    Project p;
    write_catalog_skill(p.skills / "pdf", "alice/skills", "pdf", {{"SKILL.md", skill_md("PDF", "reads PDF")}});
    write_catalog_skill(p.skills / "docx", "bob/skills", "docx", {{"SKILL.md", skill_md("Docx", "words")}, {"a.txt", "a"}});
    write_catalog_skill(p.skills / "moved", "bob/skills", "other", {{"SKILL.md", skill_md("Moved", "")}});
    // The edit comes after the record was written, so docx no longer matches its digests. It stays
    // listed, but with an empty source.
    write_file(p.skills / "docx/a.txt", "edited");

    const SkillsListing listing = skills_list_project(p.state).value();
    // moved is unedited, yet its record names the skill other; a folder name that differs from the
    // record also leaves the source empty.
    EXPECT_EQ(listing.entries, (std::vector<SkillsCatalogEntry>{{"docx", "Docx", "", "words", "project", 0, true},
                                                                {"moved", "Moved", "", "", "project", 0, true},
                                                                {"pdf", "PDF", "alice/skills", "reads PDF", "project", 0, true}}));
    EXPECT_EQ(listing.installed, (std::vector<SkillChoice>{{"alice/skills", "pdf"}}));
}

TEST(SkillsListing, ALinkOnTheFolderFailsTheListing)
{
    Project p;
    fs::create_directories(p.tmp / "real/skills");
    fs::create_directories(p.root / ".quarnel");
    // The link sits on the skills folder itself, which is an error for the whole listing and not a
    // skipped entry.
    fs::create_directory_symlink(p.tmp / "real/skills", p.skills);
    const auto listing = skills_list_project(p.state);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().message(), p.skills.string() + ": skill change refused: symlink");
}

TEST(SkillsListing, TheHeadDecidesWhetherAnUnclosedFrontMatterCounts)
{
    // A byte order mark and a carriage return on the opening line are tolerated. The flag tells
    // whether the text is the whole file: the two unclosed cases below differ in nothing else.
    EXPECT_EQ(skill_front_matter_head("\xEF\xBB\xBF---\r\nname: A\n---\n", true).name, "A");
    EXPECT_EQ(skill_front_matter_head("---\nname: A\n", true).name, "");
    EXPECT_EQ(skill_front_matter_head("---\nname: A\n", false).name, "A");
    EXPECT_EQ(skill_front_matter_head("---x\nname: A\n---\n", true).name, "");
}

} // namespace skills_listing_test
} // namespace quarnel::agent
