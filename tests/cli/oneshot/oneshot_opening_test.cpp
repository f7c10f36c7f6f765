// The notes that open a request, through the built program: `quarnel -p` against the scripted
// provider on loopback (provider_server.py, chat completions). Checked: the person's message in
// the requests the provider logged.
#include "agent/harness_notes.h"
#include "tests/cli/oneshot/oneshot_harness.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using quarnel::test::OneshotHome;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;

// The model's own requests (not the permission checker's), each as its last user message's texts
// joined by "\n--\n", one request a line (JSON strings).
const std::string LAST_USER_TEXTS =
    "'\\n'.join(json.dumps('\\n--\\n'.join([c] if isinstance(c, str) else [p.get('text', '') for p in c]), ensure_ascii=False) "
    "for r in lines if r['method'] == 'POST' and r['body']['messages'][0]['content'].startswith('You are quarnel') "
    "for c in [[m for m in r['body']['messages'] if m['role'] == 'user'][-1]['content']])";

struct OpeningHome : OneshotHome {
    ProgramOutput run(const OneshotProvider& server, std::vector<std::string> args) const
    {
        args.insert(args.end(), {"--model", "test-model@openai", "--url", server.url("/v1/chat/completions")});
        return quarnel(args, {{"OPENAI_API_KEY", "sk-1"}, {"QUARNEL_PERMISSION", "yolo"}});
    }
};

std::string json_text(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// A run that stopped between a tool call and the model's next word: the next run on the session
// warns the model first, then carries the person's words; the run after that no longer warns.
TEST(OneshotOpening, ARunCutOffAfterAToolCallIsContinuedWithTheCutOffNoteFirst)
{
    OpeningHome home;
    {
        OneshotProvider first("chat", R"([{"tool":"bash","args":{"command":"true"}},)"
                                      R"({"status":400,"body":"{\"error\":{\"message\":\"no more\"}}"}])");
        const ProgramOutput cut = home.run(first, {"-p", "start the work"});
        EXPECT_NE(cut.exit_code, 0) << cut.err;
    }
    OneshotProvider second("chat", R"([{"text":"carried on"}])");
    const ProgramOutput resumed = home.run(second, {"-c", "-p", "go on"});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "carried on\n");
    // Chat completions sends a message of text blocks alone as one string, the blocks a blank line apart.
    const std::string expected = json_text(std::string(quarnel::agent::harness_note::TURN_CUT_OFF_EN) + "\n\ngo on");
    EXPECT_EQ(quarnel::test::oneshot_python_reads(second.log(), LAST_USER_TEXTS), expected + "\n");

    OneshotProvider third("chat", R"([{"text":"again"}])");
    const ProgramOutput again = home.run(third, {"-c", "-p", "and more"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(third.log(), LAST_USER_TEXTS), "\"and more\"\n");
}

// A fresh run's message is the person's words alone: no note is owed.
TEST(OneshotOpening, AFreshRunSendsThePromptAlone)
{
    OpeningHome home;
    OneshotProvider server("chat", R"([{"text":"hello"}])");
    const ProgramOutput run = home.run(server, {"-p", "say hello"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(server.log(), LAST_USER_TEXTS), "\"say hello\"\n");
}

// A background job that ended while the model worked on: the next batch's last result says so,
// once. The job outlives its own batch (a job that ends at once is told with its start's result).
TEST(OneshotOpening, AJobThatEndedIsReportedWithTheNextResultsOnce)
{
    OpeningHome home;
    OneshotProvider server("chat", R"([{"tool":"job_start","args":{"command":"sleep 0.5"}},)"
                                   R"({"tool":"bash","args":{"command":"sleep 1.5"}},)"
                                   R"({"tool":"bash","args":{"command":"true"}},{"text":"done"}])");
    const ProgramOutput run = home.run(server, {"-p", "start a job"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string results = quarnel::test::oneshot_python_reads(
        server.log(), "'\\n'.join(json.dumps([m['content'] for m in r['body']['messages'] if m['role'] == 'tool'][-1:]) "
                      "for r in lines if r['method'] == 'POST' and "
                      "r['body']['messages'][0]['content'].startswith('You are quarnel'))");
    std::vector<std::string> rows;
    for (size_t at = 0; at < results.size();) {
        const size_t end = results.find('\n', at);
        rows.push_back(results.substr(at, end - at));
        at = end == std::string::npos ? results.size() : end + 1;
    }
    ASSERT_EQ(rows.size(), 4u) << results;
    EXPECT_EQ(rows[1].find("job 1 (sleep\\u2026) ended"), std::string::npos) << results;
    EXPECT_NE(rows[2].find("job 1 (sleep\\u2026) ended, exit 0"), std::string::npos) << results;
    EXPECT_EQ(rows[3].find("job 1 (sleep\\u2026)"), std::string::npos) << "reported once: " << results;
}

// A job that ends while the model writes an answer without calls: the loop tells the model in the
// next request, once, and the model's reply to it ends the run.
TEST(OneshotOpening, AJobThatEndedDuringAnAnswerIsToldInTheNextRequestOnce)
{
    OpeningHome home;
    OneshotProvider server("chat", R"([{"tool":"job_start","args":{"command":"sleep 0.3"}},)"
                                   R"({"text":"started it","delay":1.5},{"text":"the job is done"}])");
    const ProgramOutput run = home.run(server, {"-p", "start a job"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("the job is done"), std::string::npos) << run.out;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(server.log(), LAST_USER_TEXTS),
              "\"start a job\"\n\"start a job\"\n"
              "\"<note from=\\\"quarnel\\\">job 1 (sleep…) ended, exit 0</note>\"\n");
}

} // namespace
