// The idle memory pass in the whole program, in a real terminal (tmux) against the scripted
// provider on loopback: a session left alone for its idle wait after its turn runs
// the auto-dream's subagent once, says what the pass changed, and leaves the pass's report;
// `/memory dream stop` ends a pass at work.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* IDLE_DREAM_SCRIPT =
    R"([{"text": "Noted."},)"
    R"( {"when": "You are the auto-dream", "text": "Nothing to merge: the memory is tidy."}])";

size_t dream_requests_in(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The report of the pass's first slot, wherever the project's memory lives.
std::string dream_first_report(const std::filesystem::path& root)
{
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->path().filename() == "1.md" && it->path().parent_path().filename() == "dream") {
            std::ifstream in(it->path());
            std::ostringstream text;
            text << in.rdbuf();
            return text.str();
        }
    return {};
}

// A session with a minute's idle time, shortened to a few seconds by QUARNEL_DREAM_IDLE_MS, that
// has had its one turn.
void dream_session_start(TmuxQuarnel& q, const TmuxTestProvider& provider, uint16_t cols = 120,
                         const char* language = "en", const std::vector<std::string>& more_args = {})
{
    std::ofstream(q.config_dir() / "settings.toml") << "memory_dream_idle = 1\n";
    TmuxStart start;
    start.cols = cols;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.args.insert(start.args.end(), more_args.begin(), more_args.end());
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_DREAM_IDLE_MS", "5000"},
                 {"QUARNEL_LANG", language}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "remember the build"});
    ASSERT_TRUE(q.wait_screen("remember the build")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Noted.", 30s)) << q.screen();
}

void dream_session_quit(TmuxQuarnel& q)
{
    q.send_keys({"-l", "/quit"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

TEST(IdleDreamProgram, AnIdleSessionConsolidatesItsMemoryOnceAndSaysSo)
{
    TmuxTestProvider provider(IDLE_DREAM_SCRIPT, 300);
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(dream_session_start(q, provider));
    EXPECT_EQ(dream_requests_in(provider.log(), "You are the auto-dream"), 0u) << "nothing starts before the idle wait";

    // Once the idle wait after the turn is over, the pass runs its subagent and tells the transcript
    // what changed.
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x87 dream: 0 updated, 0 deleted \xC2\xB7 Ctrl+O", 150s)) << q.screen();
    EXPECT_EQ(dream_requests_in(provider.log(), "You are the auto-dream"), 1u);
    EXPECT_NE(dream_first_report(q.dir()).find("Nothing to merge: the memory is tidy."), std::string::npos);
    // The same idle period starts no second pass.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(dream_requests_in(provider.log(), "You are the auto-dream"), 1u);
    dream_session_quit(q);
}

// A session that is itself a typed agent (`--agent`) runs no background pass: when its idle wait
// is over it says the pass is unavailable and asks the provider nothing.
TEST(IdleDreamProgram, ATypedAgentSessionRunsNoPassAndSaysSo)
{
    TmuxTestProvider provider(IDLE_DREAM_SCRIPT, 300);
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(dream_session_start(q, provider, 120, "en", {"--agent", "general"}));
    ASSERT_TRUE(q.wait_screen("auto-dream is unavailable in this mode", 150s)) << q.screen();
    EXPECT_EQ(dream_requests_in(provider.log(), "You are the auto-dream"), 0u) << provider.log();
    dream_session_quit(q);
}

// `/memory dream stop` while the pass's subagent waits for its answer stops it, and the pass
// tells its end.
TEST(IdleDreamProgram, MemoryDreamStopEndsTheRunningPass)
{
    TmuxTestProvider provider(R"([{"text": "Noted."},)"
                              R"( {"when": "You are the auto-dream", "text": "too late", "delay": 120}])",
                              300);
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(dream_session_start(q, provider));
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return dream_requests_in(provider.log(), "You are the auto-dream") == 1; }, 150s))
        << q.screen();
    q.send_keys({"-l", "/memory dream stop"});
    ASSERT_TRUE(q.wait_screen("/memory dream stop")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("auto-dream: the pass is stopping")) << q.screen();
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x87 dream failed: ", 30s)) << q.screen();
    EXPECT_EQ(q.screen().find("too late"), std::string::npos);
    // With nothing running, the same command says so.
    q.send_keys({"-l", "/memory dream stop"});
    ASSERT_TRUE(q.wait_screen("/memory dream stop")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("no auto-dream pass is running")) << q.screen();
    dream_session_quit(q);
}

// The failure line is one row cut to the transcript's width in cells: in Russian, where a letter
// takes two bytes, a line that fits 80 columns is shown whole, with its time stamp.
TEST(IdleDreamProgram, AFailedPassInRussianIsShownWholeWhenItFits)
{
    TmuxTestProvider provider(R"([{"text": "Noted."},)"
                              R"( {"when": "You are the auto-dream", "text": "too late", "delay": 120}])",
                              300);
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(dream_session_start(q, provider, 80, "ru"));
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return dream_requests_in(provider.log(), "You are the auto-dream") == 1; }, 150s))
        << q.screen();
    q.send_keys({"-l", "/memory dream stop"});
    ASSERT_TRUE(q.wait_screen("/memory dream stop")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x87 dream \xD0\xBD\xD0\xB5 \xD1\x83\xD0\xB4\xD0\xB0\xD0\xBB\xD1\x81\xD1\x8F: ", 30s))
        << q.screen();
    const std::string retry = "\xD0\xBF\xD0\xBE\xD0\xB2\xD1\x82\xD0\xBE\xD1\x80 \xD1\x87\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB7 "
                              "\xD1\x87\xD0\xB0\xD1\x81 \xC2\xB7 ";
    ASSERT_TRUE(q.wait_screen(retry, 5s)) << q.screen();
    // The row ends with the whole stamp, "HH:MM DD.MM", and no "…".
    const std::string screen = q.screen();
    const size_t at = screen.find(retry) + retry.size();
    const std::string rest = screen.substr(at, screen.find('\n', at) - at);
    EXPECT_EQ(rest.find("\xE2\x80\xA6"), std::string::npos) << screen;
    EXPECT_GE(rest.size(), 11u) << screen;
    EXPECT_EQ(rest.substr(2, 1), ":") << screen;
    dream_session_quit(q);
}

} // namespace
} // namespace quarnel::test
