// Skills installed and removed by the skills store reach the program as a person runs it: a
// catalogue skill installed into the project (from a catalogue on loopback) is offered in the
// first request's system prompt beside a hand-made one, and is gone from it once removed. A pipe
// in a skill's place is listed without being waited on.
#include "agent/skills/service.h"
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::ProgramOutput;

struct SkillsHome : quarnel::test::OneshotHome {
    SkillsHome()
        : OneshotHome(quarnel::test::OneshotPlace{
              {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}, {"QUARNEL_SHELL", "/bin/sh"}}, {}, true})
    {
        fs::create_directories(work() / "src");
        const ProgramOutput git = shell_at(work(), "git init -q .");
        EXPECT_EQ(git.exit_code, 0) << git.err;
    }
};

// The "# Skills" section of the first request's system prompt, as Python reads it.
std::string skills_section(const SkillsHome& home, const fs::path& where)
{
    AnswerHost host(std::vector<HostAnswer>{quarnel::test::oneshot_chat_text("fine")});
    const ProgramOutput run =
        home.shell_at(where, "\"$Q\" -p hi --model test-model@openai --url " + host.url("/v1/chat/completions"));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const ProgramOutput read = quarnel::test::run_python(
        "import json, sys\n"
        "b = json.loads(sys.stdin.read().splitlines()[0])\n"
        "s = [m for m in b['messages'] if m['role'] == 'system'][0]['content']\n"
        "s = s if isinstance(s, str) else ''.join(p.get('text', '') for p in s)\n"
        "i = s.find('# Skills')\n"
        "print(s[i:].split('\\n\\n#')[0] if i >= 0 else 'no skills')\n",
        quarnel::test::oneshot_request_bodies(host));
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

TEST(OneshotSkillsStore, InstalledCatalogueSkillsAreOfferedUntilRemoved)
{
    SkillsHome home;
    fs::create_directories(home.work() / ".quarnel/skills/mine");
    quarnel::test::oneshot_write_file(home.work() / ".quarnel/skills/mine/SKILL.md",
                                      "---\nname: mine\ndescription: the hand-made one\n---\nbody\n");
    AnswerHost catalog(std::map<std::string, HostAnswer>{
        {"/api/download/alice/skills/pdf",
         {200, "application/json",
          R"({"files":[{"path":"SKILL.md","content":"---\nname: pdf\ndescription: reads PDF files\n---\nUse it.\n"},)"
          R"({"path":"scripts/run.sh","content":"echo pdf\n"}]})"}},
    });
    const quarnel::agent::SkillsService service(std::make_shared<quarnel::agent::SkillsContext>(
        home.dir / "data/quarnel/skills", home.work() / "src", catalog.url("")));

    const quarnel::agent::SkillStoreOutcome installed = service.skills_store_apply({{{"alice/skills", "pdf"}}, {}});
    ASSERT_FALSE(installed.message) << *installed.message;
    ASSERT_TRUE(installed.changed);
    const std::string with = skills_section(home, home.work() / "src");
    EXPECT_NE(with.find("- mine \xE2\x80\x94 the hand-made one"), std::string::npos) << with;
    EXPECT_NE(with.find("- pdf \xE2\x80\x94 reads PDF files"), std::string::npos) << with;

    const quarnel::agent::SkillStoreOutcome removed = service.skills_store_apply({{}, {{"alice/skills", "pdf"}}});
    ASSERT_FALSE(removed.message) << *removed.message;
    const std::string without = skills_section(home, home.work() / "src");

    EXPECT_NE(without.find("- mine"), std::string::npos) << without;
    EXPECT_EQ(without.find("- pdf"), std::string::npos) << without;
    EXPECT_FALSE(fs::exists(home.work() / ".quarnel/skills/pdf"));
}

TEST(OneshotSkillsStore, APipeInASkillsPlaceIsListedWithoutHoldingTheRun)
{
    SkillsHome home;
    fs::create_directories(home.work() / ".quarnel/skills/mine");
    quarnel::test::oneshot_write_file(home.work() / ".quarnel/skills/mine/SKILL.md",
                                      "---\nname: mine\ndescription: the hand-made one\n---\nbody\n");
    fs::create_directories(home.work() / ".quarnel/skills/pipe");
    ASSERT_EQ(::mkfifo((home.work() / ".quarnel/skills/pipe/SKILL.md").c_str(), 0600), 0);

    const std::string section = skills_section(home, home.work() / "src");
    EXPECT_NE(section.find("- mine \xE2\x80\x94 the hand-made one"), std::string::npos) << section;
    EXPECT_NE(section.find("- pipe \xE2\x80\x94  ("), std::string::npos) << section;
}

} // namespace
