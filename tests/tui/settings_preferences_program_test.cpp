// The whole program in a real terminal (tmux): preferences changed in F3 and then seen in force
// where their help says: the subagents' lanes at the next wave, their time limit on a subagent
// that is already running, the language on the command menu, the side panel gone at once and the
// transcript's width with it, the history's fold point on the next turn, the tools' output
// ceiling and command time limit on the next command, and the fallback on the next message.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace settings_preferences_program {

using namespace std::chrono_literals;

void session_start(TmuxQuarnel& q, const TmuxTestProvider& provider, uint16_t cols = 120)
{
    TmuxStart start;
    start.cols = cols;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// F3, the Session page, a search for `words` over every page, the card of the row found, and
// its value typed and taken with Enter; Esc goes back out of the window.
// `taken` is what the window shows once the value is taken (its unsaved mark by default).
// `close` false leaves the window open on the card (an Esc could reach a running turn).
void preference_type(TmuxQuarnel& q, const std::string& words, const std::string& help, const std::string& value,
                     const std::string& taken = "* unsaved", bool close = true)
{
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    q.send_keys({"-l", words});
    // The card stands beside the page and names the row the search found; → gives it the focus
    // on its value, which its hint says, so the typing reaches the value, not the list's search.
    // (A second → would step the value, in force at once: the language's would turn the window
    // Russian before the typed value is taken.)
    ASSERT_TRUE(q.wait_screen(help)) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("Enter press")) << q.screen();
    q.send_keys({"C-u"});
    q.send_keys({"-l", value});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen(taken)) << q.screen();
    if (!close)
        return;
    // Esc backs out of the card, the search and the window, one step each, until the window's
    // frame no longer stands on the screen's first row.
    const auto window_open = [&] { return q.screen().rfind("\xE2\x95\xAD ", 0) == 0; };
    for (int i = 0; i < 6 && window_open(); ++i) {
        const std::string before = q.screen();
        q.send_keys({"Escape"});
        (void)TmuxQuarnel::wait_for([&] { return q.screen() != before; }, 2s);
    }
    ASSERT_FALSE(window_open()) << "the window is closed: " << q.screen();
}

// The requests the provider has had: one line of its log each.
size_t requests(const TmuxTestProvider& provider)
{
    const std::string log = provider.log();
    return size_t(std::count(log.begin(), log.end(), '\n'));
}

// The parent's two `task` calls in one message, the first subagent to ask held back until the
// test lets it go ("first", then "third"), the second answered at once, then the parent's
// answer; twice.
constexpr const char* TWO_WAVES =
    R"([{"tool": "task", "args": {"description": "one", "prompt": "look at one"},)"
    R"(  "more": [{"tool": "task", "args": {"description": "two", "prompt": "look at two"}}]},)"
    R"( {"text": "first looked\n<outcome kind=\"ready\"/>", "hold": "first"},)"
    R"( {"text": "second looked\n<outcome kind=\"ready\"/>"},)"
    R"( {"text": "wave one done"},)"
    R"( {"tool": "task", "args": {"description": "three", "prompt": "look at three"},)"
    R"(  "more": [{"tool": "task", "args": {"description": "four", "prompt": "look at four"}}]},)"
    R"( {"text": "third looked\n<outcome kind=\"ready\"/>", "hold": "third"},)"
    R"( {"text": "fourth looked\n<outcome kind=\"ready\"/>"},)"
    R"( {"text": "wave two done"}])";

// "Subagents at once" set to 1 in F3: the next wave runs its two subagents one after the other
// (the second asks only once the first has answered); set to 2, the wave after runs both at once.
TEST(SettingsPreferencesProgram, TheSubagentLanesSetInTheWindowTakeTheNextWave)
{
    TmuxTestProvider provider(TWO_WAVES, 120);
    TmuxQuarnel q;
    session_start(q, provider);
    preference_type(q, "Subagents at once", "How many subagents of one", "1");

    q.send_keys({"-l", "go one"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return requests(provider) >= 2; }, 20s)) << provider.log() << q.screen();
    // The first subagent is held: in one lane the second has not asked meanwhile.
    EXPECT_FALSE(TmuxQuarnel::wait_for([&] { return requests(provider) >= 3; }, 3s))
        << "one lane runs one subagent: " << provider.log();
    provider.release("first");
    ASSERT_TRUE(q.wait_screen("wave one done", 30s)) << q.screen();

    preference_type(q, "Subagents at once", "How many subagents of one", "2");
    const size_t before = requests(provider);
    q.send_keys({"-l", "go two"});
    q.send_keys({"Enter"});
    // Both subagents ask while the first of them is still held back.
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return requests(provider) >= before + 3; }, 4s))
        << "two lanes run both: " << provider.log();
    provider.release("third");
    ASSERT_TRUE(q.wait_screen("wave two done", 30s)) << q.screen();
}

// Each turn runs one command and answers; the provider reports 12 tokens of input, 60% of the
// 20-token window: under the built-in 80%, past 50%.
constexpr const char* FOLD_TURNS =
    R"([{"tool": "bash", "args": {"command": "echo one"}}, {"text": "first done"},)"
    R"( {"tool": "bash", "args": {"command": "echo two"}}, {"text": "second done"},)"
    R"( {"when": "Summarize this conversation", "text": "## Goal\nCount.\n## Constraints\nNone\n## Decisions\nNone\n)"
    R"(## Rejected Approaches\nNone\n## Files and Checks\nNot recorded\n## Unresolved Issues\nNone\n## Next Steps\n)"
    R"(Finish.\n<!-- compact:complete -->"}])";

// "Fold history at" set to 50% in F3, unsaved: the next turn's history is folded, where the
// built-in 80% left the turn before it whole.
TEST(SettingsPreferencesProgram, TheFoldPointSetInTheWindowFoldsTheNextTurn)
{
    TmuxTestProvider provider(FOLD_TURNS);
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "[windows]\n\"test-model\" = 20\n";
    session_start(q, provider);
    const auto folds = [&] { return provider.log().find("Summarize this conversation") != std::string::npos; };

    q.send_keys({"-l", "count one"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("first done", 30s)) << q.screen();
    EXPECT_FALSE(TmuxQuarnel::wait_for(folds, 2s)) << "60% is under 80%: " << provider.log();

    preference_type(q, "Fold history at", "How full the context may get", "50");
    q.send_keys({"-l", "count two"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("second done", 30s)) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for(folds, 10s)) << "60% is past 50%: " << provider.log() << q.screen();
}

// A subagent held back 100 s by its provider runs under the default hour; "Subagent time limit"
// set to 1 min in F3 while it runs stops it a minute after its start, and the model is told so
// (the window stays open meanwhile).
TEST(SettingsPreferencesProgram, TheSubagentTimeLimitSetInTheWindowStopsARunningSubagent)
{
    TmuxTestProvider provider(R"([{"tool": "task", "args": {"description": "slow", "prompt": "take your time"}},)"
                              R"( {"text": "late answer\n<outcome kind=\"ready\"/>", "delay": 100},)"
                              R"( {"text": "the subagent was stopped"}])",
                              200);
    TmuxQuarnel q;
    session_start(q, provider);
    q.send_keys({"-l", "delegate slowly"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().find("take your time") != std::string::npos &&
                                                   requests(provider) >= 2; },
                                      20s))
        << provider.log();
    preference_type(q, "Subagent time", "How long one subagent may run", "1", "* unsaved", false);
    // A minute after its start the subagent is stopped and the model hears why, long before the
    // provider's late answer.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return provider.log().find("subagent ran out of time after 60 s") != std::string::npos; }, 90s))
        << provider.log() << q.screen();
    EXPECT_EQ(provider.log().find("late answer"), std::string::npos) << provider.log();
}

// "Language" typed as ru in F3: the command menu, filled in English before, is filled again in
// Russian when `/` opens it afterwards.
TEST(SettingsPreferencesProgram, TheLanguageSetInTheWindowTranslatesTheCommandMenu)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    session_start(q, provider);
    q.send_keys({"-l", "/mod"});
    ASSERT_TRUE(q.wait_screen("switches, bare")) << q.screen();
    q.send_keys({"C-u"});
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("switches, bare") == std::string::npos; }, 5s))
        << q.screen();
    preference_type(q, "Language", "The language of the", "ru",
                    "\xD0\x97\xD0\xBD\xD0\xB0\xD1\x87\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 ru");
    q.send_keys({"-l", "/mod"});
    EXPECT_TRUE(q.wait_screen("\xD0\xBF\xD0\xB5\xD1\x80\xD0\xB5\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xD0\xB0\xD0\xB5\xD1\x82"))
        << "the menu's help in Russian (переключает): " << q.screen();
    EXPECT_EQ(q.screen().find("switches, bare"), std::string::npos) << q.screen();
}

// The request the provider had `index`-th (from 0), as its log line holds it.
std::string request_at(const TmuxTestProvider& provider, size_t index)
{
    const std::string log = provider.log();
    size_t begin = 0;
    for (size_t i = 0; i < index; ++i) {
        begin = log.find('\n', begin);
        if (begin == std::string::npos)
            return {};
        ++begin;
    }
    return log.substr(begin, log.find('\n', begin) - begin);
}

// Each turn lists 901 numbers of 7 bytes (6307 bytes) and answers.
constexpr const char* TWO_LISTINGS =
    R"([{"tool": "bash", "args": {"command": "seq 100000 100900"}}, {"text": "first listed"},)"
    R"( {"tool": "bash", "args": {"command": "seq 200000 200900"}}, {"text": "second listed"}])";

// "Tool output ceiling" set to 1 KiB in F3, unsaved: the next command's result reaches the model
// with its middle cut out, where the built-in 32 KiB gave the turn before the whole listing.
TEST(SettingsPreferencesProgram, TheToolOutputCeilingSetInTheWindowCutsTheNextResult)
{
    TmuxTestProvider provider(TWO_LISTINGS);
    TmuxQuarnel q;
    session_start(q, provider);
    q.send_keys({"-l", "list one"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("first listed", 30s)) << q.screen();
    EXPECT_NE(request_at(provider, 1).find("100450"), std::string::npos) << "whole: " << request_at(provider, 1);

    preference_type(q, "Tool output ceiling", "How much of a tool's result", "1k");
    q.send_keys({"-l", "list two"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("second listed", 30s)) << q.screen();
    const std::string cut = request_at(provider, 3);
    EXPECT_NE(cut.find("200000"), std::string::npos) << "the head stays: " << cut;
    EXPECT_NE(cut.find("200900"), std::string::npos) << "the tail stays: " << cut;
    EXPECT_EQ(cut.find("200450"), std::string::npos) << "the middle is cut out: " << cut;
}

// "Command time limit" set to 2 s in F3, unsaved: the next command still running then goes on
// as a job, and the model is told of the session's ceiling.
TEST(SettingsPreferencesProgram, TheCommandTimeLimitSetInTheWindowHoldsTheNextCommand)
{
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "sleep 6; echo slept"}},)"
                              R"( {"text": "the command moved on"}])");
    TmuxQuarnel q;
    session_start(q, provider);
    preference_type(q, "Command time limit", "How long one bash command", "2");
    q.send_keys({"-l", "sleep a while"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the command moved on", 30s)) << q.screen() << provider.log();
    const std::string result = request_at(provider, 1);
    EXPECT_NE(result.find("session's ceiling of 2 s (bash_timeout)"), std::string::npos) << result;
}

// The settings.toml's fallback list names a model at a second account; "Fallback on failure" set
// back to off in F3, unsaved: the next turn whose model is missing ends with the provider's
// error, and the list's model is never asked.
TEST(SettingsPreferencesProgram, TheFallbackSetOffInTheWindowHoldsForTheNextMessage)
{
    TmuxTestProvider failing(R"([{"status": 404, "body": "{\"error\": {\"message\": \"model not found\"}}"}])");
    TmuxTestProvider spare(R"([{"text": "answered by the spare"}])");
    TmuxQuarnel q;
    const auto base = [](const TmuxTestProvider& provider) {
        const std::string url = provider.url();
        return url.substr(0, url.rfind("/chat/completions"));
    };
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"deepseek/a":{"type":"api-key","key":"ka","base":")" + base(failing) +
               R"(","api":"openai"},"deepseek/b":{"type":"api-key","key":"kb","base":")" + base(spare) +
               R"(","api":"openai"}}})";
    std::ofstream(q.config_dir() / "settings.toml") << "fallback = [\"deepseek-flash@deepseek/b\"]\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "deepseek-pro@deepseek/a"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    preference_type(q, "Fallback on failure", "When the provider still", "off");
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("model not found", 30s)) << q.screen();
    EXPECT_FALSE(TmuxQuarnel::wait_for([&] { return !spare.log().empty(); }, 3s))
        << "the list's model is not asked: " << spare.log();
    EXPECT_EQ(q.screen().find("fallback:"), std::string::npos) << q.screen();
}

// The widest point the lines reach where they show one of an answer's words `word`NN: the cells
// up to the end of a line's last such word (the side panel's column, to its right, holds none).
size_t words_reach(const std::vector<std::string>& lines, std::string_view word)
{
    size_t widest = 0;
    for (const std::string& line : lines) {
        const size_t at = line.rfind(word);
        if (at == std::string::npos)
            continue;
        size_t cells = 0;
        for (unsigned char c : line.substr(0, at + word.size() + 2))
            cells += (c & 0xC0) != 0x80;
        widest = std::max(widest, cells);
    }
    return widest;
}

// Fifty words of seven letters, `word`10 to `word`59.
std::string long_answer(std::string_view word)
{
    std::string answer;
    for (int i = 10; i < 60; ++i)
        answer += std::string(word) + std::to_string(i) + " ";
    return answer + "end.";
}

// "Sidebar" chosen off in F3: the panel goes at once, and the transcript's wrap width is the
// terminal's whole width, where the panel's 34 columns kept the answer before it narrower.
TEST(SettingsPreferencesProgram, TheSidebarChosenInTheWindowWidensTheTranscript)
{
    TmuxTestProvider provider(R"([{"text": ")" + long_answer("alpha") + R"("}, {"text": ")" + long_answer("omega") +
                              R"("}])");
    TmuxQuarnel q;
    session_start(q, provider, 140);
    q.send_keys({"-l", "go"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("alpha59", 20s)) << q.screen();
    const size_t beside = words_reach(q.screen_lines(), "alpha");
    ASSERT_GT(beside, 40u) << q.screen();
    ASSERT_LE(beside, 106u) << "the panel takes 34 of the 140 columns: " << q.screen();

    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    q.send_keys({"-l", "Sidebar"});
    ASSERT_TRUE(q.wait_screen("52 columns from 138")) << q.screen();
    // The choices: auto (chosen), compact, off, wide.
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("* hidden")) << q.screen();
    const auto window_open = [&] { return q.screen().find("\xE2\x95\xAD settings") != std::string::npos; };
    for (int i = 0; i < 6 && window_open(); ++i) {
        const std::string before = q.screen();
        q.send_keys({"Escape"});
        (void)TmuxQuarnel::wait_for([&] { return q.screen() != before; }, 2s);
    }
    ASSERT_FALSE(window_open()) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Context \xC2\xB7") == std::string::npos; }, 5s))
        << "the panel is gone: " << q.screen();

    q.send_keys({"-l", "again"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("omega59", 20s)) << q.screen();
    EXPECT_GT(words_reach(q.screen_lines(), "omega"), 110u) << "the answer takes the whole width: " << q.screen();
}

} // namespace settings_preferences_program
} // namespace quarnel::test
