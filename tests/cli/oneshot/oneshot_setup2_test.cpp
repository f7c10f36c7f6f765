// The one-shot run's set-up seen through the built program: a model reference resolved to its
// account and model in the request, the model a resumed session remembers, the goal options'
// refusals, the journal's model record and its closing, the session id children see, and the
// note on an effort level the provider's levels cannot place.
#include "accounts/credentials/providers.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;
using quarnel::test::TempDir;

const std::string SETUP2_SERVER = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/provider_server.py";
constexpr const char* SETUP2_RUN_SECONDS = "60";

void setup2_write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

pid_t setup2_spawn(const std::vector<std::string>& argv, const std::filesystem::path& out,
                   const std::filesystem::path& err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::string path_var = "PATH=/usr/bin:/bin";
    std::vector<char*> envp = {path_var.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The scripted provider on loopback (one dialect), logging every request; stopped at the end of
// the test, and by itself after a minute.
class Setup2Provider {
public:
    Setup2Provider(const std::string& dialect, const std::string& script)
    {
        setup2_write_file(m_dir / "script.json", script);
        m_pid = setup2_spawn({quarnel::test::python3_path(), SETUP2_SERVER, "serve", dialect,
                              (m_dir / "script.json").string(), (m_dir / "port").string(), (m_dir / "log").string(),
                              "60"},
                             m_dir / "server.out", m_dir / "server.err");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!std::filesystem::exists(m_dir / "port") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_port = quarnel::test::read_file(m_dir / "port");
        EXPECT_FALSE(m_port.empty()) << "the provider did not start: "
                                     << quarnel::test::read_file(m_dir / "server.err");
    }
    ~Setup2Provider()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + m_port + path; }
    std::string log() const { return quarnel::test::read_file(m_dir / "log"); }

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_port;
};

// A home of the run's own: its directories in a temporary directory, no key or program variable
// of the person running the tests.
struct Setup2Home {
    TempDir dir;
    std::map<std::string, std::string> env() const
    {
        return {{"HOME", dir.path().string()},
                {"XDG_CONFIG_HOME", (dir / "config").string()},
                {"XDG_DATA_HOME", (dir / "data").string()},
                {"XDG_CACHE_HOME", (dir / "cache").string()},
                {"XDG_STATE_HOME", (dir / "state").string()},
                {"QUARNEL_LANG", "en"},
                {"Q", quarnel::test::quarnel_path()}};
    }
    std::vector<std::string> unset() const
    {
        std::vector<std::string> names = {"QUARNEL_MODEL", "QUARNEL_BASE_URL", "QUARNEL_PERMISSION",
                                          "QUARNEL_CONFIG_DIR", "QUARNEL_ALLOW_HTTP", "QUARNEL_TASK_PARENT",
                                          "QUARNEL_TASK_WATCH", "QUARNEL_TASK_ASK", "QUARNEL_TASK_CACHE_KEY",
                                          "QUARNEL_TASK_DEPTH", "QUARNEL_CLAUDE", "QUARNEL_AGY", "QUARNEL_SESSION",
                                          "APPDATA", "LOCALAPPDATA", "USERPROFILE", "CODEX_HOME",
                                          "CLAUDE_CONFIG_DIR"};
        for (const quarnel::accounts::ProviderSpec& row : quarnel::accounts::PROVIDER_TABLE)
            for (std::string_view var : row.key_vars)
                if (!var.empty())
                    names.emplace_back(var);
        return names;
    }
    ProgramOutput run(std::vector<std::string> args, const std::map<std::string, std::string>& extra = {}) const
    {
        ProgramRun run;
        run.args = {"-k", "5", SETUP2_RUN_SECONDS, quarnel::test::quarnel_path()};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.env = env();
        for (const auto& [k, v] : extra)
            run.env[k] = v;
        run.unset = unset();
        run.cwd = dir.path().string();
        return quarnel::test::run_program("/usr/bin/timeout", run);
    }
    ProgramOutput shell(const std::string& line, const std::map<std::string, std::string>& extra = {}) const
    {
        ProgramRun run;
        run.args = {"-k", "5", SETUP2_RUN_SECONDS, "/bin/bash", "-c", line};
        run.env = env();
        for (const auto& [k, v] : extra)
            run.env[k] = v;
        run.unset = unset();
        run.cwd = dir.path().string();
        return quarnel::test::run_program("/usr/bin/timeout", run);
    }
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

// Python 3 reading `expression` over `lines`, the text's JSON lines.
std::string setup2_reads(const std::string& text, const std::string& expression)
{
    ProgramRun run;
    run.args = {"-k", "5", SETUP2_RUN_SECONDS, quarnel::test::python3_path(), "-c",
                "import json, sys\nlines = [json.loads(l) for l in sys.stdin.read().splitlines() if l.strip()]\n"
                "print(" + expression + ")"};
    run.env = {{"PYTHONIOENCODING", "utf-8"}};
    run.stdin_text = text;
    const ProgramOutput read = quarnel::test::run_program("/usr/bin/timeout", run);
    EXPECT_EQ(read.exit_code, 0) << read.err << "\n" << text;
    return read.out;
}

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
        Setup2Provider server("chat", R"([{"text":"ok"}])");
        Setup2Home home;
        const ProgramOutput run = home.run({"-p", "hi", "--model", c.model, "--url", server.url(SETUP2_CHAT)}, c.env);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "ok\n");
        EXPECT_EQ(setup2_reads(server.log(), "[(r['body']['model'], r['headers'].get('authorization')) for r in lines]"),
                  "[('" + c.sent_model + "', '" + c.key + "')]\n");
    }
}

// The journal remembers the model the session ran on; a resumed run that names no model goes on
// with it, and one that names another uses that.
TEST(OneshotSetup2, AResumedSessionRunsOnTheModelItRemembers)
{
    Setup2Provider server("chat", R"([{"text":"one"},{"text":"two"},{"text":"three"}])");
    Setup2Home home;
    const std::map<std::string, std::string> key = {{"OPENAI_API_KEY", "sk-open"}};
    const ProgramOutput first =
        home.run({"-p", "hi", "--model", "first-model@openai", "--url", server.url(SETUP2_CHAT)}, key);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::vector<std::string> ids = home.session_ids();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(setup2_reads(home.journal(ids[0]), "[l['model'] for l in lines if l.get('kind') == 'model']"),
              "['first-model@openai']\n");

    const ProgramOutput resumed = home.run({"--resume", ids[0], "-p", "again", "--url", server.url(SETUP2_CHAT)}, key);
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "two\n");
    const ProgramOutput other = home.run(
        {"--resume", ids[0], "-p", "once more", "--model", "other-model@openai", "--url", server.url(SETUP2_CHAT)}, key);
    EXPECT_EQ(other.exit_code, 0) << other.err;
    EXPECT_EQ(setup2_reads(server.log(), "[r['body']['model'] for r in lines]"),
              "['first-model', 'first-model', 'other-model']\n");
    // The resumed request carries the conversation so far.
    EXPECT_EQ(setup2_reads(server.log(), "[m['content'] for m in lines[1]['body']['messages'] if m['role'] == 'user']"),
              "['hi', 'again']\n");
    EXPECT_EQ(home.session_ids().size(), 1u);
}

// The goal options refuse before anything is sent: the options that need a goal, in their order,
// and `--goal resume` in a session without a goal.
TEST(OneshotSetup2, GoalOptionsAreRefusedBeforeTheTurn)
{
    Setup2Provider server("chat", R"([{"text":"never"}])");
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
        const ProgramOutput run = home.run(args, {{"OPENAI_API_KEY", "sk-open"}});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    // A continued session without a goal record has no goal to resume either.
    ASSERT_EQ(home.run({"-p", "hi", "--model", "m@openai", "--url", server.url(SETUP2_CHAT)},
                       {{"OPENAI_API_KEY", "sk-open"}})
                  .exit_code,
              0);
    const std::vector<std::string> ids = home.session_ids();
    ASSERT_EQ(ids.size(), 1u);
    const ProgramOutput resumed = home.run({"--resume", ids[0], "-p", "--goal", "resume", "--model", "m@openai",
                                            "--url", server.url(SETUP2_CHAT)},
                                           {{"OPENAI_API_KEY", "sk-open"}});
    EXPECT_EQ(resumed.exit_code, 2);
    EXPECT_EQ(resumed.err, "error: --goal resume: the session has no goal (continue one with -c or -r)\n");
    // One that holds a goal is not said to have none: taking it up is the goal engine's.
    const ProgramOutput appended = home.shell(
        "cd data/quarnel/sessions/* && n=$(tail -1 " + ids[0] + ".jsonl | python3 -c 'import json,sys; "
        "print(json.load(sys.stdin)[\"id\"])') && printf '{\"id\":%d,\"parent\":%d,\"time\":1,\"kind\":\"goal\","
        "\"goal\":{\"text\":\"tests pass\"}}\\n' $((n+1)) $n >> " + ids[0] + ".jsonl");
    ASSERT_EQ(appended.exit_code, 0) << appended.err;
    const ProgramOutput with_goal = home.run({"--resume", ids[0], "-p", "--goal", "resume", "--model", "m@openai",
                                              "--url", server.url(SETUP2_CHAT)},
                                             {{"OPENAI_API_KEY", "sk-open"}});
    EXPECT_EQ(with_goal.exit_code, 2);
    EXPECT_EQ(with_goal.err, "error: taking up a session's standing goal: not available yet\n");
    EXPECT_EQ(setup2_reads(server.log(), "len(lines)"), "1\n");
}

// A journal that cannot be written costs the record, not the answer: the error line, and the
// code the turn earned.
TEST(OneshotSetup2, AJournalThatCannotBeWrittenKeepsTheTurnsCode)
{
    Setup2Provider server("chat", R"([{"text":"answered"}])");
    Setup2Home home;
    std::filesystem::create_directories(home.dir / "data");
    setup2_write_file(home.dir / "data" / "quarnel", "a file where the data directory should be");
    const ProgramOutput run = home.run({"-p", "hi", "--model", "m@openai", "--url", server.url(SETUP2_CHAT)},
                                       {{"OPENAI_API_KEY", "sk-open"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "answered\n");
    EXPECT_TRUE(run.err.starts_with("error: the session was not written: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// Children of the run see the session's id in QUARNEL_SESSION.
TEST(OneshotSetup2, ChildrenSeeTheSessionsId)
{
    Setup2Provider server("chat", R"([{"tool":"bash","args":{"command":"echo id=$QUARNEL_SESSION"}},{"text":"done"}])");
    Setup2Home home;
    const ProgramOutput run = home.run({"-p", "hi", "--model", "m@openai", "--url", server.url(SETUP2_CHAT)},
                                       {{"OPENAI_API_KEY", "sk-open"}, {"QUARNEL_PERMISSION", "yolo"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> ids = home.session_ids();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(setup2_reads(server.log(), "'id=" + ids[0] + "' in json.dumps(lines[1]['body'])"), "True\n");

    // Without a session there is no id to give.
    Setup2Provider again("chat", R"([{"tool":"bash","args":{"command":"echo id=[$QUARNEL_SESSION]"}},{"text":"done"}])");
    const ProgramOutput none =
        home.run({"-p", "hi", "--no-session", "--model", "m@openai", "--url", again.url(SETUP2_CHAT)},
                 {{"OPENAI_API_KEY", "sk-open"}, {"QUARNEL_PERMISSION", "yolo"}});
    ASSERT_EQ(none.exit_code, 0) << none.err;
    EXPECT_EQ(setup2_reads(again.log(), "'id=[]' in json.dumps(lines[1]['body'])"), "True\n");
}

// The run-level rules of the connection refuse before anything is sent: the provider on loopback
// never sees a request.
TEST(OneshotSetup2, ConnectionRefusalsSendNothing)
{
    Setup2Provider server("chat", R"([{"text":"never"}])");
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
        {"agy-cli with a model", {"-p", "hi", "--model", "gemini-3-flash@agy-cli"}, {},
         "error: the agy-cli accounts registry: not available yet\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramOutput run = home.run(c.args, c.env);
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
    Setup2Provider server("chat", R"([{"text":"keyless"}])");
    Setup2Home home;
    const ProgramOutput run = home.run({"-p", "hi", "--url", server.url(SETUP2_CHAT)});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "keyless\n");
    EXPECT_EQ(setup2_reads(server.log(), "[(r['body']['model'], r['headers'].get('authorization')) for r in lines]"),
              "[('deepseek-flash', None)]\n");
}

} // namespace
