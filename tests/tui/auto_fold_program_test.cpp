// The automatic fold of the history in a real terminal (tmux): a session whose context passes its
// `compact_at` share of the window folds on every turn, not only on its first.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

const std::string SUMMARY_ASK = "Summarize this conversation";

// Each turn runs one command and then answers; the provider reports 12 tokens of input, 60% of
// the 20-token window, past the 50% the settings name.
const std::string FOLD_SCRIPT = R"([
  {"tool": "bash", "args": {"command": "echo one"}}, {"text": "first done"},
  {"tool": "bash", "args": {"command": "echo two"}}, {"text": "second done"},
  {"tool": "bash", "args": {"command": "echo three"}}, {"text": "third done"},
  {"when": "Summarize this conversation", "text": "## Goal\nCount.\n## Constraints\nNone\n## Decisions\nNone\n## Rejected Approaches\nNone\n## Files and Checks\nNot recorded\n## Unresolved Issues\nNone\n## Next Steps\nFinish.\n<!-- compact:complete -->"}
])";

size_t summary_asks(const TmuxTestProvider& provider)
{
    size_t count = 0;
    const std::string log = provider.log();
    for (size_t at = log.find(SUMMARY_ASK); at != std::string::npos; at = log.find(SUMMARY_ASK, at + 1))
        ++count;
    return count;
}

TEST(AutoFoldProgram, TheHistoryFoldsOnEveryTurnPastTheShare)
{
    TmuxTestProvider provider(FOLD_SCRIPT);
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "compact_at = 50\n\n[windows]\n\"test-model\" = 20\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();

    const std::vector<std::pair<std::string, std::string>> turns = {
        {"count one", "first done"}, {"count two", "second done"}, {"count three", "third done"}};
    for (size_t turn = 0; turn < turns.size(); ++turn) {
        q.send_keys({"-l", turns[turn].first});
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen(turns[turn].second, 30s)) << "turn " << turn + 1 << "\n" << q.screen();
        // The fold of this turn reached the provider as its own request.
        EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return summary_asks(provider) >= turn + 1; }, 10s))
            << "turn " << turn + 1 << ": " << summary_asks(provider) << " folding requests\n" << q.screen();
    }
    EXPECT_TRUE(q.screen().contains("% full mid-turn")) << q.screen();
}

} // namespace
} // namespace quarnel::test
