// The whole program against the scripted provider: a one-shot run leaves a session behind, and
// the terminal UI (in tmux) continues it with `--continue`. A session that stopped between a tool
// call and the model's next word opens the UI's first request with the cut-off warning before the
// person's words (the next one no longer does); a session whose history was folded is folded as
// it recorded, so that the UI's first request carries the prefix the session last sent; the
// signatures of its turns stand under them again, after a continue and after a rewind; so do the
// proof checker's results, after a continue, a rewind and a resume.
#include <gtest/gtest.h>

#include "agent/harness_notes.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// A one-shot run of `prompt` in `q`'s directories (working directory, data and settings).
ProgramOutput continue_first_run(const TmuxQuarnel& q, const TmuxTestProvider& provider, const std::string& prompt)
{
    ProgramRun run;
    run.args = {"-p", prompt, "--model", "test-model@openai", "--url", provider.url()};
    run.env = {{"HOME", (q.dir() / "home").string()},
               {"XDG_DATA_HOME", (q.dir() / "data").string()},
               {"QUARNEL_CONFIG_DIR", q.config_dir().string()},
               {"OPENAI_API_KEY", "sk-test-1"},
               {"QUARNEL_PERMISSION", "yolo"}};
    run.cwd = q.work_dir().string();
    return run_quarnel(run);
}

// The terminal UI in `q`, continuing the directory's last session against `provider`.
void continue_in_ui(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo", "-c"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
}

TEST(ContinueProgram, AContinuedCutOffSessionWarnsTheModelOnceFirst)
{
    TmuxQuarnel q;
    {
        // The provider refuses the step after the tool call.
        TmuxTestProvider cut(R"([{"tool": "bash", "args": {"command": "true"}},)"
                             R"( {"status": 400, "body": "{\"error\":{\"message\":\"no more\"}}"}])");
        const ProgramOutput stopped = continue_first_run(q, cut, "start the work");
        ASSERT_NE(stopped.exit_code, 0) << stopped.err;
        ASSERT_NE(stopped.err.find("no more"), std::string::npos) << stopped.err;
    }

    TmuxTestProvider provider(R"([{"text": "carried on"}, {"text": "and again"}])");
    continue_in_ui(q, provider);
    ASSERT_TRUE(q.wait_screen("3 messages in the history", 20s)) << q.screen();
    type_and_enter(q, "go on");
    ASSERT_TRUE(q.wait_screen("carried on", 20s)) << q.screen();
    type_and_enter(q, "and more");
    ASSERT_TRUE(q.wait_screen("and again", 20s)) << q.screen();
    // Chat completions sends a message of text blocks alone as one string, the blocks a blank line
    // apart.
    const std::vector<std::string> expected = {std::string(agent::harness_note::TURN_CUT_OFF_EN) + "\n\ngo on",
                                               "and more"};
    const std::vector<std::string> sent = wait_last_user_messages(provider, 2);
    EXPECT_EQ(sent, expected) << joined_messages(sent);
    quit_with_ctrl_d_cleanly(q);
}

TEST(ContinueProgram, AContinuedFoldedSessionSendsThePrefixItLastSent)
{
    TmuxQuarnel q;
    // Twelve reads one step at a time, past a tiny `clear_tools`: the run folds its old reads.
    std::ofstream(q.config_dir() / "settings.toml") << "clear_tools = 10\n";
    std::string script = "[";
    for (int n = 1; n <= 12; ++n) {
        std::ofstream(q.work_dir() / ("f" + std::to_string(n) + ".txt")) << std::string(600, char('a' + n)) << "\n";
        script += R"({"tool": "read", "args": {"path": "f)" + std::to_string(n) + R"(.txt"}}, )";
    }
    script += R"({"text": "Read them all"}])";
    TmuxTestProvider first(script);
    const ProgramOutput read = continue_first_run(q, first, "read the files");
    ASSERT_EQ(read.exit_code, 0) << read.err;
    ASSERT_NE(read.err.find("old tool results"), std::string::npos) << "the run folded: " << read.err;

    TmuxTestProvider provider(R"([{"text": "carried on"}])");
    continue_in_ui(q, provider);
    ASSERT_TRUE(q.wait_screen("in the history", 20s)) << q.screen();
    type_and_enter(q, "go on");
    ASSERT_TRUE(q.wait_screen("carried on", 20s)) << q.screen();
    ASSERT_EQ(wait_last_user_messages(provider, 1).size(), 1u);
    // The messages of the run's last request, then its answer, then the person's words.
    const ProgramOutput compared = run_python(
        "import json, sys\n"
        "def last(text, which):\n"
        "    bodies = [json.loads(l)['body'] for l in text.splitlines() if l.startswith('{')]\n"
        "    bodies = [b for b in bodies if b['messages'][0]['content'].startswith('You are quarnel')]\n"
        "    return bodies[which]['messages'][1:]\n"
        "before, after = sys.stdin.read().split('\\n=====\\n')\n"
        "sent, now = last(before, -1), last(after, 0)\n"
        "notes = sum('Old tool calls folded away' in json.dumps(m) for m in sent)\n"
        "print(notes > 1, len(now) == len(sent) + 2, now[:len(sent)] == sent)\n",
        first.log() + "\n=====\n" + provider.log());
    EXPECT_EQ(compared.out, "True True True\n") << compared.err;
    quit_with_ctrl_d_cleanly(q);
}

// Where each turn's signature line stands on the screen, top first.
std::vector<size_t> signature_lines(const std::string& screen)
{
    constexpr std::string_view SIGNATURE = "\xe2\x94\x97 test-model";
    std::vector<size_t> at;
    for (size_t found = screen.find(SIGNATURE); found != std::string::npos; found = screen.find(SIGNATURE, found + 1))
        at.push_back(found);
    return at;
}

// The signature under each earlier turn is drawn again from the journal: under the one-shot
// run's answer when the UI continues its session, and, after a rewind, under the turns that stay
// while the signature of the turn rewound away goes with it.
TEST(ContinueProgram, TheSignaturesOfEarlierTurnsStandUnderThemAgain)
{
    TmuxQuarnel q;
    {
        TmuxTestProvider first(R"([{"text": "first answer"}])");
        const ProgramOutput answered = continue_first_run(q, first, "first task");
        ASSERT_EQ(answered.exit_code, 0) << answered.err;
    }

    TmuxTestProvider provider(R"([{"text": "second answer"}])");
    continue_in_ui(q, provider);
    ASSERT_TRUE(q.wait_screen("2 messages in the history", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return signature_lines(q.screen()).size() == 1; }, 10s)) << q.screen();
    std::string screen = q.screen();
    EXPECT_LT(screen.find("first answer"), signature_lines(screen)[0]) << screen;

    type_and_enter(q, "second task");
    ASSERT_TRUE(q.wait_screen("second answer", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return signature_lines(q.screen()).size() == 2; }, 10s)) << q.screen();

    type_and_enter(q, "/rewind 2");
    ASSERT_TRUE(q.wait_screen("back to before your message 2", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("second answer") == std::string::npos; }, 10s))
        << q.screen();
    screen = q.screen();
    const std::vector<size_t> kept = signature_lines(screen);
    ASSERT_EQ(kept.size(), 1u) << screen;
    EXPECT_LT(screen.find("first answer"), kept[0]) << screen;
    q.send_keys({"C-u"});
    quit_with_ctrl_d_cleanly(q);
}

// The proof checker's verdict on an answer stands under that answer again, before its turn's
// signature, when the UI continues the session, after a rewind that keeps the answer, and when
// the session is resumed from another one.
TEST(ContinueProgram, TheProofResultsOfEarlierTurnsStandWhereTheyStood)
{
    constexpr std::string_view VERDICT = "lean4: FAILED (ok=0, sorry=1, axiom=0, fail=0)";
    TmuxQuarnel q;
    {
        TmuxTestProvider first(R"([{"text": "Here:\n```lean\ntheorem t : 2 = 2 := sorry\n```"}])");
        const ProgramOutput answered = continue_first_run(q, first, "prove it");
        ASSERT_EQ(answered.exit_code, 0) << answered.err;
    }
    std::filesystem::path journal;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(q.dir() / "data"))
        if (entry.path().extension() == ".jsonl")
            journal = entry.path();
    ASSERT_FALSE(journal.empty());

    // The verdict under the answer, above the signature of its turn, and nowhere else.
    const auto verdict_stands = [&](const std::string& screen) {
        const size_t verdict = screen.find(VERDICT);
        const std::vector<size_t> signatures = signature_lines(screen);
        return verdict != std::string::npos && screen.find(VERDICT, verdict + 1) == std::string::npos &&
               screen.find("Here:") < verdict && !signatures.empty() && verdict < signatures[0];
    };

    TmuxTestProvider provider(R"([{"text": "second answer"}])");
    continue_in_ui(q, provider);
    ASSERT_TRUE(q.wait_screen("2 messages in the history", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return verdict_stands(q.screen()); }, 10s)) << q.screen();

    type_and_enter(q, "second task");
    ASSERT_TRUE(q.wait_screen("second answer", 20s)) << q.screen();
    type_and_enter(q, "/rewind 2");
    ASSERT_TRUE(q.wait_screen("back to before your message 2", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("second answer") == std::string::npos; }, 10s))
        << q.screen();
    EXPECT_TRUE(verdict_stands(q.screen())) << q.screen();
    q.send_keys({"C-u"});

    type_and_enter(q, "/new");
    ASSERT_TRUE(q.wait_screen("the conversation has been started afresh", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find(VERDICT) == std::string::npos; }, 10s))
        << q.screen();
    type_and_enter(q, "/resume " + journal.stem().string());
    ASSERT_TRUE(q.wait_screen("in the history", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return verdict_stands(q.screen()); }, 10s)) << q.screen();
    quit_with_ctrl_d_cleanly(q);
}

} // namespace
} // namespace quarnel::test
