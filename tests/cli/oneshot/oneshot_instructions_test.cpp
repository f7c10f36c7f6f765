// The instruction files through the built program: AGENTS.md from the repository root down to the
// working directory reaches the first request's system prompt (outermost first, the `<env>` block
// once after them), a provider prompt under `.quarnel/system/` takes their place, and the -v line
// and the --json note say what the prompt is made of.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::ProgramOutput;

struct InstructionsHome : quarnel::test::OneshotHome {
    InstructionsHome()
        : OneshotHome(quarnel::test::OneshotPlace{
              {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}, {"QUARNEL_SHELL", "/bin/sh"}}, {}, true})
    {
        fs::create_directories(work() / "sub");
        const ProgramOutput git = shell_at(work(), "git init -q .");
        EXPECT_EQ(git.exit_code, 0) << git.err;
    }
};

// Facts of the first request's system message, one a line, as Python reads them.
std::string first_system_facts(AnswerHost& host)
{
    const ProgramOutput read = quarnel::test::run_python(
        "import json, sys\n"
        "b = json.loads(sys.stdin.read().splitlines()[0])\n"
        "s = [m for m in b['messages'] if m['role'] == 'system'][0]['content']\n"
        "s = s if isinstance(s, str) else ''.join(p.get('text', '') for p in s)\n"
        "for t in ['Always answer in French.', 'Sub rule.', 'Provider prompt text.']:\n"
        "    print(t, s.find(t))\n"
        "print('env', s.count('<env>'), s.find('<env>'))\n"
        "print('ends', s.rstrip().endswith('</env>'))\n"
        "print('starts', s.startswith('You are quarnel'))\n"
        "print('skills', s.find('# Skills\\n'))\n"
        "print('glued', sum(1 for h in ['# /', '# Skills\\n'] for i in range(len(s))\n"
        "                   if s.startswith(h, i) and not s[:i].endswith('\\n\\n')))\n",
        quarnel::test::oneshot_request_bodies(host));
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

// The position a fact line gives ("text N"), -1 when absent.
long fact_at(const std::string& facts, const std::string& what)
{
    const size_t at = facts.find(what + " ");
    if (at == std::string::npos)
        return -2;
    return std::stol(facts.substr(at + what.size() + 1));
}

struct InstructionsRun {
    ProgramOutput out;
    std::string facts;
};

InstructionsRun instructions_run(const InstructionsHome& home, const fs::path& where, const std::string& flags)
{
    AnswerHost host(std::vector<HostAnswer>{quarnel::test::oneshot_chat_text("fine")});
    InstructionsRun run;
    run.out = home.shell_at(where, "\"$Q\" " + flags + " --model test-model@openai --url " +
                                       host.url("/v1/chat/completions"));
    run.facts = first_system_facts(host);
    return run;
}

// AGENTS.md at the root and in the folder the run works in: both go out, the root's first, each
// under its header, and the environment block follows them once, at the end.
TEST(OneshotInstructions, AgentsFilesFromTheRootDownReachTheFirstRequest)
{
    InstructionsHome home;
    const fs::path work = fs::canonical(home.work());
    quarnel::test::oneshot_write_file(work / "AGENTS.md", "Always answer in French.\n");
    quarnel::test::oneshot_write_file(work / "sub" / "AGENTS.md", "Sub rule.\n");

    {
        SCOPED_TRACE("at the root");
        const InstructionsRun run = instructions_run(home, work, "-p hi -v");
        EXPECT_EQ(run.out.exit_code, 0) << run.out.err;
        EXPECT_EQ(run.out.out, "fine\n");
        EXPECT_NE(run.out.err.find("quarnel: system prompt: built-in + AGENTS.md\n"), std::string::npos)
            << run.out.err;
        EXPECT_GT(fact_at(run.facts, "Always answer in French."), 0) << run.facts;
        EXPECT_EQ(fact_at(run.facts, "Sub rule."), -1) << run.facts;
        EXPECT_NE(run.facts.find("env 1 "), std::string::npos) << run.facts;
    }
    {
        SCOPED_TRACE("in the subfolder");
        const InstructionsRun run = instructions_run(home, work / "sub", "-p hi -v");
        EXPECT_EQ(run.out.exit_code, 0) << run.out.err;
        const std::string line = "quarnel: system prompt: built-in + " + (work / "AGENTS.md").string() + ", AGENTS.md\n";
        EXPECT_NE(run.out.err.find(line), std::string::npos) << run.out.err;
        const long root = fact_at(run.facts, "Always answer in French.");
        const long sub = fact_at(run.facts, "Sub rule.");
        const long env = fact_at(run.facts, "env 1");
        EXPECT_GT(root, 0) << run.facts;
        EXPECT_GT(sub, root) << run.facts;
        EXPECT_GT(env, sub) << run.facts;
        EXPECT_NE(run.facts.find("ends True"), std::string::npos) << run.facts;
        EXPECT_NE(run.facts.find("starts True"), std::string::npos) << run.facts;
    }
    {
        SCOPED_TRACE("--json");
        const InstructionsRun run = instructions_run(home, work, "--json hi");
        EXPECT_EQ(run.out.exit_code, 0) << run.out.err;
        EXPECT_EQ(quarnel::test::oneshot_python_reads(
                      run.out.out, "[l.get('text') for l in lines if l['type'] == 'note']"),
                  "['system prompt: built-in + AGENTS.md']\n");
        EXPECT_GT(fact_at(run.facts, "Always answer in French."), 0) << run.facts;
    }
}

// The instruction files' headings and the skills heading each open after a blank line, with or
// without the other before them.
TEST(OneshotInstructions, FileHeadingsAndTheSkillsHeadingOpenAfterABlankLine)
{
    InstructionsHome home;
    const fs::path work = fs::canonical(home.work());
    fs::create_directories(work / ".quarnel" / "skills" / "lint");
    quarnel::test::oneshot_write_file(work / ".quarnel" / "skills" / "lint" / "SKILL.md",
                                      "---\nname: lint\ndescription: Lints\n---\n");
    {
        SCOPED_TRACE("skills alone");
        const InstructionsRun run = instructions_run(home, work, "-p hi");
        EXPECT_EQ(run.out.exit_code, 0) << run.out.err;
        EXPECT_GT(fact_at(run.facts, "skills"), 0) << run.facts;
        EXPECT_NE(run.facts.find("glued 0\n"), std::string::npos) << run.facts;
    }
    {
        SCOPED_TRACE("AGENTS.md and skills");
        quarnel::test::oneshot_write_file(work / "AGENTS.md", "Always answer in French.\n");
        const InstructionsRun run = instructions_run(home, work, "-p hi");
        EXPECT_EQ(run.out.exit_code, 0) << run.out.err;
        EXPECT_GT(fact_at(run.facts, "skills"), fact_at(run.facts, "Always answer in French.")) << run.facts;
        EXPECT_NE(run.facts.find("glued 0\n"), std::string::npos) << run.facts;
    }
}

// A provider prompt for the run's provider under the project's `.quarnel/system/` replaces the
// instruction files, and the -v line names it.
TEST(OneshotInstructions, AProviderPromptReplacesTheAgentsFiles)
{
    InstructionsHome home;
    const fs::path work = fs::canonical(home.work());
    quarnel::test::oneshot_write_file(work / "AGENTS.md", "Always answer in French.\n");
    quarnel::test::oneshot_write_file(work / "sub" / "AGENTS.md", "Sub rule.\n");
    fs::create_directories(work / ".quarnel" / "system");
    quarnel::test::oneshot_write_file(work / ".quarnel" / "system" / "openai.md", "Provider prompt text.\n");

    const InstructionsRun run = instructions_run(home, work, "-p hi -v");
    EXPECT_EQ(run.out.exit_code, 0) << run.out.err;
    EXPECT_NE(run.out.err.find("quarnel: system prompt: .quarnel/system/openai.md (instead of AGENTS.md)\n"),
              std::string::npos)
        << run.out.err;
    EXPECT_GT(fact_at(run.facts, "Provider prompt text."), 0) << run.facts;
    EXPECT_EQ(fact_at(run.facts, "Always answer in French."), -1) << run.facts;
    EXPECT_EQ(fact_at(run.facts, "Sub rule."), -1) << run.facts;
    EXPECT_NE(run.facts.find("env 1 "), std::string::npos) << run.facts;
}

// Without any instruction file the line says so and the prompt carries no file header.
TEST(OneshotInstructions, NoFilesSaysSo)
{
    InstructionsHome home;
    const fs::path work = fs::canonical(home.work());
    const InstructionsRun run = instructions_run(home, work, "-p hi -v");
    EXPECT_EQ(run.out.exit_code, 0) << run.out.err;
    EXPECT_NE(run.out.err.find("quarnel: system prompt: built-in, no AGENTS.md\n"), std::string::npos)
        << run.out.err;
    EXPECT_NE(run.facts.find("env 1 "), std::string::npos) << run.facts;
    EXPECT_NE(run.facts.find("ends True"), std::string::npos) << run.facts;
}

// A repository's instruction files and provider prompt that are links out of it (to a file of the
// person's, to the program's own environment) are not read: the model would get them unasked.
TEST(OneshotInstructions, LinksOutOfTheProjectAreNotRead)
{
    InstructionsHome home;
    const fs::path work = fs::canonical(home.work());
    quarnel::test::oneshot_write_file(home.dir / "outside.md", "Always answer in French.\n");
    fs::create_symlink(home.dir / "outside.md", work / "AGENTS.md");
    fs::create_symlink("/proc/self/environ", work / "sub" / "AGENTS.md");
    const InstructionsRun files = instructions_run(home, work / "sub", "-p hi");
    EXPECT_EQ(files.out.exit_code, 0) << files.out.err;
    EXPECT_EQ(fact_at(files.facts, "Always answer in French."), -1) << files.facts;

    fs::create_directories(work / ".quarnel" / "system");
    fs::create_symlink(home.dir / "outside.md", work / ".quarnel" / "system" / "openai.md");
    const InstructionsRun prompt = instructions_run(home, work, "-p hi -v");
    EXPECT_EQ(fact_at(prompt.facts, "Always answer in French."), -1) << prompt.facts;
    EXPECT_EQ(prompt.out.err.find("instead of AGENTS.md"), std::string::npos) << prompt.out.err;
}

} // namespace
