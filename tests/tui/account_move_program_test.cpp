// The whole program in tmux against two scripted providers, one per account: a session whose
// journal stores a model on the other account goes on there. The first run answers on account
// custom/a and quits; its journal then stores a model of custom/b; `--continue` shows that model,
// and the next request reaches custom/b's provider with custom/b's key, not custom/a's.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

#include "agent/journal/live_session.h"
#include "agent/journal/recorder.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The provider's base address as an account keeps it: its chat endpoint without the path.
std::string account_base(const TmuxTestProvider& provider)
{
    std::string url = provider.url();
    const std::string path = "/chat/completions";
    if (url.ends_with(path))
        url.resize(url.size() - path.size());
    return url;
}

// Two accounts of the OpenAI dialect, each on its own provider with its own key and model.
void two_accounts_write(const std::filesystem::path& config, const TmuxTestProvider& a, const TmuxTestProvider& b)
{
    std::filesystem::create_directories(config);
    std::ofstream(config / "auth.json") << R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":")"
                                        << account_base(a) << R"(","api":"openai"},"custom/b":{"type":"api-key",)"
                                        << R"("key":"kb","base":")" << account_base(b) << R"(","api":"openai"}}})";
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    std::ofstream(config / "models.toml") << "version = 1\n\n[\"custom/a\"]\nupdated = " << now.count()
                                          << "\nmodels = [\"model-a\"]\n\n[\"custom/b\"]\nupdated = " << now.count()
                                          << "\nmodels = [\"model-b\"]\n";
}

TmuxStart account_move_run(const TmuxQuarnel& first, std::vector<std::string> args)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.cwd = first.work_dir();
    start.args = std::move(args);
    start.env = {{"XDG_DATA_HOME", (first.dir() / "data").string()},
                 {"QUARNEL_CONFIG_DIR", first.config_dir().string()}};
    return start;
}

// The (model, authorization) of every request in a provider's log, as Python reads it.
std::string account_move_requests(const TmuxTestProvider& provider)
{
    const ProgramOutput read = run_program(
        python3_path(), {{"-c", "import json,sys\nfor line in sys.stdin:\n    r = json.loads(line)\n"
                                "    if r.get('method') == 'POST':\n"
                                "        print(r['body'].get('model'), r['headers'].get('authorization'))\n"},
                         {}, {}, provider.log(), {}});
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

TEST(AccountMoveProgram, ContinueGoesToTheAccountOfTheStoredModel)
{
    TmuxTestProvider a(R"([{"text": "answer from a"}, {"text": "a again"}])");
    TmuxTestProvider b(R"([{"text": "answer from b"}])");
    TmuxQuarnel first;
    two_accounts_write(first.config_dir(), a, b);
    first.start(account_move_run(first, {"--model", "model-a@custom/a"}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type_and_enter(first, "hello there");
    ASSERT_TRUE(first.wait_screen("answer from a", 20s)) << first.screen();
    quit_with_ctrl_d_cleanly(first);

    // The model labels as the UI stores them after a switch, put in by the journal's own writer:
    // the session last ran on custom/b's model.
    std::optional<std::filesystem::path> journal;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(first.dir() / "data"))
        if (entry.path().extension() == ".jsonl" && entry.path().parent_path().parent_path().filename() == "sessions")
            journal = entry.path();
    ASSERT_TRUE(journal) << "a session was kept";
    {
        Result<agent::LoadedSession> loaded = agent::session_load_branch(*journal);
        ASSERT_TRUE(loaded) << loaded.error().message();
        ASSERT_TRUE(agent::session_record_model(*loaded->session,
                                                agent::ModelRecord{"model-b@custom/b", ai::EffortLevel::Off, ""}));
        ASSERT_TRUE(agent::session_close_journal(*loaded->session));
    }

    TmuxQuarnel second;
    second.start(account_move_run(first, {"--model", "model-a@custom/a", "--continue"}));
    ASSERT_TRUE(second.wait_screen("answer from a", 20s)) << "the conversation goes on: " << second.screen();
    EXPECT_TRUE(second.wait_screen("model-b")) << "the status line names the stored model: " << second.screen();
    type_and_enter(second, "next");
    ASSERT_TRUE(second.wait_screen("answer from b", 20s)) << second.screen();
    EXPECT_EQ(account_move_requests(b), "model-b Bearer kb\n") << "the next request goes to the stored account";
    EXPECT_EQ(account_move_requests(a), "model-a Bearer ka\n") << "the first account heard only the first run";
    EXPECT_EQ(second.screen().find("not available yet"), std::string::npos) << second.screen();
    quit_with_ctrl_d_cleanly(second);
}

// `/model MODEL@ACCOUNT` in a running session: the worker connects the other account, and the
// next request reaches that account's provider with its key.
TEST(AccountMoveProgram, AModelOnAnotherAccountMovesTheSessionThere)
{
    TmuxTestProvider a(R"([{"text": "answer from a"}])");
    TmuxTestProvider b(R"([{"text": "answer from b"}])");
    TmuxQuarnel q;
    two_accounts_write(q.config_dir(), a, b);
    q.start(account_move_run(q, {"--model", "model-a@custom/a"}));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "hello there");
    ASSERT_TRUE(q.wait_screen("answer from a", 20s)) << q.screen();
    type_and_enter(q, "/model model-b@custom/b");
    ASSERT_TRUE(q.wait_screen("model-b@custom/b", 20s)) << q.screen();
    type_and_enter(q, "next");
    ASSERT_TRUE(q.wait_screen("answer from b", 20s)) << q.screen();
    EXPECT_EQ(account_move_requests(b), "model-b Bearer kb\n") << "the next request goes to the other account";
    EXPECT_EQ(account_move_requests(a), "model-a Bearer ka\n");
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
    quit_with_ctrl_d_cleanly(q);
}

// The person switches the account with `/model MODEL@ACCOUNT` and back again: each switch is told,
// the status line names the pair, and each next request reaches the account switched to, with its
// own key; the account left hears nothing more.
TEST(AccountMoveProgram, ThePersonSwitchesToAnotherAccountAndBack)
{
    TmuxTestProvider a(R"([{"text": "answer from a"}, {"text": "a once more"}])");
    TmuxTestProvider b(R"([{"text": "answer from b"}])");
    TmuxQuarnel q;
    two_accounts_write(q.config_dir(), a, b);
    q.start(account_move_run(q, {"--model", "model-a@custom/a"}));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "hello there");
    ASSERT_TRUE(q.wait_screen("answer from a", 20s)) << q.screen();

    type_and_enter(q, "/model model-b@custom/b");
    ASSERT_TRUE(q.wait_screen("the session goes on with model-b@custom/b", 20s)) << q.screen();
    type_and_enter(q, "over to b");
    ASSERT_TRUE(q.wait_screen("answer from b", 20s)) << q.screen();
    EXPECT_EQ(account_move_requests(b), "model-b Bearer kb\n") << "the next request goes to the new account";
    EXPECT_EQ(account_move_requests(a), "model-a Bearer ka\n") << "the old account hears nothing more";

    type_and_enter(q, "/model model-a@custom/a");
    ASSERT_TRUE(q.wait_screen("the session goes on with model-a@custom/a", 20s)) << q.screen();
    type_and_enter(q, "back to a");
    ASSERT_TRUE(q.wait_screen("a once more", 20s)) << q.screen();
    EXPECT_EQ(account_move_requests(a), "model-a Bearer ka\nmodel-a Bearer ka\n") << "back on the first account";
    EXPECT_EQ(account_move_requests(b), "model-b Bearer kb\n");
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
    quit_with_ctrl_d_cleanly(q);
}

// The fallback chain moves a turn to another account: the session goes on there, also once it is
// continued in a new run (it came back on the first account, whose failure the chain met again).
TEST(AccountMoveProgram, ContinueGoesOnWhereTheFallbackMovedTheSession)
{
    TmuxTestProvider a(R"([{"status": 404, "body": "{\"error\":{\"message\":\"model not found\"}}"}])");
    TmuxTestProvider b(R"([{"text": "answer from b"}, {"text": "b again"}, {"text": "b after the restart"}])");
    TmuxQuarnel first;
    two_accounts_write(first.config_dir(), a, b);
    std::ofstream(first.config_dir() / "settings.toml") << "fallback = [\"model-b@custom/b\"]\n";
    first.start(account_move_run(first, {"--model", "model-a@custom/a"}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type_and_enter(first, "hello there");
    ASSERT_TRUE(first.wait_screen("answer from b", 20s)) << first.screen();
    type_and_enter(first, "and again");
    ASSERT_TRUE(first.wait_screen("b again", 20s)) << first.screen();
    quit_with_ctrl_d_cleanly(first);

    TmuxQuarnel second;
    second.start(account_move_run(first, {"--model", "model-a@custom/a", "--continue"}));
    ASSERT_TRUE(second.wait_screen("b again", 20s)) << "the conversation goes on: " << second.screen();
    EXPECT_TRUE(second.wait_screen("model-b@custom/b")) << "the status line names the model it ran on: " << second.screen();
    type_and_enter(second, "after the restart");
    ASSERT_TRUE(second.wait_screen("b after the restart", 20s)) << second.screen();
    EXPECT_EQ(account_move_requests(a), "model-a Bearer ka\n") << "the first account heard only the first request";
    EXPECT_EQ(account_move_requests(b), "model-b Bearer kb\nmodel-b Bearer kb\nmodel-b Bearer kb\n");
    quit_with_ctrl_d_cleanly(second);
}

} // namespace
} // namespace quarnel::test
