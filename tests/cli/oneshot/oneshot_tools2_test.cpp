// The batch's finishing of calls through the built program: `quarnel -p` against a scripted
// provider on loopback (chat completions), in yolo mode. Checked: the tool events under --json,
// the results the provider received (notes, attachment limits) and the files on disk.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::ProgramOutput;
using quarnel::test::oneshot_chat_calls;
using quarnel::test::oneshot_chat_text;
using quarnel::test::OneshotChatCall;

// The runs work in the home's "work" folder, with a key, in yolo mode and without the tester's shell.
struct Tools2Home : quarnel::test::OneshotHome {
    Tools2Home()
        : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}},
                                                  {"QUARNEL_SHELL"}, true}) {}

    ProgramOutput run(const AnswerHost& host, const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> args = {"-p", "do the work", "--model", "test-model@openai", "--url",
                                         host.url("/v1/chat/completions")};
        args.insert(args.end(), extra.begin(), extra.end());
        return quarnel(args);
    }
};

// The tool results of every request, as Python reads them: one JSON object {id: content} per
// request line.
std::vector<std::string> tools2_results(AnswerHost& host, const std::string& check)
{
    const std::string bodies = quarnel::test::oneshot_request_bodies(host);
    const ProgramOutput read = quarnel::test::run_python(
        "import json, sys\n"
        "rs = []\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    if line.strip():\n"
        "        m = json.loads(line)['messages']\n"
        "        r = {}\n"
        "        for x in m:\n"
        "            if x['role'] == 'tool':\n"
        "                c = x['content']\n"
        "                r[x['tool_call_id']] = c if isinstance(c, str) else ''.join(p.get('text', '') for p in c)\n"
        "                r['newest'] = r[x['tool_call_id']]\n"
        "        rs.append(r)\n"
        + check,
        bodies);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return quarnel::test::output_lines(read.out);
}

const std::string TOOLS2_SHELL_NOTE = "Use `read` (supports `FILE:START-END` and `symbol=`), `grep`, or `find`";

// --json: the tool events come in call order, a subagent call included, whose child asks the
// provider in between and answers under its outcome line.
TEST(OneshotTools2, JsonLinesShowTheEventsInCallOrder)
{
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"bash", R"({"command":"echo one"})"},
                      {"task", R"({"description":"look","prompt":"look around","subagent_type":"general"})"},
                      {"bash", R"({"command":"echo two"})"}}),
        oneshot_chat_text("looked"), oneshot_chat_text("Done")});
    Tools2Home home;
    const ProgramOutput run = home.run(host, {"--json"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> tool_lines;
    for (const std::string& line : quarnel::test::output_lines(run.out))
        if (line.starts_with("{\"type\":\"tool_"))
            tool_lines.push_back(line.substr(0, line.find(",\"args\"")).substr(0, line.find(",\"is_error\"")));
    EXPECT_EQ(tool_lines, (std::vector<std::string>{
                              R"({"type":"tool_start","id":"call_1","name":"bash")",
                              R"({"type":"tool_done","id":"call_1","name":"bash")",
                              R"({"type":"tool_start","id":"call_2","name":"task")",
                              R"({"type":"tool_done","id":"call_2","name":"task")",
                              R"({"type":"tool_start","id":"call_3","name":"bash")",
                              R"({"type":"tool_done","id":"call_3","name":"bash")"}))
        << run.out;
    const std::vector<std::string> results =
        tools2_results(host, "print(json.dumps(rs[2]['call_2']))\nprint(rs[2]['call_3'].strip())\n");
    EXPECT_EQ(results, (std::vector<std::string>{"\"[outcome: ready]\\nlooked\"", "two"}));
}

// A reading command gets the note once; `sed` with an in-place flag after assignments and `env`
// is no reading command.
TEST(OneshotTools2, ShellingOutToReadIsNotedByTheCommandWord)
{
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"bash", R"({"command":"A=1 env B=2 sed --in-place=.bak s/old/new/ f.txt"})"}}),
        oneshot_chat_calls({{"bash", R"({"command":"X=1 env head -n 1 f.txt"})"}}),
        oneshot_chat_calls({{"bash", R"({"command":"cat f.txt"})"}}),
        oneshot_chat_text("Done")});
    Tools2Home home;
    std::ofstream(home.work() / "f.txt") << "old\n";
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(quarnel::test::read_file(home.work() / "f.txt"), "new\n");
    EXPECT_EQ(quarnel::test::read_file(home.work() / "f.txt.bak"), "old\n");
    const std::string note = "'" + TOOLS2_SHELL_NOTE + "'";
    const std::vector<std::string> results = tools2_results(
        host, "n = " + note + "\nprint(n in rs[1]['newest'], n in rs[2]['newest'], n in rs[3]['newest'])\n"
              "print(rs[2]['newest'].startswith('new\\n'))\n");
    EXPECT_EQ(results, (std::vector<std::string>{"False True False", "True"}));
}

// Twenty-one pictures read in one message: the twenty-first is not attached, and its result says
// why.
TEST(OneshotTools2, TheAttachmentLimitOfAMessage)
{
    Tools2Home home;
    const ProgramOutput png = quarnel::test::oneshot_tiny_png();
    ASSERT_EQ(png.exit_code, 0) << png.err;
    std::vector<OneshotChatCall> reads;
    for (int i = 1; i <= 21; ++i) {
        std::ofstream(home.work() / ("p" + std::to_string(i) + ".png"), std::ios::binary) << png.out;
        reads.push_back({"read", "{\"path\":\"p" + std::to_string(i) + ".png\"}"});
    }
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls(reads), oneshot_chat_text("Seen")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Seen\n");
    const std::vector<std::string> results = tools2_results(
        host, "print(rs[1]['call_21'].endswith(' — not shown: 21 attachments — over the limit of 20 per message'))\n"
              "print(rs[1]['call_20'].endswith(' — attached below'))\n");
    EXPECT_EQ(results, (std::vector<std::string>{"True", "True"}));
}

// The note card tool is the agent's own: its refusals and its queued answer reach the model.
TEST(OneshotTools2, NoteCardsAreCheckedAndQueued)
{
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"drovik_note", R"({"title":"T","text":"x","kind":"memo"})"},
                      {"drovik_note", R"({"title":"Plan","text":"go on","kind":"Plan"})"}}),
        oneshot_chat_text("Noted")});
    Tools2Home home;
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Noted\n");
    const std::vector<std::string> results = tools2_results(host, "print(rs[1]['call_1'])\nprint(rs[1]['call_2'])\n");
    EXPECT_EQ(results, (std::vector<std::string>{
                           "invalid drovik_note kind: expected summary, decision, plan, incident, or reference",
                           "queued note `Plan` for drovik (delivered asynchronously over OSC; delivery errors are "
                           "reported in the TUI)"}));
}

// A note's pictures: the answer names each one the card will leave out, by the element or
// attribute outside what the card draws, and says nothing of the one it draws.
TEST(OneshotTools2, ANotesAnswerNamesThePicturesTheCardLeavesOut)
{
    const std::string head = "![p](data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 20'>";
    const std::string text = "> **Outcome:** ok\\n\\n" + head + "<rect width='10' height='10' fill='red'/></svg>)\\n" +
                             head + "<path d='M0 10 L100 10' stroke='red' stroke-width='2'/></svg>)\\n" + head +
                             "<rect width='10' height='10' stroke-width='2'/></svg>)\\n![web](https://example.com/a.png)\\n";
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"drovik_note", R"({"title":"Pictures","kind":"summary","text":")" + text + "\"}"}}),
        oneshot_chat_text("Noted")});
    Tools2Home home;
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Noted\n");
    const std::vector<std::string> results = tools2_results(host, "print(rs[1]['call_1'])\n");
    EXPECT_EQ(results, (std::vector<std::string>{
                           "queued note `Pictures` for drovik (delivered asynchronously over OSC; delivery errors are "
                           "reported in the TUI)",
                           "Not shown as written:",
                           "- image 2 is dropped: `<path` is not allowed",
                           "- image 3 is dropped: `stroke-width` is not allowed",
                           "- image 4 is dropped: not an inline `data:image/svg+xml` URI"}));
}

} // namespace
