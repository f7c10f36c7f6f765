// History folding seen through the built program: `quarnel -p` with a tiny `clear_tools` against a
// scripted chat-completions provider that reads a dozen files one step at a time. Checked: the
// requests it received (old calls folded into a note in the person's message, the recent ones
// sent word for word, no message sent without content) and the notice on stderr.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::ProgramOutput;

constexpr int FOLD_TEST_READS = 12;

// One `read` of fN.txt under the id read_N.
HostAnswer fold_test_read(int n)
{
    const std::string path = "f" + std::to_string(n) + ".txt";
    const std::string delta = "{\"role\":\"assistant\",\"tool_calls\":[{\"index\":0,\"id\":\"read_" + std::to_string(n) +
                              "\",\"type\":\"function\",\"function\":{\"name\":\"read\",\"arguments\":"
                              "\"{\\\"path\\\":\\\"" + path + "\\\"}\"}}]}";
    return {200, "text/event-stream",
            quarnel::test::oneshot_chat_chunk(delta) + quarnel::test::oneshot_chat_end("tool_calls"), {}};
}

TEST(OneshotFold, OldReadsAreFoldedIntoANoteOfThePersonsMessage)
{
    std::vector<HostAnswer> answers;
    for (int n = 1; n <= FOLD_TEST_READS; ++n)
        answers.push_back(fold_test_read(n));
    answers.push_back(quarnel::test::oneshot_chat_text("Read them all"));
    AnswerHost host(answers);

    quarnel::test::OneshotHome home(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true});
    home.settings("clear_tools = 10\n");
    for (int n = 1; n <= FOLD_TEST_READS; ++n)
        std::ofstream(home.work() / ("f" + std::to_string(n) + ".txt")) << std::string(600, static_cast<char>('a' + n))
                                                                         << "\n";
    const ProgramOutput run =
        home.quarnel({"-p", "read the files", "--model", "test-model@openai", "--url", host.url("/v1/chat/completions")},
                     {{"QUARNEL_PERMISSION", "yolo"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Read them all\n");
    EXPECT_NE(run.err.find("old tool results"), std::string::npos) << run.err;

    // Per request: the ids of the calls it carries, the messages that went out without content,
    // whether the person's and the model's messages alternate (a tool result answers the model),
    // and the folded-calls notes in order.
    const std::vector<std::string> seen = quarnel::test::oneshot_each_request(
        host,
        "        ids = [c['id'] for x in m for c in (x.get('tool_calls') or [])]\n"
        "        empty = [i for i, x in enumerate(m) if not x.get('content') and not x.get('tool_calls')]\n"
        "        sides = ['model' if x['role'] == 'assistant' else 'person' for x in m if x['role'] != 'system']\n"
        "        alternate = all(a != b for a, b in zip(sides, sides[1:])) and sides[0] == 'person'\n"
        "        texts = [x['content'] if isinstance(x['content'], str) else ''.join(p.get('text', '') for p in x['content'])\n"
        "                 for x in m if x['role'] == 'user' and x.get('content')]\n"
        "        head = '<note from=\"quarnel\">Old tool calls folded away (run a tool again if needed): '\n"
        "        notes = [t[t.find(head) + len(head):-len('</note>')] for t in texts if head in t]\n"
        "        print(json.dumps([len(ids), ids[0] if ids else '', empty, alternate, notes]))\n");
    ASSERT_EQ(seen.size(), static_cast<size_t>(FOLD_TEST_READS + 1));
    // Up to eight reads nothing folds: every call goes out.
    EXPECT_EQ(seen[8], "[8, \"read_1\", [], true, []]");
    // From then on the oldest reads leave the calls and are listed in notes instead, each fold's
    // note in the person's side of the part it folded, every path once and in order; the
    // messages keep alternating and none goes out empty.
    for (size_t i = 9; i < seen.size(); ++i) {
        const ProgramOutput check = quarnel::test::run_python(
            "import json, re, sys\n"
            "calls, first, empty, alternate, notes = json.loads(sys.stdin.read())\n"
            "gone = int(first.split('_')[1]) - 1\n"
            "count, paths = 0, []\n"
            "for note in notes:\n"
            "    found = re.fullmatch('read \\u00d7(\\d+) \\(([^)]*)\\)', note)\n"
            "    count += int(found.group(1)) if found else 1000\n"
            "    paths += found.group(2).split(', ') if found else []\n"
            "print(gone > 0, calls + gone == " + std::to_string(i) + ", empty, alternate, count == gone,\n"
            "      paths == ['f%d.txt' % n for n in range(1, gone + 1)])\n",
            seen[i]);
        EXPECT_EQ(check.out, "True True [] True True True\n") << i << ": " << seen[i] << check.err;
    }
}

// One `read` of `path` under `id`, the request that asked for it having had `input` tokens.
HostAnswer fold_test_read_of(const std::string& path, const std::string& id, int input)
{
    const std::string delta = "{\"role\":\"assistant\",\"tool_calls\":[{\"index\":0,\"id\":\"" + id +
                              "\",\"type\":\"function\",\"function\":{\"name\":\"read\",\"arguments\":"
                              "\"{\\\"path\\\":\\\"" + path + "\\\"}\"}}]}";
    return {200, "text/event-stream",
            quarnel::test::oneshot_chat_chunk(delta) + quarnel::test::oneshot_chat_chunk("{}", "\"tool_calls\"") +
                "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"test-model\",\"choices\":[],"
                "\"usage\":{\"prompt_tokens\":" + std::to_string(input) + ",\"completion_tokens\":5}}\n\ndata: [DONE]\n\n",
            {}};
}

// A read the model repeats becomes a pointer to the turn that shows it, unless the result that
// shows it is about to be folded away: near the fold point (the last request's input within an
// eighth of `clear_tools`, a fold due) only the results of the last six result messages count,
// and the file is sent again.
TEST(OneshotFold, ARepeatedReadIsSentAgainWhenItsFirstResultIsAboutToBeFoldedAway)
{
    struct Case {
        const char* name;
        int input; // the input tokens of the request that asked for the second read
        bool pointer;
    };
    const Case cases[] = {{"far from the fold point", 100, true}, {"near it", 1950, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HostAnswer> answers = {fold_test_read_of("a.txt", "read_a1", 100)};
        for (int n = 1; n <= 9; ++n)
            answers.push_back(fold_test_read_of("f" + std::to_string(n) + ".txt", "read_" + std::to_string(n), 100));
        answers.push_back(fold_test_read_of("a.txt", "read_a2", c.input));
        answers.push_back(quarnel::test::oneshot_chat_text("Read them all"));
        AnswerHost host(answers);
        quarnel::test::OneshotHome home(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true});
        home.settings("clear_tools = 2000\n");
        // Files of 100 lines, large enough that a fold of the two oldest results is worth making.
        const auto lines = [](char c) {
            std::string text;
            for (int i = 0; i < 100; ++i)
                text += std::string(40, c) + "\n";
            return text;
        };
        std::ofstream(home.work() / "a.txt") << lines('a');
        for (int n = 1; n <= 9; ++n)
            std::ofstream(home.work() / ("f" + std::to_string(n) + ".txt")) << lines(char('a' + n));
        const ProgramOutput run = home.quarnel(
            {"-p", "read the files", "--model", "test-model@openai", "--url", host.url("/v1/chat/completions")},
            {{"QUARNEL_PERMISSION", "yolo"}});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "Read them all\n");
        // The second read's result as the last request carried it.
        const std::vector<std::string> seen = quarnel::test::oneshot_each_request(
            host, "        print(json.dumps([x['content'][:40] for x in m if x.get('tool_call_id') == 'read_a2']))\n");
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), c.pointer ? "[\"unchanged since turn 1, lines 1\\u2013100: it \"]"
                                         : "[\"" + std::string(40, 'a') + "\"]");
    }
}

} // namespace
