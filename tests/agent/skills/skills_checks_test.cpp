/*
 * Checks the file-system guards around skill changes: which paths may be touched, how much of a
 * file is read, which relative names a skill may hold, and which directory trees can be collected.
 * The cases build real files, directories and links in a temporary directory, because the guards
 * decide from what is on disk as well as from the text of a path. Limits are tried at the last
 * accepted value and one past it. Refusals are compared as whole messages, including which path
 * they name.
 */
#include "agent/skills/checks.h"

#include "state/lang/lang.h"
#include "tests/agent/skills/skills_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quarnel::agent {
namespace skills_checks_test {

namespace fs = std::filesystem;
using test::TempDir;
using test::skills::write_file;

std::string message_of(const auto& result) { return result ? std::string("ok") : result.error().message(); }

TEST(SkillChecks, PathsRefuseParentsAndLinksOnTheWay)
{
    TempDir dir;
    fs::create_directories(dir / "real/skills");
    fs::create_directory_symlink(dir / "real", dir / "junction");
    // The ".." is refused from the text alone: "skills" doesn't exist here, and the message
    // carries the path as given.
    EXPECT_EQ(message_of(skill_path_check(dir / "skills/../x")),
              (dir / "skills/../x").string() + ": skill change refused: parent traversal");
    EXPECT_TRUE(skill_path_check(dir / "real/./skills"));
    // Missing parts at the end are accepted, so a destination can be checked before it is created.
    EXPECT_TRUE(skill_path_check(dir / "real/skills/not/yet/there"));
    // The message names the link itself, not the longer path that was asked for.
    EXPECT_EQ(message_of(skill_path_check(dir / "junction/skills/x")),
              (dir / "junction").string() + ": skill change refused: symlink");
    write_file(dir / "file", "x");
    // A plain file used as a directory gives the system's own error instead of a refusal.
    EXPECT_EQ(message_of(skill_path_check(dir / "file/below")), (dir / "file/below").string() + ": Not a directory");
}

TEST(SkillChecks, RefusalsAreBuiltInTheThreadsLanguage)
{
    state::set_ui_language(state::UiLanguage::Russian);
    // The text is fixed when the error is built, and the reason "symlink" is translated along with
    // the sentence around it.
    const std::string russian = skill_change_refused("/p/x", "symlink").message();
    std::string english_only;
    {
        // While this scope lives, messages come out in English although the interface is still set
        // to Russian.
        state::LangEnglishOnlyScope scope;
        english_only = skill_change_refused("/p/x", "symlink").message();
    }
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(russian, "/p/x: изменение навыка отклонено: символическая ссылка");
    EXPECT_EQ(english_only, "/p/x: skill change refused: symlink");
}

TEST(SkillChecks, BoundedReadTakesAtMostOneMebibyte)
{
    TempDir dir;
    write_file(dir / "exact", std::string(SKILL_FILE_MAX_BYTES, 'a'));
    // One byte over the limit is refused, not cut short.
    write_file(dir / "over", std::string(SKILL_FILE_MAX_BYTES + 1, 'a'));
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "exact", dir / "link");
    EXPECT_EQ(skill_file_read_bounded(dir / "exact").value().size(), SKILL_FILE_MAX_BYTES);
    for (const char* name : {"over", "sub"})
        EXPECT_EQ(message_of(skill_file_read_bounded(dir / name)),
                  (dir / name).string() + ": skill change refused: not a regular bounded file");
    // The link is refused even though its target, "exact", can be read directly.
    EXPECT_EQ(message_of(skill_file_read_bounded(dir / "link")), (dir / "link").string() + ": skill change refused: symlink");
    EXPECT_EQ(message_of(skill_file_read_bounded(dir / "missing")), (dir / "missing").string() + ": No such file or directory");
    write_file(dir / "empty", "");
    EXPECT_EQ(skill_file_read_bounded(dir / "empty").value(), "");
    // A file holding more than its size said when looked at (one that grew since; /proc's files
    // always say 0) is read whole.
    std::ifstream in("/proc/version", std::ios::binary);
    const std::string version{std::istreambuf_iterator<char>(in), {}};
    // An empty text here would let the comparison below pass without proving anything.
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(skill_file_read_bounded("/proc/version").value(), version);
}

TEST(SkillChecks, RelativePathsArePlainBoundedNames)
{
    // One "a" and fifteen "/a" make 16 components, the deepest path accepted; the bad list adds a
    // 17th.
    std::string sixteen = "a";
    for (int i = 1; i < 16; ++i)
        sixteen += "/a";
    // 512 characters, the longest accepted; longest + "z" is 513.
    const std::string longest = std::string(511, 'x') + "y";
    for (const std::string& good : {std::string("docs/a.md"), std::string("SKILL.md"), sixteen, longest,
                                    std::string(".hidden/x"), std::string("x.git")})
        EXPECT_EQ(skill_rel_path_check(good).value(), fs::path(good)) << good;
    // Reserved names are matched without regard to case and in any position, but as whole
    // components, so "x.git" above passes. A component may not end in a dot or space. The bytes C2
    // 85 are the control character U+0085, and the literal is split there so that "b" isn't read
    // as part of the hex escape.
    for (const std::string& bad : {std::string("docs/"), std::string("/docs"), std::string("docs//a.md"),
                                   std::string("docs\\a.md"), std::string("a:b"), std::string("notes."),
                                   std::string("x /y"), std::string("sub/.GIT/config"), std::string("Sub/.Quarnel-Skill.TSV"),
                                   sixteen + "/a", longest + "z", std::string("../x"), std::string("./x"),
                                   std::string("a\tb"), std::string("a\xC2\x85" "b"), std::string("")})
        EXPECT_EQ(message_of(skill_rel_path_check(bad)), bad + ": skill change refused: unsafe or reserved file path")
            << bad;
}

TEST(SkillChecks, TreeWalkCollectsFilesAndRefusesWhatCannotBeInstalled)
{
    TempDir dir;
    const fs::path root = dir / "skill";
    write_file(root / "SKILL.md", "x");
    // At the root this file is skipped and left out of the set; the same name inside "scripts" is
    // refused below.
    write_file(root / ".quarnel-skill.tsv", "x");
    write_file(root / "scripts/run.sh", "x");
    SkillFileSet set;
    ASSERT_TRUE(skill_tree_collect(root, root, set));
    EXPECT_EQ(set, (SkillFileSet{"SKILL.md", "scripts/run.sh"}));

    write_file(root / "scripts/.quarnel-skill.tsv", "x");
    // Emptied before each walk, so paths from the previous one, which may have stopped midway,
    // don't mix in.
    set.clear();
    EXPECT_EQ(message_of(skill_tree_collect(root, root, set)),
              "scripts/.quarnel-skill.tsv: skill change refused: unsafe or reserved file path");
    fs::remove(root / "scripts/.quarnel-skill.tsv");

    fs::create_directories(root / "empty/inner");
    set.clear();
    // The innermost empty directory is the one named; "empty" itself holds "inner".
    EXPECT_EQ(message_of(skill_tree_collect(root, root, set)),
              (root / "empty/inner").string() + ": skill change refused: unexpected empty directory");
    fs::remove_all(root / "empty");

    // A link is refused even when it points at a file of the same tree.
    fs::create_symlink(root / "SKILL.md", root / "alias.md");
    set.clear();
    EXPECT_EQ(message_of(skill_tree_collect(root, root, set)),
              (root / "alias.md").string() + ": skill change refused: symlink or special file");
    fs::remove(root / "alias.md");

    // 126 files plus SKILL.md and scripts/run.sh make 128, the most accepted; the skipped
    // .quarnel-skill.tsv doesn't count. "one-more" is the 129th.
    for (int i = 0; i < 126; ++i)
        write_file(root / ("f" + std::to_string(i)), "");
    set.clear();
    ASSERT_TRUE(skill_tree_collect(root, root, set));
    EXPECT_EQ(set.size(), 128u);
    write_file(root / "one-more", "");
    set.clear();
    EXPECT_EQ(message_of(skill_tree_collect(root, root, set)), root.string() + ": skill change refused: too many files");

    const fs::path bare = dir / "bare";
    fs::create_directory(bare);
    set.clear();
    // An empty root passes, although an empty directory below the root is refused.
    EXPECT_TRUE(skill_tree_collect(bare, bare, set));
    EXPECT_TRUE(set.empty());
}

TEST(SkillChecks, SkillDirectoryNamesAreLooserThanCatalogueNames)
{
    // Up to 200 characters, and dots at either end are allowed, where the catalogue stops at 128
    // and refuses such dots. A name made of dots alone is still refused.
    for (const std::string& good : {std::string(200, 'a'), std::string("..x."), std::string(".hidden")})
        EXPECT_TRUE(skill_dir_name_valid(good)) << good;
    for (const std::string& bad : {std::string("..."), std::string(201, 'a'), std::string(""), std::string("a b")})
        EXPECT_FALSE(skill_dir_name_valid(bad)) << bad;
}

} // namespace skills_checks_test
} // namespace quarnel::agent
