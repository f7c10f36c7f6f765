// Long and failing sessions through the built program against the scripted provider: a long
// answer streamed slowly leaves a journal of a small multiple of its size and resumes whole; text
// reaches stdout before its line ends; a resumed history past `context_max` is folded before the
// run's first request; a journal that a full disk refused fails the run and the session goes on;
// a cut, retried or continued exchange keeps one answer, not two.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using quarnel::test::OneshotHome;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;
using quarnel::test::oneshot_python_reads;

constexpr auto LONG_WAIT = std::chrono::seconds(20);

bool long_wait_for(const std::function<bool()>& ready)
{
    const auto until = std::chrono::steady_clock::now() + LONG_WAIT;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The provider's dialects: the model, the --url path and the key variable.
struct LongDialect {
    std::string name, model, path, key_var;
};
const LongDialect LONG_DIALECTS[] = {
    {"chat", "test-model@openai", "/v1/chat/completions", "OPENAI_API_KEY"},
    {"anthropic", "claude-x@anthropic", "/v1/messages", "ANTHROPIC_API_KEY"},
    {"responses", "gpt-x@openai", "/v1/responses", "OPENAI_API_KEY"},
    {"gemini", "gemini-x@google", "/v1beta/models/gemini-x:streamGenerateContent?alt=sse", "GEMINI_API_KEY"},
};

// The assistant's words in the last request a server got, by dialect, as Python over `lines`.
std::string long_answers_sent(const std::string& dialect)
{
    const std::string r = "lines[-1]['body']";
    if (dialect == "gemini")
        return "[''.join(p.get('text', '') for p in c['parts']) for c in " + r + "['contents'] if c['role'] == 'model']";
    const std::string list = dialect == "responses" ? "input" : "messages";
    return "[m['content'] if isinstance(m['content'], str) else ''.join(c.get('text', '') for c in m['content']) "
           "for m in " + r + "['" + list + "'] if m.get('role') == 'assistant']";
}

struct LongRun {
    OneshotHome home{quarnel::test::OneshotPlace{{}, {}, true}};
    LongDialect dialect = LONG_DIALECTS[0];

    std::vector<std::string> args(const OneshotProvider& server, std::vector<std::string> head) const
    {
        head.insert(head.end(), {"--model", dialect.model, "--url", server.url(dialect.path)});
        return head;
    }
    std::map<std::string, std::string> vars() const { return {{dialect.key_var, "sk-1"}, {"QUARNEL_PERMISSION", "yolo"}}; }
    ProgramOutput run(const OneshotProvider& server, std::vector<std::string> head, const std::string& input = "") const
    {
        return home.quarnel(args(server, std::move(head)), vars(), input);
    }
    // The same run under a shell line that comes first (a limit, a trap).
    ProgramOutput run_under(const std::string& lead, const OneshotProvider& server, std::vector<std::string> head) const
    {
        std::string line = lead + "; exec \"$Q\"";
        for (const std::string& a : args(server, std::move(head)))
            line += " '" + a + "'";
        return home.shell(line, vars());
    }
    pid_t start(const OneshotProvider& server, std::vector<std::string> head) const
    {
        std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", home.work().string(),
                                      quarnel::test::quarnel_path()};
        for (std::string& a : args(server, std::move(head)))
            argv.push_back(std::move(a));
        std::vector<std::string> env{"PATH=/usr/bin:/bin"};
        for (const auto& [k, v] : home.env())
            env.push_back(k + "=" + v);
        for (const auto& [k, v] : vars())
            env.push_back(k + "=" + v);
        return quarnel::test::oneshot_spawn(argv, home.dir / "out", home.dir / "err", env);
    }
    uint64_t journal_bytes() const
    {
        return std::stoull(home.shell("cat ~/data/quarnel/sessions/*/*.jsonl | wc -c").out);
    }
    // A run going on with the session, which answers; the session folder's files after it.
    std::string continued(const OneshotProvider& server, const std::string& words) const
    {
        const ProgramOutput out = run(server, {"-c", "-p", words});
        EXPECT_EQ(out.exit_code, 0) << out.err;
        return home.shell("ls ~/data/quarnel/sessions/*/").out;
    }
    // The session's journal written again: its opening line, a model record, then the records
    // `records` puts (Python, each `put(record)` chained to the one before); whether it was.
    bool journal_written(const std::string& records) const
    {
        std::ofstream(home.dir / "turns.py") << R"PY(import json, sys
path = sys.argv[1]
meta = open(path).read().split('\n')[0]
t = 1798616631822
o = open(path, 'w')
o.write(meta + '\n')
i = 2
def put(record):
    global i
    o.write(json.dumps(dict({'id': i, 'parent': i - 1, 'time': t}, **record)) + '\n')
    i += 1
put({'kind': 'model', 'model': 'test-model@openai', 'effort': 'high'})
)PY" << records << "\no.close()\n";
        const ProgramOutput written = home.shell("cd ~/data/quarnel/sessions/*/ && rm -f *.jsonl.idx && " +
                                                 quarnel::test::python3_path() + " " + (home.dir / "turns.py").string() +
                                                 " *.jsonl");
        EXPECT_EQ(written.exit_code, 0) << written.err;
        return written.exit_code == 0;
    }
};

// A text of `lines` numbered lines.
std::string long_answer(int lines)
{
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "line " + std::to_string(i) + " of a long answer, with a few words to fill it\n";
    return text;
}

std::string long_json_text(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
}

// A long answer in many small pieces, slowly: the journal holds each byte a few times at most, and
// the next -c sends the whole answer back.
TEST(OneshotLongSessions, ALongSlowAnswerKeepsTheJournalSmallAndResumesWhole)
{
    const std::string answer = long_answer(800);
    OneshotProvider server("chat", "[{\"text\":" + long_json_text(answer) + ",\"pieces\":400,\"pace\":0.005},{\"text\":\"ok\"}]");
    LongRun run;
    const ProgramOutput first = run.run(server, {"-p", "tell me at length"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, answer);
    EXPECT_LT(run.journal_bytes(), 3 * answer.size() + 16384) << "the answer is journaled whole over and over";

    const ProgramOutput resumed = run.run(server, {"-c", "-p", "go on"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(oneshot_python_reads(server.log(), "lines[-1]['body']['messages'][2]['content'] == " + long_json_text(answer)),
              "True\n");
}

// Text mode journals the answer as it streams, and on a terminal shows it so: the words before a
// stall are on the screen before any line end came. Into a file they are held until the step is
// whole, so that a step that breaks off and is asked again leaves one answer there. A kill keeps
// them in the session either way.
TEST(OneshotLongSessions, TextReachesTheJournalAndATerminalAsItStreams)
{
    OneshotProvider server("chat", R"([{"text":"words without a line end","pieces":3,"pace":0.2,"stall":40},)"
                                   R"({"text":"Done."}])");
    LongRun run;
    const pid_t pid = run.start(server, {"-p", "tell me"});
    ASSERT_GT(pid, 0);
    // The answer is journaled in pieces, each a line that goes on from the one before.
    const auto journal_holds_pieces = [&] {
        return run.home.shell("cat ~/data/quarnel/sessions/*/*.jsonl").out.find("\"continues\":true") != std::string::npos;
    };
    ASSERT_TRUE(long_wait_for(journal_holds_pieces)) << quarnel::test::read_file(run.home.dir / "err");
    // The last piece is journaled within 100 ms of the one before, or with the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(quarnel::test::read_file(run.home.dir / "out"), "");
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(quarnel::test::oneshot_wait(pid, LONG_WAIT), 128 + SIGKILL);
    const ProgramOutput resumed = run.run(server, {"-c", "-p", "go on"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(oneshot_python_reads(server.log(), "[(m['role'], m['content']) for m in lines[-1]['body']['messages'][1:]]"),
              "[('user', 'tell me'), ('assistant', 'words without a line end'), ('user', 'go on')]\n");

    // On a terminal (`script` gives the run one and copies what it shows into the file).
    OneshotProvider shown_server("chat", R"([{"text":"words without a line end","pieces":3,"pace":0.2,"stall":40}])");
    LongRun shown;
    std::string line;
    for (const std::string& a : shown.args(shown_server, {"-p", "tell me"}))
        line += " '" + a + "'";
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec script -qec \"$1\" /dev/null",
                                  shown.home.work().string(), "'" + quarnel::test::quarnel_path() + "'" + line};
    std::vector<std::string> env{"PATH=/usr/bin:/bin"};
    for (const auto& [k, v] : shown.home.env())
        env.push_back(k + "=" + v);
    for (const auto& [k, v] : shown.vars())
        env.push_back(k + "=" + v);
    const pid_t terminal = quarnel::test::oneshot_spawn(argv, shown.home.dir / "out", shown.home.dir / "err", env);
    ASSERT_GT(terminal, 0);
    EXPECT_TRUE(long_wait_for([&] {
        return quarnel::test::read_file(shown.home.dir / "out") == "words without a line end";
    })) << quarnel::test::read_file(shown.home.dir / "out") << quarnel::test::read_file(shown.home.dir / "err");
    ::kill(-terminal, SIGKILL);
    ::kill(terminal, SIGKILL);
    (void)quarnel::test::oneshot_wait(terminal, LONG_WAIT);
}

const std::string LONG_SUMMARY = "## Goal\\nGo on.\\n## Constraints\\nNone\\n## Decisions\\nNone\\n## Rejected Approaches\\n"
                                 "None\\n## Files and Checks\\nNot recorded\\n## Unresolved Issues\\nNone\\n## Next Steps\\n"
                                 "Answer.\\n<!-- compact:complete -->";

// A session of text turns past `context_max`: the next -c folds it into a summary before its first
// request, and the request that answers carries the summary, not the old history.
TEST(OneshotLongSessions, AResumedHistoryPastTheCeilingIsFoldedBeforeTheFirstRequest)
{
    OneshotProvider server("chat", "[{\"text\":\"first answer\"},{\"text\":\"" + LONG_SUMMARY +
                                       "\"},{\"text\":\"second answer\"}]");
    LongRun run;
    run.home.settings("context_max = 50000\n");
    std::string big;
    for (int i = 0; i < 50000; ++i)
        big += "word ";
    const ProgramOutput first = run.run(server, {"-p"}, big);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const ProgramOutput resumed = run.run(server, {"-c", "-p", "go on"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "second answer\n");
    EXPECT_NE(resumed.err.find("the history was past its token ceiling (context_max) before the turn: the history is "
                               "folded into a summary"),
              std::string::npos)
        << resumed.err;
    const std::string log = server.log();
    EXPECT_EQ(oneshot_python_reads(log, "len(lines)"), "3\n");
    EXPECT_EQ(oneshot_python_reads(log, "'Summarize this conversation' in json.dumps(lines[1]['body'])"), "True\n");
    EXPECT_EQ(oneshot_python_reads(log, "[('## Goal' in str(m['content']), 'word word' in str(m['content'])) "
                                        "for m in lines[2]['body']['messages'][1:]]"),
              "[(True, False), (False, False), (False, False)]\n");
}

// A session of 600 turns continued again and again: each request carries the one before it whole
// and the new words, whether the run starts from the checkpoint the first one left beside the
// journal, from one a few records behind, or, once it is torn, from the journal's lines alone.
TEST(OneshotLongSessions, ALongSessionContinuedFromItsCheckpointSendsItsWholeHistory)
{
    OneshotProvider server("chat", R"([{"text":"a0"},{"text":"a1"},{"text":"a2"},{"text":"a3"},{"text":"a4"}])");
    LongRun run;
    run.home.settings("context_max = 100000000\n");
    ASSERT_EQ(run.run(server, {"-p", "first"}).exit_code, 0);
    // The journal written again as 600 turns, each the person's words, the answer and its signature.
    ASSERT_TRUE(run.journal_written(R"PY(for n in range(600):
    for role, text in (('user', 'look at file_%d.rs' % n), ('assistant', 'looked at file_%d.rs' % n)):
        put({'kind': 'message', 'role': role, 'blocks': [{'t': 'text', 'text': text}]})
    put({'kind': 'signed', 'signed': {'of': 'turn', 'ms': n, 'input': 12, 'output': 5}})
)PY"));
    EXPECT_NE(run.continued(server, "one").find(".jsonl.ckpt"), std::string::npos)
        << "the first long resume leaves a checkpoint";
    run.continued(server, "two");
    ASSERT_EQ(run.home.shell("cd ~/data/quarnel/sessions/*/ && f=$(ls *.ckpt) && head -c 5000 $f > t && mv t $f").exit_code, 0);
    run.continued(server, "three");
    const std::string log = server.log();
    EXPECT_EQ(oneshot_python_reads(log, "len(lines)"), "4\n");
    EXPECT_EQ(oneshot_python_reads(log, "[len(l['body']['messages']) for l in lines[1:]]"), "[1202, 1204, 1206]\n");
    EXPECT_EQ(oneshot_python_reads(log, "[lines[k+1]['body']['messages'][:-2] == lines[k]['body']['messages'] "
                                        "for k in (1, 2)]"),
              "[True, True]\n");
    EXPECT_EQ(oneshot_python_reads(log, "[m['content'] for m in lines[3]['body']['messages'][-6:]]"),
              "['looked at file_599.rs', 'one', 'a1', 'two', 'a2', 'three']\n");
    EXPECT_EQ(oneshot_python_reads(log, "lines[1]['body']['messages'][1:3]"),
              "[{'role': 'user', 'content': 'look at file_0.rs'}, {'role': 'assistant', 'content': 'looked at file_0.rs'}]\n");
}

// A long session's checkpoint of megabytes with a byte of a text changed in it (which reads as
// well as the right one): the next -c sends the words its journal holds. The journal, of more than
// 4 MB, was last written a minute before that run: where the memory freed goes back to the host,
// the run asks for no large pages.
TEST(OneshotLongSessions, ALongSessionsCheckpointWithATextChangedSendsTheJournalsWords)
{
    OneshotProvider server("chat", R"([{"text":"a0"},{"text":"a1"},{"text":"a2"}])");
    LongRun run;
    run.home.settings("context_max = 100000000\n");
    ASSERT_EQ(run.run(server, {"-p", "first"}).exit_code, 0);
    ASSERT_TRUE(run.journal_written(R"PY(for n in range(600):
    words = 'begin ' + 'a' * 4500000 + ' end' if n == 300 else 'look at file_%d.rs' % n
    for role, text in (('user', words), ('assistant', 'looked at file_%d.rs' % n)):
        put({'kind': 'message', 'role': role, 'blocks': [{'t': 'text', 'text': text}]})
    put({'kind': 'signed', 'signed': {'of': 'turn', 'ms': n, 'input': 12, 'output': 5}})
)PY"));
    ASSERT_EQ(run.run(server, {"-c", "-p", "one"}).exit_code, 0);
    std::ofstream(run.home.dir / "change.py") << R"PY(import glob, os
path = glob.glob(os.path.expanduser('~/data/quarnel/sessions/*/*.jsonl.ckpt'))[0]
data = bytearray(open(path, 'rb').read())
assert len(data) > 1 << 20
at = data.index(b'begin aaaa') + 100
data[at] = ord('b')
open(path, 'wb').write(bytes(data))
)PY";
    const ProgramOutput changed = run.home.shell(quarnel::test::python3_path() + " " + (run.home.dir / "change.py").string());
    ASSERT_EQ(changed.exit_code, 0) << changed.err;
    ASSERT_EQ(run.home.shell("touch -d '1 minute ago' ~/data/quarnel/sessions/*/*.jsonl").exit_code, 0);
    ASSERT_EQ(run.run(server, {"-c", "-p", "two"}).exit_code, 0);
    const std::string log = server.log();
    EXPECT_EQ(oneshot_python_reads(log, "len(lines)"), "3\n");
    EXPECT_EQ(oneshot_python_reads(log, "[l['body']['messages'][601]['content'] == 'begin ' + 'a' * 4500000 + ' end' "
                                        "for l in lines[1:]]"),
              "[True, True]\n");
    EXPECT_EQ(oneshot_python_reads(log, "lines[2]['body']['messages'][:-2] == lines[1]['body']['messages']"), "True\n");
}

// A long session continued from its checkpoint offers the tools its history calls for as a
// replay of every line would: an ssh command or a Lean proof long before, Lean asked for after
// the checkpoint was made, or nothing.
TEST(OneshotLongSessions, ALongSessionContinuedFromItsCheckpointOffersWhatItsHistoryCalledFor)
{
    struct FactsCase {
        const char* what;
        std::string early; // a turn's records in the journal's lines, as Python, or none
        std::string second_words;
        std::string offered; // in the three continued requests
    };
    const std::string ssh_turn =
        "[{'kind': 'message', 'role': 'assistant', 'blocks': [{'t': 'tool_use', 'id': 'c1', 'name': 'bash', "
        "'args': json.dumps({'command': 'ssh web1 uptime'})}]}, "
        "{'kind': 'message', 'role': 'user', 'blocks': [{'t': 'tool_result', 'id': 'c1', 'content': 'up 3 days'}]}]";
    const std::string lean_turn =
        "[{'kind': 'message', 'role': 'user', 'blocks': [{'t': 'text', 'text': 'prove in Lean 4: theorem t : 1 + 1 = 2 := by rfl'}]}]";
    // What a memory's block and reply show is kept with the checkpoint's counts too (a test build
    // checks each resumed list against a search of the whole history).
    const std::string memory_turn =
        "[{'kind': 'message', 'role': 'assistant', 'blocks': [{'t': 'tool_use', 'id': 'm1', 'name': 'memory', "
        "'args': '{}'}]}, "
        "{'kind': 'message', 'role': 'user', 'blocks': [{'t': 'tool_result', 'id': 'm1', "
        "'content': 'remembered `deploy.steps` (project, revision 4)'}]}, "
        "{'kind': 'message', 'role': 'user', 'blocks': [{'t': 'text', 'text': "
        "'<memory from=\"quarnel\">\\n- a.b [project \u00b7 rev 3]: text\\n</memory>'}]}]";
    const std::vector<FactsCase> cases = {
        {"nothing", "[]", "two", "['', '', '']"},
        {"a memory's reply and block long before, another block after the checkpoint", memory_turn,
         "<memory from=\"quarnel\">\n- g.x [global · rev 12]: y\n</memory>", "['', '', '']"},
        {"an ssh command long before", ssh_turn, "two",
         "['ssh_run ssh_put ssh_get ssh_close', 'ssh_run ssh_put ssh_get ssh_close', 'ssh_run ssh_put ssh_get ssh_close']"},
        {"a Lean proof long before", lean_turn, "two", "['lean_check', 'lean_check', 'lean_check']"},
        {"Lean asked for after the checkpoint", "[]", "and now in Lean 4, please", "['', 'lean_check', 'lean_check']"},
    };
    for (const FactsCase& c : cases) {
        SCOPED_TRACE(c.what);
        OneshotProvider server("chat", R"([{"text":"a0"},{"text":"a1"},{"text":"a2"},{"text":"a3"}])");
        LongRun run;
        run.home.settings("context_max = 100000000\n");
        ASSERT_EQ(run.run(server, {"-p", "first"}).exit_code, 0);
        ASSERT_TRUE(run.journal_written("early = " + c.early + R"PY(
for n in range(600):
    records = [{'kind': 'message', 'role': role, 'blocks': [{'t': 'text', 'text': text}]}
               for role, text in (('user', 'look at file_%d.rs' % n), ('assistant', 'looked at file_%d.rs' % n))]
    if n == 5:
        records[1:1] = early
    records.append({'kind': 'signed', 'signed': {'of': 'turn', 'ms': n, 'input': 12, 'output': 5}})
    for record in records:
        put(record)
)PY"));
        for (const std::string& words : {std::string("one"), c.second_words, std::string("three")}) {
            const ProgramOutput out = run.run(server, {"-c", "-p", words});
            EXPECT_EQ(out.exit_code, 0) << out.err;
        }
        EXPECT_NE(run.home.shell("ls ~/data/quarnel/sessions/*/").out.find(".jsonl.ckpt"), std::string::npos);
        EXPECT_EQ(oneshot_python_reads(server.log(),
                                       "[' '.join(t['function']['name'] for t in l['body'].get('tools', []) "
                                       "if t['function']['name'].startswith('ssh_') or t['function']['name'] == 'lean_check') "
                                       "for l in lines[1:]]"),
                  c.offered + "\n");
    }
}

// A long session of tool calls whose recorded folds clear its old results: continued from its
// checkpoint it sends what a replay of every line sent (the results the folds clear read as
// cleared, not copied), and once a later record undoes the folds, every result whole again.
TEST(OneshotLongSessions, ALongToolSessionContinuedFromItsCheckpointSendsWhatItsWholeReplaySent)
{
    OneshotProvider server("chat", R"([{"text":"a0"},{"text":"a1"},{"text":"a2"},{"text":"a3"}])");
    LongRun run;
    // No clearing of the run's own: what is cleared is what the journal records.
    run.home.settings("context_max = 100000000\nclear_tools = \"off\"\n");
    ASSERT_EQ(run.run(server, {"-p", "first"}).exit_code, 0);
    // 300 turns of a read whose result is 2 KB; folds recorded over the first 400 messages.
    ASSERT_TRUE(run.journal_written(R"PY(for n in range(300):
    put({'kind': 'message', 'role': 'user', 'blocks': [{'t': 'text', 'text': 'look at file_%d.rs' % n}]})
    put({'kind': 'message', 'role': 'assistant', 'blocks': [{'t': 'tool_use', 'id': 'call_%d' % n, 'name': 'read',
         'args': json.dumps({'path': 'file_%d.rs' % n})}]})
    put({'kind': 'message', 'role': 'user', 'blocks': [{'t': 'tool_result', 'id': 'call_%d' % n,
         'content': ('fn f_%d() {}\n' % n) * 150}]})
    put({'kind': 'message', 'role': 'assistant', 'blocks': [{'t': 'text', 'text': 'looked at file_%d.rs' % n}]})
    put({'kind': 'signed', 'signed': {'of': 'turn', 'ms': n, 'input': 12, 'output': 5}})
put({'kind': 'sealed', 'edges': [400]})
)PY"));
    EXPECT_NE(run.continued(server, "one").find(".jsonl.ckpt"), std::string::npos)
        << "the first long resume leaves a checkpoint";
    run.continued(server, "two");
    // The folds undone: a later sealed record with no edges.
    ASSERT_EQ(run.home.shell("cd ~/data/quarnel/sessions/*/ && f=$(ls *.jsonl) && " + quarnel::test::python3_path() +
                             " -c \"import json,sys; l=json.loads(open(sys.argv[1]).read().splitlines()[-1]); "
                             "open(sys.argv[1],'a').write(json.dumps({'id': l['id'] + 1, 'parent': l['id'], "
                             "'time': l['time'], 'kind': 'sealed', 'edges': []}) + chr(10))\" $f")
                  .exit_code,
              0);
    run.continued(server, "three");
    const std::string log = server.log();
    ASSERT_EQ(oneshot_python_reads(log, "len(lines)"), "4\n");
    // The first -c replayed every line; the second read the checkpoint.
    EXPECT_EQ(oneshot_python_reads(log, "lines[2]['body']['messages'][:-2] == lines[1]['body']['messages']"), "True\n");
    const std::string results = "[sum(m['role'] == 'tool' and m['content'].startswith('fn f_') for m in l['body']['messages']) "
                                "for l in lines[1:]]";
    EXPECT_EQ(oneshot_python_reads(log, results), "[200, 200, 300]\n");
    EXPECT_EQ(oneshot_python_reads(log, "[m['content'] for m in lines[3]['body']['messages'] if m['role'] == 'tool']"
                                        "[0] == 'fn f_0() {}\\n' * 150"),
              "True\n");
}

// A turn of several calls over a prompt of megabytes: each request carries the one before it whole
// and adds only the step since, the body before last lending its memory to the next.
TEST(OneshotLongSessions, ALongTurnsRequestsEachCarryTheOneBeforeWhole)
{
    OneshotProvider server("chat", R"([{"tool": "bash", "args": {"command": "echo one"}},)"
                                   R"( {"tool": "bash", "args": {"command": "echo two"}},)"
                                   R"( {"tool": "bash", "args": {"command": "echo three"}}, {"text": "done"}])");
    LongRun run;
    std::string big;
    for (int i = 0; i < 300000; ++i)
        big += "word ";
    const ProgramOutput out = run.run(server, {"-p"}, big);
    ASSERT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, "done\n");
    const std::string log = server.log();
    EXPECT_EQ(oneshot_python_reads(log, "len(lines)"), "4\n");
    EXPECT_EQ(oneshot_python_reads(log, "[len(json.dumps(l['body'])) > 1500000 for l in lines]"),
              "[True, True, True, True]\n");
    EXPECT_EQ(oneshot_python_reads(log, "[lines[k + 1]['body']['messages'][:len(lines[k]['body']['messages']) - 1] =="
                                        " lines[k]['body']['messages'][:-1] for k in range(3)]"),
              "[True, True, True]\n");
    EXPECT_EQ(oneshot_python_reads(log, "[len(l['body']['messages']) for l in lines]"), "[2, 4, 6, 8]\n");
    EXPECT_EQ(oneshot_python_reads(log, "[str(m.get('content')).count('word') for m in lines[3]['body']['messages']"
                                        " if m['role'] == 'user']"),
              "[300000]\n");
    EXPECT_EQ(oneshot_python_reads(log, "[str(m.get('content')).split()[0] for m in lines[3]['body']['messages']"
                                        " if m['role'] == 'tool']"),
              "['one', 'two', 'three']\n");
}

// A provider whose window the program does not know refuses the history as too long: the run
// folds it once and asks the person's message again, word for word, after the summary; the next
// -c goes on from the fold. A second refusal after the fold is the run's failure.
TEST(OneshotLongSessions, AnOverflowingHistoryIsFoldedOnceAndAskedAgain)
{
    const std::string overflow = R"({"status":400,"body":"{\"error\":{\"message\":\"This model's maximum context )"
                                 R"(length is 100000 tokens. However, your messages resulted in 150000 tokens.\",)"
                                 R"(\"type\":\"invalid_request_error\",\"code\":\"context_length_exceeded\"}}"})";
    OneshotProvider server("chat", "[{\"text\":\"first answer\"}," + overflow + ",{\"text\":\"" + LONG_SUMMARY +
                                       "\"},{\"text\":\"second answer\"},{\"text\":\"third answer\"}]");
    LongRun run;
    ASSERT_EQ(run.run(server, {"-p", "tell me"}).exit_code, 0);
    const ProgramOutput folded = run.run(server, {"-c", "-p", "go on"});
    ASSERT_EQ(folded.exit_code, 0) << folded.err;
    EXPECT_EQ(folded.out, "second answer\n");
    EXPECT_NE(folded.err.find("the window overflowed mid-turn: the history is folded into a summary"), std::string::npos)
        << folded.err;
    const ProgramOutput next = run.run(server, {"-c", "-p", "and then"});
    ASSERT_EQ(next.exit_code, 0) << next.err;
    const std::string log = server.log();
    EXPECT_EQ(oneshot_python_reads(log, "len(lines)"), "5\n");
    const std::string shape = "[('## Goal' in str(m['content']) and 'summary' or m['content']) for m in "
                              "lines[{}]['body']['messages'][1:]]";
    EXPECT_EQ(oneshot_python_reads(log, std::string(shape).replace(shape.find("{}"), 2, "3")), "['summary', 'go on']\n");
    EXPECT_EQ(oneshot_python_reads(log, std::string(shape).replace(shape.find("{}"), 2, "4")),
              "['summary', 'go on', 'second answer', 'and then']\n");

    OneshotProvider refusing("chat", "[{\"text\":\"first answer\"}," + overflow + ",{\"text\":\"" + LONG_SUMMARY +
                                         "\"}," + overflow + "]");
    LongRun again;
    ASSERT_EQ(again.run(refusing, {"-p", "tell me"}).exit_code, 0);
    const ProgramOutput failed = again.run(refusing, {"-c", "-p", "go on"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_NE(failed.err.find("error: This model's maximum context length is 100000 tokens."), std::string::npos)
        << failed.err;
    EXPECT_EQ(oneshot_python_reads(refusing.log(), "len(lines)"), "4\n");
}

// A disk that fills while the answer streams (a file-size limit whose signal is ignored): the run
// fails with one line saying so, and the next -c resumes with what the journal kept.
TEST(OneshotLongSessions, AJournalAFullDiskRefusedFailsTheRunAndTheSessionGoesOn)
{
    const std::string answer = long_answer(300);
    OneshotProvider server("chat", "[{\"text\":" + long_json_text(answer) + ",\"pieces\":100,\"pace\":0.005},{\"text\":\"ok\"}]");
    LongRun run;
    // The pieces fit under the limit; the finished answer does not.
    const ProgramOutput cut = run.run_under("trap '' XFSZ; ulimit -f " + std::to_string(answer.size() * 3 / 2 / 1024),
                                            server, {"-p", "tell me at length"});
    EXPECT_EQ(cut.exit_code, 1) << cut.err;
    EXPECT_EQ(cut.out, answer);
    EXPECT_TRUE(cut.err.starts_with("error: the session was not written: ")) << cut.err;
    EXPECT_TRUE(cut.err.ends_with("; the answer shown is not kept whole in it\n")) << cut.err;
    EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1) << cut.err;

    const ProgramOutput resumed = run.run(server, {"-c", "-p", "go on"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "ok\n");
    // What was journaled of the answer goes back as its beginning.
    EXPECT_EQ(oneshot_python_reads(server.log(), "(lambda a: len(a) > 1000 and " + long_json_text(answer) +
                                                     ".startswith(a))(lines[-1]['body']['messages'][2]['content'])"),
              "True\n");
}

// A journal edited to end at the last 32-bit record number: going on with it fails the run with
// its reason and leaves the journal as it was, rather than numbering records again from 0.
TEST(OneshotLongSessions, AJournalAtTheLastRecordNumberIsNotWrittenPast)
{
    OneshotProvider server("chat", R"([{"text":"a0"},{"text":"a1"}])");
    LongRun run;
    ASSERT_EQ(run.run(server, {"-p", "first"}).exit_code, 0);
    ASSERT_TRUE(run.journal_written(R"PY(put({'kind': 'message', 'role': 'user', 'blocks': [{'t': 'text', 'text': 'one'}]})
put({'id': 4294967295, 'kind': 'message', 'role': 'assistant', 'blocks': [{'t': 'text', 'text': 'two'}]}))PY"));
    const std::string before = run.home.shell("cat ~/data/quarnel/sessions/*/*.jsonl").out;
    const ProgramOutput resumed = run.run(server, {"-c", "-p", "go on"});
    EXPECT_EQ(resumed.exit_code, 1) << resumed.err;
    EXPECT_NE(resumed.err.find("the session's journal has used its last record number: open another session"),
              std::string::npos)
        << resumed.err;
    EXPECT_EQ(run.home.shell("cat ~/data/quarnel/sessions/*/*.jsonl").out, before);
}

// A stream cut before its end, in each dialect. Gemini asks the answer to go on: a provider that
// answers again from the start has its repeat dropped, so stdout, the journal and the next -c hold
// the answer once; the others ask the whole answer again (a cut connection is a passing failure)
// and keep only the new answer: into a pipe the words before the cut were held back, so stdout
// holds it once too.
TEST(OneshotLongSessions, ACutStreamLeavesOneAnswerInEveryDialect)
{
    const std::string text = "the answer, in a few words";
    for (const LongDialect& d : LONG_DIALECTS) {
        SCOPED_TRACE(d.name);
        OneshotProvider server(d.name, "[{\"text\":\"" + text + "\",\"pieces\":3,\"pace\":0.15,\"cut\":true},"
                                       "{\"text\":\"" + text + "\",\"pieces\":3},{\"text\":\"ok\"}]");
        LongRun run;
        run.dialect = d;
        const ProgramOutput cut = run.run(server, {"-p", "hi"});
        EXPECT_EQ(cut.exit_code, 0) << cut.err;
        EXPECT_EQ(cut.out, text + "\n");
        EXPECT_EQ(cut.err.find("the lines above are not part of it"), std::string::npos) << cut.err;
        const ProgramOutput resumed = run.run(server, {"-c", "-p", "go on"});
        ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
        EXPECT_EQ(oneshot_python_reads(server.log(), long_answers_sent(d.name)), "['" + text + "']\n");
    }
    // A true continuation goes on from the text so far.
    OneshotProvider server("gemini", R"([{"text":"the answer, in a few words","pieces":3,"cut":true},)"
                                     R"({"text":" and then some more"}])");
    LongRun run;
    run.dialect = LONG_DIALECTS[3];
    const ProgramOutput continued = run.run(server, {"-p", "hi"});
    EXPECT_EQ(continued.exit_code, 0) << continued.err;
    EXPECT_EQ(continued.out, "the answer, in a f and then some more\n");
}

// A retried exchange (a busy answer first) leaves one answer in the session.
TEST(OneshotLongSessions, ARetriedExchangeLeavesOneAnswer)
{
    OneshotProvider server("chat", R"([{"status":503,"body":"{\"error\":{\"message\":\"overloaded\"}}"},)"
                                   R"({"text":"the answer"},{"text":"ok"}])");
    LongRun run;
    const ProgramOutput first = run.run(server, {"-p", "hi"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "the answer\n");
    ASSERT_EQ(run.run(server, {"-c", "-p", "go on"}).exit_code, 0);
    EXPECT_EQ(oneshot_python_reads(server.log(), long_answers_sent("chat")), "['the answer']\n");
}

} // namespace
