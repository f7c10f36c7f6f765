// The one-shot run's set-up seen through the built program: a model reference resolved to its
// account and model in the request, the model a resumed session remembers, the goal options'
// refusals, the journal's model record and its closing, the session id children see, and the
// note on an effort level the provider's levels cannot place.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using quarnel::test::ProgramOutput;
using quarnel::test::oneshot_python_reads;
using quarnel::test::oneshot_write_file;
using quarnel::test::OneshotProvider;

// A home of the run's own, without the session id or the Windows profile variables of the person
// running the tests either.
struct Setup2Home : quarnel::test::OneshotHome {
    Setup2Home()
        : OneshotHome(quarnel::test::OneshotPlace{{}, {"QUARNEL_SESSION", "APPDATA", "LOCALAPPDATA", "USERPROFILE"}}) {}
    // The ids of the sessions the runs of this home journaled, oldest first.
    std::vector<std::string> session_ids() const
    {
        const ProgramOutput listed = shell("cd data/quarnel/sessions/* 2>/dev/null && ls *.jsonl | sed 's/\\.jsonl$//'");
        return quarnel::test::output_lines(listed.out);
    }
    std::string journal(const std::string& id) const
    {
        return shell("cat data/quarnel/sessions/*/" + id + ".jsonl").out;
    }
};

const std::string SETUP2_CHAT = "/v1/chat/completions";

// A reference that names only the account asks that account's own default model, and a full
// reference sends its model to the account the reference names.
TEST(OneshotSetup2, AModelReferenceReachesItsAccountWithItsModel)
{
    struct Case {
        std::string model;
        std::map<std::string, std::string> env;
        std::string sent_model;
        std::string key;
    };
    const Case cases[] = {
        {"@deepseek", {{"DEEPSEEK_API_KEY", "sk-deep"}}, "deepseek-flash", "Bearer sk-deep"},
        {"grok-x@openai", {{"OPENAI_API_KEY", "sk-open"}, {"DEEPSEEK_API_KEY", "sk-deep"}}, "grok-x", "Bearer sk-open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        OneshotProvider server("chat", R"([{"text":"ok"}])");
        Setup2Home home;
        const ProgramOutput run = home.quarnel({"-p", "hi", "--model", c.model, "--url", server.url(SETUP2_CHAT)},
                                                  c.env);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "ok\n");
        EXPECT_EQ(oneshot_python_reads(server.log(), "[(r['body']['model'], r['headers'].get('authorization')) for r in lines]"),
                  "[('" + c.sent_model + "', '" + c.key + "')]\n");
    }
}

// The journal remembers the model the session ran on; a resumed run that names no model goes on
// with it, and one that names another uses that.
TEST(OneshotSetup2, AResumedSessionRunsOnTheModelItRemembers)
{
    OneshotProvider server("chat", R"([{"text":"one"},{"text":"two"},{"text":"three"}])");
    Setup2Home home;
    const std::map<std::string, std::string> key = {{"OPENAI_API_KEY", "sk-open"}};
    const ProgramOutput first =
        home.quarnel({"-p", "hi", "--model", "first-model@openai", "--url", server.url(SETUP2_CHAT)}, key);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::vector<std::string> ids = home.session_ids();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(oneshot_python_reads(home.journal(ids[0]), "[l['model'] for l in lines if l.get('kind') == 'model']"),
              "['first-model@openai']\n");

    const ProgramOutput resumed = home.quarnel({"--resume", ids[0], "-p", "again", "--url", server.url(SETUP2_CHAT)},
                                                    key);
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "two\n");
    const ProgramOutput other = home.quarnel(
        {"--resume", ids[0], "-p", "once more", "--model", "other-model@openai", "--url", server.url(SETUP2_CHAT)}, key);
    EXPECT_EQ(other.exit_code, 0) << other.err;
    EXPECT_EQ(oneshot_python_reads(server.log(), "[r['body']['model'] for r in lines]"),
              "['first-model', 'first-model', 'other-model']\n");
    // The resumed request carries the conversation so far.
    EXPECT_EQ(oneshot_python_reads(server.log(), "[m['content'] for m in lines[1]['body']['messages'] if m['role'] == 'user']"),
              "['hi', 'again']\n");
    EXPECT_EQ(home.session_ids().size(), 1u);
}

// The goal options refuse before anything is sent: the options that need a goal, in their order,
// and `--goal resume` in a session without a goal.
TEST(OneshotSetup2, GoalOptionsAreRefusedBeforeTheTurn)
{
    OneshotProvider server("chat", R"([{"text":"never"}])");
    Setup2Home home;
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"-p", "hi", "--check", "true", "--final-check", "true", "--audit"}, "", "error: --check needs --goal\n"},
        {{"-p", "hi", "--final-check", "true", "--audit"}, "", "error: --final-check needs --goal\n"},
        {{"-p", "hi", "--audit"}, "", "error: --audit needs --goal\n"},
        {{"--json", "hi", "--audit"}, "{\"type\":\"error\",\"message\":\"--audit needs --goal\"}\n", ""},
        {{"-p", "--goal", " resume "}, "",
         "error: --goal resume: the session has no goal (continue one with -c or -r)\n"},
        {{"-p", "--goal", std::string(4097, 'x')}, "", "error: a goal is a condition, not a spec: at most 4 KiB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--model", "m@openai", "--url", server.url(SETUP2_CHAT)});
        const ProgramOutput run = home.quarnel(args, {{"OPENAI_API_KEY", "sk-open"}});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    // A continued session without a goal record has no goal to resume either.
    ASSERT_EQ(home.quarnel({"-p", "hi", "--model", "m@openai", "--url", server.url(SETUP2_CHAT)},
                       {{"OPENAI_API_KEY", "sk-open"}})
                  .exit_code,
              0);
    const std::vector<std::string> ids = home.session_ids();
    ASSERT_EQ(ids.size(), 1u);
    const ProgramOutput resumed = home.quarnel({"--resume", ids[0], "-p", "--goal", "resume", "--model", "m@openai",
                                            "--url", server.url(SETUP2_CHAT)},
                                           {{"OPENAI_API_KEY", "sk-open"}});
    EXPECT_EQ(resumed.exit_code, 2);
    EXPECT_EQ(resumed.err, "error: --goal resume: the session has no goal (continue one with -c or -r)\n");
    // A session that holds a goal is taken up by the goal engine (its own tests run that).
    EXPECT_EQ(oneshot_python_reads(server.log(), "len(lines)"), "1\n");
}

// A journal that cannot be written fails the run before its turn: the error line and the code of a
// run that did not start, and nothing asked of the provider.
TEST(OneshotSetup2, AJournalThatCannotBeWrittenFailsTheRun)
{
    OneshotProvider server("chat", R"([{"text":"answered"}])");
    Setup2Home home;
    std::filesystem::create_directories(home.dir / "data");
    oneshot_write_file(home.dir / "data" / "quarnel", "a file where the data directory should be");
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "m@openai", "--url", server.url(SETUP2_CHAT)},
                                       {{"OPENAI_API_KEY", "sk-open"}});
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("error: the session was not written: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(server.log(), "");
}

// Children of the run see the session's id in QUARNEL_SESSION.
TEST(OneshotSetup2, ChildrenSeeTheSessionsId)
{
    OneshotProvider server("chat", R"([{"tool":"bash","args":{"command":"echo id=$QUARNEL_SESSION"}},{"text":"done"}])");
    Setup2Home home;
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "m@openai", "--url", server.url(SETUP2_CHAT)},
                                       {{"OPENAI_API_KEY", "sk-open"}, {"QUARNEL_PERMISSION", "yolo"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> ids = home.session_ids();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(oneshot_python_reads(server.log(), "'id=" + ids[0] + "' in json.dumps(lines[1]['body'])"), "True\n");

    // Without a session there is no id to give.
    OneshotProvider again("chat", R"([{"tool":"bash","args":{"command":"echo id=[$QUARNEL_SESSION]"}},{"text":"done"}])");
    const ProgramOutput none =
        home.quarnel({"-p", "hi", "--no-session", "--model", "m@openai", "--url", again.url(SETUP2_CHAT)},
                 {{"OPENAI_API_KEY", "sk-open"}, {"QUARNEL_PERMISSION", "yolo"}});
    ASSERT_EQ(none.exit_code, 0) << none.err;
    EXPECT_EQ(oneshot_python_reads(again.log(), "'id=[]' in json.dumps(lines[1]['body'])"), "True\n");
}

// The peers' relay key and the pane token stay with the session: a tool's `env` shows neither,
// while a plain variable passes.
TEST(OneshotSetup2, ChildrenLoseThePeersCredentials)
{
    OneshotProvider server("chat", R"([{"tool":"bash","args":{"command":"env | grep -c -e QUARNEL_RELAY_KEY -e DROVIK_PANE_TOKEN; echo plain=$PLAIN_ONE"}},{"text":"done"}])");
    Setup2Home home;
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "m@openai", "--url", server.url(SETUP2_CHAT)},
                                           {{"OPENAI_API_KEY", "sk-open"},
                                            {"QUARNEL_PERMISSION", "yolo"},
                                            {"QUARNEL_RELAY_KEY", "relay-secret-1"},
                                            {"DROVIK_PANE_TOKEN", "pane-secret-2"},
                                            {"PLAIN_ONE", "kept"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string body = oneshot_python_reads(server.log(), "json.dumps(lines[1]['body'])");
    EXPECT_NE(body.find("plain=kept"), std::string::npos) << body;
    EXPECT_EQ(body.find("relay-secret-1"), std::string::npos) << body;
    EXPECT_EQ(body.find("pane-secret-2"), std::string::npos) << body;
    EXPECT_NE(body.find("0\\nplain=kept"), std::string::npos) << body;
}

// The run-level rules of the connection refuse before anything is sent: the provider on loopback
// never sees a request.
TEST(OneshotSetup2, ConnectionRefusalsSendNothing)
{
    OneshotProvider server("chat", R"([{"text":"never"}])");
    Setup2Home home;
    const std::string url = server.url(SETUP2_CHAT);
    const std::string no_model = "error: no model is set: give `--model NAME` or the QUARNEL_MODEL variable (with an "
                                 "OpenAI-compatible provider every server has its own model names)\n";
    const std::string picked = "error: a custom address (--url or QUARNEL_BASE_URL) is used only with an account named "
                               "outright, and none was: `openai/env` was picked by the key in the environment. Name the "
                               "provider: --provider NAME, or --model MODEL@NAME\n";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string err;
    };
    const Case cases[] = {
        {"a key picked the account", {"-p", "hi", "--url", url}, {{"OPENAI_API_KEY", "sk-open"}}, picked},
        {"an empty QUARNEL_BASE_URL counts", {"-p", "hi"}, {{"OPENAI_API_KEY", "sk-open"}, {"QUARNEL_BASE_URL", ""}},
         picked},
        {"gemini-interactions", {"-p", "hi", "--provider", "gemini-interactions", "--url", url}, {},
         "error: gemini-interactions uses a fixed Google endpoint; URL overrides are not allowed\n"},
        {"agy-cli without a model", {"-p", "hi", "--provider", "agy-cli", "--url", url}, {}, no_model},
        {"a provider without a default model", {"-p", "hi", "--provider", "openai", "--url", url},
         {{"OPENAI_API_KEY", "sk-open"}}, no_model},
        {"an option picker", {"-p", "hi", "--model", "typesafe/jev-1.13@openrouter"}, {{"OPENROUTER_API_KEY", "k"}},
         "error: typesafe/jev-1.13 answers by choosing between options, not with text: a session cannot be run with "
         "it. Its place is as a checker: /permissions checker typesafe/jev-1.13@openrouter\n"},
        {"a named agy-cli slot", {"-p", "hi", "--model", "gemini-3-flash@agy-cli/work"}, {},
         "error: there is no agy-cli slot agy-cli/work: run `quarnel login agy-cli/work`, or «+ add an account» in /accounts\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramOutput run = home.quarnel(c.args, c.env);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(server.log(), "");
}

// A custom address with no key anywhere and no account named: a custom server may need no key,
// so the request goes without one.
TEST(OneshotSetup2, ACustomAddressWithoutAnyKeyGoesWithoutOne)
{
    OneshotProvider server("chat", R"([{"text":"keyless"}])");
    Setup2Home home;
    const ProgramOutput run = home.quarnel({"-p", "hi", "--url", server.url(SETUP2_CHAT)});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "keyless\n");
    EXPECT_EQ(oneshot_python_reads(server.log(), "[(r['body']['model'], r['headers'].get('authorization')) for r in lines]"),
              "[('deepseek-flash', None)]\n");
}

} // namespace
