// The skills refresh between turns: a skill installed or a folder removed is seen, and the merged
// list offered to the model follows the folders.
#include "agent/agent_session.h"
#include "agent/skills_refresh.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

void skills_refresh_install(const fs::path& root, const std::string& name)
{
    fs::create_directories(root / name);
    std::ofstream(root / name / "SKILL.md") << "---\nname: " << name << "\ndescription: does " << name << "\n---\n";
}

std::vector<std::string> skills_refresh_offered(AgentState& agent)
{
    std::vector<std::string> names;
    for (const SkillListing& skill : agent_turn_scratch(agent).assembly.skills.merged)
        names.push_back(skill.name);
    return names;
}

TEST(SkillsRefresh, FollowsInstalledAndRemovedFolders)
{
    quarnel::test::TempDir tmp;
    const fs::path personal = tmp / "personal";
    const fs::path project = tmp / "project";
    skills_refresh_install(personal, "lint");
    const std::vector<fs::path> roots = {personal, project};
    AgentState agent;
    agent_turn_scratch(agent).assembly.skills = skill_set_build(roots, tmp / "work");
    EXPECT_EQ(skills_refresh_offered(agent), (std::vector<std::string>{"lint"}));
    EXPECT_FALSE(agent_skills_changed(agent));

    // The project's folder appears with a skill: seen, and offered after the refresh.
    skills_refresh_install(project, "deploy");
    EXPECT_TRUE(agent_skills_changed(agent));
    agent_refresh_skills(agent);
    EXPECT_FALSE(agent_skills_changed(agent));
    EXPECT_EQ(skills_refresh_offered(agent), (std::vector<std::string>{"deploy", "lint"}));

    // A deleted folder is marked unreadable and gives nothing; the change is seen once.
    fs::remove_all(personal);
    EXPECT_TRUE(agent_skills_changed(agent));
    agent_refresh_skills(agent);
    const SkillSet& set = agent_turn_scratch(agent).assembly.skills;
    ASSERT_EQ(set.roots.size(), 2u);
    EXPECT_FALSE(set.roots[0].existed);
    EXPECT_TRUE(set.roots[0].skills.empty());
    EXPECT_FALSE(agent_skills_changed(agent));
    EXPECT_EQ(skills_refresh_offered(agent), (std::vector<std::string>{"deploy"}));
}

TEST(SkillsRefresh, AnAgentWithoutSkillFoldersOnlyRecollects)
{
    AgentState agent;
    EXPECT_FALSE(agent_skills_changed(agent));
    EXPECT_FALSE(turn_deadline_passed(agent));
    agent_refresh_skills(agent);
    EXPECT_TRUE(agent_turn_scratch(agent).assembly.skills.merged.empty());
}

} // namespace
} // namespace quarnel::agent
