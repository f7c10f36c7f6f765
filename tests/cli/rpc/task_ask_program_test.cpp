// A task child that forwards its permission questions (QUARNEL_TASK_ASK=1) to the program that
// watches it: the numbered question line on its output, the call run only after the numbered
// allow, and a denial when the watcher closes the child's input. The watcher is a Python script,
// the child's direct parent, with a time-out on every wait.
#include "tests/cli/oneshot/oneshot_harness.h"

#include <gtest/gtest.h>

namespace {

using quarnel::test::OneshotHome;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;

// The watcher: starts "$Q --json" with the task variables naming itself, prints the question line's
// type, number and tool, then answers it (or closes the child's input), and prints whether the
// command's file was made and the child's exit code.
const std::string TASK_WATCHER = R"~(
import json, os, queue, subprocess, sys, threading
url, answer = sys.argv[1], sys.argv[2]
env = dict(os.environ, QUARNEL_TASK_WATCH=str(os.getpid()), QUARNEL_TASK_ASK="1", QUARNEL_PERMISSION="ask",
           OPENAI_API_KEY="sk-test-1")
child = subprocess.Popen([os.environ["Q"], "--json", "make the file", "--model", "test-model@openai", "--url", url],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
lines = queue.Queue()
threading.Thread(target=lambda: [lines.put(l) for l in child.stdout] + [lines.put(None)], daemon=True).start()
try:
    while True:
        line = lines.get(timeout=20)
        if line is None:
            print("no question"); break
        event = json.loads(line)
        if event.get("type") == "question":
            print(event["type"], event["ask"], event["tool"], "gloss" in event)
            print(os.path.exists("made.txt"))
            if answer == "close":
                child.stdin.close()
            else:
                child.stdin.write(("\\a%d\t%s\t\n" % (event["ask"], answer)).encode())
                child.stdin.flush()
            break
    print(child.wait(timeout=20))
    print(os.path.exists("made.txt"))
finally:
    if child.poll() is None:
        child.kill()
)~";

TEST(TaskAskProgram, AForwardedQuestionWaitsForItsNumberedAnswer)
{
    const std::pair<std::string, std::string> cases[] = {
        {"allow", "question 1 bash False\nFalse\n0\nTrue\n"},
        {"deny", "question 1 bash False\nFalse\n0\nFalse\n"},
        {"close", "question 1 bash False\nFalse\n0\nFalse\n"},
    };
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(answer);
        OneshotProvider server("chat", R"~([{"tool":"bash","args":{"command":"touch made.txt"}},{"text":"done"}])~");
        OneshotHome home;
        quarnel::test::oneshot_write_file(home.dir / "watcher.py", TASK_WATCHER);
        const ProgramOutput run =
            home.shell("python3 watcher.py '" + server.url("/v1/chat/completions") + "' " + answer);
        EXPECT_EQ(run.out, expected) << run.err;
    }
}

} // namespace
