// `quarnel --rpc` driven as an editor drives it: a Python client on its pipes (rpc_client.py), with
// a time-out on every wait, against the scripted provider on loopback.
#include "accounts/credentials/auth_store.h"
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/read_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

using quarnel::test::OneshotHome;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;

const std::string RPC_CLIENT = QUARNEL_SOURCE_DIR "/tests/cli/rpc/rpc_client.py";

// Runs the scenario against `quarnel --rpc` on the provider's chat endpoint.
ProgramOutput rpc_run(const OneshotHome& home, const OneshotProvider& server, const std::string& scenario,
                      const std::string& extra_args = "", const std::map<std::string, std::string>& env = {})
{
    quarnel::test::oneshot_write_file(home.dir / "scenario.py", scenario);
    std::map<std::string, std::string> vars = {{"OPENAI_API_KEY", "sk-test-1"}};
    for (const auto& [k, v] : env)
        vars[k] = v;
    return home.shell("'" + quarnel::test::python3_path() + "' '" + RPC_CLIENT + "' scenario.py --model test-model@openai --url '" +
                          server.url("/v1/chat/completions") + "' " + extra_args,
                      vars);
}

TEST(RpcProgram, ProtocolErrorsAndNotificationsGiveTheirExactLines)
{
    OneshotProvider server("chat", R"~([{"text":"unused"}])~");
    OneshotHome home;
    const ProgramOutput run = rpc_run(home, server, R"~(
c.raw('[{"jsonrpc":"2.0","id":1,"method":"tools.list"}]')
print(c.read_raw())
c.raw('{"id":7}')
print(c.read_raw())
c.raw('{"id":1,"method":"tools.\\u006cist"}')
print(c.read_raw().split('"tools":[')[0] + '"tools":[...]}}')
c.raw('{"id":1.5,"method":"tools.list"}')
print(c.read_raw())
c.raw('   ')
c.raw('{"method":"session.reset"}')
c.raw('{"method":"nope"}')
c.raw('{"jsonrpc":"2.0","id":"x","method":"nope"}')
print(c.read_raw())
c.raw('{"id":-3,"method":"session.reset","params":[1,2]} trailing')
print(c.read_raw())
print(c.close())
)~");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the line is not a JSON object"}}
{"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"the request has no `method` field"}}
{"jsonrpc":"2.0","id":1,"result":{"tools":[...]}}
{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"id must be a number or a string"}}
{"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"no such method `nope`"}}
{"jsonrpc":"2.0","id":-3,"result":{"ok":true}}
0
)~");
}

// What standard encoders write is read as they meant it, and a line that cannot be a request costs
// that line's answer only: the server answers it and goes on with the session.
TEST(RpcProgram, EscapedNamesAreReadAndABadLineIsAnsweredWithoutEndingTheSession)
{
    OneshotProvider server("chat", R"~([{"text":"still here"}])~");
    OneshotHome home;
    const ProgramOutput run = rpc_run(home, server, R"~(
c.raw(json.dumps({"jsonrpc": "2.0", "id": "déjà-1", "method": "session.model"}))
m = c.read()
print(m["id"], "model" in m["result"])
c.raw('{"jsonrpc":"2.0","id":"a\\u003db\\u0026c","method":"session.\\u006dode"}')
print(c.read_raw())
c.proc.stdin.write(b'{"id":2,"method":"session.mode","params":{"mode":"\xff"}}\n')
c.proc.stdin.flush()
print(c.read_raw())
c.proc.stdin.write(b'{"id":3,"method":"x","params":"' + b"a" * (64 << 20) + b'"}\n')
c.proc.stdin.flush()
print(c.read_raw())
result, notes = c.call("session.prompt", {"text": "go on"})
print(result["result"]["text"])
print(c.close())
)~");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, R"~(déjà-1 True
{"jsonrpc":"2.0","id":"a=b&c","result":{"mode":"auto"}}
{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"a line of the JSON-RPC input is not UTF-8"}}
{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"a line of the JSON-RPC input is longer than 64 MiB"}}
still here
0
)~");
}

// A --replay file that cannot be read is no sign-in the editor could ask for: the server does not
// start (exit 2), and the message names the path once; the interactive start says it the same way.
TEST(RpcProgram, AReplayFileThatCannotBeReadEndsTheStart)
{
    OneshotHome home;
    const std::string missing = (home.dir / "missing.sse").string();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--rpc", "--replay", missing},
                                                 std::vector<std::string>{"--replay", missing}}) {
        SCOPED_TRACE(args.front());
        const ProgramOutput run = home.quarnel(args, {{"OPENAI_API_KEY", "sk-test-1"}},
                                               R"({"jsonrpc":"2.0","id":1,"method":"tools.list"})" "\n");
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "quarnel: " + missing + ": no such file\n");
    }
}

// A checkout whose occupancy gate cannot be used ends the start with 2, its line in the person's
// language as the one-shot run's is.
TEST(RpcProgram, AnOccupancyGateThatCannotBeUsedEndsTheStartInThePersonsLanguage)
{
    OneshotHome home;
    struct Case {
        std::string lang;
        std::string err;
    };
    const Case cases[] = {
        {"en", "quarnel: cannot register checkout occupancy: occupancy storage contains a symlink or nonregular "
               "entry\n"},
        {"ru", "quarnel: не удалось отметить занятость рабочей копии: occupancy storage contains a symlink or nonregular "
               "entry\n"},
    };
    ASSERT_EQ(home.shell("git init -q bad && ln -s /tmp bad/.git/quarnel").exit_code, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        const ProgramOutput run = home.shell("cd bad && \"$Q\" --rpc </dev/null", {{"QUARNEL_LANG", c.lang}});
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// The mode set with session.mode is the one the next tool call is checked in: in yolo the call
// runs without a permission request.
// An attachment path from the client is opened as it reads or not at all: the system would cut
// "shot.png\0x" at its NUL and send shot.png under the other name.
TEST(RpcProgram, AnAttachmentPathWithAControlCharacterIsRefused)
{
    OneshotProvider server("chat", R"~([{"text":"seen"}])~");
    OneshotHome home;
    quarnel::test::oneshot_write_file(home.dir / "shot.png", quarnel::test::oneshot_tiny_png().out);
    const ProgramOutput run = rpc_run(home, server, R"~(
result, notes = c.call("session.prompt", {"text": "see", "attachments": [{"path": "shot.png\u0000x"}]})
print(json.dumps(result["error"], separators=(",", ":")))
result, notes = c.call("session.history")
print(result["result"]["messages"])
result, notes = c.call("session.prompt", {"text": "see", "attachments": [{"path": "shot.png"}]})
print(result["result"]["text"])
print(c.close())
)~");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, R"~({"code":-32602,"message":"shot.png\u0000x: the path holds a control character: nothing was attached"}
[]
seen
0
)~");
}

TEST(RpcProgram, YoloSetWithSessionModeLetsTheNextCallRun)
{
    OneshotProvider server("chat", R"~([{"tool":"bash","args":{"command":"touch made.txt"}},{"text":"done"}])~");
    OneshotHome home;
    const ProgramOutput run = rpc_run(home, server, R"~(
result, notes = c.call("session.mode", {"mode": "yolo"})
print(result["result"]["mode"])
c.send({"jsonrpc": "2.0", "id": 1, "method": "session.prompt", "params": {"text": "make the file"}})
while True:
    m = c.read()
    if m is None or m.get("method") == "session.permission" or m.get("id") == 1:
        break
print(m.get("method") or m["result"]["text"])
print(c.close())
print(os.path.exists("made.txt"))
)~", "--questions", {{"QUARNEL_PERMISSION", "ask"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "yolo\ndone\n0\nTrue\n");
}

// Without a usable key the server still answers, so that the editor can tell the person to sign in:
// what needs the model refuses with the reason, the rest works.
TEST(RpcProgram, WithNoKeyTheServerAnswersWithTheReason)
{
    OneshotHome home;
    quarnel::test::oneshot_write_file(home.dir / "scenario.py", R"~(
for method, params in [("tools.list", None), ("session.prompt", {"text": "hi"}), ("session.goal", {"text": "x exists"}),
                       ("session.mode", {"mode": "auto"})]:
    result, notes = c.call(method, params)
    answer = result.get("result", result.get("error"))
    print(method, answer.get("code"), answer["message"][:74] if "message" in answer else answer)
print(c.close())
print("there is no key" in c.stderr())
)~");
    // No endpoint of its own: the provider's needs a key, and none is set.
    const ProgramOutput run = home.shell("'" + quarnel::test::python3_path() + "' '" + RPC_CLIENT + "' scenario.py --model test-model@openai");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string reason = "there is no key: sign in with `quarnel login openai` or set OPENAI_API_KEY";
    EXPECT_EQ(run.out, "tools.list -32000 " + reason + "\nsession.prompt -32000 " + reason + "\nsession.goal -32000 " +
                           reason + "\nsession.mode None {'mode': 'auto'}\n0\nTrue\n");
}

// The model's command: it makes made.txt three seconds on, unless it is stopped first.
const char* const SLOW_MAKE = R"~([{"tool":"bash","args":{"command":"sleep 3 && touch made.txt"}},{"text":"done"}])~";

// Python that waits, at most 4 s (the command's 3 s and one more), until no shell running that
// command is left in this directory (a zombie has no command line): one gone makes nothing any
// more, so made.txt can be looked for then instead of after a fixed 4 s.
const char* const SLOW_MAKE_ENDED = R"~(
def slow_make_ended():
    import os, time
    here = os.path.realpath(".")
    marker = "touch" + " made.txt"
    def making(pid):
        try:
            return marker in open("/proc/%s/cmdline" % pid).read() and os.path.realpath(os.readlink("/proc/%s/cwd" % pid)) == here
        except OSError:
            return False
    end = time.monotonic() + 4
    while time.monotonic() < end and any(making(pid) for pid in os.listdir("/proc") if pid.isdigit()):
        time.sleep(0.05)
)~";

// The end of input cancels the running turn: its command is stopped before it changes anything,
// and a permission question it cuts short is no denial by the person.
TEST(RpcProgram, TheEndOfInputCancelsTheRunningTurn)
{
    {
        OneshotProvider server("chat", SLOW_MAKE);
        OneshotHome home;
        const ProgramOutput run = rpc_run(home, server, SLOW_MAKE_ENDED + std::string(R"~(
c.send({"jsonrpc": "2.0", "id": 1, "method": "session.prompt", "params": {"text": "make the file"}})
while True:
    m = c.read()
    if m is None or m.get("params", {}).get("kind") == "tool_start":
        break
print(c.close())
slow_make_ended()
print(os.path.exists("made.txt"))
)~"), "", {{"QUARNEL_PERMISSION", "yolo"}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "0\nFalse\n");
    }
    {
        OneshotProvider server("chat", R"~([{"tool":"bash","args":{"command":"touch made.txt"}},{"text":"done"}])~");
        OneshotHome home;
        const ProgramOutput run = rpc_run(home, server, R"~(
c.send({"jsonrpc": "2.0", "id": 1, "method": "session.prompt", "params": {"text": "make the file"}})
while True:
    m = c.read()
    if m is None or m.get("method") == "session.permission":
        break
print(m["method"])
print(c.close())
print(os.path.exists("made.txt"))
)~", "--questions", {{"QUARNEL_PERMISSION", "ask"}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "session.permission\n0\nFalse\n");
        EXPECT_EQ(server.log().find("human denied"), std::string::npos) << server.log();
    }
}

// The end of input is the same whatever stands behind standard input: a file read to its end, or
// a socket whose writer shut its side, cancels the running turn; requests still to be read are
// no end, and their answers come.
TEST(RpcProgram, TheEndOfAFileOrASocketCancelsTheRunningTurn)
{
    const std::string prompt =
        R"({"jsonrpc":"2.0","id":1,"method":"session.prompt","params":{"text":"make the file"}})";
    {
        OneshotProvider server("chat", SLOW_MAKE);
        OneshotHome home;
        quarnel::test::oneshot_write_file(home.dir / "requests.jsonl", prompt + "\n");
        quarnel::test::oneshot_write_file(home.dir / "slow_make_ended.py", SLOW_MAKE_ENDED + std::string("slow_make_ended()\n"));
        const ProgramOutput run = home.shell(
            "\"$Q\" --rpc --model test-model@openai --url '" + server.url("/v1/chat/completions") +
                "' < requests.jsonl > answers.txt; echo $?; python3 slow_make_ended.py; "
                "test -e made.txt && echo made || echo none",
            {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}});
        EXPECT_EQ(run.out, "0\nnone\n") << run.err;
    }
    {
        // A later request in the file keeps the first turn going to its end.
        OneshotProvider server("chat", R"~([{"tool":"bash","args":{"command":"sleep 1 && touch made.txt"}},{"text":"done"}])~");
        OneshotHome home;
        quarnel::test::oneshot_write_file(home.dir / "requests.jsonl",
                                          prompt + "\n" + R"({"jsonrpc":"2.0","id":2,"method":"session.reset"})" + "\n");
        const ProgramOutput run = home.shell(
            "\"$Q\" --rpc --model test-model@openai --url '" + server.url("/v1/chat/completions") +
                "' < requests.jsonl | " + quarnel::test::python3_path() + " -c 'import sys, json; print([(m.get(\"id\"), m.get(\"result\", {}).get(\"text\")) "
                "for m in map(json.loads, sys.stdin) if \"id\" in m])'; test -e made.txt && echo made || echo none",
            {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}});
        EXPECT_EQ(run.out, "[(1, 'done'), (2, None)]\nmade\n") << run.err;
    }
    {
        OneshotProvider server("chat", SLOW_MAKE);
        OneshotHome home;
        quarnel::test::oneshot_write_file(home.dir / "over_socket.py", R"~(
import json, os, socket, subprocess, sys, time
)~" + std::string(SLOW_MAKE_ENDED) + R"~(
mine, theirs = socket.socketpair()
proc = subprocess.Popen([os.environ["Q"], "--rpc"] + sys.argv[1:], stdin=theirs.fileno(), stdout=subprocess.PIPE)
theirs.close()
mine.sendall(os.environ["PROMPT"].encode() + b"\n")
for line in proc.stdout:
    if json.loads(line).get("params", {}).get("kind") == "tool_start":
        break
mine.shutdown(socket.SHUT_WR)
print(proc.wait(timeout=10))
slow_make_ended()
print(os.path.exists("made.txt"))
)~");
        const ProgramOutput run =
            home.shell("python3 over_socket.py --model test-model@openai --url '" + server.url("/v1/chat/completions") + "'",
                       {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}, {"PROMPT", prompt}});
        EXPECT_EQ(run.out, "0\nFalse\n") << run.err;
    }
}

// A client that stops reading the output (closes its end of the pipe) sees nothing of the turn any
// more: the server's first failed write cancels the turn, as the end of input does, so the model's
// next command never runs, and the server ends with the write's error.
TEST(RpcProgram, AnOutputNobodyReadsCancelsTheRunningTurn)
{
    // The first command waits (at most 10 s) until the client has closed its end.
    OneshotProvider server("chat", R"~([{"text":"a","tool":"bash","args":{"command":"for i in $(seq 200); do )~"
                                   R"~(test -e closed && break; sleep 0.05; done; touch one.txt"}},)~"
                                   R"~({"tool":"bash","args":{"command":"touch two.txt"}},{"text":"done"}])~");
    OneshotHome home;
    quarnel::test::oneshot_write_file(home.dir / "deaf_client.py", R"~(
import os, subprocess, sys
proc = subprocess.Popen([os.environ["Q"], "--rpc"] + sys.argv[1:], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
proc.stdin.write(os.environ["PROMPT"].encode() + b"\n")
proc.stdin.flush()
proc.stdout.readline()
proc.stdout.close()
open("closed", "w").close()
print(proc.wait(timeout=10))
print(os.path.exists("two.txt"))
print(proc.stderr.read().decode(), end="")
)~");
    const ProgramOutput run = home.shell(
        "'" + quarnel::test::python3_path() + "' deaf_client.py --model test-model@openai --url '" +
            server.url("/v1/chat/completions") + "'",
        {{"OPENAI_API_KEY", "sk-test-1"},
         {"QUARNEL_PERMISSION", "yolo"},
         {"PROMPT", R"({"jsonrpc":"2.0","id":1,"method":"session.prompt","params":{"text":"make the files"}})"}});
    EXPECT_EQ(run.out, "1\nFalse\nquarnel: RPC interrupted: write: Broken pipe\n") << run.err;
}

// A Ctrl+C in the middle of the answer's stream cancels the turn: the step's end and the prompt's
// answer say "cancelled", the server's next read fails, and it ends with the interrupt line and 130.
TEST(RpcProgram, AnInterruptMidAnswerEndsTheStepCancelledAndTheServerWith130)
{
    OneshotProvider server("chat", R"~([{"text":"Hello there","stall":30}])~");
    OneshotHome home;
    const ProgramOutput run = rpc_run(home, server, R"~(
import signal
c.send({"jsonrpc": "2.0", "id": 1, "method": "session.prompt", "params": {"text": "say hello"}})
while True:
    m = c.read()
    if m is None or m.get("params", {}).get("text") == "there":
        break
c.proc.send_signal(signal.SIGINT)
while True:
    m = c.read()
    if m is None:
        break
    if m.get("params", {}).get("kind") == "step_end":
        print("step_end", m["params"]["stop"])
    if m.get("id") == 1:
        print("answer", m["result"]["text"], m["result"]["stop"])
print(c.proc.wait(timeout=10))
print(c.proc.stderr.read().decode(), end="")
)~");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "step_end cancelled\nanswer Hello there cancelled\n130\n"
                       "quarnel: interrupted: the turn was cancelled and its commands stopped\n");
}

// The provider's rate-limit figures after an exchange reach the client as a budget notification.
TEST(RpcProgram, TheProvidersRateLimitsAreABudgetNotification)
{
    OneshotProvider server("chat", R"~([{"text":"ok","headers":{"x-ratelimit-remaining-requests":"99",
        "x-ratelimit-limit-requests":"100","x-ratelimit-reset-requests":"6s"}}])~");
    OneshotHome home;
    const ProgramOutput run = rpc_run(home, server, R"~(
result, notes = c.call("session.prompt", {"text": "hi"})
print([json.dumps(n["params"], separators=(",", ":")) for n in notes if n["params"]["kind"] == "budget"])
print(c.close())
)~");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "['{\"kind\":\"budget\",\"requests_left\":99,\"requests_limit\":100,\"reset_in\":6}']\n0\n");
}

// The server renews its account's model list beside a turn when the list has grown old (here the
// provider's list answers 404, which only backs off); a list fetched within six hours is left
// alone, and so is the list behind an address the command line named.
TEST(RpcProgram, AnOldModelListIsFetchedBesideTheTurn)
{
    struct Case {
        std::string name;
        bool fresh_list;
        bool named_address;
        std::string requests;
    };
    const Case cases[] = {
        {"no list yet", false, false, "[('GET', '/v1/models'), ('POST', '/v1/chat/completions')]\n"},
        {"a fresh list", true, false, "[('POST', '/v1/chat/completions')]\n"},
        {"an address of the command line", false, true, "[('POST', '/v1/chat/completions')]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneshotProvider server("chat", R"([{"text":"Hello there"}])");
        OneshotHome home;
        const std::filesystem::path config = home.dir / "config" / "quarnel";
        std::filesystem::create_directories(config);
        quarnel::test::oneshot_write_file(config / "auth.json",
                                          R"({"providers":{"custom/o":{"type":"api-key","key":"k","base":")" +
                                              server.url("/v1") + R"(","api":"openai"}}})");
        if (c.fresh_list) {
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch());
            quarnel::test::oneshot_write_file(config / "models.toml",
                                              "version = 1\n\n[\"custom/o\"]\nupdated = " + std::to_string(now.count()) +
                                                  "\nmodels = [\n    \"test-model\",\n]\n");
        }
        quarnel::test::oneshot_write_file(home.dir / "scenario.py", R"~(
result, notes = c.call("session.prompt", {"text": "hi"})
print(result["result"]["text"])
print(c.close())
)~");
        const std::string address = c.named_address ? " --url '" + server.url("/v1/chat/completions") + "'" : "";
        const ProgramOutput run =
            home.shell("'" + quarnel::test::python3_path() + "' '" + RPC_CLIENT + "' scenario.py --model test-model@custom/o" + address);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "Hello there\n0\n");
        // The list is fetched beside the turn: the two requests may arrive in either order.
        EXPECT_EQ(quarnel::test::oneshot_python_reads(server.log(), "sorted((r['method'], r['path']) for r in lines)"),
                  c.requests);
    }
}

// An editor's session on a custom account that switches thinking off with its own word sends that
// word when the effort is off.
TEST(RpcProgram, EffortOffSendsTheCustomAccountsOwnOffWord)
{
    OneshotProvider server("chat", R"([{"text":"Hello there"}])");
    OneshotHome home;
    const std::filesystem::path config = home.dir / "config" / "quarnel";
    std::filesystem::create_directories(config);
    quarnel::test::oneshot_write_file(config / "auth.json",
                                      R"({"providers":{"custom":{"type":"api-key","key":"k","base":")" +
                                          server.url("/v1") + R"(","api":"openai","thinking_off":"native:none"}}})");
    quarnel::test::oneshot_write_file(home.dir / "scenario.py", R"~(
result, notes = c.call("session.prompt", {"text": "hi"})
print(result["result"]["text"])
print(c.close())
)~");
    const ProgramOutput run = home.shell("'" + quarnel::test::python3_path() + "' '" + RPC_CLIENT +
                                         "' scenario.py --effort off --model test-model@custom");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Hello there\n0\n");
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(), "[r['body'].get('reasoning_effort') for r in lines if r['method'] == 'POST']"),
              "['none']\n");
}

// An editor's session on a claude-code account: the run's effort is the effort level its claude
// (the stand-in, fake_claude.py) is set to before the prompt.
TEST(RpcProgram, TheEffortOfAClaudeCodeSessionIsTheLevelClaudeIsSetTo)
{
    OneshotHome home;
    const std::filesystem::path log = home.dir / "claude-log";
    std::filesystem::create_directories(log);
    quarnel::test::oneshot_write_file(home.dir / "script.json", R"({"turns":[{"text":"Hello from claude"}]})");
    quarnel::test::oneshot_write_file(home.dir / "scenario.py", R"~(
result, notes = c.call("session.prompt", {"text": "hi"})
print(result["result"]["text"])
print(c.close())
)~");
    const ProgramOutput run = home.shell(
        "'" + quarnel::test::python3_path() + "' '" + RPC_CLIENT + "' scenario.py --effort xhigh --model opus@claude-code",
        {{"QUARNEL_CLAUDE", QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_claude.py"},
         {"FAKE_CLAUDE_LOG", log.string()},
         {"FAKE_CLAUDE_SCRIPT", (home.dir / "script.json").string()}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Hello from claude\n0\n");
    EXPECT_EQ(quarnel::test::oneshot_python_reads(quarnel::test::read_file(log / "events.jsonl"),
                                                  "[e['control']['settings'] for e in lines if 'control' in e]"),
              "[{'effortLevel': 'xhigh'}]\n");
}

TEST(RpcProgram, APromptStreamsItsProgressThenAnswersWithTheUsage)
{
    OneshotProvider server("chat", R"~([{"text":"Hello there"}])~");
    OneshotHome home;
    const ProgramOutput run = rpc_run(home, server, R"~(
result, notes = c.call("session.prompt", {"text": "say hello"})
print("".join(n["params"]["text"] for n in notes if n["params"].get("kind") == "text"))
print([n["params"]["kind"] for n in notes if n["params"].get("kind") != "text"])
print(all(n["method"] == "session.progress" and "id" not in n for n in notes))
print(json.dumps(result["result"], separators=(",", ":")))
result, notes = c.call("session.mode", {"mode": "YOLO"})
print(json.dumps(result["error"], separators=(",", ":")))
result, notes = c.call("session.mode", {"mode": "auto"})
print(result["result"])
result, notes = c.call("session.history")
print([(m["role"], [b["type"] for b in m["blocks"]]) for m in result["result"]["messages"]])
result, notes = c.call("session.model")
print(result["result"]["model"], result["result"]["account"])
print(c.close())
)~");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, R"~(Hello there
['step_end']
True
{"text":"Hello there","stop":"end_turn","steps":1,"usage":{"input":12,"output":5,"cache_read":0,"cache_write":0}}
{"code":-32602,"message":"`mode` expects ask, auto or yolo, and what came was \"YOLO\""}
{'mode': 'auto'}
[('user', ['text']), ('assistant', ['text'])]
test-model openai
0
)~");
}

// The prompt's answer is the model's text whatever the provider's dialect: an OpenAI Responses
// answer, kept as the provider's own message item, is an answer too.
TEST(RpcProgram, ThePromptsResultHoldsTheAnswerInEveryDialect)
{
    struct Case {
        std::string dialect;
        std::string path;
        std::string account;
        std::string key;
    };
    const Case cases[] = {
        {"chat", "/v1/chat/completions", "openai", "OPENAI_API_KEY"},
        {"responses", "/v1/responses", "openai", "OPENAI_API_KEY"},
        {"anthropic", "/v1/messages", "anthropic", "ANTHROPIC_API_KEY"},
        {"gemini", "/v1beta", "google", "GEMINI_API_KEY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialect);
        OneshotProvider server(c.dialect, R"([{"text":"Hello there"}])");
        OneshotHome home;
        quarnel::test::oneshot_write_file(home.dir / "scenario.py", R"~(
result, notes = c.call("session.prompt", {"text": "say hello"})
print(result["result"]["text"], result["result"]["stop"])
print(c.close())
)~");
        const ProgramOutput run =
            home.shell("'" + quarnel::test::python3_path() + "' '" + RPC_CLIENT + "' scenario.py --model test-model@" +
                           c.account + " --url '" + server.url(c.path) + "'",
                       {{c.key, "sk-test-1"}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "Hello there end_turn\n0\n");
    }
}

TEST(RpcProgram, APermissionQuestionGoesToTheClientAndItsDenialKeepsTheCommandFromRunning)
{
    OneshotProvider server("chat", R"~([{"tool":"bash","args":{"command":"touch made.txt"}},{"text":"left alone"}])~");
    OneshotHome home;
    const ProgramOutput run = rpc_run(home, server, R"~(
c.send({"jsonrpc": "2.0", "id": 1, "method": "session.prompt", "params": {"text": "make the file"}})
while True:
    m = c.read()
    if m.get("method") == "session.permission":
        break
print(m["id"], m["params"]["name"], sorted(m["params"]))
c.send({"jsonrpc": "2.0", "id": 9, "method": "tools.list"})
print(json.dumps(c.read(), separators=(",", ":")))
c.send({"jsonrpc": "2.0", "id": m["id"], "result": {"decision": "deny", "reason": "not now"}})
while True:
    m = c.read()
    if m.get("id") == 1:
        break
print(m["result"]["text"])
print(os.path.exists("made.txt"))
print(c.close())
)~",
                                      "--questions", {{"QUARNEL_PERMISSION", "ask"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, R"~(perm-1 bash ['id', 'name', 'offer_auto', 'offer_yolo', 'once', 'rule', 'summary', 'why']
{"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"the server is waiting for an answer to perm-1 (session.permission)"}}
left alone
False
0
)~");
}

// A subagent's question reaches the client as the session's own, marked as a subagent's: the
// parent's `task` call is asked about first, then the child's `bash`, which runs only when allowed.
TEST(RpcProgram, ASubagentsPermissionQuestionGoesToTheClient)
{
    for (const std::string decision : {"allow", "deny"}) {
        SCOPED_TRACE(decision);
        OneshotProvider server("chat", R"~([{"tool":"task","args":{"description":"make it","prompt":"make the file"}},)~"
                                       R"~({"tool":"bash","args":{"command":"touch made.txt"}},)~"
                                       R"~({"text":"made\n<outcome kind=\"ready\"/>"},{"text":"all done"}])~");
        OneshotHome home;
        const ProgramOutput run = rpc_run(home, server, R"~(
import sys
decision = ")~" + decision + R"~("
c.send({"jsonrpc": "2.0", "id": 1, "method": "session.prompt", "params": {"text": "delegate it"}})
while True:
    m = c.read()
    if m.get("method") == "session.permission":
        print(m["id"], m["params"]["name"], m["params"]["summary"].startswith("a subagent asks: "))
        answer = "allow" if m["params"]["name"] == "task" else decision
        c.send({"jsonrpc": "2.0", "id": m["id"], "result": {"decision": answer}})
    elif m.get("id") == 1:
        break
print(m["result"]["text"])
print(os.path.exists("made.txt"))
print(c.close())
)~",
                                          "--questions", {{"QUARNEL_PERMISSION", "ask"}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "perm-1 task False\nperm-2 bash True\nall done\n" +
                               std::string(decision == "allow" ? "True" : "False") + "\n0\n");
    }
}

// A background subagent asks between two requests, while the server waits for the client's next
// line: the client's answer reaches the subagent (no error comes back for it), and its command
// runs. The child's first answer is held until the parent's turn has ended.
TEST(RpcProgram, ABackgroundSubagentsQuestionBetweenRequestsGetsItsAnswer)
{
    OneshotHome home;
    const std::string parent_done = (home.dir / "parent_done").string();
    OneshotProvider server("chat", R"~([{"tool":"task","args":{"description":"make it","prompt":"make the file",)~"
                                   R"~("background":true}},{"text":"started it"},)~"
                                   R"~({"tool":"bash","args":{"command":"touch made.txt"},"when":"You are a subagent",)~"
                                   R"~("hold":")~" + parent_done + R"~("},)~"
                                   R"~({"text":"made\n<outcome kind=\"ready\"/>","when":"You are a subagent"}])~");
    const ProgramOutput run = rpc_run(home, server, R"~(
import time
c.send({"jsonrpc": "2.0", "id": 1, "method": "session.prompt", "params": {"text": "delegate it"}})
while True:
    m = c.read()
    if m.get("method") == "session.permission":
        c.send({"jsonrpc": "2.0", "id": m["id"], "result": {"decision": "allow"}})
    elif m.get("id") == 1:
        break
print(m["result"]["text"])
open("parent_done", "w").close()
m = c.read()
print(m["id"], m["params"]["summary"])
c.send({"jsonrpc": "2.0", "id": m["id"], "result": {"decision": "allow"}})
end = time.monotonic() + 10
while time.monotonic() < end and not os.path.exists("made.txt"):
    time.sleep(0.05)
print(os.path.exists("made.txt"))
c.next_id = 1
result, notes = c.call("tools.list")
print("tools" in result["result"], notes)
print(c.close())
)~",
                                      "--questions", {{"QUARNEL_PERMISSION", "ask"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "started it\nperm-2 a subagent asks: bash touch made.txt\nTrue\nTrue []\n0\n");
}

// `session.reset` starts the conversation afresh as the UI's new conversation does: the todo list
// of the old one is gone, so a step named by its number alone is no longer in the list.
TEST(RpcProgram, SessionResetEmptiesTheTodoList)
{
    OneshotProvider server("chat", R"~([{"tool":"todo","args":{"items":[{"text":"alpha step","state":"doing"}]}},
{"text":"planned"},{"tool":"todo","args":{"items":[{"id":1,"state":"done"}]}},{"text":"marked"}])~");
    OneshotHome home;
    const ProgramOutput run = rpc_run(home, server, R"~(
result, notes = c.call("session.prompt", {"text": "plan"})
print([n["params"]["items"] for n in notes if n["params"].get("kind") == "todo"])
print(c.call("session.reset")[0]["result"])
result, notes = c.call("session.prompt", {"text": "mark the first step done"})
print([n["params"]["items"] for n in notes if n["params"].get("kind") == "todo"])
result, notes = c.call("session.history")
print([b["content"] for m in result["result"]["messages"] for b in m["blocks"] if b["type"] == "tool_result"])
print(c.close())
)~",
                                      "", {{"QUARNEL_PERMISSION", "yolo"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, R"~([[{'id': 1, 'text': 'alpha step', 'state': 'doing', 'by': 'model'}]]
{'ok': True}
[]
['step 1: there is no #1 in the list; a new step needs its text (the list is empty)']
0
)~");
}

TEST(RpcProgram, StandingGoalsAnswerTheirStatusAndRefuseAResumeWithoutAGoal)
{
    OneshotProvider server("chat", R"~([{"text":"unused"}])~");
    OneshotHome home;
    const ProgramOutput run = rpc_run(home, server, R"~(
for params in [None, {"resume": True}, {"clear": True, "text": 5}, {"turns": -1}, [], {"clear": True}, {"text": "   "}]:
    result, notes = c.call("session.goal", params)
    print(json.dumps(result.get("result", result.get("error")), separators=(",", ":")))
print(c.close())
)~");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, R"~({"state":"none"}
{"code":-32000,"message":"there is no goal to resume"}
{"code":-32602,"message":"`text` is a string"}
{"code":-32602,"message":"`turns` is a count"}
{"code":-32602,"message":"broken parameters"}
{"state":"none"}
{"code":-32602,"message":"a goal needs its condition: `/goal all tests in crates/auth pass`"}
0
)~");
}

// A goal over JSON-RPC runs a slice of turns inside its request: the `set` and `checked`
// notifications, then the status object; a resume runs the next slice, and a met goal refuses
// another resume.
TEST(RpcProgram, AStandingGoalRunsASliceOfTurnsAndAnswersItsStatus)
{
    const std::string judge_met =
        R"({"text":"{\"verdict\":\"met\",\"audit\":[{\"req\":\"the goal\",\"evidence\":\"the check exited 0\"}],)"
        R"(\"blockers\":[],\"reason\":\"it holds\",\"wanted\":\"the goal\",\"done\":\"shown\"}"})";
    OneshotProvider server("chat", R"~([{"text":"HYPOTHESIS: a\nRESULT: b"},{"text":"Made it.\nGOAL: done"},)~" +
                                       judge_met + "]");
    OneshotHome home;
    const ProgramOutput run = rpc_run(home, server, R"~(
result, notes = c.call("session.goal", {"text": "file ok exists", "check": "test -f ok", "turns": 3})
goal = [n["params"] for n in notes if n["params"].get("kind") == "goal"]
print([(g["state"], g.get("turn"), g.get("verdict"), g.get("by"), g.get("exit")) for g in goal])
print(goal[0]["text"], goal[0]["check"], goal[0]["turns"])
r = result["result"]
print(r["state"], r["turn"], r["text"], r["snapshot"]["status"], r["snapshot"]["turns"], r["snapshot"]["of"])
open("ok", "w").close()
result, notes = c.call("session.goal", {"resume": True})
goal = [n["params"] for n in notes if n["params"].get("kind") == "goal"]
print([(g["state"], g.get("turn"), g.get("verdict"), g.get("by"), g.get("exit")) for g in goal])
r = result["result"]
print(r["state"], r["turn"], r["snapshot"]["status"])
result, notes = c.call("session.goal", {})
print(result["result"]["state"], len(notes))
result, notes = c.call("session.goal", {"resume": True})
print(json.dumps(result["error"], separators=(",", ":")))
result, notes = c.call("session.goal", {"clear": True})
print(result["result"])
print(c.close())
)~", "", {{"QUARNEL_PERMISSION", "yolo"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, R"~([('set', None, None, None, None), ('checked', 1, 'not_yet', 'command', 1)]
file ok exists test -f ok 3
running 1 file ok exists running 1 3
[('checked', 2, 'met', 'judge', 0)]
met 2 met
met 0
{"code":-32000,"message":"the goal is met already"}
{'state': 'none'}
0
)~");
    // Three requests: two turns, and the judge of the second.
    EXPECT_EQ(quarnel::test::oneshot_python_reads(server.log(), "len(lines)"), "3\n");
}

// A prompt whose model is missing at its account goes on with the settings' fallback chain, as
// a one-shot run does; the move comes as a note, when it happens: before the answer's text.
TEST(RpcProgram, AFailedPromptWalksTheFallbackChain)
{
    OneshotProvider a("chat", R"~([{"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"}])~");
    OneshotProvider b("chat", R"~([{"text":"from b"}])~");
    // The accounts' file is read from the home's configuration, never a Windows profile's.
    OneshotHome home(quarnel::test::OneshotPlace{{}, {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}});
    home.settings("fallback = [\"deepseek-flash@deepseek/b\"]\n");
    quarnel::test::oneshot_write_file(
        home.dir / "config" / "quarnel" / "auth.json",
        R"({"providers":{"deepseek/a":{"type":"api-key","key":"ka","base":")" + a.url("/v1") +
            R"(","api":"openai"},"deepseek/b":{"type":"api-key","key":"kb","base":")" + b.url("/v1") +
            R"(","api":"openai"}}})");
    quarnel::test::oneshot_write_file(home.dir / "scenario.py", R"~(
result, notes = c.call("session.prompt", {"text": "hi"})
print("".join(n["params"]["text"] for n in notes if n["params"].get("kind") == "text"))
print([n["params"]["text"] for n in notes if n["params"].get("kind") == "note"])
kinds = [n["params"].get("kind") for n in notes]
print(kinds.index("note") < kinds.index("text"))
print(result is not None and "result" in result)
code = c.close()
print(code)
if code != 0:
    print(c.stderr())
)~");
    const ProgramOutput run =
        home.shell("'" + quarnel::test::python3_path() + "' '" + RPC_CLIENT + "' scenario.py --model deepseek-pro@deepseek/a");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "from b\n['\u21bb fallback: deepseek-pro@deepseek/a \u2192 deepseek-flash@deepseek/b \u2014 the "
                       "model was not found']\nTrue\nTrue\n0\n")
        << run.err;
    // The person's message, left in the history by the failed request, goes to b once.
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  b.log(), "[[m['content'] for m in r['body']['messages'] if m['role'] == 'user'] "
                           "for r in lines if r['method'] == 'POST']"),
              "[['hi']]\n");
}

// A standing goal's turn takes the same chain: the first account's "model not found" moves the
// turn to the chain's next entry, which is asked the goal's message once, and the goal goes on.
TEST(RpcProgram, TheFallbackChainTakesOverAGoalsTurn)
{
    OneshotProvider a("chat", R"~([{"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"}])~");
    OneshotProvider b("chat", R"~([{"text":"HYPOTHESIS: x\nRESULT: y"}])~");
    OneshotHome home(quarnel::test::OneshotPlace{{}, {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}});
    home.settings("fallback = [\"deepseek-flash@deepseek/b\"]\n");
    quarnel::test::oneshot_write_file(
        home.dir / "config" / "quarnel" / "auth.json",
        R"({"providers":{"deepseek/a":{"type":"api-key","key":"ka","base":")" + a.url("/v1") +
            R"(","api":"openai"},"deepseek/b":{"type":"api-key","key":"kb","base":")" + b.url("/v1") +
            R"(","api":"openai"}}})");
    quarnel::test::oneshot_write_file(home.dir / "scenario.py", R"~(
result, notes = c.call("session.goal", {"text": "never", "check": "false", "turns": 1})
print([n["params"]["text"] for n in notes if n["params"].get("kind") == "note"])
goal = [n["params"] for n in notes if n["params"].get("kind") == "goal"]
print([(g["state"], g.get("turn"), g.get("verdict"), g.get("by"), g.get("exit")) for g in goal])
print(result["result"]["turn"])
print(c.close())
)~");
    const ProgramOutput run = home.shell("'" + quarnel::test::python3_path() + "' '" + RPC_CLIENT + "' scenario.py --model deepseek-pro@deepseek/a");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "['\u21bb fallback: deepseek-pro@deepseek/a \u2192 deepseek-flash@deepseek/b \u2014 the "
                       "model was not found']\n"
                       "[('set', None, None, None, None), ('checked', 1, 'not_yet', 'command', 1)]\n1\n0\n")
        << run.err;
    const std::string asked = "[(r['body'].get('model'), r['headers'].get('authorization')) for r in lines "
                              "if r['method'] == 'POST']";
    EXPECT_EQ(quarnel::test::oneshot_python_reads(a.log(), asked), "[('deepseek-pro', 'Bearer ka')]\n");
    EXPECT_EQ(quarnel::test::oneshot_python_reads(b.log(), asked), "[('deepseek-flash', 'Bearer kb')]\n");
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  b.log(), "sum(1 for r in lines if r['method'] == 'POST' for m in r['body']['messages'] "
                           "if m['role'] == 'user' and '[quarnel goal, turn 1 of 1]' in str(m['content']))"),
              "1\n");
}

// Each prompt is a turn of its own: the chain's three moves are counted per prompt, so the fourth
// prompt that fails still moves on instead of finding the chain used up by the earlier ones.
TEST(RpcProgram, EveryPromptCountsTheChainsMovesAfresh)
{
    const std::string missing = R"~({"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"})~";
    OneshotProvider a("chat", "[" + missing + "]");
    OneshotProvider b("chat", R"~([{"text":"from b"},)~" + missing + "]");
    OneshotProvider c("chat", R"~([{"text":"from c"},)~" + missing + "]");
    OneshotProvider d("chat", R"~([{"text":"from d"},)~" + missing + "]");
    OneshotProvider e("chat", R"~([{"text":"from e"}])~");
    OneshotHome home(quarnel::test::OneshotPlace{{}, {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}});
    home.settings("fallback = [\"deepseek-flash@deepseek/b\", \"deepseek-flash@deepseek/c\", "
                  "\"deepseek-flash@deepseek/d\", \"deepseek-flash@deepseek/e\"]\n");
    std::string providers;
    for (const auto& [name, server] : {std::pair{"a", &a}, {"b", &b}, {"c", &c}, {"d", &d}, {"e", &e}})
        providers += std::string(providers.empty() ? "" : ",") + R"("deepseek/)" + name +
                     R"(":{"type":"api-key","key":"k","base":")" + server->url("/v1") + R"(","api":"openai"})";
    quarnel::test::oneshot_write_file(home.dir / "config" / "quarnel" / "auth.json",
                                      R"({"providers":{)" + providers + "}}");
    quarnel::test::oneshot_write_file(home.dir / "scenario.py", R"~(
for i in range(4):
    result, notes = c.call("session.prompt", {"text": "hi"})
    print("".join(n["params"]["text"] for n in notes if n["params"].get("kind") == "text") or result.get("error"))
    print([n["params"]["text"] for n in notes if n["params"].get("kind") == "note"])
print(c.close())
)~");
    const ProgramOutput run =
        home.shell("'" + quarnel::test::python3_path() + "' '" + RPC_CLIENT + "' scenario.py --model deepseek-pro@deepseek/a");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto moved = [](std::string_view from, std::string_view to) {
        return "['\u21bb fallback: " + std::string(from) + " \u2192 " + std::string(to) + " \u2014 the model was not found']\n";
    };
    EXPECT_EQ(run.out, "from b\n" + moved("deepseek-pro@deepseek/a", "deepseek-flash@deepseek/b") + "from c\n" +
                           moved("deepseek-flash@deepseek/b", "deepseek-flash@deepseek/c") + "from d\n" +
                           moved("deepseek-flash@deepseek/c", "deepseek-flash@deepseek/d") + "from e\n" +
                           moved("deepseek-flash@deepseek/d", "deepseek-flash@deepseek/e") + "0\n")
        << run.err;
}

// auth.json of the home's configuration with one API-key account at a Chat Completions base.
void write_auth_account(const OneshotHome& home, const std::string& account, const std::string& base)
{
    std::filesystem::create_directories(home.dir / "config" / "quarnel");
    quarnel::test::oneshot_write_file(home.dir / "config" / "quarnel" / "auth.json",
                                      R"({"providers":{")" + account + R"(":{"type":"api-key","key":"kb","base":")" +
                                          base + R"(","api":"openai"}}})");
}

// `session.model` switches as the UI's `/model` does: a model alone stays on the session's account
// and address (its `--url`), another account is connected under its own settings, and a target
// that cannot be reached is refused with the reason, the session left as it was.
TEST(RpcProgram, SessionModelSwitchesTheModelTheNextRequestNames)
{
    OneshotProvider first("chat", R"~([{"text":"from first"}])~");
    OneshotProvider other("chat", R"~([{"text":"from other"}])~");
    // The accounts' file is read from the home's configuration, never a Windows profile's.
    OneshotHome home(quarnel::test::OneshotPlace{{}, {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}});
    write_auth_account(home, "deepseek/b", other.url("/v1"));
    const ProgramOutput run = rpc_run(home, first, R"~(
def show(result):
    print(json.dumps(result.get("result", result.get("error")), separators=(",", ":")))
result, notes = c.call("session.model", {"target": "second-model"})
r = result["result"]
print(r["model"], r["account"], r["endpoint"] == os.environ["FIRST_URL"], sorted(r))
result, notes = c.call("session.prompt", {"text": "hi"})
print(result["result"]["text"])
for target in ["x@nosuchprovider", "m@mistral"]:
    result, notes = c.call("session.model", {"target": target})
    print(result["error"]["code"], result["error"]["message"].split(" (")[0].split(": available")[0])
result, notes = c.call("session.model", {"target": "bad@"})
show(result)
result, notes = c.call("session.model")
show(result)
result, notes = c.call("session.model", {"target": "other-model@deepseek/b"})
r = result["result"]
print(r["model"], r["account"], r["endpoint"] == os.environ["OTHER_URL"])
result, notes = c.call("session.prompt", {"text": "and now"})
print(result["result"]["text"])
print(c.close())
)~", "", {{"FIRST_URL", first.url("/v1/chat/completions")}, {"OTHER_URL", other.url("/v1/chat/completions")}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, R"~(second-model openai True ['account', 'effort', 'endpoint', 'model']
from first
-32000 unknown provider `nosuchprovider`
-32000 there is no key: sign in with `quarnel login mistral` or set MISTRAL_API_KEY
{"code":-32602,"message":"`target`: an account is needed after the \"@\": \"bad@provider[/alias]\""}
{"model":"second-model","account":"openai","effort":"high"}
other-model deepseek/b True
from other
0
)~") << run.err;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(first.log(), "[l['body']['model'] for l in lines]"),
              "['second-model']\n");
    EXPECT_EQ(quarnel::test::oneshot_python_reads(other.log(), "[l['body']['model'] for l in lines]"),
              "['other-model']\n");
}

// Each `session.model` switch chooses the effort again for the model it moves to: the model's own
// default, or the settings' `effort`, snapped to the levels the model offers; never the level the
// model before ran at.
TEST(RpcProgram, SessionModelChoosesTheEffortAgainForTheNewModel)
{
    const std::string scenario = R"~(
for target in ["ultramarine-1-large", "second-model"]:
    result, notes = c.call("session.model", {"target": target})
    print(result["result"]["model"], result["result"]["effort"])
print(c.close())
)~";
    const struct {
        const char* what;
        std::string settings;
        std::string out;
    } cases[] = {
        {"no settings", "", "ultramarine-1-large max\nsecond-model high\n0\n"},
        {"the effort key", "effort = \"medium\"\n", "ultramarine-1-large low\nsecond-model medium\n0\n"},
    };
    for (const auto& c : cases) {
        OneshotProvider server("chat", R"~([{"text":"unused"}])~");
        OneshotHome home;
        if (!c.settings.empty())
            home.settings(c.settings);
        const ProgramOutput run = rpc_run(home, server, scenario);
        EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.what;
    }
}

// An editor's session starts at the level `quarnel -p` and the terminal UI start at: the model's
// own [efforts] entry or --effort when there is one, else the settings' `effort`, else the model's
// own default, brought to the levels the model offers; its first request asks for that level.
TEST(RpcProgram, TheSessionStartsAtTheSettingsEffortWhenNothingNamesOne)
{
    const struct {
        const char* what;
        std::string settings;
        std::string args;
        std::string started;
        std::string sent;
    } cases[] = {
        {"no settings", "", "--model gpt-5.4@openai", "high", "['high']\n"},
        {"the effort key", "effort = \"low\"\n", "--model gpt-5.4@openai", "low", "['low']\n"},
        {"the model's own entry first", "effort = \"low\"\n[efforts]\ngpt-5.4 = \"medium\"\n", "--model gpt-5.4@openai",
         "medium", "['medium']\n"},
        {"--effort first", "effort = \"low\"\n", "--model gpt-5.4@openai --effort medium", "medium", "['medium']\n"},
        {"the model's own default", "", "--model ultramarine-1-large@openai", "max", "[None]\n"},
        {"brought to the model's levels", "effort = \"medium\"\n", "--model ultramarine-1-large@openai", "low",
         "[None]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OneshotProvider server("chat", R"~([{"text":"ok"}])~");
        OneshotHome home;
        if (!c.settings.empty())
            home.settings(c.settings);
        quarnel::test::oneshot_write_file(home.dir / "scenario.py", R"~(
print(c.call("session.model")[0]["result"]["effort"])
result, notes = c.call("session.prompt", {"text": "hi"})
print(result["result"]["text"])
print(c.close())
)~");
        const ProgramOutput run = home.shell("'" + quarnel::test::python3_path() + "' '" + RPC_CLIENT + "' scenario.py " +
                                                 c.args + " --url '" + server.url("/v1/chat/completions") + "'",
                                             {{"OPENAI_API_KEY", "sk-test-1"}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, c.started + "\nok\n0\n") << run.err;
        EXPECT_EQ(quarnel::test::oneshot_python_reads(server.log(), "[l['body'].get('reasoning_effort') for l in lines]"),
                  c.sent);
    }
}

// `session.model` to an antigravity model written with a level (NAME-high) moves the session to
// the model NAME at that level, as `--model` does at the start: the name without its suffix is
// what the next request names, and the level is the effort.
TEST(RpcProgram, SessionModelSplitsTheLevelOffAnAntigravityModelsName)
{
    const std::string sse =
        "data: {\"response\":{\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"from "
        "antigravity\"}]},\"finishReason\":\"STOP\"}],\"usageMetadata\":{\"promptTokenCount\":3,"
        "\"candidatesTokenCount\":4}}}\n\n";
    quarnel::test::AnswerHost host(std::map<std::string, quarnel::test::HostAnswer>{
        {"/v1internal:streamGenerateContent?alt=sse", {200, "text/event-stream", sse, {}}},
    });
    OneshotHome home;
    const std::filesystem::path config = home.dir / "config" / "quarnel";
    std::filesystem::create_directories(config);
    quarnel::accounts::AuthStore store;
    store.path = (config / "auth.json").string();
    const auto in_an_hour = std::chrono::duration_cast<std::chrono::milliseconds>(
        (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch());
    quarnel::accounts::auth_put_credential(
        store, "antigravity",
        quarnel::accounts::OAuthCredential{"TOKEN", "GR", uint64_t(in_an_hour.count()), "me@example.com", host.url(""),
                                           "proj-1"});
    ASSERT_TRUE(quarnel::accounts::auth_save(store));
    quarnel::test::oneshot_write_file(home.dir / "scenario.py", R"~(
for target in ["gemini-3-pro-low", "gemini-3-pro-high@antigravity"]:
    r = c.call("session.model", {"target": target})[0]["result"]
    print(r["model"], r["account"], r["effort"])
result, notes = c.call("session.prompt", {"text": "hi"})
print(result["result"]["text"])
print(c.close())
)~");
    const ProgramOutput run = home.shell("'" + quarnel::test::python3_path() + "' '" + RPC_CLIENT +
                                             "' scenario.py --model gemini-3-pro@antigravity --url '" + host.url("") + "'",
                                         {{"GOOGLE_OAUTH_HOST", host.url("")}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "gemini-3-pro antigravity low\ngemini-3-pro antigravity high\nfrom antigravity\n0\n") << run.err;
    std::vector<std::string> models;
    for (const quarnel::test::HostRequest& request : host.requests())
        if (request.path.starts_with("/v1internal:streamGenerateContent"))
            models.push_back(quarnel::test::oneshot_python_reads(request.body, "lines[0]['model']"));
    EXPECT_EQ(models, std::vector<std::string>{"gemini-3-pro\n"});
}

// The levels a `session.model` switch snaps the effort to are the new model's own: the settings'
// [levels] entry for it, not the ladder the session ran on before.
TEST(RpcProgram, SessionModelSnapsTheEffortToTheLevelsTheSettingsGiveTheNewModel)
{
    OneshotProvider server("chat", R"~([{"text":"ok"}])~");
    OneshotHome home;
    home.settings("effort = \"medium\"\n[levels]\ngpt-5.4 = \"low, high\"\n");
    const ProgramOutput run = rpc_run(home, server, R"~(
for target in ["gpt-5.4", "gpt-5.2"]:
    r = c.call("session.model", {"target": target})[0]["result"]
    print(r["model"], r["effort"])
    result, notes = c.call("session.prompt", {"text": "hi"})
    print(result["result"]["text"])
print(c.close())
)~");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "gpt-5.4 low\nok\ngpt-5.2 medium\nok\n0\n") << run.err;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(), "[(l['body']['model'], l['body'].get('reasoning_effort')) for l in lines]"),
              "[('gpt-5.4', 'low'), ('gpt-5.2', 'medium')]\n");
}

// An antigravity model named with a level takes the levels its catalog's NAME-LEVEL rows offer
// when the settings name none for it; a [levels] entry for the name wins over the catalog.
TEST(RpcProgram, SessionModelSnapsAnAntigravityLevelToTheCatalogsRowsOfTheModel)
{
    const std::string sse =
        "data: {\"response\":{\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"from "
        "antigravity\"}]},\"finishReason\":\"STOP\"}],\"usageMetadata\":{\"promptTokenCount\":3,"
        "\"candidatesTokenCount\":4}}}\n\n";
    const struct {
        const char* what;
        std::string settings;
        std::string effort;
    } cases[] = {
        {"the catalog's rows", "", "low"},
        {"the settings' entry first", "[levels]\ngemini-3-pro = \"medium, high\"\n", "medium"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        quarnel::test::AnswerHost host(std::map<std::string, quarnel::test::HostAnswer>{
            {"/v1internal:streamGenerateContent?alt=sse", {200, "text/event-stream", sse, {}}},
        });
        OneshotHome home;
        const std::filesystem::path config = home.dir / "config" / "quarnel";
        std::filesystem::create_directories(config);
        quarnel::accounts::AuthStore store;
        store.path = (config / "auth.json").string();
        const auto in_an_hour = std::chrono::duration_cast<std::chrono::milliseconds>(
            (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch());
        quarnel::accounts::auth_put_credential(
            store, "antigravity",
            quarnel::accounts::OAuthCredential{"TOKEN", "GR", uint64_t(in_an_hour.count()), "me@example.com",
                                               host.url(""), "proj-1"});
        ASSERT_TRUE(quarnel::accounts::auth_save(store));
        const std::string now = std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        quarnel::test::oneshot_write_file(config / "models.toml",
                                          "version = 1\n\n[\"antigravity\"]\nupdated = " + now +
                                              "\nmodels = [\"gemini-3-pro-low\", \"gemini-3-pro-high\"]\n");
        if (!c.settings.empty())
            quarnel::test::oneshot_write_file(config / "settings.toml", c.settings);
        quarnel::test::oneshot_write_file(home.dir / "scenario.py", R"~(
r = c.call("session.model", {"target": "gemini-3-pro-medium"})[0]["result"]
print(r["model"], r["account"], r["effort"])
result, notes = c.call("session.prompt", {"text": "hi"})
print(result["result"]["text"])
print(c.close())
)~");
        const ProgramOutput run =
            home.shell("'" + quarnel::test::python3_path() + "' '" + RPC_CLIENT +
                           "' scenario.py --model gemini-3-pro@antigravity --url '" + host.url("") + "'",
                       {{"GOOGLE_OAUTH_HOST", host.url("")}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "gemini-3-pro antigravity " + c.effort + "\nfrom antigravity\n0\n") << run.err;
        std::vector<std::string> models;
        for (const quarnel::test::HostRequest& request : host.requests())
            if (request.path.starts_with("/v1internal:streamGenerateContent"))
                models.push_back(quarnel::test::oneshot_python_reads(request.body, "lines[0]['model']"));
        EXPECT_EQ(models, std::vector<std::string>{"gemini-3-pro\n"});
    }
}

// A client that declines a question has declined it, whatever else its answer holds: the model
// is told so, never that the answer did not parse.
TEST(RpcProgram, ADeclinedQuestionIsDeclinedWhateverItsAnswersHold)
{
    OneshotProvider server("chat", R"~([{"tool":"question","args":{"questions":[{"question":"Which way?","header":"Way",
"options":[{"label":"left","description":""},{"label":"right","description":""}]}]}},{"text":"went on"}])~");
    OneshotHome home;
    const ProgramOutput run = rpc_run(home, server, R"~(
c.send({"jsonrpc": "2.0", "id": 1, "method": "session.prompt", "params": {"text": "ask me"}})
while True:
    m = c.read()
    if m is None or m.get("id") == 1:
        break
    if m.get("method") == "session.question":
        print(m["id"], [q["question"] for q in m["params"]["questions"]])
        c.send({"jsonrpc": "2.0", "id": m["id"], "result": {"declined": True, "answers": "junk"}})
print(m["result"]["text"])
print(c.close())
)~", "--questions", {{"QUARNEL_PERMISSION", "ask"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "q-1 ['Which way?']\nwent on\n0\n") << run.err;
    const std::string told = quarnel::test::oneshot_python_reads(
        server.log(), "[m['content'] for m in lines[-1]['body']['messages'] if m['role'] == 'tool'][0]");
    EXPECT_TRUE(told.starts_with("The person closed the questions to answer in the conversation instead.")) << told;
}

// A model name the connection cannot take leaves it refusing every send; choosing a model it can
// take again brings the session back.
TEST(RpcProgram, SessionModelBringsBackAConnectionThatRefusedAModelName)
{
    OneshotProvider server("chat", R"~([{"text":"back again"}])~");
    OneshotHome home;
    const ProgramOutput run = rpc_run(home, server, R"~(
for target in ["bad\\name", "test-model"]:
    result, notes = c.call("session.model", {"target": target})
    print(result["result"]["model"])
    result, notes = c.call("session.prompt", {"text": "hi"})
    print(result["result"]["text"] if "result" in result else result["error"]["message"])
print(c.close())
)~");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "bad\\name\nthe provider is unreachable: account identity changed: reconnect with /model or "
                       "/accounts before sending another request\ntest-model\nback again\n0\n")
        << run.err;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(server.log(), "[l['body']['model'] for l in lines if l['method'] == 'POST']"),
              "['test-model']\n");
}

// A server that started without a usable key connects when the client switches to an account that
// has one.
TEST(RpcProgram, SessionModelConnectsASessionThatStartedWithoutAKey)
{
    OneshotProvider other("chat", R"~([{"text":"signed in elsewhere"}])~");
    OneshotHome home(quarnel::test::OneshotPlace{{}, {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}});
    write_auth_account(home, "deepseek/b", other.url("/v1"));
    quarnel::test::oneshot_write_file(home.dir / "scenario.py", R"~(
for method, params in [("tools.list", None), ("session.model", {"target": "m2@deepseek/b"}), ("tools.list", None)]:
    result, notes = c.call(method, params)
    print(method, result.get("error", {}).get("code"))
result, notes = c.call("session.prompt", {"text": "hi"})
print(result["result"]["text"])
print(c.close())
)~");
    const ProgramOutput run = home.shell("'" + quarnel::test::python3_path() + "' '" + RPC_CLIENT + "' scenario.py --model test-model@openai");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "tools.list -32000\nsession.model None\ntools.list None\nsigned in elsewhere\n0\n") << run.err;
    // The account's model list, never fetched, is renewed beside the turn.
    EXPECT_EQ(quarnel::test::oneshot_python_reads(other.log(), "[l['body']['model'] for l in lines if l['method'] == 'POST']"),
              "['m2']\n");
}

} // namespace

namespace {

// The notes the agent gathers during a turn reach the client while the turn runs: that old tool
// results were cleared comes before the answer that follows the clearing, not after the turn.
TEST(RpcProgram, NotesGatheredDuringATurnComeBeforeTheAnswer)
{
    std::string script = "[";
    for (int i = 1; i <= 12; ++i)
        script += "{\"tool\":\"bash\",\"args\":{\"command\":\"seq " + std::to_string(i * 1000) + " " +
                  std::to_string(i * 1000 + 400) + "\"}},";
    script += "{\"text\":\"Done\"}]";
    OneshotProvider server("chat", script);
    OneshotHome home;
    home.settings("clear_tools = 10\n");
    const ProgramOutput run = rpc_run(home, server, R"~(
result, notes = c.call("session.prompt", {"text": "count a lot"})
print(result["result"]["text"])
kinds = [n["params"].get("kind") for n in notes]
cleared = [i for i, n in enumerate(notes) if n["params"].get("kind") == "note" and "were cleared from the context" in n["params"]["text"]]
print(len(cleared), cleared[0] < kinds.index("text") if cleared else None)
print(c.close())
)~",
                                      "", {{"QUARNEL_PERMISSION", "yolo"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Done\n1 True\n0\n") << run.err;
}

// A provider whose window the server does not know refuses the history as too long: the prompt
// folds it once, with a note, and asks the person's message again after the summary.
TEST(RpcProgram, AnOverflowingHistoryIsFoldedOnceAndAskedAgain)
{
    const std::string overflow = R"({"status":400,"body":"{\"error\":{\"message\":\"This model's maximum context )"
                                 R"(length is 100000 tokens. However, your messages resulted in 150000 tokens.\",)"
                                 R"(\"type\":\"invalid_request_error\",\"code\":\"context_length_exceeded\"}}"})";
    const std::string summary = "## Goal\\nGo on.\\n## Constraints\\nNone\\n## Decisions\\nNone\\n## Rejected "
                                "Approaches\\nNone\\n## Files and Checks\\nNot recorded\\n## Unresolved Issues\\nNone\\n"
                                "## Next Steps\\nAnswer.\\n<!-- compact:complete -->";
    OneshotProvider server("chat", "[{\"text\":\"first answer\"}," + overflow + ",{\"text\":\"" + summary +
                                       "\"},{\"text\":\"second answer\"}]");
    OneshotHome home;
    const ProgramOutput run = rpc_run(home, server, R"~(
result, notes = c.call("session.prompt", {"text": "tell me"})
print(result["result"]["text"])
result, notes = c.call("session.prompt", {"text": "go on"})
print(result["result"]["text"] if "result" in result else result)
print([n["params"]["text"].split(":")[0] for n in notes if n["params"].get("kind") == "note"])
print(c.close())
)~");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "first answer\nsecond answer\n['the window overflowed mid-turn']\n0\n") << run.err;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(), "[('## Goal' in str(m['content']) and 'summary' or m['content']) for m in "
                                "lines[-1]['body']['messages'][1:]]"),
              "['summary', 'go on']\n");
}

// A fold between two requests whose summary is refused leaves the history, and the prompt goes on
// to its answer: the tool's result reaches the model, and no second summary is asked for.
TEST(RpcProgram, ARefusedSummaryBetweenTwoRequestsLetsThePromptGoOn)
{
    OneshotProvider server("chat", R"~([{"tool":"bash","args":{"command":"echo counted"}},{"text":"not a summary"},)~"
                                   R"~({"tool":"bash","args":{"command":"echo again"}},{"text":"Finished"}])~");
    OneshotHome home;
    home.settings("compact_at = 50\n\n[windows]\n\"test-model\" = 20\n");
    const ProgramOutput run = rpc_run(home, server, R"~(
result, notes = c.call("session.prompt", {"text": "count once"})
print(result["result"]["text"], result["result"]["stop"])
print([n["params"]["text"].split(":")[0] for n in notes if n["params"].get("kind") == "note"])
print(c.close())
)~", "", {{"QUARNEL_PERMISSION", "yolo"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Finished end_turn\n['the context was 60% full mid-turn, and the fold failed']\n0\n") << run.err;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(), "[('Summarize this conversation' in json.dumps(l['body'])) for l in lines]"),
              "[False, True, False, False]\n");
}

// An auto-mode home whose runs work in its "work" folder, with two accounts of the OpenAI dialect,
// each on its own scripted host, the settings given and an old.txt to tidy away.
struct RpcCheckerHome : OneshotHome {
    RpcCheckerHome(const quarnel::test::AnswerHost& main, const quarnel::test::AnswerHost& checker,
                   const std::string& settings, const std::string& permission = "auto")
        : OneshotHome(quarnel::test::OneshotPlace{{{"QUARNEL_PERMISSION", permission}}, {}, true})
    {
        std::filesystem::create_directories(config());
        // Fresh model lists: no list is fetched beside the turn to take a scripted answer.
        const std::string now = std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        quarnel::test::oneshot_write_file(config() / "models.toml",
                                          "version = 1\n\n[\"custom/main\"]\nupdated = " + now +
                                              "\nmodels = [\"work-model\"]\n\n[\"custom/chk\"]\nupdated = " + now +
                                              "\nmodels = [\"judge-model\"]\n");
        quarnel::test::oneshot_write_file(config() / "settings.toml", settings);
        quarnel::test::oneshot_write_file(work() / "old.txt", "keep me?\n");
        m_main = main.url("/v1");
        m_checker = checker.url("/v1");
        write_auth("kchk");
    }

    std::filesystem::path config() const { return dir / "config" / "quarnel"; }

    // auth.json with the checker account's key.
    void write_auth(const std::string& checker_key) const { write_auth_at(config() / "auth.json", checker_key); }
    void write_auth_at(const std::filesystem::path& path, const std::string& checker_key) const
    {
        quarnel::test::oneshot_write_file(path, R"({"providers":{"custom/main":{"type":"api-key","key":"kmain","base":")" +
                                                    m_main + R"(","api":"openai"},"custom/chk":{"type":"api-key","key":")" +
                                                    checker_key + R"(","base":")" + m_checker +
                                                    R"(","api":"openai"}}})");
    }

    // The scenario against `quarnel --rpc` on the main account's work model.
    ProgramOutput serve(const std::string& scenario) const
    {
        quarnel::test::oneshot_write_file(dir / "scenario.py", scenario);
        return shell("'" + quarnel::test::python3_path() + "' '" + RPC_CLIENT + "' ../scenario.py --model work-model@custom/main", {});
    }

private:
    std::string m_main;
    std::string m_checker;
};

const std::string RPC_TIDY = R"(
result, notes = c.call("session.prompt", {"text": "tidy the folder"})
print(result["result"]["text"])
print(c.close())
)";

// The checker of settings.toml judges an rpc session's calls in auto mode from the first turn,
// on its own account: its request reaches the second account, and its verdict lets the command run.
TEST(RpcProgram, TheCheckerOfTheSettingsJudgesTheSessionsCallsOnItsOwnAccount)
{
    using quarnel::test::AnswerHost;
    using quarnel::test::HostAnswer;
    AnswerHost main(std::vector<HostAnswer>{quarnel::test::oneshot_chat_bash("rm -f old.txt", "call_1", "m"),
                                            quarnel::test::oneshot_chat_text("Tidied", "m")});
    AnswerHost checker(std::vector<HostAnswer>{quarnel::test::oneshot_chat_text(
        "{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"allow\",\"reason\":\"asked for\"}]}", "m")});
    const RpcCheckerHome home(main, checker, "checker = \"judge-model@custom/chk\"\n");
    const ProgramOutput run = home.serve(RPC_TIDY);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Tidied\n0\n") << run.err;
    EXPECT_FALSE(std::filesystem::exists(home.work() / "old.txt"));
    const std::vector<quarnel::test::HostRequest>& asked = checker.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("authorization"), "Bearer kchk");
    EXPECT_NE(asked[0].body.find("\"model\":\"judge-model\""), std::string::npos) << asked[0].body;
    EXPECT_NE(asked[0].body.find("You are the permission checker for quarnel"), std::string::npos);
}

// The compactor of the settings, on an account of its own, writes the summary of every fold
// between two requests of a prompt, on its own host; the prompt's requests stay with the session's
// model on the main account.
TEST(RpcProgram, TheCompactorOfTheSettingsSummarisesOnItsOwnAccount)
{
    using quarnel::test::AnswerHost;
    using quarnel::test::HostAnswer;
    const std::string summary = "## Goal\nCount.\n## Constraints\nNone\n## Decisions\nNone\n## Rejected Approaches\n"
                                "None\n## Files and Checks\nNot recorded\n## Unresolved Issues\nNone\n## Next Steps\n"
                                "Finish.\n<!-- compact:complete -->";
    AnswerHost main(std::vector<HostAnswer>{quarnel::test::oneshot_chat_bash("echo counted", "call_1", "m"),
                                            quarnel::test::oneshot_chat_bash("echo again", "call_2", "m"),
                                            quarnel::test::oneshot_chat_text("Finished", "m")});
    AnswerHost cheap(std::vector<HostAnswer>{quarnel::test::oneshot_chat_text(summary, "m"),
                                             quarnel::test::oneshot_chat_text(summary, "m")});
    const RpcCheckerHome home(main, cheap,
                              "compactor = \"judge-model@custom/chk\"\ncompact_at = 50\n\n[windows]\n\"work-model\" = 20\n",
                              "yolo");
    const ProgramOutput run = home.serve(R"~(
result, notes = c.call("session.prompt", {"text": "count once"})
print(result["result"]["text"])
print([n["params"]["text"].split(":")[0] for n in notes if n["params"].get("kind") == "note"])
print(c.close())
)~");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Finished\n['the context was 60% full mid-turn', 'the context was 60% full mid-turn']\n0\n")
        << run.err;
    const std::vector<quarnel::test::HostRequest>& turn = main.requests();
    ASSERT_EQ(turn.size(), 3u) << run.err;
    for (const quarnel::test::HostRequest& request : turn)
        EXPECT_EQ(request.body.find("Summarize this conversation"), std::string::npos) << request.body;
    const std::vector<quarnel::test::HostRequest>& summaries = cheap.requests();
    ASSERT_EQ(summaries.size(), 2u) << run.err;
    for (const quarnel::test::HostRequest& request : summaries) {
        EXPECT_EQ(request.header("authorization"), "Bearer kchk");
        EXPECT_NE(request.body.find("\"model\":\"judge-model\""), std::string::npos) << request.body;
        EXPECT_NE(request.body.find("Summarize this conversation for the next coding agent."), std::string::npos);
    }
}

// Without a checker in the settings, the session's own model judges its calls in auto mode,
// through the server's own connection: the judging request comes between the call and the answer.
TEST(RpcProgram, WithoutACheckerTheSessionsOwnModelJudgesItsCalls)
{
    using quarnel::test::AnswerHost;
    using quarnel::test::HostAnswer;
    AnswerHost main(std::vector<HostAnswer>{
        quarnel::test::oneshot_chat_bash("rm -f old.txt", "call_1", "m"),
        quarnel::test::oneshot_chat_text(
            "{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"allow\",\"reason\":\"asked for\"}]}", "m"),
        quarnel::test::oneshot_chat_text("Tidied", "m")});
    AnswerHost unused(std::vector<HostAnswer>{});
    const RpcCheckerHome home(main, unused, "");
    const ProgramOutput run = home.serve(RPC_TIDY);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Tidied\n0\n") << run.err;
    EXPECT_FALSE(std::filesystem::exists(home.work() / "old.txt"));
    const std::vector<quarnel::test::HostRequest>& asked = main.requests();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[1].header("authorization"), "Bearer kmain");
    EXPECT_NE(asked[1].body.find("You are the permission checker for quarnel"), std::string::npos) << asked[1].body;
    EXPECT_NE(asked[2].body.find("\"tool_call_id\":\"call_1\""), std::string::npos) << asked[2].body;
}

// In auto mode the checker's connection is opened when the server starts, ahead of the first
// batch: a key changed in auth.json after the start is not the one it judges with.
TEST(RpcProgram, InAutoModeTheCheckersConnectionIsOpenedAtTheStart)
{
    using quarnel::test::AnswerHost;
    using quarnel::test::HostAnswer;
    AnswerHost main(std::vector<HostAnswer>{quarnel::test::oneshot_chat_bash("rm -f old.txt", "call_1", "m"),
                                            quarnel::test::oneshot_chat_text("Tidied", "m")});
    AnswerHost checker(std::vector<HostAnswer>{quarnel::test::oneshot_chat_text(
        "{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"allow\",\"reason\":\"asked for\"}]}", "m")});
    const RpcCheckerHome home(main, checker, "checker = \"judge-model@custom/chk\"\n");
    const std::filesystem::path later = home.dir / "auth-later.json";
    home.write_auth_at(later, "kchk-later");
    const ProgramOutput run = home.serve(R"(
import os
c.call("tools.list", {})
os.replace(")" + later.string() + R"(", ")" + (home.config() / "auth.json").string() + R"(")
)" + RPC_TIDY);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Tidied\n0\n") << run.err;
    const std::vector<quarnel::test::HostRequest>& asked = checker.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("authorization"), "Bearer kchk");
}

} // namespace
