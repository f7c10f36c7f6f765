// The whole program in tmux against the scripted provider: a session goes on with the model its
// journal stores. The first run answers and quits, its journal then stores another model of the
// same account; `--continue` shows the stored model in the status line and the next request
// names it.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

#include "agent/journal/live_session.h"
#include "agent/journal/recorder.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// A run in `first`'s directories (the same working directory, data and settings), with its own
// arguments only.
TmuxStart resume_model_run(const TmuxQuarnel& first, const TmuxTestProvider& provider, std::vector<std::string> args)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.cwd = first.work_dir();
    start.args = std::move(args);
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (first.dir() / "data").string()},
                 {"QUARNEL_CONFIG_DIR", first.config_dir().string()}};
    return start;
}

size_t resume_model_count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(ResumeModelProgram, ContinueGoesOnWithTheModelTheSessionRanOn)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"text": "second answer"}])");
    TmuxQuarnel first;
    first.start(resume_model_run(first, provider, {"--model", "first-model@openai"}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type_and_enter(first, "hello there");
    ASSERT_TRUE(first.wait_screen("first answer", 20s)) << first.screen();
    quit_with_ctrl_d_cleanly(first);

    // The model labels as the UI stores them (the labels job's model record), here put in by the
    // journal's own writer: the first run started on another model.
    std::optional<std::filesystem::path> journal;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(first.dir() / "data"))
        if (entry.path().extension() == ".jsonl" && entry.path().parent_path().parent_path().filename() == "sessions")
            journal = entry.path();
    ASSERT_TRUE(journal) << "a session was kept";
    {
        Result<agent::LoadedSession> loaded = agent::session_load_branch(*journal);
        ASSERT_TRUE(loaded) << loaded.error().message();
        ASSERT_TRUE(agent::session_record_model(*loaded->session,
                                                agent::ModelRecord{"kept-model@openai", ai::EffortLevel::High, ""}));
        ASSERT_TRUE(agent::session_close_journal(*loaded->session));
    }

    TmuxQuarnel second;
    second.start(resume_model_run(first, provider, {"--model", "start-model@openai", "--continue"}));
    ASSERT_TRUE(second.wait_screen("first answer", 20s)) << "the conversation goes on: " << second.screen();
    EXPECT_TRUE(second.wait_screen("kept-model")) << "the status line names the stored model: " << second.screen();
    type_and_enter(second, "next");
    ASSERT_TRUE(second.wait_screen("second answer", 20s)) << second.screen();
    EXPECT_EQ(resume_model_count(provider.log(), "\"model\": \"kept-model\"") +
                  resume_model_count(provider.log(), "\"model\":\"kept-model\""),
              1u)
        << "the next request goes to the stored model: " << provider.log();
    EXPECT_EQ(second.screen().find("not available yet"), std::string::npos) << second.screen();
    quit_with_ctrl_d_cleanly(second);
}

} // namespace
} // namespace quarnel::test
