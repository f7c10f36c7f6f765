// The session journal's turn end and the session catalog through the built program: a tool-using
// `quarnel -p` run journals its model, its messages with their stamps and its usage; `-c -p`
// continues the newest session of the directory and `--export` without an id renders it.
#include "accounts/credentials/providers.h"
#include "tests/support/answer_host.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::json_quote;
using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;
using quarnel::test::TempDir;

const std::string JOPS_PROGRAM_SERVER = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/provider_server.py";

struct JopsProgramHome {
    TempDir dir;
    JopsProgramHome() { std::filesystem::create_directories(dir / "work"); }
    std::map<std::string, std::string> env() const
    {
        return {{"HOME", dir.path().string()},
                {"XDG_CONFIG_HOME", (dir / "config").string()},
                {"XDG_DATA_HOME", (dir / "data").string()},
                {"XDG_CACHE_HOME", (dir / "cache").string()},
                {"XDG_STATE_HOME", (dir / "state").string()},
                {"QUARNEL_LANG", "en"},
                {"OPENAI_API_KEY", "sk-test-1"},
                {"QUARNEL_PERMISSION", "yolo"},
                {"Q", quarnel::test::quarnel_path()}};
    }
    std::vector<std::string> unset() const
    {
        std::vector<std::string> names = {"QUARNEL_MODEL", "QUARNEL_BASE_URL", "QUARNEL_CONFIG_DIR",
                                          "QUARNEL_ALLOW_HTTP", "QUARNEL_TASK_PARENT", "QUARNEL_TASK_WATCH",
                                          "QUARNEL_TASK_ASK", "QUARNEL_TASK_CACHE_KEY", "QUARNEL_TASK_DEPTH",
                                          "QUARNEL_CLAUDE", "QUARNEL_AGY", "CODEX_HOME", "CLAUDE_CONFIG_DIR"};
        for (const quarnel::accounts::ProviderSpec& row : quarnel::accounts::PROVIDER_TABLE)
            for (std::string_view var : row.key_vars)
                if (!var.empty() && var != "OPENAI_API_KEY")
                    names.emplace_back(var);
        return names;
    }
    // A bash line in the working directory, under a time-out.
    ProgramOutput shell(const std::string& line) const
    {
        ProgramRun run;
        run.args = {"-k", "5", "60", "/bin/bash", "-c", line};
        run.env = env();
        run.unset = unset();
        run.cwd = (dir / "work").string();
        return quarnel::test::run_program("/usr/bin/timeout", run);
    }
    // The recorded answers of the scripted provider, written for --replay.
    void replay_file(const std::string& name, const std::string& script) const
    {
        const ProgramOutput made = quarnel::test::run_python(
            "import sys, runpy; sys.argv = ['p', 'stream', 'responses', '/dev/stdin']; runpy.run_path('" +
                JOPS_PROGRAM_SERVER + "', run_name='__main__')",
            script);
        std::ofstream(dir / "work" / name, std::ios::binary) << made.out;
    }
};

std::string jops_chunk(const std::string& delta, const std::string& finish = "null")
{
    return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"test-model\",\"choices\":[{\"index\":0,"
           "\"delta\":" + delta + ",\"finish_reason\":" + finish + "}]}\n\n";
}

std::string jops_end(const std::string& finish)
{
    return jops_chunk("{}", "\"" + finish + "\"") +
           "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"test-model\",\"choices\":[],"
           "\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":5,\"total_tokens\":17}}\n\ndata: [DONE]\n\n";
}

HostAnswer jops_bash_call(const std::string& command)
{
    const std::string delta = "{\"role\":\"assistant\",\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":\"function\","
                              "\"function\":{\"name\":\"bash\",\"arguments\":" +
                              json_quote("{\"command\":" + json_quote(command) + "}") + "}}]}";
    return {200, "text/event-stream", jops_chunk(delta) + jops_end("tool_calls"), {}};
}

HostAnswer jops_text(const std::string& text)
{
    return {200, "text/event-stream",
            jops_chunk("{\"role\":\"assistant\",\"content\":" + json_quote(text) + "}") + jops_end("stop"), {}};
}

// Every journal line read by Python's json: per line the kind and which stamps and usage it has.
const std::string JOPS_JOURNAL_SHAPE =
    "cd ~/data/quarnel/sessions/* && python3 -c \"import json,sys\n"
    "for l in open(sys.argv[1]):\n"
    "  r=json.loads(l); k=r['kind']\n"
    "  if k=='message': k+=':'+r['role']+':'+r['blocks'][0]['t']\n"
    "  if k=='model': k+=':'+r['model']\n"
    "  k+=''.join(' '+s for s in ('asked','tooled','answered','usage') if s in r)\n"
    "  print(k)\" *.jsonl";

TEST(OneshotJopsProgram, AToolUsingRunJournalsItsTurnEnd)
{
    AnswerHost host(std::vector<HostAnswer>{jops_bash_call("echo hi > out.txt"), jops_text("All done")});
    JopsProgramHome home;
    const ProgramOutput run = home.shell("\"$Q\" -p 'do the work' --model test-model@openai --url " +
                                         host.url("/v1/chat/completions"));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "All done\n");
    const ProgramOutput shape = home.shell(JOPS_JOURNAL_SHAPE);
    ASSERT_EQ(shape.exit_code, 0) << shape.err;
    const std::vector<std::string> lines = quarnel::test::output_lines(shape.out);
    ASSERT_EQ(lines.size(), 8u) << shape.out;
    EXPECT_EQ(lines[0], "meta");
    EXPECT_TRUE(lines[1].starts_with("model:test-model")) << lines[1];
    EXPECT_EQ(lines[2], "message:user:text asked");
    EXPECT_EQ(lines[3], "message:assistant:tool_use answered usage");
    EXPECT_EQ(lines[4], "message:user:tool_result tooled");
    EXPECT_EQ(lines[5], "message:assistant:text answered usage");
    EXPECT_EQ(lines[6], "signed"); // the turn's signature after its messages
    EXPECT_EQ(lines[7], "tail");   // the environment block the model saw
}

TEST(OneshotJopsProgram, ContinueTakesTheNewestSessionAndExportWithoutIdRendersIt)
{
    JopsProgramHome home;
    home.replay_file("answer.sse", R"([{"text":"Hello there"}])");
    // Nothing to continue yet: -c starts a fresh session.
    const ProgramOutput first = home.shell("\"$Q\" -c -p first --replay answer.sse");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const ProgramOutput none = home.shell("cd ~ && \"$Q\" --export");
    EXPECT_NE(none.exit_code, 0);
    EXPECT_NE(none.err.find("there are no sessions in this directory yet"), std::string::npos) << none.err;
    // Two sessions; the one used last is continued.
    ASSERT_EQ(home.shell("sleep 1.1 && \"$Q\" -p second --replay answer.sse").exit_code, 0);
    const ProgramOutput continued = home.shell("\"$Q\" -c -p third --replay answer.sse");
    ASSERT_EQ(continued.exit_code, 0) << continued.err;
    const ProgramOutput count = home.shell("ls ~/data/quarnel/sessions/*/*.jsonl | wc -l");
    EXPECT_EQ(count.out, "2\n");
    const ProgramOutput markdown = home.shell("\"$Q\" --export");
    ASSERT_EQ(markdown.exit_code, 0) << markdown.err;
    EXPECT_NE(markdown.out.find("## User\n\nsecond\n\n## Assistant\n\nHello there\n\n## Signed\n\n"),
              std::string::npos)
        << markdown.out;
    EXPECT_NE(markdown.out.find("## User\n\nthird\n\n## Assistant\n\nHello there\n\n## Signed\n\n"),
              std::string::npos)
        << markdown.out;
    EXPECT_EQ(markdown.out.find("first"), std::string::npos) << markdown.out;
    const ProgramOutput html = home.shell("\"$Q\" --export --html");
    ASSERT_EQ(html.exit_code, 0) << html.err;
    EXPECT_NE(html.out.find("<p>third</p>"), std::string::npos) << html.out;
}

} // namespace
