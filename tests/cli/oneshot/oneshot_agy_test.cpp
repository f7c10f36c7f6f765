// Turns on the agy-cli account as a person runs them, with a stand-in agy program (fake_agy.py)
// named by QUARNEL_AGY: the input record agy reads, the answer on stdout, a tool step's gist,
// the environment agy is given, and agy's failures as the person sees them.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/oneshot/oneshot_harness.h"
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAgy agy(c.script);
        const OneshotHome home = agy_home(agy);
        const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "gemini-3-flash@agy-cli"});
        EXPECT_NE(run.exit_code, 0);
        EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
    }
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
