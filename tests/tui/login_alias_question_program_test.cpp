// The whole program in a real terminal (tmux): `quarnel login deepseek` over a stored primary
// account asks to replace it or to name an alias; the alias may be typed with the provider's name
// in front, and `env` (the environment's key) is refused before any key is asked for. The account
// the login writes loses the pools' key marks against its old key.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace login_alias_question_program {

using namespace std::chrono_literals;

constexpr const char* STORED = R"({"version":2,"providers":{"deepseek":{"type":"api-key","key":"sk-kept"}}})";
constexpr const char* ALIAS_QUESTION = "Enter — replace, or type an alias for a new one:";
constexpr const char* KEY_QUESTION = "paste the key";

// Starts `quarnel login deepseek` over the stored primary account and answers its question.
void answer_alias(TmuxQuarnel& q, const std::string& alias)
{
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json") << STORED;
    TmuxStart start;
    start.args = {"login", "deepseek", "--no-check"};
    start.env = {{"DEEPSEEK_API_KEY", ""}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(ALIAS_QUESTION)) << q.screen();
    q.send_keys({"-l", alias});
    q.send_keys({"Enter"});
}

std::optional<int> ended(TmuxQuarnel& q)
{
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
    return q.exit_status();
}

TEST(LoginAliasQuestionProgram, TheProvidersNameBeforeTheAliasNamesTheSameAccount)
{
    TmuxQuarnel q;
    answer_alias(q, "deepseek/work");
    ASSERT_TRUE(q.wait_screen(KEY_QUESTION)) << q.screen();
    q.send_keys({"-l", "sk-typed"});
    q.send_keys({"Enter"});
    EXPECT_EQ(ended(q), 0) << q.screen();
    const std::string auth = read_file(q.config_dir() / "auth.json");
    EXPECT_NE(auth.find(R"("deepseek/work":{"type":"api-key","key":"sk-typed"})"), std::string::npos) << auth;
    EXPECT_NE(auth.find(R"("deepseek":{"type":"api-key","key":"sk-kept"})"), std::string::npos) << auth;
}

TEST(LoginAliasQuestionProgram, TheEnvironmentsAliasIsRefusedBeforeAKeyIsAsked)
{
    TmuxQuarnel q;
    answer_alias(q, "env");
    EXPECT_EQ(ended(q), 2) << q.screen();
    EXPECT_NE(q.output().find("quarnel: `deepseek/env` is a key from an environment variable: auth.json never has "
                              "such an account"),
              std::string::npos)
        << q.screen();
    EXPECT_EQ(q.output().find(KEY_QUESTION), std::string::npos) << q.screen();
    EXPECT_EQ(read_file(q.config_dir() / "auth.json"), STORED);
}

// The pools' key marks of the account the typed alias named go with its new key; a model
// cool-down of the same account stays.
TEST(LoginAliasQuestionProgram, TheAccountTheAliasNamedLosesItsKeyMarks)
{
    TmuxQuarnel q;
    const std::filesystem::path cooldowns = q.dir() / "data" / "quarnel" / "pool-cooldowns";
    std::filesystem::create_directories(cooldowns.parent_path());
    std::ofstream(cooldowns, std::ios::binary) << "-\tdeepseek/work\tsk-old\tkey\n"
                                                  "99999999999\tdeepseek/work\tdeepseek-chat\tmodel\n";
    answer_alias(q, "work");
    ASSERT_TRUE(q.wait_screen(KEY_QUESTION)) << q.screen();
    q.send_keys({"-l", "sk-typed"});
    q.send_keys({"Enter"});
    EXPECT_EQ(ended(q), 0) << q.screen();
    EXPECT_EQ(read_file(cooldowns), "99999999999\tdeepseek/work\tdeepseek-chat\tmodel\n");
}

} // namespace login_alias_question_program
} // namespace quarnel::test
