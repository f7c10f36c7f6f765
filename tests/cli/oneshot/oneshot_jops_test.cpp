// The session journal's turn end and the session catalog through the built program: a tool-using
// `quarnel -p` run journals its model, its messages with their stamps and its usage; `-c -p`
// continues the newest session of the directory and `--export` without an id renders it.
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
using quarnel::test::oneshot_chat_bash;
using quarnel::test::oneshot_chat_text;

// The runs work in the home's "work" folder, with a key and in yolo mode.
struct OneshotJopsHome : quarnel::test::OneshotHome {
    OneshotJopsHome()
        : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}},
                                                  {}, true}) {}
};

// Every journal line read by Python's json: per line the kind and which stamps and usage it has.
const std::string JOPS_JOURNAL_SHAPE =
    "cd ~/data/quarnel/sessions/* && " + quarnel::test::python3_path() + " -c \"import json,sys\n"
    "for l in open(sys.argv[1]):\n"
    "  r=json.loads(l); k=r['kind']\n"
    "  if k=='message': k+=':'+r['role']+':'+r['blocks'][0]['t']\n"
    "  if k=='model': k+=':'+r['model']\n"
    "  k+=''.join(' '+s for s in ('asked','tooled','answered','usage') if s in r)\n"
    "  print(k)\" *.jsonl";

TEST(OneshotJopsProgram, AToolUsingRunJournalsItsTurnEnd)
{
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_bash("echo hi > out.txt"), oneshot_chat_text("All done")});
    OneshotJopsHome home;
    const ProgramOutput run = home.shell("\"$Q\" -p 'do the work' --model test-model@openai --url " +
                                         host.url("/v1/chat/completions"));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "All done\n");
    const ProgramOutput shape = home.shell(JOPS_JOURNAL_SHAPE);
    ASSERT_EQ(shape.exit_code, 0) << shape.err;
    const std::vector<std::string> lines = quarnel::test::output_lines(shape.out);
    ASSERT_EQ(lines.size(), 8u) << shape.out;
    EXPECT_EQ(lines[0], "meta");
    EXPECT_TRUE(lines[1].starts_with("model:test-model")) << lines[1];
    EXPECT_EQ(lines[2], "message:user:text asked");
    EXPECT_EQ(lines[3], "message:assistant:tool_use answered usage");
    EXPECT_EQ(lines[4], "message:user:tool_result tooled");
    EXPECT_EQ(lines[5], "message:assistant:text answered usage");
    EXPECT_EQ(lines[6], "signed"); // the turn's signature after its messages
    EXPECT_EQ(lines[7], "tail");   // the environment block the model saw
}

TEST(OneshotJopsProgram, ContinueTakesTheNewestSessionAndExportWithoutIdRendersIt)
{
    OneshotJopsHome home;
    quarnel::test::oneshot_write_file(home.work() / "answer.sse",
                                     quarnel::test::oneshot_recorded("responses", R"([{"text":"Hello there"}])").out);
    // Nothing to continue yet: -c starts a fresh session.
    const ProgramOutput first = home.shell("\"$Q\" -c -p first --replay answer.sse");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const ProgramOutput none = home.shell("cd ~ && \"$Q\" --export");
    EXPECT_NE(none.exit_code, 0);
    EXPECT_NE(none.err.find("there are no sessions in this directory yet"), std::string::npos) << none.err;
    // Two sessions; the one used last is continued.
    ASSERT_EQ(home.shell("sleep 1.1 && \"$Q\" -p second --replay answer.sse").exit_code, 0);
    const ProgramOutput continued = home.shell("\"$Q\" -c -p third --replay answer.sse");
    ASSERT_EQ(continued.exit_code, 0) << continued.err;
    const ProgramOutput count = home.shell("ls ~/data/quarnel/sessions/*/*.jsonl | wc -l");
    EXPECT_EQ(count.out, "2\n");
    const ProgramOutput markdown = home.shell("\"$Q\" --export");
    ASSERT_EQ(markdown.exit_code, 0) << markdown.err;
    EXPECT_NE(markdown.out.find("## User\n\nsecond\n\n## Assistant\n\nHello there\n\n## Signed\n\n"),
              std::string::npos)
        << markdown.out;
    EXPECT_NE(markdown.out.find("## User\n\nthird\n\n## Assistant\n\nHello there\n\n## Signed\n\n"),
              std::string::npos)
        << markdown.out;
    EXPECT_EQ(markdown.out.find("first"), std::string::npos) << markdown.out;
    const ProgramOutput html = home.shell("\"$Q\" --export --html");
    ASSERT_EQ(html.exit_code, 0) << html.err;
    EXPECT_NE(html.out.find("<p>third</p>"), std::string::npos) << html.out;
}

} // namespace
