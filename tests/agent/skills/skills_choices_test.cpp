/*
 * Checks the decisions taken before a chosen skill is installed: whether the choice is well
 * formed, who owns its name on disk, and whether the bundle's files can be written together.
 * Ownership is tested by changing one skills directory step by step, so the order of the steps in
 * that test matters. Bundle cases sit on either side of the count and size limits, and the
 * messages show which file is blamed.
 */
#include "agent/skills/choices.h"

#include "tests/agent/skills/skills_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace skills_choices_test {

namespace fs = std::filesystem;
using test::TempDir;
using test::skills::skill_md;
using test::skills::write_catalog_skill;
using test::skills::write_file;

std::string message_of(const auto& result) { return result ? std::string("ok") : result.error().message(); }

TEST(SkillChoices, ChoicesFollowTheCatalogueRules)
{
    // 128 + 1 + 128 = 257 characters, the longest source, with both halves at their limit.
    const std::string source257 = std::string(128, 'o') + "/" + std::string(128, 'r');
    EXPECT_TRUE(skill_choice_valid({"alice/skills", "pdf-tools"}));
    EXPECT_TRUE(skill_choice_valid({"alice/skills", "a.b"}));
    EXPECT_TRUE(skill_choice_valid({"alice/skills", std::string(128, 'n')}));
    EXPECT_TRUE(skill_choice_valid({source257, "x"}));
    for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string(".hidden"),
                                   std::string("name."), std::string("na me"), std::string(129, 'n')})
        EXPECT_FALSE(skill_choice_valid({"alice/skills", bad})) << bad;
    EXPECT_FALSE(skill_choice_valid({"alice", "pdf"}));
}

TEST(SkillChoices, TheOwnerOfANameIsDecidedFromDisk)
{
    TempDir tmp;
    const fs::path skills = tmp / "skills";
    const SkillChoice alice{"alice/skills", "pdf"};
    // The answer has three outcomes: false when the name is free, true when the same source
    // already holds it unchanged, and an error when installing would overwrite something else.
    EXPECT_FALSE(skill_name_owner(skills, alice).value());

    write_catalog_skill(skills / "pdf", "alice/skills", "pdf", {{"SKILL.md", skill_md("PDF", "x")}});
    EXPECT_TRUE(skill_name_owner(skills, alice).value());
    EXPECT_EQ(message_of(skill_name_owner(skills, {"bob/skills", "pdf"})),
              (skills / "pdf").string() + ": skill change refused: another repository owns this name; remove it explicitly first");
    // Once a file differs from what was installed, even the rightful source is refused, so local
    // edits aren't lost.
    write_file(skills / "pdf/SKILL.md", "edited");
    EXPECT_EQ(message_of(skill_name_owner(skills, alice)),
              (skills / "pdf/SKILL.md").string() + ": skill change refused: file edited; preserve local edits");

    // Written without going through write_catalog_skill, so this directory counts as the person's
    // own skill.
    write_file(skills / "mine/SKILL.md", "# mine");
    EXPECT_EQ(message_of(skill_name_owner(skills, {"alice/skills", "mine"})),
              (skills / "mine").string() +
                  ": skill change refused: a local skill owns this name; preserve or move it before installing");

    // The target doesn't exist, so noticing this entry means looking at the link itself instead of
    // following it.
    fs::create_directory_symlink(tmp / "nowhere", skills / "dangling");
    EXPECT_EQ(message_of(skill_name_owner(skills, {"alice/skills", "dangling"})),
              (skills / "dangling").string() + ": skill change refused: symlink");
    // Here the dangling link counts as not present, although skill_name_owner refuses the same
    // name.
    EXPECT_TRUE(skills_none_present(skills, std::vector<SkillChoice>{{"a/b", "dangling"}, {"a/b", "free"}}));
    EXPECT_FALSE(skills_none_present(skills, std::vector<SkillChoice>{{"a/b", "free"}, {"a/b", "mine"}}));
}

TEST(SkillChoices, BundlesAreBoundedAndFreeOfConflicts)
{
    using Files = std::vector<SkillBundleFile>;
    const std::string mib(1048576, 'x');
    const auto good = skill_bundle_validate({{"scripts/run.sh", "echo"}, {"SKILL.md", "# s"}});
    ASSERT_TRUE(good) << good.error().message();
    // The result is ordered by path, not by input: "SKILL.md" sorts before "scripts" because
    // capitals come first.
    EXPECT_EQ(good->begin()->first, fs::path("SKILL.md"));
    // Exactly 4 MiB passes: 3 × 1048576 + 1048573 + the 3 bytes of "# s" = 4194304.
    EXPECT_TRUE(skill_bundle_validate({{"SKILL.md", "# s"}, {"a", mib}, {"b", mib}, {"c", mib}, {"d", std::string(mib.size() - 3, 'x')}}));

    Files many = {{"SKILL.md", "# s"}};
    // With SKILL.md these make 128 files, the most accepted; "f-last" is the 129th.
    for (int i = 0; i < 127; ++i)
        many.push_back({"f" + std::to_string(i), ""});
    EXPECT_TRUE(skill_bundle_validate(many));
    many.push_back({"f-last", ""});
    const std::string too_many = "Skill bundle has too many files or is empty";
    EXPECT_EQ(message_of(skill_bundle_validate(many)), too_many);
    EXPECT_EQ(message_of(skill_bundle_validate({})), too_many);

    const std::string limit = ": skill change refused: duplicate file or bundle size limit";
    EXPECT_EQ(message_of(skill_bundle_validate({{"SKILL.md", "# s"}, {"big", mib + "x"}})), "big" + limit);
    // Each file is within 1 MiB, but the total is 3 bytes over 4 MiB, and the file that crosses
    // the line is named.
    EXPECT_EQ(message_of(skill_bundle_validate({{"SKILL.md", "# s"}, {"a", mib}, {"b", mib}, {"c", mib}, {"d", mib}})),
              "d" + limit);
    // Names differing in case alone count as duplicates, since they would collide on a
    // case-insensitive file system; the later one is blamed.
    EXPECT_EQ(message_of(skill_bundle_validate({{"SKILL.md", "# s"}, {"README.md", ""}, {"readme.md", ""}})),
              "readme.md" + limit);
    // Ä and ä: the comparison folds case beyond ASCII too.
    EXPECT_EQ(message_of(skill_bundle_validate({{"SKILL.md", "# s"}, {"\xC3\x84.md", ""}, {"\xC3\xA4.md", ""}})),
              "\xC3\xA4.md" + limit);
    // "scripts" can't be both a file and a directory, and case is ignored here as well.
    EXPECT_EQ(message_of(skill_bundle_validate({{"SKILL.md", "# s"}, {"scripts", ""}, {"Scripts/run.sh", ""}})),
              "Scripts/run.sh: skill change refused: file/directory conflict");
    EXPECT_EQ(message_of(skill_bundle_validate({{"SKILL.md", "# s"}, {"../x", ""}})),
              "../x: skill change refused: unsafe or reserved file path");
    const std::string needs = "Skill bundle needs a nonempty SKILL.md; request a complete bundle";
    EXPECT_EQ(message_of(skill_bundle_validate({{"SKILL.md", " \n \r\n"}})), needs);
    // The required SKILL.md is matched by exact case, unlike the duplicate check.
    EXPECT_EQ(message_of(skill_bundle_validate({{"skill.md", "# s"}})), needs);
}

} // namespace skills_choices_test
} // namespace quarnel::agent
