// A subagent's permission question through the built program: the parent, `quarnel -p --json`
// in ask mode, runs a `task` whose child wants `bash`; the child's question reaches the parent's
// asker, marked as a subagent's, and the child runs the command only when that asker allowed
// it. The parent's asker is its own watcher (a Python script standing for a parent above it),
// or nobody at all. The provider's answers go in order to the parent's `task` call, the child's
// `bash` call, the child's answer and the parent's last answer.
#include "tests/cli/oneshot/oneshot_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using quarnel::test::OneshotHome;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;
using quarnel::test::oneshot_python_reads;

constexpr const char* RELAY_SCRIPT =
    R"~([{"tool":"task","args":{"description":"make it","prompt":"make the file"}},)~"
    R"~({"tool":"bash","args":{"command":"touch made.txt"}},)~"
    R"~({"text":"made\n<outcome kind=\"ready\"/>"},{"text":"all done"}])~";

// Starts the parent with the task variables naming itself, allows the parent's own `task` call,
// prints each question's number, tool and whether its summary says a subagent asks, answers the
// child's (or closes the parent's input), then prints the parent's exit code and whether the file
// was made.
const std::string PARENT_WATCHER = R"~(
import json, os, queue, subprocess, sys, threading
url, answer = sys.argv[1], sys.argv[2]
env = dict(os.environ, QUARNEL_TASK_WATCH=str(os.getpid()), QUARNEL_TASK_ASK="1", QUARNEL_PERMISSION="ask",
           OPENAI_API_KEY="sk-test-1")
parent = subprocess.Popen([os.environ["Q"], "-p", "delegate it", "--json", "--model", "test-model@openai", "--url", url],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
lines = queue.Queue()
threading.Thread(target=lambda: [lines.put(l) for l in parent.stdout] + [lines.put(None)], daemon=True).start()
try:
    while True:
        line = lines.get(timeout=30)
        if line is None:
            print("no question"); break
        event = json.loads(line)
        if event.get("type") == "question" and event["tool"] == "task":
            # The parent's own `task` call is asked about first, in the parent's words.
            print(event["ask"], event["tool"], event["summary"].startswith("a subagent asks: "))
            parent.stdin.write(("\\a%d\tallow\t\n" % event["ask"]).encode())
            parent.stdin.flush()
        elif event.get("type") == "question":
            print(event["ask"], event["tool"], event["summary"].startswith("a subagent asks: "))
            print(os.path.exists("made.txt"))
            if answer == "close":
                parent.stdin.close()
            else:
                parent.stdin.write(("\\a%d\t%s\t%s\n" % (event["ask"], answer, "not\\nnow" if answer == "deny" else "")).encode())
                parent.stdin.flush()
            break
    print(parent.wait(timeout=30))
    print(os.path.exists("made.txt"))
finally:
    if parent.poll() is None:
        parent.kill()
)~";

// The tool result of the child's `bash` call, as the child's second request carries it.
std::string child_bash_result(const OneshotProvider& server)
{
    return oneshot_python_reads(server.log(),
                                "[x['content'] for x in lines[2]['body']['messages'] if x['role'] == 'tool'][-1]");
}

TEST(OneshotTaskRelay, TheChildsQuestionIsDecidedByTheParentsAsker)
{
    struct Case {
        const char* answer;
        const char* expected;
        const char* result_holds; // in the child's tool result
    };
    const Case cases[] = {
        {"allow", "1 task False\n2 bash True\nFalse\n0\nTrue\n", ""},
        {"remember", "1 task False\n2 bash True\nFalse\n0\nTrue\n", ""},
        // The person's reason, a line break in it, reaches the child whole.
        {"deny", "1 task False\n2 bash True\nFalse\n0\nFalse\n", "not\nnow"},
        {"close", "1 task False\n2 bash True\nFalse\n0\nFalse\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        OneshotProvider server("chat", RELAY_SCRIPT);
        OneshotHome home;
        quarnel::test::oneshot_write_file(home.dir / "watcher.py", PARENT_WATCHER);
        const ProgramOutput run = home.shell(quarnel::test::python3_path() + " watcher.py '" + server.url("/v1/chat/completions") + "' " + c.answer);
        EXPECT_EQ(run.out, c.expected) << run.err;
        EXPECT_NE(child_bash_result(server).find(c.result_holds), std::string::npos) << child_bash_result(server);
    }
}

// A watched child in yolo mode whose parent lets a web search through the credential refusal:
// neither the child's event lines nor the question the parent answers carry the credential.
const std::string YOLO_WATCHER = R"~(
import json, os, queue, subprocess, sys, threading
url, key = sys.argv[1], sys.argv[2]
env = dict(os.environ, QUARNEL_TASK_WATCH=str(os.getpid()), QUARNEL_TASK_ASK="1", QUARNEL_PERMISSION="yolo",
           OPENAI_API_KEY="sk-test-1")
child = subprocess.Popen([os.environ["Q"], "-p", "search it", "--json", "--model", "test-model@openai", "--url", url],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
lines = queue.Queue()
threading.Thread(target=lambda: [lines.put(l) for l in child.stdout] + [lines.put(None)], daemon=True).start()
kinds, leaked, asked = [], False, []
try:
    while True:
        line = lines.get(timeout=30)
        if line is None:
            break
        event = json.loads(line)
        if event.get("type") == "question":
            asked.append((key in line.decode(), event["args"]))
            child.stdin.write(("\\a%d\tallow\t\n" % event["ask"]).encode())
            child.stdin.flush()
            continue
        kinds.append(event["type"])
        leaked = leaked or key in line.decode()
    print(child.wait(timeout=30), kinds, leaked, asked)
finally:
    if child.poll() is None:
        child.kill()
)~";

TEST(OneshotTaskRelay, AWebCallLetThroughWithACredentialIsNotPrinted)
{
    const std::string key = "sk-ant-api03-AbCdEfGhIjKlMnOpQrStUvWxYz0123456789abcdefGHIJ";
    OneshotProvider server("chat", R"([{"tool":"web_search","args":{"query":"why is )" + key +
                                       R"( rejected"}},{"text":"done"}])");
    OneshotHome home;
    quarnel::test::oneshot_write_file(home.dir / "watcher.py", YOLO_WATCHER);
    const ProgramOutput run = home.shell(quarnel::test::python3_path() + " watcher.py '" +
                                         server.url("/v1/chat/completions") + "' " + key);
    EXPECT_EQ(run.out, "0 ['note', 'step_end', 'permission', 'tool_done', 'text', 'text', 'step_end', 'signature'] "
                       "False [(False, 'web_search: credential-containing arguments redacted')]\n")
        << run.err;
}

TEST(OneshotTaskRelay, WithNobodyToAskTheChildIsRefused)
{
    OneshotProvider server("chat", RELAY_SCRIPT);
    OneshotHome home(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true});
    // The parent's own `task` call is allowed by a rule; the child's `bash` has nobody to ask.
    std::filesystem::create_directories(home.dir / "config" / "quarnel");
    quarnel::test::oneshot_write_file(home.dir / "config" / "quarnel" / "permissions.toml", "allow = [\"task\"]\n");
    const ProgramOutput run = home.quarnel({"-p", "delegate it", "--json", "--model", "test-model@openai", "--url",
                                            server.url("/v1/chat/completions")},
                                           {{"QUARNEL_PERMISSION", "ask"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_FALSE(std::filesystem::exists(home.run_dir() / "made.txt"));
    // The parent's two requests and the child's two.
    EXPECT_EQ(oneshot_python_reads(server.log(), "len(lines)"), "4\n");
    EXPECT_NE(child_bash_result(server).find("nobody to ask"), std::string::npos) << child_bash_result(server);
}

} // namespace
