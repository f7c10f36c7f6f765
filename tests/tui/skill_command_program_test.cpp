// `/skill:NAME ARGS` in the terminal UI, the whole program in tmux against the scripted provider:
// the skill's SKILL.md goes to the model with the words, found as the model's list of skills
// finds it.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarnel::test {
namespace {

namespace fs = std::filesystem;

void skill_write(const fs::path& dir, const std::string& name, const std::string& body)
{
    fs::create_directories(dir);
    std::ofstream(dir / "SKILL.md", std::ios::binary) << "---\nname: " << name << "\ndescription: d\n---\n" << body;
}

// The last user message of the first request after `/skill:foo` and its words are typed in `cwd`.
std::string skill_request(TmuxQuarnel& q, const TmuxTestProvider& provider, const fs::path& cwd)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.cwd = cwd;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/skill:foo read the diff");
    const std::vector<std::string> requests = wait_last_user_messages(provider, 1);
    EXPECT_TRUE(q.wait_screen("/skill:foo read the diff")) << q.screen();
    return requests.empty() ? std::string() : requests[0];
}

TEST(SkillCommandProgram, TheSkillsFileGoesToTheModelWithTheWords)
{
    TmuxTestProvider provider(R"([{"text": "fine"}])");
    TmuxQuarnel q;
    fs::create_directories(q.work_dir() / ".git");
    skill_write(q.work_dir() / ".quarnel/skills/foo", "foo", "Do foo things.\n");

    const std::string sent = skill_request(q, provider, q.work_dir());
    EXPECT_EQ(sent, "<skill name=\"foo\" path=\"" + (q.work_dir() / ".quarnel/skills/foo/SKILL.md").string() +
                        "\">\nDo foo things.\n\n</skill>\n\nread the diff")
        << sent;
}

// From a folder below the repository's root the project's skills are the root's, as the model's
// list has them, and the project's skill wins over a global one of the same name.
TEST(SkillCommandProgram, BelowTheRootTheProjectsSkillIsTheOneRun)
{
    TmuxTestProvider provider(R"([{"text": "fine"}])");
    TmuxQuarnel q;
    fs::create_directories(q.work_dir() / ".git");
    fs::create_directories(q.work_dir() / "src");
    skill_write(q.work_dir() / ".quarnel/skills/foo", "foo", "The project's way.\n");
    skill_write(q.config_dir() / "skills/foo", "foo", "The global way.\n");

    const std::string sent = skill_request(q, provider, q.work_dir() / "src");
    EXPECT_NE(sent.find("<skill name=\"foo\" path=\"" + (q.work_dir() / ".quarnel/skills/foo/SKILL.md").string() +
                        "\">\nThe project's way.\n"),
              std::string::npos)
        << sent;
    EXPECT_EQ(sent.find("The global way."), std::string::npos) << sent;
}

// The session's skills are commands of the slash menu from the start, with their descriptions.
TEST(SkillCommandProgram, TheSlashMenuOffersTheSessionsSkillsFromTheStart)
{
    TmuxTestProvider provider(R"([{"text": "fine"}])");
    TmuxQuarnel q;
    fs::create_directories(q.work_dir() / ".git");
    skill_write(q.work_dir() / ".quarnel/skills/foo", "foo", "Do foo things.\n");
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/skill:f"});
    EXPECT_TRUE(q.wait_screen("skill \xc2\xb7 d")) << q.screen();
    // The skill's bare name finds its row, and Enter runs it.
    q.send_keys({"C-u"});
    type_and_enter(q, "/foo");
    const std::vector<std::string> requests = wait_last_user_messages(provider, 1);
    ASSERT_EQ(requests.size(), 1u) << q.screen();
    EXPECT_TRUE(requests[0].starts_with("<skill name=\"foo\"")) << requests[0];
}

} // namespace
} // namespace quarnel::test
