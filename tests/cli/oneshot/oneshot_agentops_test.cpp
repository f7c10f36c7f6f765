// The agent's own operations through the built program: an unreachable provider is named so in
// the run's one error line, a resumed session's history is adopted (its tool calls repaired)
// before the next request goes out, and a resumed session's duties reach the next request.
#include "accounts/credentials/providers.h"
#include "agent/journal/live_session.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::json_quote;
using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;
using quarnel::test::TempDir;

struct AgentopsProgramHome {
    TempDir dir;
    AgentopsProgramHome() { std::filesystem::create_directories(dir / "work"); }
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
};

std::string agentops_chunk(const std::string& delta, const std::string& finish = "null")
{
    return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"test-model\",\"choices\":[{\"index\":0,"
           "\"delta\":" + delta + ",\"finish_reason\":" + finish + "}]}\n\n";
}

std::string agentops_end(const std::string& finish)
{
    return agentops_chunk("{}", "\"" + finish + "\"") +
           "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"test-model\",\"choices\":[],"
           "\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":5,\"total_tokens\":17}}\n\ndata: [DONE]\n\n";
}

// A bash call whose arguments are the given raw text.
HostAnswer agentops_call(const std::string& arguments)
{
    const std::string delta = "{\"role\":\"assistant\",\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":\"function\","
                              "\"function\":{\"name\":\"bash\",\"arguments\":" + json_quote(arguments) + "}}]}";
    return {200, "text/event-stream", agentops_chunk(delta) + agentops_end("tool_calls"), {}};
}

HostAnswer agentops_text(const std::string& text)
{
    return {200, "text/event-stream",
            agentops_chunk("{\"role\":\"assistant\",\"content\":" + json_quote(text) + "}") + agentops_end("stop"), {}};
}

TEST(OneshotAgentopsProgram, AnUnreachableProviderIsNamedInTheErrorLine)
{
    AgentopsProgramHome home;
    const ProgramOutput run =
        home.shell("\"$Q\" -p hi --model test-model@openai --url http://127.0.0.1:1/v1/chat/completions");
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("error: the provider is unreachable: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

TEST(OneshotAgentopsProgram, AResumedHistoryIsAdoptedWithItsCallsRepaired)
{
    AgentopsProgramHome home;
    {
        AnswerHost host(std::vector<HostAnswer>{agentops_call("[1]"), agentops_text("All done")});
        const ProgramOutput first = home.shell("\"$Q\" -p 'do the work' --model test-model@openai --url " +
                                               host.url("/v1/chat/completions"));
        ASSERT_EQ(first.exit_code, 0) << first.err;
        EXPECT_EQ(first.out, "All done\n");
    }
    const ProgramOutput id = home.shell("cd ~/data/quarnel/sessions/* && j=$(ls *.jsonl) && echo -n ${j%.jsonl}");
    ASSERT_FALSE(id.out.empty()) << id.err;

    AnswerHost host(std::vector<HostAnswer>{agentops_text("Again done")});
    const ProgramOutput resumed = home.shell("\"$Q\" --resume " + id.out + " -p again --model test-model@openai --url " +
                                             host.url("/v1/chat/completions"));
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "Again done\n");
    const std::vector<quarnel::test::HostRequest>& requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The call's arguments, no JSON object, went back as an empty object; the person's two
    // messages are both there.
    const ProgramOutput calls = quarnel::test::run_python(
        "import json,sys\n"
        "b=json.load(sys.stdin)\n"
        "print([c['function']['arguments'] for m in b['messages'] for c in m.get('tool_calls') or []])\n"
        "print([m['content'] for m in b['messages'] if m['role']=='user' and isinstance(m['content'], str)])",
        requests[0].body);
    ASSERT_EQ(calls.exit_code, 0) << calls.err;
    const std::vector<std::string> lines = quarnel::test::output_lines(calls.out);
    ASSERT_EQ(lines.size(), 2u) << calls.out;
    EXPECT_EQ(lines[0], "['{}']");
    EXPECT_NE(lines[1].find("do the work"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("again"), std::string::npos) << lines[1];
}

// Duties given to the session (journaled as its persona) go on after a resume: the next request's
// system prompt carries them under their heading.
TEST(OneshotAgentopsProgram, AResumedSessionKeepsItsDuties)
{
    AgentopsProgramHome home;
    {
        AnswerHost host(std::vector<HostAnswer>{agentops_text("First done")});
        const ProgramOutput first = home.shell("\"$Q\" -p 'look around' --model test-model@openai --url " +
                                               host.url("/v1/chat/completions"));
        ASSERT_EQ(first.exit_code, 0) << first.err;
    }
    const ProgramOutput found = home.shell("ls -d ~/data/quarnel/sessions/*/*.jsonl");
    ASSERT_EQ(found.exit_code, 0) << found.err;
    const std::vector<std::string> journals = quarnel::test::output_lines(found.out);
    ASSERT_EQ(journals.size(), 1u) << found.out;
    {
        // The session's own writer records the duties, as the role job does.
        quarnel::Result<quarnel::agent::LoadedSession> loaded = quarnel::agent::session_load_branch(journals[0]);
        ASSERT_TRUE(loaded) << loaded.error().message();
        ASSERT_TRUE(quarnel::agent::session_set_persona(*loaded->session, "Review every diff before you answer."));
        ASSERT_TRUE(quarnel::agent::session_close_journal(*loaded->session));
    }
    const std::filesystem::path journal(journals[0]);
    const std::string id = journal.stem().string();

    AnswerHost host(std::vector<HostAnswer>{agentops_text("Reviewed")});
    const ProgramOutput resumed = home.shell("\"$Q\" --resume " + id + " -p again --model test-model@openai --url " +
                                             host.url("/v1/chat/completions"));
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "Reviewed\n");
    const std::vector<quarnel::test::HostRequest>& requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    const ProgramOutput system = quarnel::test::run_python(
        "import json,sys\n"
        "b=json.load(sys.stdin)\n"
        "s=[m['content'] for m in b['messages'] if m['role'] in ('system','developer')]\n"
        "print(s[0] if isinstance(s[0], str) else ''.join(p.get('text','') for p in s[0]))",
        requests[0].body);
    ASSERT_EQ(system.exit_code, 0) << system.err;
    EXPECT_NE(system.out.find("User-selected session duties (subject to harness and project rules and explicit human "
                              "directions; not authorization for any action):\nReview every diff before you answer."),
              std::string::npos)
        << system.out;
}

} // namespace
