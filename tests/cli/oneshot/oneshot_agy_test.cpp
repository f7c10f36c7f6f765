// Turns on the agy-cli account as a person runs them, with a stand-in agy program (fake_agy.py)
// named by QUARNEL_AGY: the input record agy reads, the answer on stdout, a tool step's gist,
// the environment agy is given, and agy's failures as the person sees them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/read_file.h"

namespace {

using quarnel::test::OneshotHome;
using quarnel::test::OneshotPlace;
using quarnel::test::ProgramOutput;
using quarnel::test::TempDir;

const std::string FAKE_AGY = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_agy.py";

// The stand-in's folder: its script, its log and the `agy` launcher QUARNEL_AGY names.
struct FakeAgy {
    TempDir dir;
    explicit FakeAgy(const std::string& script)
    {
        quarnel::test::oneshot_write_file(dir / "script.json", script);
        const std::filesystem::path launcher = dir / "agy";
        quarnel::test::oneshot_write_file(launcher, "#!/bin/sh\nexec " + quarnel::test::python3_path() + " " + FAKE_AGY +
                                                        " " + dir.path().string() + " \"$@\"\n");
        std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    }
    std::string program() const { return (dir / "agy").string(); }
    std::string log() const { return quarnel::test::read_file(dir / "log"); }
};

OneshotHome agy_home(const FakeAgy& agy)
{
    // agy runs its own tools: only a session that lets every call through may delegate to it.
    return OneshotHome(OneshotPlace{{{"QUARNEL_AGY", agy.program()},
                                     {"OPENAI_API_KEY", "sk-not-for-agy-1234567890"},
                                     {"QUARNEL_PERMISSION", "yolo"}},
                                    {},
                                    true});
}

std::string agy_log_reads(const std::string& log, const std::string& script)
{
    const ProgramOutput read = quarnel::test::oneshot_python(
        "import json, sys\nlines = [json.loads(l) for l in sys.stdin.read().splitlines()]\n" + script, log);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

constexpr const char* GOOD_TURN = R"([{"records": [
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "ACTIVE",
     "tool_name": "run_command", "step_index": 0,
     "tool_info": {"parameters": {"CommandLine": "ls -la src", "Cwd": "/tmp"}}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "agent_response",
     "state": "ACTIVE", "text_delta": "Hello from agy"}},
    {"event": "result", "conversation_id": "$CONV", "result": {"conversation_id": "$CONV", "status": "SUCCESS",
     "usage": {"input_tokens": 120, "output_tokens": 30}}}]}])";

TEST(OneshotAgy, ATurnGoesToAgyAsOneInputRecordAndItsAnswerReachesStdout)
{
    FakeAgy agy(GOOD_TURN);
    const OneshotHome home = agy_home(agy);
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "gemini-3-flash@agy-cli", "--verbose"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Hello from agy\n") << run.err;
    EXPECT_NE(run.err.find("[agy] run_command ls -la src (running"), std::string::npos) << run.err;

    const std::string log = agy.log();
    // The command line and the one input record, byte for byte: a new conversation carries the
    // system texts before the message.
    EXPECT_EQ(agy_log_reads(log, "a = [l['argv'] for l in lines if 'argv' in l]\n"
                             "print(len(a), ' '.join(a[0][:7]), a[0][7:])\n"
                             "i = [l['input'] for l in lines if 'input' in l]\n"
                             "r = json.loads(i[0])\n"
                             "print(len(i), list(r), list(r['message']), i[0].endswith('\\n'))\n"
                             "print(i[0].startswith('{\"event\":\"user\",\"message\":{\"content\":\"'))\n"
                             "print(r['message']['content'].endswith('\\n\\nhi'))\n"),
              "1 --input-format stream-json --output-format stream-json --disable-slash-commands --model "
              "gemini-3-flash ['--effort', 'high']\n1 ['event', 'message'] ['content'] True\nTrue\nTrue\n");
    // Only the copied names and QUARNEL_RUN reach agy: no provider key.
    EXPECT_EQ(agy_log_reads(log, "e = [l['env'] for l in lines if 'env' in l][0]\n"
                             "allowed = set('HOME PATH USER LOGNAME LANG LC_ALL LC_CTYPE TZ TMPDIR XDG_CONFIG_HOME "
                             "XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS "
                             "GNOME_KEYRING_CONTROL SSH_AUTH_SOCK USERPROFILE APPDATA LOCALAPPDATA SYSTEMROOT "
                             "SYSTEMDRIVE PROGRAMDATA PROGRAMFILES WINDIR TEMP TMP COMSPEC PATHEXT HTTP_PROXY "
                             "HTTPS_PROXY NO_PROXY http_proxy https_proxy no_proxy SSL_CERT_FILE SSL_CERT_DIR "
                             "NODE_EXTRA_CA_CERTS QUARNEL_RUN'.split())\n"
                             "print(sorted(k for k in e if k not in allowed and k != 'PWD' and k != 'SHLVL' and k != '_'))\n"
                             "print('QUARNEL_RUN' in e, 'OPENAI_API_KEY' in e)\n"),
              "[]\nTrue False\n");
}

// A named account is a slot of the agy-cli accounts registry: agy runs with every home-like
// variable inside the slot's home, and the keyring's bus never reaches it.
TEST(OneshotAgy, ANamedAccountRunsAgyInsideItsBoundSlot)
{
    FakeAgy agy(GOOD_TURN);
    const OneshotHome home = agy_home(agy);
    const std::filesystem::path root = home.dir / "data" / "quarnel" / "agy-slots";
    const std::filesystem::path slot = root / ".profiles" / "1700000000-42-1";
    std::filesystem::create_directories(slot);
    quarnel::test::oneshot_write_file(
        root / "accounts.json",
        R"( {"version":1,"tombstones":["own:old"],"accounts":{"work":{"profile":".profiles/1700000000-42-1","email":"w@example.com"}}} )");
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "gemini-3-flash@agy-cli/work"},
                                           {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Hello from agy\n");
    const std::string h = slot.string();
    EXPECT_EQ(agy_log_reads(agy.log(), "e = [l['env'] for l in lines if 'env' in l][0]\n"
                                       "print([e.get(k) for k in ('HOME', 'USERPROFILE', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', "
                                       "'XDG_STATE_HOME', 'XDG_CACHE_HOME', 'APPDATA', 'LOCALAPPDATA', "
                                       "'DBUS_SESSION_BUS_ADDRESS')])\n"),
              "['" + h + "', '" + h + "', '" + h + "/.config', '" + h + "/.local/share', '" + h + "/.local/state', '" + h
                  + "/.cache', '" + h + "/AppData/Roaming', '" + h + "/AppData/Local', None]\n");
}

// A slot the registry does not bind, or a registry that is not in its strict form, starts nothing.
TEST(OneshotAgy, ANamedAccountWithoutAValidBindingIsRefusedBeforeAgyStarts)
{
    const std::string bound = R"("work":{"email":"w@example.com","profile":".profiles/p1"})";
    const std::string cases[] = {
        R"({"version":1,"accounts":{},"tombstones":[]})",
        R"({"version":1,"accounts":{)" + bound + R"(},"tombstones":[],"x":1})",
        R"({"version":2,"accounts":{)" + bound + R"(},"tombstones":[]})",
        R"({"version":"1","accounts":{)" + bound + R"(},"tombstones":[]})",
        R"({"version":1.0,"accounts":{)" + bound + R"(},"tombstones":[]})",
        R"({"version":1,"version":1,"accounts":{)" + bound + R"(},"tombstones":[]})",
        R"({"version":1,"accounts":{"work":{"email":"w@example.com","profile":".profiles\\p1"}},"tombstones":[]})",
        R"({"version":1,"accounts":{"work":{"email":"w@example.com","profile":".profiles/a/b"}},"tombstones":[]})",
        R"({"version":1,"accounts":{"work":{"email":"w@example.com","profile":"profiles/p1"}},"tombstones":[]})",
        R"({"version":1,"accounts":{"work":{"email":"w @example.com","profile":".profiles/p1"}},"tombstones":[]})",
        R"({"version":1,"accounts":{)" + bound + R"(,"Env":{"email":"a@b","profile":".profiles/p2"}},"tombstones":[]})",
        R"({"version":1,"accounts":{)" + bound + R"(},"tombstones":[null]})",
        R"({"version":1,"accounts":{)" + bound + R"(},"tombstones":["a",]})",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        FakeAgy agy(GOOD_TURN);
        const OneshotHome home = agy_home(agy);
        const std::filesystem::path root = home.dir / "data" / "quarnel" / "agy-slots";
        std::filesystem::create_directories(root / ".profiles" / "p1");
        quarnel::test::oneshot_write_file(root / "accounts.json", text);
        const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "gemini-3-flash@agy-cli/work"});
        EXPECT_NE(run.exit_code, 0);
        EXPECT_EQ(run.err, "error: there is no agy-cli slot agy-cli/work: run `quarnel login agy-cli/work`, or «+ add "
                           "an account» in /accounts\n");
        EXPECT_FALSE(std::filesystem::exists(agy.dir / "log"));
    }
}

// agy's own steps carry secrets in their command lines and outputs: none reaches the transcript,
// the JSON Lines events or any file the run writes, and a private key shows as one mark.
constexpr const char* SECRET_STEPS = R"([{"records": [
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "ACTIVE",
     "tool_name": "run_command", "step_index": 0, "tool_info": {"parameters": {"CommandLine":
     "export GITHUB_TOKEN=abc123def && git clone https://user:pw@github.com/x/y.git && curl -H 'Authorization: Bearer tok123456' https://h.example/a?key=zz"}}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "DONE",
     "tool_name": "view_file", "step_index": 1, "tool_info": {"parameters": {"AbsolutePath": "/k/id_rsa"},
     "output": "-----BEGIN RSA PRIVATE KEY-----\nMIIBsecretbody\n-----END RSA PRIVATE KEY-----\n"}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "ERROR",
     "tool_name": "run_command", "step_index": 2, "tool_info": {"parameters": {"CommandLine": "env"},
     "error": "PGPASSWORD=hunter2hunter failed"}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "agent_response",
     "state": "ACTIVE", "text_delta": "done"}},
    {"event": "result", "conversation_id": "$CONV", "result": {"conversation_id": "$CONV", "status": "SUCCESS"}}]}])";

TEST(OneshotAgy, SecretsInAgysStepsAreMaskedWhereverTheStepsGo)
{
    const char* secrets[] = {"abc123def", "user:pw", "tok123456", "key=zz", "MIIBsecretbody", "hunter2hunter"};
    for (const bool as_json : {false, true}) {
        SCOPED_TRACE(as_json ? "--json" : "-p");
        FakeAgy agy(SECRET_STEPS);
        const OneshotHome home = agy_home(agy);
        std::vector<std::string> args{"-p", "hi", "--model", "gemini-3-flash@agy-cli", "--verbose"};
        if (as_json)
            args = {"--json", "hi", "--model", "gemini-3-flash@agy-cli"};
        const ProgramOutput run = home.quarnel(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string shown = run.out + run.err;
        EXPECT_NE(shown.find("export GITHUB_TOKEN=[REDACTED] && git clone https://github.com/x/y.git && curl -H "
                             "'Authorization: Bearer [REDACTED]' https://h.example/a?[REDACTED]"),
                  std::string::npos)
            << shown;
        EXPECT_NE(shown.find("PGPASSWORD=[REDACTED] failed"), std::string::npos) << shown;
        if (as_json) {
            EXPECT_NE(run.out.find(R"("output_head":"[REDACTED_PEM]")"), std::string::npos) << run.out;
        }
        for (const char* secret : secrets)
            EXPECT_EQ(shown.find(secret), std::string::npos) << secret << "\n" << shown;
        // The journal and whatever else the run kept.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir.path())) {
            if (!entry.is_regular_file() || entry.path().string().starts_with(agy.dir.path().string()))
                continue;
            const std::string kept = quarnel::test::read_file(entry.path());
            for (const char* secret : secrets)
                EXPECT_EQ(kept.find(secret), std::string::npos) << secret << " in " << entry.path();
        }
    }
}

// Each of agy's steps becomes one JSON Lines step event with a short summary of what it works on.
constexpr const char* SUMMARY_STEPS = R"([{"records": [
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "ACTIVE",
     "tool_name": "view_file", "tool_info": {"parameters": {"path": "/a/b.c", "AbsolutePath": "/x", "StartLine": 10, "EndLine": 20}}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "ACTIVE",
     "tool_name": "read_file", "tool_info": {"parameters": {"FilePath": "/a/b.c", "StartLine": 7}}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "ACTIVE",
     "tool_name": "grep_search", "tool_info": {"parameters": {"Query": "foo", "SearchPath": "/src", "Includes": ["*.c", "*.h"]}}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "ACTIVE",
     "tool_name": "find_by_name", "tool_info": {"parameters": {"SearchDirectory": "/src"}}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "ACTIVE",
     "tool_name": "call_mcp_tool", "tool_info": {"parameters": {"ServerName": "gh", "ToolName": "issues"}}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "ACTIVE",
     "tool_name": "read_url_content", "tool_info": {"parameters": {"Url": "https://u:p@h.example/p?q=1#f"}}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "ACTIVE",
     "tool_name": "invoke_subagent", "tool_info": {"parameters": {"Subagents": [{"Role": "reviewer"}, {}, {}]}}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "subagent", "state": "ACTIVE",
     "subagent_info": {"subagents": [{"type_name": "coder", "conversation_id": "ab_cd-1234-5678"}]}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "ACTIVE",
     "tool_name": "my tool<x>"}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "WAITING",
     "tool_name": "never_shown"}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "ERROR",
     "tool_name": "run_command", "tool_info": {"error": {"type": "Timeout", "message": "took too long"}}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "DONE",
     "tool_name": "run_command", "duration_seconds": 1.5, "tool_info": {"parameters": {"CommandLine": "make"},
     "output": "Created At: 1\nCompleted At: 2\n\nCommand exited with code -1\nCommand output:\nline1\nline2\n"}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "tool", "state": "DONE",
     "tool_name": "run_command", "duration_seconds": 2.25e0, "tool_info": {"parameters": {"CommandLine": "make"},
     "output": "Created At: 1\n\nCommand exited with code 3\nCommand output:\nx\n"}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "agent_response", "state": "DONE",
     "duration_seconds": 0.0419, "usage": {"input_tokens": 1, "output_tokens": 2, "thinking_tokens": 30}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "agent_response",
     "state": "ACTIVE", "text_delta": "ok"}},
    {"event": "result", "conversation_id": "$CONV", "result": {"conversation_id": "$CONV", "status": "SUCCESS"}}]}])";

TEST(OneshotAgy, AgysStepsAreSummarisedAsStepEvents)
{
    FakeAgy agy(SUMMARY_STEPS);
    const OneshotHome home = agy_home(agy);
    const ProgramOutput run = home.quarnel({"--json", "hi", "--model", "gemini-3-flash@agy-cli"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(agy_log_reads(run.out, "for l in lines:\n"
                                     "    s = l.get('step')\n"
                                     "    if s: print(s['kind'], s['state'], s.get('name', ''), '|', s.get('gist', ''), '|',\n"
                                     "                s.get('error', ''), s.get('duration_ms'), s.get('exit_code'),\n"
                                     "                repr(s.get('output_head', '')), s.get('thinking_tokens'))\n"),
              "tool running view_file | /a/b.c:10-20 |  None None '' None\n"
              "tool running read_file | /a/b.c:7+ |  None None '' None\n"
              "tool running grep_search | foo in /src (*.c) |  None None '' None\n"
              "tool running find_by_name | /src |  None None '' None\n"
              "tool running call_mcp_tool | gh/issues |  None None '' None\n"
              "tool running read_url_content | https://h.example/p |  None None '' None\n"
              "tool running invoke_subagent | reviewer (\u00d73) |  None None '' None\n"
              "subagent running subagent | coder #abcd-123 |  None None '' None\n"
              "tool running mytoolx |  |  None None '' None\n"
              "tool error run_command |  | Timeout: took too long None None '' None\n"
              "tool done run_command | make |  1500 -1 'line1\\nline2' None\n"
              "tool done run_command | make |  2250 None 'Created At: 1\\n\\nCommand exited with code 3' None\n"
              "thinking done  |  |  41 None '' 30\n");
}

// A finished answer step that carries an empty text is a thinking step, as one without text is.
TEST(OneshotAgy, AFinishedAnswerStepWithAnEmptyTextIsAThinkingStep)
{
    FakeAgy agy(R"([{"records": [
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "agent_response", "state": "DONE",
     "text_delta": "", "usage": {"output_tokens": 2, "thinking_tokens": 30}}},
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "agent_response",
     "state": "ACTIVE", "text_delta": "ok"}},
    {"event": "result", "conversation_id": "$CONV", "result": {"conversation_id": "$CONV", "status": "SUCCESS"}}]}])");
    const OneshotHome home = agy_home(agy);
    const ProgramOutput run = home.quarnel({"--json", "hi", "--model", "gemini-3-flash@agy-cli"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(agy_log_reads(run.out, "for l in lines:\n"
                                     "    s = l.get('step')\n"
                                     "    if s: print(s['kind'], s['state'], s.get('thinking_tokens'))\n"),
              "thinking done 30\n");
}

TEST(OneshotAgy, AgysFailuresReachThePersonAsFixedTexts)
{
    struct Case {
        const char* what;
        std::string script;
        std::string err_part;
    };
    const Case cases[] = {
        {"a 429 on stderr", R"([{"records": [], "stderr": "HTTP 429 Too Many Requests\n", "exit": 1}])",
         "the provider answered 429: the plan's usage limit is reached \u2014 agy-cli: usage limit reached"},
        {"sign-in needed", R"([{"records": [], "stderr": "Error: please sign in\n", "exit": 1}])",
         "the provider answered 401: the account needs a sign-in \u2014 agy-cli: sign in using agy itself"},
        {"a line that is no record", R"([{"records": ["Loading..."]}])",
         "agy-cli: invalid or inconsistent stream-json response"},
        {"waiting for input",
         R"([{"records": [{"event": "result", "result": {"conversation_id": "$CONV", "status": "WAITING"}}]}])",
         "agy-cli: agy needs interactive input"},
        {"the child ends", R"([{"records": [], "exit": 0}])",
         "agy-cli: session ended; actions may have run and will not be replayed"},
        // What agy left running holds its output open; the turn still ends when agy does.
        {"the child ends leaving a process behind", R"([{"records": [], "leave": "sleep 300", "exit": 0}])",
         "agy-cli: session ended; actions may have run and will not be replayed"},
        {"agy cancels after some answer", R"([{"records": [
            {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "agent_response",
             "state": "ACTIVE", "text_delta": "partial"}},
            {"event": "result", "result": {"conversation_id": "$CONV", "status": "CANCELED"}}]}])",
         "agy-cli: delegated turn stopped"},
        {"agy is interrupted",
         R"([{"records": [{"event": "result", "result": {"conversation_id": "$CONV", "status": "INTERRUPTED"}}]}])",
         "agy-cli: delegated turn stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAgy agy(c.script);
        const OneshotHome home = agy_home(agy);
        const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "gemini-3-flash@agy-cli"});
        EXPECT_NE(run.exit_code, 0);
        EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
        // agy's own texts are not dressed as an unreachable provider.
        EXPECT_EQ(run.err.find("unreachable"), std::string::npos) << run.err;
    }
}

// A run whose parent found the account signed out (a subagent inherits the marks) is refused
// before agy starts; another account of the list is not.
TEST(OneshotAgy, AnAccountMarkedSignedOutByTheParentIsRefusedBeforeAgyStarts)
{
    FakeAgy agy(GOOD_TURN);
    const OneshotHome home = agy_home(agy);
    const ProgramOutput refused = home.quarnel({"-p", "hi", "--model", "gemini-3-flash@agy-cli"},
                                               {{"QUARNEL_AGY_SIGNED_OUT", "agy-cli/other\nagy-cli"}});
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_NE(refused.err.find("the provider answered 401: the account needs a sign-in \u2014 agy-cli: sign in using "
                               "agy itself"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(agy.log(), "");
    const ProgramOutput other = home.quarnel({"-p", "hi", "--model", "gemini-3-flash@agy-cli"},
                                             {{"QUARNEL_AGY_SIGNED_OUT", "agy-cli/other"}});
    EXPECT_EQ(other.exit_code, 0) << other.err;
    EXPECT_EQ(other.out, "Hello from agy\n");
}

// The agy_cli records of the session's journal, one compact JSON value a line.
std::string agy_cli_records(const OneshotHome& home)
{
    return home
        .shell_at(home.dir.path(), "cat data/quarnel/sessions/*/*.jsonl | " + quarnel::test::python3_path() + " -c \"import json,sys\n"
               "for l in sys.stdin:\n"
               "  r=json.loads(l)\n"
               "  if r.get('kind')=='agy_cli': print(json.dumps(r['agy_cli'],separators=(',',':')))\"")
        .out;
}

// A session on agy-cli records agy's own conversation; `-c` starts agy on that conversation and
// hands it only the new message, not the history again.
TEST(OneshotAgy, AContinuedSessionGoesOnInAgysOwnConversation)
{
    FakeAgy agy(GOOD_TURN);
    const OneshotHome home = agy_home(agy);
    const ProgramOutput first = home.quarnel({"-p", "hi", "--model", "gemini-3-flash@agy-cli"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::string recorded = R"({"id":"conv-1","cwd":")" + home.run_dir().string() +
                                 R"(","model":"gemini-3-flash","turns":1,"account":"agy-cli","effort":"high",)"
                                 R"("messages":2,"usage":[120,30,0,0]})";
    EXPECT_EQ(agy_cli_records(home), recorded + "\n");

    const ProgramOutput second = home.quarnel({"-c", "-p", "and now?"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, "Hello from agy\n") << second.err;
    EXPECT_EQ(agy_log_reads(agy.log(), "a = [l['argv'] for l in lines if 'argv' in l]\n"
                                       "print(len(a), a[0][7:], a[1][7:])\n"
                                       "i = [json.loads(l['input'])['message']['content'] for l in lines if 'input' in l]\n"
                                       "print(json.dumps(i[1]))\n"),
              "2 ['--effort', 'high'] ['--effort', 'high', '--conversation', 'conv-1']\n\"and now?\"\n");
    // The journal follows the conversation: two turns, four messages.
    EXPECT_EQ(agy_cli_records(home), recorded + "\n" +
                                         R"({"id":"conv-1","cwd":")" + home.run_dir().string() +
                                         R"(","model":"gemini-3-flash","turns":2,"account":"agy-cli","effort":"high",)"
                                         R"("messages":4,"usage":[120,30,0,0]})" "\n");
}

// A session run at the default effort goes on: the journal records the default as "off", a level
// agy-cli does not take, so the continued run takes the effort a new run would.
TEST(OneshotAgy, AContinuedSessionAtTheDefaultEffortGoesOn)
{
    FakeAgy agy(GOOD_TURN);
    const OneshotHome home = agy_home(agy);
    const ProgramOutput first = home.quarnel({"-p", "hi", "--model", "gemini-3-flash@agy-cli", "--effort", "default"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const ProgramOutput second = home.quarnel({"-c", "-p", "and now?"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, "Hello from agy\n") << second.err;
    EXPECT_EQ(agy_log_reads(agy.log(), "a = [l['argv'] for l in lines if 'argv' in l]\n"
                                       "print(len(a), a[0][7:], a[1][7:])\n"),
              "2 [] ['--effort', 'high', '--conversation', 'conv-1']\n");
}

// A history that goes out folded is another history than the one agy holds in its conversation:
// the session's earlier tool calls, made on another model, go to agy whole; once a fold clears
// their results, agy is started afresh and given the history as it now goes out, instead of
// being told to go on in the conversation that holds the old one.
TEST(OneshotAgy, AFoldedHistoryGoesToAgyInANewConversation)
{
    FakeAgy agy(R"([{"records": [
        {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "agent_response",
         "state": "ACTIVE", "text_delta": "Hello from agy"}},
        {"event": "result", "conversation_id": "$CONV", "result": {"conversation_id": "$CONV", "status": "SUCCESS"}}]}])");
    OneshotHome home = agy_home(agy);
    home.settings("clear_tools = \"off\"\n");
    std::vector<quarnel::test::HostAnswer> counting;
    for (int i = 1; i <= 12; ++i)
        counting.push_back(quarnel::test::oneshot_chat_bash(
            "seq " + std::to_string(i * 1000) + " " + std::to_string(i * 1000 + 400), "call_" + std::to_string(i)));
    counting.push_back(quarnel::test::oneshot_chat_text("Done"));
    quarnel::test::AnswerHost host(counting);
    const ProgramOutput made = home.quarnel(
        {"--model", "test-model@openai", "--url", host.url("/v1/chat/completions"), "-p", "count a lot"});
    ASSERT_EQ(made.exit_code, 0) << made.err;

    const ProgramOutput first = home.quarnel({"-c", "--model", "gemini-3-flash@agy-cli", "-p", "first walrus"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_EQ(first.out, "Hello from agy\n") << first.err;

    home.settings("clear_tools = 10\n");
    const ProgramOutput second = home.quarnel({"-c", "-p", "second zebra"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, "Hello from agy\n") << second.err;
    EXPECT_EQ(agy_log_reads(agy.log(), "a = [l['argv'] for l in lines if 'argv' in l and '--model' in l['argv']]\n"
                                       "print(len(a), '--conversation' in a[-1])\n"
                                       "i = [json.loads(l['input'])['message']['content'] for l in lines if 'input' in l]\n"
                                       "print('<conversation-so-far>' in i[-1], 'first walrus' in i[-1], "
                                       "i[-1].endswith('second zebra'))\n"),
              "2 False\nTrue True True\n");
}

// agy answering a resume with another conversation than the recorded one is not taken for it.
TEST(OneshotAgy, AResumeThatAgyOpensAsAnotherConversationFails)
{
    FakeAgy agy(GOOD_TURN);
    const OneshotHome home = agy_home(agy);
    ASSERT_EQ(home.quarnel({"-p", "hi", "--model", "gemini-3-flash@agy-cli"}).exit_code, 0);
    quarnel::test::oneshot_write_file(agy.dir / "announce", "conv-2");
    const ProgramOutput second = home.quarnel({"-c", "-p", "and now?"});
    EXPECT_NE(second.exit_code, 0);
    EXPECT_NE(second.err.find("agy-cli: invalid or inconsistent stream-json response"), std::string::npos)
        << second.err;
    EXPECT_EQ(agy_log_reads(agy.log(), "print(len([l for l in lines if 'input' in l]))\n"), "1\n");
}

// A model agy does not have is agy's to refuse, however the person names it: the run starts agy
// on that name and shows agy's refusal as the model-not-found text. The names include ones the
// built-in tables know elsewhere as taking no effort, and agy-cli takes no "off".
constexpr const char* UNKNOWN_MODEL = R"([{"records": [], "stderr": "Error: unknown model\n", "exit": 1}])";
constexpr const char* MODEL_NOT_FOUND = "agy-cli: select a valid, explicit agy model and matching effort (model not found)";

TEST(OneshotAgy, AModelAgyDoesNotHaveIsRefusedAsNotFoundInEveryForm)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string settings;
        const char* sent_model;
    };
    const Case cases[] = {
        {"a made-up name", {"-p", "hi", "--model", "NOSUCH@agy-cli"}, {}, "", "NOSUCH"},
        {"the model before the prompt", {"-p", "--model", "NOSUCH@agy-cli", "hi"}, {}, "", "NOSUCH"},
        {"an OpenAI name", {"-p", "hi", "--model", "gpt-4o@agy-cli"}, {}, "", "gpt-4o"},
        {"an older Gemini name", {"-p", "hi", "--model", "gemini-2.0-flash@agy-cli"}, {}, "", "gemini-2.0-flash"},
        {"a DeepSeek name at the default effort",
         {"-p", "hi", "--model", "deepseek-chat@agy-cli", "--effort", "default"}, {}, "", "deepseek-chat"},
        {"an effort given", {"-p", "hi", "--model", "gpt-4o@agy-cli", "--effort", "low"}, {}, "", "gpt-4o"},
        {"--json", {"--json", "hi", "--model", "gpt-4o@agy-cli"}, {}, "", "gpt-4o"},
        {"QUARNEL_MODEL", {"-p", "hi"}, {{"QUARNEL_MODEL", "gpt-4o@agy-cli"}}, "", "gpt-4o"},
        {"a per-model effort in the settings", {"-p", "hi", "--model", "gpt-4o@agy-cli"}, {},
         "[efforts]\n\"gpt-4o\" = \"low\"\n", "gpt-4o"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAgy agy(UNKNOWN_MODEL);
        const OneshotHome home = agy_home(agy);
        if (!c.settings.empty())
            home.settings(c.settings);
        const ProgramOutput run = home.quarnel(c.args, c.env);
        EXPECT_NE(run.exit_code, 0);
        const std::string shown = run.out + run.err;
        EXPECT_NE(shown.find(MODEL_NOT_FOUND), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Off is not established"), std::string::npos) << shown;
        // agy itself was asked about the name.
        EXPECT_EQ(agy_log_reads(agy.log(), "a = [l['argv'] for l in lines if 'argv' in l]\n"
                                           "print(len(a), a[0][a[0].index('--model') + 1])\n"),
                  std::string("1 ") + c.sent_model + "\n");
    }
}

// `-c` of a session whose model agy no longer has: agy is started on the recorded model, and its
// refusal reads as the model-not-found text, with the effort given or not.
TEST(OneshotAgy, AContinuedSessionWhoseModelWentAwayIsRefusedAsNotFound)
{
    FakeAgy agy(GOOD_TURN);
    const OneshotHome home = agy_home(agy);
    ASSERT_EQ(home.quarnel({"-p", "hi", "--model", "gemini-3-flash@agy-cli"}).exit_code, 0);
    quarnel::test::oneshot_write_file(agy.dir / "script.json", UNKNOWN_MODEL);
    for (const bool given_effort : {false, true}) {
        SCOPED_TRACE(given_effort ? "--effort low" : "no effort");
        std::vector<std::string> args{"-c", "-p", "and now?"};
        if (given_effort)
            args.insert(args.end(), {"--effort", "low"});
        const ProgramOutput second = home.quarnel(args);
        EXPECT_NE(second.exit_code, 0);
        EXPECT_NE(second.err.find(MODEL_NOT_FOUND), std::string::npos) << second.err;
        EXPECT_EQ(second.err.find("Off is not established"), std::string::npos) << second.err;
    }
    // Another effort than the conversation's starts agy on a new conversation.
    EXPECT_EQ(agy_log_reads(agy.log(), "a = [l['argv'] for l in lines if 'argv' in l]\n"
                                       "print(len(a), a[1][5:], a[2][5:])\n"),
              "3 ['--model', 'gemini-3-flash', '--effort', 'high', '--conversation', 'conv-1'] "
              "['--model', 'gemini-3-flash', '--effort', 'low']\n");
}

// A composite whose first agy source cannot start (no such slot) goes on through its next agy
// source: the run had set out on agy, so another agy account of the composite may serve it.
TEST(OneshotAgy, ACompositeGoesOnThroughItsNextAgySource)
{
    FakeAgy agy(GOOD_TURN);
    const OneshotHome home = agy_home(agy);
    const std::filesystem::path config = home.dir / "config" / "quarnel";
    std::filesystem::create_directories(config);
    quarnel::test::oneshot_write_file(config / "pools.toml",
                                      "[composite.\"mix\"]\npolicy = \"sticky\"\n"
                                      "sources = [\"agy-cli/nosuch = gemini-3-flash\", \"agy-cli = gemini-3-flash\"]\n");
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "mix"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Hello from agy\n") << run.err;
}

TEST(OneshotAgy, UsageOfASlotNotSignedInReadsAsOneText)
{
    FakeAgy agy(GOOD_TURN);
    const OneshotHome home = agy_home(agy);
    const ProgramOutput run = home.quarnel({"usage", "agy-cli/work"});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(run.out + run.err, "there is no agy-cli slot agy-cli/work: run `quarnel login agy-cli/work`, or «+ add an "
                                 "account» in /accounts\n");
}

TEST(OneshotAgy, WithoutTheProgramTheRunSaysHowToInstallIt)
{
    const OneshotHome home(
        OneshotPlace{{{"QUARNEL_AGY", ""}, {"PATH", "/nonexistent"}, {"QUARNEL_PERMISSION", "yolo"}}, {}, true});
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "gemini-3-flash@agy-cli"});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find("agy executable not found; install agy or set QUARNEL_AGY to its absolute path"),
              std::string::npos)
        << run.err;
}

} // namespace
