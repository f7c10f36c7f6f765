// The automatic fold of the history in a real terminal (tmux): a session whose context passes its
// `compact_at` share of the window folds on every turn, not only on its first, and the compactor
// the settings name writes the summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// The model of every request that asks for a summary (`summaries`), or of every other one, in the
// order they came.
std::vector<std::string> logged_models(const TmuxTestProvider& provider, bool summaries)
{
    std::vector<std::string> models;
    const std::string log = provider.log();
    for (size_t start = 0; start < log.size();) {
        const size_t end = std::min(log.find('\n', start), log.size());
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        const size_t key = line.find("\"model\"");
        if (line.contains(SUMMARY_ASK) != summaries || key == std::string::npos)
            continue;
        const size_t open = line.find('"', line.find(':', key) + 1);
        models.push_back(line.substr(open + 1, line.find('"', open + 1) - open - 1));
    }
    return models;
}

// The compactor of settings.toml writes the summary of the session's folds from the first turn on,
// and the one a hand edit of the file names while the session runs takes over from the next fold;
// the turns' own requests stay with the session's model.
TEST(AutoFoldProgram, TheSettingsCompactorWritesTheSummaryAndAnEditChangesIt)
{
    TmuxTestProvider provider(FOLD_SCRIPT);
    TmuxQuarnel q;
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    const std::string rest = "compact_at = 50\n\n[windows]\n\"test-model\" = 20\n";
    std::ofstream(file, std::ios::binary) << "compactor = \"cheap-model\"\n" + rest;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();

    q.send_keys({"-l", "count one"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("first done", 30s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return logged_models(provider, true).size() >= 1; }, 10s)) << q.screen();
    EXPECT_EQ(logged_models(provider, true), std::vector<std::string>{"cheap-model"});

    // A new modification time, so the watch sees the write; the step limit changed beside the
    // compactor tells when the session has read the file.
    const std::filesystem::file_time_type before = std::filesystem::last_write_time(file);
    std::ofstream(file, std::ios::binary) << "compactor = \"other-model\"\nsteps = 40\n" + rest;
    if (std::filesystem::last_write_time(file) <= before)
        std::filesystem::last_write_time(file, before + 1s);
    ASSERT_TRUE(q.wait_screen("settings.toml: steps changed", 10s)) << q.screen();

    q.send_keys({"-l", "count two"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("second done", 30s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return logged_models(provider, true).size() >= 2; }, 10s)) << q.screen();
    EXPECT_EQ(logged_models(provider, true), (std::vector<std::string>{"cheap-model", "other-model"}));
    const std::vector<std::string> turns = logged_models(provider, false);
    EXPECT_EQ(turns.size(), 4u);
    EXPECT_TRUE(std::ranges::all_of(turns, [](const std::string& model) { return model == "test-model"; }))
        << provider.log();
}

// A session started on an address given with `--url` folds through that address, with the
// session's model and with a compactor the settings name alike: the address was typed, no
// variable names it.
TEST(AutoFoldProgram, TheFoldGoesToTheAddressGivenWithUrl)
{
    for (const std::string compactor : {"", "compactor = \"cheap-model\"\n"}) {
        SCOPED_TRACE(compactor);
        TmuxTestProvider provider(FOLD_SCRIPT);
        TmuxQuarnel q;
        std::ofstream(q.config_dir() / "settings.toml") << compactor + "compact_at = 50\n\n[windows]\n\"test-model\" = 20\n";
        TmuxStart start;
        start.cols = 120;
        start.rows = 40;
        start.args = {"--model", "test-model@openai", "--url", provider.url(), "--yolo"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_LANG", "en"}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
        q.send_keys({"-l", "count one"});
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("first done", 30s)) << q.screen();
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return summary_asks(provider) >= 1; }, 10s)) << q.screen();
        EXPECT_EQ(logged_models(provider, true),
                  std::vector<std::string>{compactor.empty() ? "test-model" : "cheap-model"});
    }
}

} // namespace
} // namespace quarnel::test
