// The proposed-goal card, the whole program in tmux against the scripted provider: a session
// whose journal kept a goal the cycle proposed is continued, and the card comes up by itself;
// Esc does not leave it, a clarification keeps the proposal waiting, and "Set goal" makes it the
// standing goal, whose turn reaches the model, and the journal keeps no proposal afterwards.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TmuxStart offer_run(const TmuxQuarnel& first, const TmuxTestProvider& provider, std::vector<std::string> args)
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

void offer_type(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"-l", text});
    ASSERT_TRUE(q.wait_screen(text)) << q.screen();
    q.send_keys({"Enter"});
}

void offer_quit(TmuxQuarnel& q)
{
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
}

// The one journal under the data directory.
std::filesystem::path offer_journal(const TmuxQuarnel& q)
{
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(q.dir() / "data", error), end; !error && it != end;
         it.increment(error))
        if (it->path().extension() == ".jsonl" && it->path().parent_path().parent_path().filename() == "sessions")
            return it->path();
    return {};
}

// Appends a cycle record holding a proposed goal under the journal's last record.
void offer_append_proposal(const std::filesystem::path& journal, const std::string& goal)
{
    std::string last;
    {
        std::ifstream in(journal);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                last = line;
    }
    const size_t at = last.find("\"id\":");
    ASSERT_NE(at, std::string::npos) << last;
    const unsigned long id = std::stoul(last.substr(at + 5));
    std::ofstream out(journal, std::ios::app);
    out << R"({"id":)" << id + 1 << R"(,"parent":)" << id
        << R"(,"time":1,"kind":"ultra","ultra":{"phase":"approving","proposal":{"text":")" << goal << "\"}}})"
        << "\n";
}

TEST(GoalOfferProgram, AContinuedSessionOffersItsProposedGoalAndSetGoalMakesItTheGoal)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"text": "working toward it"},
                                  {"text": "still working"}, {"text": "more work"}])");
    TmuxQuarnel first;
    std::filesystem::create_directories(first.config_dir());
    // One goal turn, then the goal pauses at its limit: the test ends on its own terms.
    std::ofstream(first.config_dir() / "settings.toml") << "goal_turns = 1\n";
    first.start(offer_run(first, provider, {"--model", "test-model@openai"}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    offer_type(first, "look at the tests");
    ASSERT_TRUE(first.wait_screen("first answer", 30s)) << first.screen();
    offer_quit(first);
    const std::filesystem::path journal = offer_journal(first);
    ASSERT_FALSE(journal.empty());
    ASSERT_NO_FATAL_FAILURE(offer_append_proposal(journal, "every parser test passes"));

    TmuxQuarnel second;
    second.start(offer_run(first, provider, {"--model", "test-model@openai", "--continue"}));
    ASSERT_TRUE(second.wait_screen("Proposed goal", 15s)) << "the card comes up by itself: " << second.screen();
    std::string screen = second.screen();
    EXPECT_NE(screen.find("every parser test passes"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Set goal"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Refine goal"), std::string::npos) << screen;

    // Only a choice or /stop leaves it.
    second.send_keys({"Escape"});
    ASSERT_TRUE(second.wait_screen("use /stop to stop the ultra cycle")) << second.screen();
    EXPECT_NE(second.screen().find("Set goal"), std::string::npos) << second.screen();

    // A clarification: the revision is not built, so the proposal waits as it was.
    second.send_keys({"Down"});
    second.send_keys({"-l", "only the lexer"});
    ASSERT_TRUE(second.wait_screen("only the lexer")) << second.screen();
    second.send_keys({"Enter"});
    ASSERT_TRUE(second.wait_screen("refining a proposed goal is not available yet")) << second.screen();
    ASSERT_TRUE(second.wait_screen("Set goal")) << "the card is offered again: " << second.screen();
    EXPECT_EQ(provider.log().find("only the lexer"), std::string::npos) << provider.log();

    // "Set goal" (the first row, where the card opens again): the standing goal, whose turn
    // reaches the model.
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba 1. Set goal")) << second.screen();
    second.send_keys({"Enter"});
    ASSERT_TRUE(second.wait_screen("goal: every parser test passes", 15s)) << second.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return provider.log().find("every parser test passes") != std::string::npos; }, 30s))
        << provider.log();
    ASSERT_TRUE(second.wait_screen("working toward it", 30s)) << second.screen();
    offer_quit(second);

    // The journal's last cycle record is the empty one: the proposal is not offered again.
    std::ifstream in(journal);
    std::string last_cycle;
    for (std::string line; std::getline(in, line);)
        if (line.find("\"kind\":\"ultra\"") != std::string::npos)
            last_cycle = line;
    EXPECT_NE(last_cycle.find("\"ultra\":{}"), std::string::npos) << last_cycle;
}

} // namespace
} // namespace quarnel::test
