// The notes and context the finished calls carry, through the built program: `quarnel -p` against
// a scripted provider on loopback (chat completions). Checked: the tool results the provider got
// in the next request.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::oneshot_chat_calls;
using quarnel::test::oneshot_chat_text;
using quarnel::test::ProgramOutput;

// Scripts tool calls, runs the program once and reads what it added to or answered for those
// calls. The result of call n is in request n + 1, at index n of the results, since the first
// request has none. Results are compared as JSON text, so expected strings carry the quotes and
// escapes of that form. Files a test needs in the work directory have to be there before run()
// starts the program.
struct NotesTestHome : quarnel::test::OneshotHome {
    NotesTestHome() : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true}) {}

    ProgramOutput run(const AnswerHost& host) const
    {
        return quarnel({"-p", "do the work", "--model", "test-model@openai", "--url", host.url("/v1/chat/completions")},
                       {{"QUARNEL_PERMISSION", "yolo"}});
    }
};

// The content of the last tool result of each request, as JSON text ("" when none).
std::vector<std::string> notes_test_last_results(AnswerHost& host)
{
    // json.dumps puts a result on one printed line even when it has line breaks, so one element
    // stands for one request. The price is that a quote reads as \" and a line break as \n in the
    // text, and a request without results gives two quote characters, not an empty string.
    return quarnel::test::oneshot_each_request(host,
                                               "        tools = [x['content'] for x in m if x['role'] == 'tool']\n"
                                               "        print(json.dumps(tools[-1] if tools else ''))\n");
}

void notes_test_write(const std::filesystem::path& path, const std::string& text)
{
    // Makes the missing parent directories first, so tests can name nested files without preparing
    // the tree.
    std::filesystem::create_directories(path.parent_path());
    quarnel::test::oneshot_write_file(path, text);
}

bool notes_test_holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The same read of a missing file is sent three times. The second failure, results[2], must still
// come without the note; the third, results[3], carries it. The repeated call could also earn the
// "This exact call" note, but only one of the two may appear.
TEST(OneshotNotes, TheThirdSameFailureAsksForTheAdvisor)
{
    const std::string missing = R"({"path":"missing.txt"})";
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls({{"read", missing}}), oneshot_chat_calls({{"read", missing}}),
                                            oneshot_chat_calls({{"read", missing}}), oneshot_chat_text("Gave up")});
    NotesTestHome home;
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = notes_test_last_results(host);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_FALSE(notes_test_holds(results[2], "third time")) << results[2];
    EXPECT_TRUE(notes_test_holds(results[3], "This same failure has come back a third time.")) << results[3];
    EXPECT_FALSE(notes_test_holds(results[3], "This exact call")) << "one loop note at most: " << results[3];
}

TEST(OneshotNotes, InstructionFilesOfTheReadFilesDirectoriesNearestFirstAndOnce)
{
    NotesTestHome home;
    notes_test_write(home.work() / "pkg" / "AGENTS.md", "pkg rules\n");
    notes_test_write(home.work() / "pkg" / "core" / "CLAUDE.md", "core rules\n");
    notes_test_write(home.work() / "pkg" / "core" / "a.txt", "alpha\n");
    notes_test_write(home.work() / "pkg" / "core" / "b.txt", "beta\n");
    // This directory has an instruction file right beside the file that is read, so only its place
    // under node_modules can keep the rules out.
    notes_test_write(home.work() / "node_modules" / "dep" / "AGENTS.md", "not ours\n");
    notes_test_write(home.work() / "node_modules" / "dep" / "index.js", "x\n");
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls({{"read", R"({"path":"pkg/core/a.txt"})"}}),
                                            oneshot_chat_calls({{"read", R"({"path":"pkg/core/b.txt"})"}}),
                                            oneshot_chat_calls({{"read", R"({"path":"node_modules/dep/index.js"})"}}),
                                            oneshot_chat_text("Read")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = notes_test_last_results(host);
    ASSERT_EQ(results.size(), 4u);
    // The tags name the files by their full paths, so the expected text is built from the home's
    // work directory.
    const std::string core = (home.work() / "pkg" / "core" / "CLAUDE.md").string();
    const std::string pkg = (home.work() / "pkg" / "AGENTS.md").string();
    // The doubled backslashes match the escapes of the JSON text. The first \n is the file's own
    // line end, the second comes before the closing tag.
    const size_t near = results[1].find("<instructions path=\\\"" + core + "\\\">\\ncore rules\\n\\n</instructions>");
    const size_t far = results[1].find("<instructions path=\\\"" + pkg + "\\\">\\npkg rules\\n\\n</instructions>");
    // Both positions must be found before they are compared: npos is the largest size_t, so a
    // missing second block would still pass the "less than" check.
    ASSERT_NE(near, std::string::npos) << results[1];
    ASSERT_NE(far, std::string::npos) << results[1];
    EXPECT_LT(near, far);
    // b.txt lies in the same directory as a.txt, whose read already delivered both files, so
    // nothing is sent again.
    EXPECT_FALSE(notes_test_holds(results[2], "<instructions")) << results[2];
    EXPECT_FALSE(notes_test_holds(results[3], "<instructions")) << "vendored: " << results[3];
}

// A tool without its service answers with a plain result, and the conversation goes on to its
// closing text with exit code 0.
TEST(OneshotNotes, SwarmAndPeerToolsAnswerThatTheirServiceIsMissing)
{
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls({{"swarm_add", R"({"name":"w1","brief":"b"})"}}),
                                            oneshot_chat_calls({{"send_message", R"({"to":"x","text":"hi"})"}}),
                                            oneshot_chat_text("Alone")});
    NotesTestHome home;
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = notes_test_last_results(host);
    ASSERT_EQ(results.size(), 3u);
    // The inner quotes come from json.dumps; the whole result is compared, so no note may be added
    // to it.
    EXPECT_EQ(results[1], "\"swarm: not available yet\"");
    EXPECT_EQ(results[2], "\"peers: not available yet\"");
}

// The run is in yolo mode, and the call is refused all the same: accept_new needs a person's
// answer, and -p has none to give it.
TEST(OneshotNotes, ANewHostKeyIsNeverTrustedWithoutThePerson)
{
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_run", R"({"host":"web1","command":"uptime","accept_new":true})"}}),
        oneshot_chat_text("Stopped")});
    NotesTestHome home;
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = notes_test_last_results(host);
    ASSERT_EQ(results.size(), 2u);
    // Three parts of the refusal are checked on their own: that the call was refused, which
    // argument caused it, and why. The wording between them is free to change.
    EXPECT_TRUE(notes_test_holds(results[1], "call not permitted")) << results[1];
    EXPECT_TRUE(notes_test_holds(results[1], "accept_new")) << results[1];
    EXPECT_TRUE(notes_test_holds(results[1], "nobody to ask")) << results[1];
}

} // namespace
