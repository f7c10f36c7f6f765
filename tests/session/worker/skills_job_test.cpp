// The skills job's text and posts: the help when there is no skill, the project's skills shown
// relative to the working directory, a global one in full, the warning for a name that
// `/skill:NAME` cannot call, and the posts in order.
#include "session/app_event.h"
#include "session/worker/skills_job.h"

#include <gtest/gtest.h>

namespace skills_job_test {

using namespace quarnel;
using namespace quarnel::session;

// Built field by field, so whatever else the entry holds keeps its default. The path is plain text
// here: no file is created for it.
agent::SkillEntry skill(std::string name, std::string description, std::string path)
{
    agent::SkillEntry entry;
    entry.name = std::move(name);
    entry.description = std::move(description);
    entry.path = std::move(path);
    return entry;
}

TEST(SkillsJob, NoSkillsGivesTheHelp)
{
    const std::string text = skills_list_text({}, "/w");
    EXPECT_TRUE(text.starts_with("there are no skills. A skill is a directory with a SKILL.md: "));
    EXPECT_NE(text.find("\n\n  ---\n  name: NAME\n  description: what it is for\n  ---\n\n`/skill:NAME ARGS` runs it"),
              std::string::npos);
}

TEST(SkillsJob, TheListSaysWhereEachSkillComesFrom)
{
    // Only the path decides the scope: the first lies under "/w" and is the project's, the second
    // does not and is global. The order of the input is kept.
    const std::vector<ListedSkill> skills = skills_scoped(
        {skill("review", "read the diff", "/w/.quarnel/skills/review/SKILL.md"),
         skill("my tool", "", "/home/p/.config/quarnel/skills/my-tool/SKILL.md")},
        "/w");
    ASSERT_EQ(skills.size(), 2u);
    EXPECT_TRUE(skills[0].project);
    EXPECT_FALSE(skills[1].project);
    // The bytes \xC2\xB7 are the middle dot in UTF-8. An empty description is replaced by a
    // placeholder. The warning looks at the name, "my tool", and not at its directory "my-tool",
    // which has no space.
    EXPECT_EQ(skills_list_text(skills, "/w"),
              "the skills (`/skill:NAME ARGS` runs one at once):\n\n"
              "  /skill:review  read the diff\n    project \xC2\xB7 .quarnel/skills/review/SKILL.md\n\n"
              "  /skill:my tool  (no description)\n    global \xC2\xB7 /home/p/.config/quarnel/skills/my-tool/SKILL.md"
              " (its name has whitespace or `/`: `/skill:NAME` cannot call it)");
}

TEST(SkillsJob, TheSkillsGoToTheUiAndTheTextWhenAsked)
{
    auto [channel, sender] = app_event_channel();
    const std::vector<ListedSkill> skills = skills_scoped({skill("review", "read", "/w/s/SKILL.md")}, "/w");
    // False means that the UI is still there. With the last argument false only the list is
    // posted, so the channel is empty after one pop.
    EXPECT_FALSE(skills_job(sender, skills, "/w", false));
    EXPECT_EQ(std::get<AppEventSkillsListed>(*channel->try_pop()).skills.size(), 1u);
    EXPECT_FALSE(channel->try_pop());
    EXPECT_FALSE(skills_job(sender, skills, "/w", true));
    // Drops the list, which is posted ahead of the sheet.
    channel->try_pop();
    const std::optional<AppEvent> shown = channel->try_pop();
    ASSERT_TRUE(shown);
    EXPECT_EQ(std::get<AppEventSheetOpen>(*shown).sheet_kind, SHOW_TEXT_SKILLS);
    channel->close();
    // On a closed channel the result turns true, which tells the caller that the UI is gone.
    EXPECT_TRUE(skills_job(sender, skills, "/w", true));
}

} // namespace skills_job_test
