// The journal names of terminal UI sessions in a real terminal (tmux) against the scripted
// provider: two sessions started together in one project are named by their UTC second, each
// under a name of its own (the later one numbered), from their peer ids to the hints at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "platform/wall_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The names in the peers' live folder (dot files are their writers' temporaries).
std::set<std::string> live_sids(const std::filesystem::path& live)
{
    std::set<std::string> sids;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(live, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        if (!it->path().filename().string().starts_with('.'))
            sids.insert(it->path().filename().string());
    return sids;
}

TEST(JournalNameProgram, TwoSessionsStartedTogetherEachKeepANameOfTheirSecond)
{
    TmuxTestProvider provider(R"([{"text": "answer one"}, {"text": "answer two"}])");
    TempDir shared;
    std::filesystem::create_directories(shared / "shop");
    const auto start = [&](TmuxQuarnel& q) {
        TmuxStart s;
        s.cwd = shared / "shop";
        s.args = {"--model", "test-model@openai"};
        s.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (shared / "data").string()}};
        q.start(s);
    };
    // Started as a second begins, the two choose their names within it in all but the slowest runs;
    // a pair that straddles two seconds is still checked for names of their own.
    for (int step = 0; step < 300 && platform::unix_time_millis() % 1000 > 50; ++step)
        std::this_thread::sleep_for(5ms);
    TmuxQuarnel one;
    TmuxQuarnel two;
    start(one);
    start(two);
    ASSERT_TRUE(one.wait_screen("\xe2\x80\xba")) << one.screen();
    ASSERT_TRUE(two.wait_screen("\xe2\x80\xba")) << two.screen();

    // Among the peers each has its own id: the project's folder, then the session's name.
    const std::filesystem::path live = shared / "data" / "quarnel" / "peers" / "live";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return live_sids(live).size() == 2; }, 20s))
        << one.screen() << two.screen();
    const std::set<std::string> sids = live_sids(live);

    std::vector<std::string> hinted;
    for (TmuxQuarnel* q : {&one, &two}) {
        type_and_enter(*q, "hi");
        ASSERT_TRUE(q->wait_screen("answer ", 20s)) << q->screen();
        type_and_enter(*q, "/quit");
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q->exit_status().has_value(); }, 15s)) << q->screen();
        std::smatch hint;
        const std::string screen = q->screen();
        ASSERT_TRUE(std::regex_search(screen, hint, std::regex("quarnel --resume (\\d{8}-\\d{6}(-\\d+)?)"))) << screen;
        hinted.push_back(hint[1].str());
    }
    ASSERT_NE(hinted[0], hinted[1]);

    // The journals are the two sessions the hints name, and the peer ids were theirs.
    std::set<std::string> stems;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(shared / "data" / "quarnel" / "sessions"))
        if (entry.path().extension() == ".jsonl")
            stems.insert(entry.path().stem().string());
    EXPECT_EQ(stems, (std::set<std::string>{hinted[0], hinted[1]}));
    for (const std::string& id : hinted)
        EXPECT_TRUE(std::any_of(sids.begin(), sids.end(), [&](const std::string& sid) { return sid.ends_with("-" + id); }))
            << id;

    // A session that never wrote leaves no file behind: the .lock files are the journals'.
    TmuxQuarnel idle;
    start(idle);
    ASSERT_TRUE(idle.wait_screen("\xe2\x80\xba")) << idle.screen();
    type_and_enter(idle, "/quit");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return idle.exit_status().has_value(); }, 15s)) << idle.screen();
    std::set<std::string> locks;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(shared / "data" / "quarnel" / "sessions"))
        if (entry.path().extension() == ".lock")
            locks.insert(entry.path().filename().string());
    EXPECT_EQ(locks, (std::set<std::string>{hinted[0] + ".jsonl.lock", hinted[1] + ".jsonl.lock"}));

    // The sessions list of a later session names them alike: its delete question names the row's.
    TmuxQuarnel third;
    start(third);
    ASSERT_TRUE(third.wait_screen("\xe2\x80\xba")) << third.screen();
    type_and_enter(third, "/resume");
    ASSERT_TRUE(third.wait_screen("1 request \xc2\xb7 hi")) << third.screen();
    third.send_keys({"C-x"});
    std::smatch asked;
    std::string listed;
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            listed = third.screen();
            return std::regex_search(listed, asked, std::regex("delete \xc2\xab(\\d{8}-\\d{6}(-\\d+)?)\xc2\xbb\\?"));
        },
        10s))
        << listed;
    EXPECT_TRUE(asked[1].str() == hinted[0] || asked[1].str() == hinted[1]) << asked[1].str();

    // Two sessions of one second: its name, and the same with -1.
    std::vector<std::string> sorted = hinted;
    std::sort(sorted.begin(), sorted.end());
    if (sorted[0].substr(0, 15) == sorted[1].substr(0, 15)) {
        EXPECT_EQ(sorted[1], sorted[0] + "-1");
    }
}

} // namespace
} // namespace quarnel::test
