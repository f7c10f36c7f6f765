// What a one-shot request carries about where it runs, through the built program: the `<env>`
// block at the end of the system prompt, outside and inside a git repository, with the platform
// line naming Linux and the shell the `bash` tool runs; on the OpenAI Responses road the block
// travels apart from the instructions.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::ProgramOutput;

// Runs in the home's "work" folder with a key and the shell named by QUARNEL_SHELL.
struct RequestEnvHome : quarnel::test::OneshotHome {
    RequestEnvHome()
        : OneshotHome(quarnel::test::OneshotPlace{
              {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}, {"QUARNEL_SHELL", "/bin/sh"}}, {}, true})
    {
        std::filesystem::create_directories(work());
    }
};

std::string request_env_today()
{
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::chrono::sys_days day{std::chrono::days{seconds / 86400}};
    const std::chrono::year_month_day ymd{day};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

// The `<env>` block of the first request's system message, as Python reads it.
std::string request_env_block(AnswerHost& host)
{
    const ProgramOutput read = quarnel::test::run_python(
        "import json, sys\n"
        "b = json.loads(sys.stdin.read().splitlines()[0])\n"
        "s = [m for m in b['messages'] if m['role'] == 'system'][0]['content']\n"
        "s = s if isinstance(s, str) else ''.join(p.get('text', '') for p in s)\n"
        "i = s.find('<env>')\n"
        "print(s[i:s.find('</env>', i) + 6] if i >= 0 else 'no block')\n",
        quarnel::test::oneshot_request_bodies(host));
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

// Outside a repository the block says so; after `git init` it names the root, found from a
// folder below it too. The platform line names Linux and the shell commands really run in.
TEST(OneshotRequestEnv, TheEnvBlockTellsTheRepositoryThePlatformAndTheDate)
{
    RequestEnvHome home;
    const std::string work = std::filesystem::canonical(home.work()).string();
    const auto run = [&](const std::string& where) {
        AnswerHost host(std::vector<HostAnswer>{quarnel::test::oneshot_chat_text("fine")});
        const std::string before = request_env_today();
        const ProgramOutput out = home.shell_at(
            where, "\"$Q\" -p hello --model test-model@openai --url " + host.url("/v1/chat/completions"));
        EXPECT_EQ(out.exit_code, 0) << out.err;
        EXPECT_EQ(out.out, "fine\n");
        std::string block = request_env_block(host);
        // A run across midnight may name either day.
        const std::string after = request_env_today();
        if (after != before)
            if (const size_t at = block.find(after); at != std::string::npos)
                block.replace(at, after.size(), before);
        return std::pair(block, before);
    };

    {
        const auto [block, today] = run(work);
        EXPECT_EQ(block, "<env>\nWorking directory: " + work + "\nGit repository: no\nPlatform: linux (commands run in "
                         "/bin/sh)\nToday's date: " + today + "\n</env>\n");
    }
    ASSERT_EQ(home.shell_at(work, "git init -q . && mkdir -p src/deep").exit_code, 0);
    {
        const auto [block, today] = run(work);
        EXPECT_EQ(block, "<env>\nWorking directory: " + work + "\nGit repository: yes, its root is " + work +
                         "\nPlatform: linux (commands run in /bin/sh)\nToday's date: " + today + "\n</env>\n");
    }
    {
        const auto [block, today] = run(work + "/src/deep");
        EXPECT_EQ(block, "<env>\nWorking directory: " + work + "/src/deep\nGit repository: yes, its root is " + work +
                         "\nPlatform: linux (commands run in /bin/sh)\nToday's date: " + today + "\n</env>\n");
    }
}

// On OpenAI's Responses road the prompt's stable head is the instructions and the `<env>` block,
// which changes from session to session, opens the input as a developer message.
TEST(OneshotRequestEnv, TheResponsesInstructionsStopBeforeTheEnvBlock)
{
    RequestEnvHome home;
    quarnel::test::OneshotProvider server("responses", R"([{"text":"fine"}])");
    const ProgramOutput run =
        home.quarnel({"-p", "hello", "--model", "gpt-5@openai", "--url", server.url("/v1/responses")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "fine\n");
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(), "[(r['body']['instructions'].endswith('</env>'), '<env>' in r['body']['instructions'], "
                                "[(i.get('role'), i['content'][0]['text'][:6]) for i in r['body']['input']]) "
                                "for r in lines if r['method'] == 'POST']"),
              "[(False, False, [('developer', '<env>\\n'), ('user', 'hello')])]\n");
}

// A session continued within the hour sends the block its last run sent, date line and all, so
// that the provider's cached prompt still fits it.
TEST(OneshotRequestEnv, ASessionContinuedWithinTheHourSendsItsRecordedBlock)
{
    RequestEnvHome home;
    quarnel::test::OneshotProvider server("chat", R"([{"text":"one"},{"text":"two"}])");
    const std::vector<std::string> model = {"--model", "test-model@openai", "--url", server.url("/v1/chat/completions")};
    std::vector<std::string> first = {"-p", "hello"};
    first.insert(first.end(), model.begin(), model.end());
    const ProgramOutput ran = home.quarnel(first);
    ASSERT_EQ(ran.exit_code, 0) << ran.err;

    // The recorded block dated another day (the same length, so the journal's index holds).
    std::vector<std::filesystem::path> journals;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir.path() / "data"))
        if (entry.path().extension() == ".jsonl")
            journals.push_back(entry.path());
    ASSERT_EQ(journals.size(), 1u);
    std::string lines;
    {
        std::ifstream in(journals[0], std::ios::binary);
        lines.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string label = "Today's date: ";
    const size_t at = lines.find(label);
    ASSERT_NE(at, std::string::npos) << lines;
    lines.replace(at + label.size(), 10, "2020-02-02");
    std::ofstream(journals[0], std::ios::binary | std::ios::trunc) << lines;

    std::vector<std::string> next = {"-c", "-p", "again"};
    next.insert(next.end(), model.begin(), model.end());
    const ProgramOutput continued = home.quarnel(next);
    ASSERT_EQ(continued.exit_code, 0) << continued.err;
    EXPECT_EQ(continued.out, "two\n");
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(), "[str(r['body']['messages'][0]['content']).count('Today\\'s date: 2020-02-02') "
                                "for r in lines if r['method'] == 'POST']"),
              "[0, 1]\n");
}

} // namespace
