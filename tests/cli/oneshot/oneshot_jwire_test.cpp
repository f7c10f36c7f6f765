// What a `quarnel -p` turn leaves in its journal besides its messages: the composite account the
// run went through on its model record, the failure of a failed turn or of an exchange that was
// tried again, and the turn's signature after the turn end; and the notices the agent gathers
// during the turn, shown once it has ended.
#include "accounts/credentials/providers.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::json_quote;
using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;
using quarnel::test::TempDir;

// A home with two custom accounts on the scripted provider and a sticky composite `team` over them.
struct JwireProgramHome {
    TempDir dir;
    explicit JwireProgramHome(const std::string& base)
    {
        const std::filesystem::path config = dir / "config" / "quarnel";
        std::filesystem::create_directories(config);
        std::ofstream(config / "auth.json")
            << R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":")" + base +
                   R"(","api":"openai"},"custom/b":{"type":"api-key","key":"kb","base":")" + base +
                   R"(","api":"openai"}}})";
        std::ofstream(config / "pools.toml")
            << "[composite.team]\npolicy = \"sticky\"\nsources = [\"custom/a = model-one\", \"custom/b = model-two\"]\n";
    }
    // A bash line in the home with quarnel as "$Q", under a time-out.
    ProgramOutput shell(const std::string& line) const
    {
        ProgramRun run;
        run.args = {"-k", "5", "60", "/bin/bash", "-c", line};
        run.env = {{"HOME", dir.path().string()},
                   {"XDG_CONFIG_HOME", (dir / "config").string()},
                   {"XDG_DATA_HOME", (dir / "data").string()},
                   {"XDG_CACHE_HOME", (dir / "cache").string()},
                   {"XDG_STATE_HOME", (dir / "state").string()},
                   {"QUARNEL_LANG", "en"},
                   {"Q", quarnel::test::quarnel_path()}};
        run.unset = {"QUARNEL_MODEL", "QUARNEL_BASE_URL", "QUARNEL_CONFIG_DIR", "QUARNEL_PERMISSION",
                     "QUARNEL_TASK_PARENT", "QUARNEL_TASK_WATCH", "QUARNEL_TASK_CACHE_KEY", "CODEX_HOME",
                     "CLAUDE_CONFIG_DIR"};
        for (const quarnel::accounts::ProviderSpec& row : quarnel::accounts::PROVIDER_TABLE)
            for (std::string_view var : row.key_vars)
                if (!var.empty())
                    run.unset.emplace_back(var);
        run.cwd = dir.path().string();
        return quarnel::test::run_program("/usr/bin/timeout", run);
    }
    // Python over the records of the one journal of the home (`records`, each line read by json).
    std::string journal(const std::string& expression) const
    {
        const ProgramOutput read = shell(
            quarnel::test::python3_path() + " -c \"import json,glob\n"
            "files=glob.glob('data/quarnel/sessions/*/*.jsonl')\n"
            "assert len(files)==1, files\n"
            "records=[json.loads(l) for l in open(files[0])]\n"
            "print(" + expression + ")\"");
        EXPECT_EQ(read.exit_code, 0) << read.err;
        return read.out;
    }
};

// The accounts' model list is refreshed now and then while the turn runs: it is answered apart so
// that it never takes an answer meant for the turn.
const std::map<std::string, HostAnswer> JWIRE_ROUTES = {{"/v1/models", HostAnswer{.status = 404, .body = "{}"}}};

std::string jwire_chunk(const std::string& delta, const std::string& finish = "null")
{
    return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"m\",\"choices\":[{\"index\":0,"
           "\"delta\":" + delta + ",\"finish_reason\":" + finish + "}]}\n\n";
}

HostAnswer jwire_text(const std::string& text)
{
    return {200, "text/event-stream",
            jwire_chunk("{\"role\":\"assistant\",\"content\":" + json_quote(text) + "}") +
                jwire_chunk("{}", "\"stop\"") +
                "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"m\",\"choices\":[],"
                "\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":5,\"total_tokens\":17}}\n\ndata: [DONE]\n\n",
            {}};
}

HostAnswer jwire_error(int status, const std::string& message)
{
    return {status, "application/json", "{\"error\":{\"message\":" + json_quote(message) + "}}", {}};
}

const std::string JWIRE_KINDS = "[r['kind'] for r in records]";

// A run through the composite journals the composite's label with its model; a run on an account
// named directly journals none. Either turn's signature follows its messages.
TEST(OneshotJwireProgram, TheModelRecordCarriesTheCompositeAndTheTurnItsSignature)
{
    struct Case {
        std::string model;
        std::string composite; // python: the model record's composite
        std::string by;
    };
    const Case cases[] = {
        {"team", "'\u2756 team'", "model-one@custom/a"},
        {"model-two@custom/b", "None", "model-two@custom/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        AnswerHost host(std::vector<HostAnswer>{jwire_text("first")}, JWIRE_ROUTES);
        JwireProgramHome home(host.url("/v1"));
        const ProgramOutput run = home.shell("\"$Q\" -p hi --model '" + c.model + "'");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "first\n");
        EXPECT_EQ(home.journal(JWIRE_KINDS), "['meta', 'model', 'message', 'message', 'signed', 'tail']\n");
        EXPECT_EQ(home.journal("records[1].get('composite') == " + c.composite), "True\n");
        EXPECT_EQ(home.journal("[(m['model'], records[4]['signed']['input'], records[4]['signed']['output']) "
                               "for m in records[4]['signed']['by']]"),
                  "[('" + c.by + "', 12, 5)]\n");
        EXPECT_EQ(home.journal("records[4]['signed']['of']"), "turn\n");
    }
}

// A failed turn journals its failure after the person's message and no signature (it used no
// tokens); an exchange tried again leaves its failure text, and the turn that then answered its
// signature.
TEST(OneshotJwireProgram, FailuresAreJournaled)
{
    {
        AnswerHost host(std::vector<HostAnswer>{jwire_error(400, "bad thing")}, JWIRE_ROUTES);
        JwireProgramHome home(host.url("/v1"));
        const ProgramOutput run = home.shell("\"$Q\" -p hi --model team");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(home.journal(JWIRE_KINDS), "['meta', 'model', 'message', 'failed', 'tail']\n");
        EXPECT_EQ(home.journal("'bad thing' in records[3]['why']"), "True\n");
    }
    {
        AnswerHost host(std::vector<HostAnswer>{jwire_error(503, "busy now"), jwire_text("ok")}, JWIRE_ROUTES);
        JwireProgramHome home(host.url("/v1"));
        const ProgramOutput run = home.shell("\"$Q\" -p hi --model team");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "ok\n");
        EXPECT_EQ(home.journal("[r['why'] for r in records if r['kind'] == 'failed']"), "['busy now']\n");
        EXPECT_EQ(home.journal("[r['kind'] for r in records if r['kind'] in ('message', 'signed')]"),
                  "['message', 'message', 'signed']\n");
    }
}

HostAnswer jwire_bash(int n)
{
    const std::string command = "seq " + std::to_string(n * 1000) + " " + std::to_string(n * 1000 + 400);
    const std::string delta = "{\"role\":\"assistant\",\"tool_calls\":[{\"index\":0,\"id\":\"call_" +
                              std::to_string(n) + "\",\"type\":\"function\",\"function\":{\"name\":\"bash\","
                              "\"arguments\":" + json_quote("{\"command\":" + json_quote(command) + "}") + "}}]}";
    return {200, "text/event-stream",
            jwire_chunk(delta) + jwire_chunk("{}", "\"tool_calls\"") +
                "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"m\",\"choices\":[],"
                "\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":5,\"total_tokens\":17}}\n\ndata: [DONE]\n\n",
            {}};
}

// A long run past the `clear_tools` threshold tells the person, once and after the answer, that old
// tool results were cleared; in text mode on stderr, under --json as a note event.
TEST(OneshotJwireProgram, ClearedToolResultsAreToldAfterTheTurn)
{
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        std::vector<HostAnswer> script;
        for (int i = 1; i <= 12; ++i)
            script.push_back(jwire_bash(i));
        script.push_back(jwire_text("Done"));
        AnswerHost host(script, JWIRE_ROUTES);
        JwireProgramHome home(host.url("/v1"));
        std::ofstream(home.dir / "config" / "quarnel" / "settings.toml") << "clear_tools = 10\n";
        const ProgramOutput run = home.shell(std::string("QUARNEL_PERMISSION=yolo \"$Q\" ") + (json ? "--json" : "-p") +
                                             " 'count a lot' --model model-one@custom/a");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string told = " old tool results (\u2248";
        const std::string past = " were cleared from the context past ";
        if (json) {
            const ProgramOutput notes = quarnel::test::run_python(
                "import json, sys\n"
                "ls = [json.loads(l) for l in sys.stdin.read().splitlines() if l.strip()]\n"
                "n = [i for i, l in enumerate(ls) if l['type'] == 'note' and 'were cleared from the context' in l['text']]\n"
                "print(len(n), n[0] > max(i for i, l in enumerate(ls) if l['type'] == 'tool_done') if n else None)\n",
                run.out);
            EXPECT_EQ(notes.out, "1 True\n") << run.out;
        } else {
            EXPECT_EQ(run.out, "Done\n");
            const size_t at = run.err.find(told);
            ASSERT_NE(at, std::string::npos) << run.err;
            EXPECT_NE(run.err.find(past), std::string::npos) << run.err;
            EXPECT_TRUE(run.err.starts_with("quarnel: ")) << run.err;
            EXPECT_EQ(run.err.find(told, at + 1), std::string::npos) << run.err; // once
        }
    }
}

} // namespace
