// Typed messages and the queue, the whole program in tmux against the scripted provider: words
// typed during a turn and a turn-starting command queued behind them go in their order once the
// turn ends, a queued `/ship` holds the queue until the person sends it, a paused goal goes on
// when the person speaks to it, and a cycle that waits in its interview keeps a message queued.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"

#include "agent/journal/live_session.h"
#include "agent/journal/recorder.h"
#include "agent/journal/records/ultra_record.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TmuxStart queue_start(const TmuxQuarnel& q, const TmuxTestProvider& provider, std::vector<std::string> args = {})
{
    TmuxStart start;
    start.cols = 140;
    start.rows = 50;
    start.cwd = q.work_dir();
    start.args = {"--model", "test-model@openai"};
    start.args.insert(start.args.end(), args.begin(), args.end());
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()},
                 {"QUARNEL_CONFIG_DIR", q.config_dir().string()}};
    return start;
}

// Words typed while the first turn runs, then `/pov` typed behind them: after the first turn the
// words go, then the command. A `/ship` typed during the command's turn stays queued when it
// ends, with the message behind it, until the person sends it with Enter on the empty line.
TEST(MessageQueueProgram, QueuedWordsAndCommandsGoInTheirOrderAndAShipWaitsForThePerson)
{
    // The first and the third answer are held until the words typed during their turns wait.
    TmuxTestProvider provider(R"([{"text": "first answer", "hold": "first"},)"
                              R"( {"text": "second answer"},)"
                              R"( {"text": "third answer", "hold": "third"},)"
                              R"( {"text": "spare one"}, {"text": "spare two"}, {"text": "spare three"}])");
    TmuxQuarnel q;
    q.start(queue_start(q, provider));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "start the work");
    ASSERT_EQ(wait_last_user_messages(provider, 1).size(), 1u);
    type_and_enter(q, "then this message");
    type_and_enter(q, "/pov restate the parser task");
    ASSERT_TRUE(q.wait_screen("\xe2\x8b\xaf queued \xc2\xb7 /pov restate the parser task")) << q.screen();
    provider.release("first");

    std::vector<std::string> requests = wait_last_user_messages(provider, 3);
    ASSERT_GE(requests.size(), 3u) << joined_messages(requests);
    EXPECT_EQ(requests[0], "start the work");
    EXPECT_EQ(requests[1], "then this message");
    EXPECT_NE(requests[2].find("restate the parser task"), std::string::npos) << requests[2];
    EXPECT_EQ(requests[2].find("then this message"), std::string::npos) << requests[2];

    // The command's turn runs: a `/ship` and a message typed now wait for it to end.
    type_and_enter(q, "/ship");
    type_and_enter(q, "after the ship");
    ASSERT_TRUE(q.wait_screen("\xe2\x8b\xaf queued \xc2\xb7 after the ship")) << q.screen();
    provider.release("third");
    ASSERT_TRUE(q.wait_screen("third answer", 30s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("Enter now", 15s)) << q.screen();
    std::string screen = q.screen();
    EXPECT_NE(screen.find("\xe2\x8b\xaf queued \xc2\xb7 /ship"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\xe2\x8b\xaf queued \xc2\xb7 after the ship"), std::string::npos) << screen;
    // Nothing goes by itself while the `/ship` waits at the front.
    EXPECT_FALSE(TmuxQuarnel::wait_for([&] { return last_user_messages(provider).size() > 3; }, 3s))
        << joined_messages(last_user_messages(provider));
    EXPECT_NE(q.screen().find("\xe2\x8b\xaf queued \xc2\xb7 /ship"), std::string::npos) << q.screen();

    // Enter on the empty line: the `/ship` runs now and leaves the queue.
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return q.screen().find("\xe2\x8b\xaf queued \xc2\xb7 /ship") == std::string::npos; }, 15s))
        << q.screen();
    quit_with_ctrl_d(q);
}

// A goal the person paused: their next message takes it up again, says so, and is sent at once;
// with automatic turns off the message is sent the same way and the goal stays paused.
TEST(MessageQueueProgram, AMessageResumesAPausedGoalUnlessAutomaticTurnsAreOff)
{
    struct Case {
        std::string name;
        std::string before; // a command typed before the message, empty: none
        bool resumes;
    };
    const std::vector<Case> cases = {{"resumes", "", true}, {"automatic turns off", "/auto off", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The goal's turn (held until the pause was taken), its judge's answer (no verdict), then
        // the message's turn and the goal's.
        TmuxTestProvider provider(R"([{"text": "goal work under way", "hold": "goal"}, {"text": "no verdict here"},)"
                                  R"( {"text": "answer to the message"},)"
                                  R"( {"text": "more goal work"}, {"text": "spare"}, {"text": "spare"}])");
        TmuxQuarnel q;
        q.start(queue_start(q, provider, {"--yolo"}));
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
        type_and_enter(q, "/goal the parser handles empty input");
        ASSERT_EQ(wait_last_user_messages(provider, 1).size(), 1u);
        type_and_enter(q, "/goal pause");
        ASSERT_TRUE(q.wait_screen("goal paused: the turn under way ends, and no other follows")) << q.screen();
        provider.release("goal");
        ASSERT_TRUE(q.wait_screen("goal work under way", 30s)) << q.screen();
        ASSERT_TRUE(q.wait_screen("paused by /goal pause", 15s)) << q.screen();
        ASSERT_TRUE(q.wait_screen("it gave no verdict", 15s)) << q.screen();
        if (!c.before.empty())
            type_and_enter(q, c.before);
        const size_t before = last_user_messages(provider).size();

        type_and_enter(q, "look at the lexer first");
        const std::vector<std::string> requests = wait_last_user_messages(provider, before + 1);
        ASSERT_GE(requests.size(), before + 1) << joined_messages(requests);
        EXPECT_EQ(requests[before], "look at the lexer first");
        ASSERT_TRUE(q.wait_screen("answer to the message", 30s)) << q.screen();
        if (c.resumes) {
            EXPECT_NE(q.screen().find("goal resumed by your message"), std::string::npos) << q.screen();
            // The goal runs again: its next turn follows the message's.
            ASSERT_TRUE(q.wait_screen("more goal work", 30s)) << q.screen();
        } else {
            EXPECT_EQ(q.screen().find("goal resumed by your message"), std::string::npos) << q.screen();
            EXPECT_FALSE(q.wait_screen("more goal work", 3s)) << "the paused goal took a turn: " << q.screen();
        }
        quit_with_ctrl_d(q);
    }
}

// A session whose ultra cycle waits in its interview comes back with `--continue`: a message
// typed then waits in the queue (the cycle's turn is not the person's message), nothing goes to
// the model by itself, and Enter on the empty line sends it.
TEST(MessageQueueProgram, AMessageWaitsWhileTheCycleAsks)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"text": "the answer to it"}, {"text": "spare"}])");
    TmuxQuarnel first;
    first.start(queue_start(first, provider));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type_and_enter(first, "hello there");
    ASSERT_TRUE(first.wait_screen("first answer", 20s)) << first.screen();
    quit_with_ctrl_d(first);
    std::optional<std::filesystem::path> journal;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(first.dir() / "data", error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->path().extension() == ".jsonl" && it->path().parent_path().parent_path().filename() == "sessions")
            journal = it->path();
    ASSERT_TRUE(journal) << "the session was kept";
    {
        Result<agent::LoadedSession> loaded = agent::session_load_branch(*journal);
        ASSERT_TRUE(loaded) << loaded.error().message();
        agent::UltraState cycle;
        cycle.phase = "asking";
        ASSERT_TRUE(agent::session_record_ultra(*loaded->session, cycle));
        ASSERT_TRUE(agent::session_close_journal(*loaded->session));
    }

    TmuxQuarnel second;
    TmuxStart start = queue_start(first, provider, {"--continue"});
    second.start(start);
    ASSERT_TRUE(second.wait_screen("first answer", 20s)) << second.screen();
    type_and_enter(second, "the parser, please");
    ASSERT_TRUE(second.wait_screen("\xe2\x8b\xaf queued \xc2\xb7 the parser, please")) << second.screen();
    EXPECT_FALSE(TmuxQuarnel::wait_for([&] { return last_user_messages(provider).size() > 1; }, 3s))
        << joined_messages(last_user_messages(provider));
    second.send_keys({"Enter"});
    const std::vector<std::string> requests = wait_last_user_messages(provider, 2);
    ASSERT_GE(requests.size(), 2u) << joined_messages(requests);
    EXPECT_NE(requests[1].find("the parser, please"), std::string::npos) << requests[1];
    ASSERT_TRUE(second.wait_screen("the answer to it", 30s)) << second.screen();
    quit_with_ctrl_d(second);
}

} // namespace
} // namespace quarnel::test
