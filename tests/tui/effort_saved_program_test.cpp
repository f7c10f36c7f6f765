// The whole program in a real terminal (tmux): `/effort save` keeps the session's level for the
// model in settings.toml, and the next session on that model starts at it and sends it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TmuxStart gpt_start(const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.args = {"--model", "gpt-5.4@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_LANG", "en"}};
    return start;
}

// `/effort low` for the session, then `/effort save`, until the file holds the saved level.
void save_effort_low(TmuxQuarnel& q)
{
    type_and_enter(q, "/effort low");
    ASSERT_TRUE(q.wait_screen("effort: low")) << q.screen();
    // A level chosen for the session alone is not written.
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    EXPECT_EQ(read_file(file).find("[efforts]"), std::string::npos);
    type_and_enter(q, "/effort save");
    ASSERT_TRUE(q.wait_screen("effort low saved for gpt-5.4")) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("[efforts]") != std::string::npos; }))
        << read_file(file);
}

TEST(EffortSavedProgram, ASavedLevelIsTheNextSessionsLevelForTheModel)
{
    TmuxTestProvider provider(R"([{"text": "answered at the saved level"}])");
    const TmuxStart start = gpt_start(provider);

    TmuxQuarnel first;
    first.start(start);
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    ASSERT_NO_FATAL_FAILURE(save_effort_low(first));
    const std::filesystem::path file = first.config_dir() / "settings.toml";
    const std::string saved = read_file(file);
    EXPECT_NE(saved.find("gpt-5.4"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"low\""), std::string::npos) << saved;

    TmuxQuarnel next;
    std::filesystem::copy_file(file, next.config_dir() / "settings.toml");
    next.start(start);
    ASSERT_TRUE(next.wait_screen("effort: low", 10s)) << next.screen();
    type_and_enter(next, "hi");
    ASSERT_TRUE(next.wait_screen("answered at the saved level", 15s)) << next.screen();
    EXPECT_NE(provider.log().find("\"reasoning_effort\": \"low\""), std::string::npos) << provider.log();
}

// A value the reader did not take that opens an array over several lines goes with its line when
// the record has a value of its own for the key: left behind, its lines would make the file fail
// its syntax check, and the save itself would be reported as not remembered.
TEST(EffortSavedProgram, ASaveOverAnArrayOfAWrittenKeyLeavesAFileTheNextSessionReads)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    const TmuxStart start = gpt_start(provider);

    TmuxQuarnel first;
    const std::filesystem::path file = first.config_dir() / "settings.toml";
    std::ofstream(file) << "theme = [\n  \"dark\",\n]\ntheme = \"light\"\n";
    first.start(start);
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    ASSERT_NO_FATAL_FAILURE(save_effort_low(first));
    // The file is read back after the write; a later command's answer comes after what that said.
    type_and_enter(first, "/effort high");
    ASSERT_TRUE(first.wait_screen("effort: high")) << first.screen();
    EXPECT_EQ(first.screen().find("is not a key = value line"), std::string::npos) << first.screen();
    const std::string saved = read_file(file);
    EXPECT_EQ(saved.find("\"dark\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("theme = \"light\""), std::string::npos) << saved;

    TmuxQuarnel next;
    std::filesystem::copy_file(file, next.config_dir() / "settings.toml");
    next.start(start);
    ASSERT_TRUE(next.wait_screen("effort: low", 10s)) << next.screen();
}

// A custom account that switches thinking off with a word of its own: a session at effort off
// sends that word.
TEST(EffortSavedProgram, EffortOffSendsTheCustomAccountsOwnOffWord)
{
    TmuxTestProvider provider(R"([{"text": "answered without thinking"}])");
    TmuxQuarnel q;
    std::string base = provider.url();
    base.resize(base.size() - std::string("/chat/completions").size());
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"version":2,"providers":{"custom":{"type":"api-key","key":"sk-x","base":")" << base
        << R"(","api":"openai","thinking_off":"native:none"}}})";
    TmuxStart start;
    start.args = {"--effort", "off", "--model", "m1@custom"};
    start.env = {{"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "hi");
    ASSERT_TRUE(q.wait_screen("answered without thinking", 15s)) << q.screen();
    EXPECT_NE(provider.log().find("\"reasoning_effort\": \"none\""), std::string::npos) << provider.log();
    // The effort window says the level went out as chosen.
    type_and_enter(q, "/effort");
    ASSERT_TRUE(q.wait_screen("effort \xc2\xb7 output")) << q.screen();
    EXPECT_EQ(q.screen().find("not sent"), std::string::npos) << q.screen();
}

} // namespace
} // namespace quarnel::test
