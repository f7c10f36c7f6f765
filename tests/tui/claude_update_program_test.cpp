// The whole program in a real terminal (tmux): a claude-code turn through the stand-in claude
// (fake_claude.py through QUARNEL_CLAUDE), then at rest the day's `claude update` runs by itself
// on a thread of its own; the next turn tells the person which version it left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/read_file.h"
#include "tests/tui/claude_stand_in.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace claude_update_program {

using namespace std::chrono_literals;

struct ClaudeTerminal {
    TmuxQuarnel q;
    std::filesystem::path log = claude_stand_in_log(q);

    void start(const std::string& settings)
    {
        std::filesystem::create_directories(q.config_dir());
        std::ofstream(q.config_dir() / "settings.toml") << settings;
        q.start(claude_stand_in_start(
            q, R"({"version":"2.1.300","update_to":"2.1.310","turns":[{"text":"first answer"}]})", 140));
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    }
    // The stand-in answers "nothing more" once its scripted turns are used up.
    void say(const std::string& words, const std::string& answer)
    {
        q.send_keys({"-l", words});
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen(answer, 30s)) << q.screen();
    }
    size_t updates() const
    {
        const std::string events = read_file(log / "events.jsonl");
        size_t count = 0;
        for (size_t at = 0; (at = events.find("\"asked\": \"update\"", at)) != std::string::npos; ++at)
            ++count;
        return count;
    }
};

TEST(ClaudeUpdateProgram, AtRestTheDaysUpdateRunsAndTheNextTurnNamesTheNewVersion)
{
    ClaudeTerminal t;
    t.start("claude_code_update = \"auto\"\n");
    t.say("hello", "first answer");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return t.updates() == 1; }, 20s)) << read_file(t.log / "events.jsonl");
    // The version after the update is the run's last question to claude.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string events = read_file(t.log / "events.jsonl");
            const size_t update = events.find("\"asked\": \"update\"");
            return update != std::string::npos && events.find("\"asked\": \"--version\"", update) != std::string::npos;
        },
        20s))
        << read_file(t.log / "events.jsonl");
    EXPECT_TRUE(std::filesystem::exists(t.q.dir() / "data" / "quarnel" / "claude-code" / "updated"));
    t.say("again", "nothing more");
    EXPECT_TRUE(t.q.wait_screen("claude 2.1.300 \xE2\x86\x92 2.1.310: quarnel ran", 15s)) << t.q.screen();
    EXPECT_EQ(t.updates(), 1u) << "once a day";
}

// The question is shown at rest after the turn that made the day due, with no later turn: the
// run it announces for the next day must not come unseen.
TEST(ClaudeUpdateProgram, WithTheSettingUnsetThePersonIsAskedAtRestAndNothingRuns)
{
    ClaudeTerminal t;
    t.start("");
    t.say("hello", "first answer");
    EXPECT_TRUE(t.q.wait_screen("quarnel can keep claude recent", 15s)) << t.q.screen();
    const std::filesystem::path dir = t.q.dir() / "data" / "quarnel" / "claude-code";
    EXPECT_TRUE(std::filesystem::exists(dir / "update.asked"));
    EXPECT_TRUE(std::filesystem::exists(dir / "updated")) << "the day is stamped: nothing runs before the next";
    t.say("again", "nothing more");
    EXPECT_EQ(t.updates(), 0u) << read_file(t.log / "events.jsonl");
}

TEST(ClaudeUpdateProgram, WithUpdatesOffNothingRunsAtRest)
{
    ClaudeTerminal t;
    t.start("claude_code_update = \"off\"\n");
    t.say("hello", "first answer");
    t.say("again", "nothing more");
    EXPECT_EQ(t.updates(), 0u) << read_file(t.log / "events.jsonl");
    EXPECT_FALSE(std::filesystem::exists(t.q.dir() / "data" / "quarnel" / "claude-code" / "updated"));
}

} // namespace claude_update_program
} // namespace quarnel::test
