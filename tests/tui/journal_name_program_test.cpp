// The journal of a terminal UI session in a real terminal (tmux) against the scripted provider:
// the first session of a run is named like every other, by its UTC second, and the hint at the
// end names that session.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(JournalNameProgram, TheFirstSessionIsNamedByItsUtcSecond)
{
    TmuxTestProvider provider(R"([{"text": "hello there"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "hi"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("answer 5", 20s)) << q.screen();
    q.send_keys({"-l", "/quit"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 10s)) << q.screen();

    std::smatch hint;
    const std::string screen = q.screen();
    ASSERT_TRUE(std::regex_search(screen, hint, std::regex("quarnel --resume (\\d{8}-\\d{6})\\b"))) << screen;
    std::vector<std::string> stems;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(q.dir() / "data" / "quarnel" / "sessions"))
        if (entry.path().extension() == ".jsonl")
            stems.push_back(entry.path().stem().string());
    ASSERT_EQ(stems.size(), 1u);
    EXPECT_EQ(stems[0], hint[1].str());
}

} // namespace
} // namespace quarnel::test
