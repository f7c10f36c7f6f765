// The credential variables a child's environment loses, and the pass-through list that keeps some.
#include "accounts/credentials/scrub_env.h"

#include <gtest/gtest.h>

#include <array>

namespace quarnel::accounts {
namespace {

// The pass-through list outlives a single test. Clearing it in a destructor also covers an early
// exit from the test, so no later test inherits names that would survive the scrub.
struct PassThroughReset {
    ~PassThroughReset() { set_env_passthrough({}); }
};

TEST(ScrubEnv, PassThroughKeepsNamedKeysAndAStarKeepsAll)
{
    const PassThroughReset reset;
    // Adds a name to those that are scrubbed. The first case relies on it: with an empty
    // pass-through list this variable goes along with the two others.
    credential_env_register("CUSTOM_PROVIDER_KEY");
    const std::vector<std::string> env = {"OPENAI_API_KEY=a", "ANTHROPIC_API_KEY=b", "CUSTOM_PROVIDER_KEY=c",
                                          "PATH=/usr/bin", "HOME=/home/p"};
    const std::array<std::string_view, 1> keep_home = {"HOME"};
    struct Case {
        std::vector<std::string> passthrough;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {{}, {"PATH=/usr/bin", "HOME=/home/p"}},
        {{"ANTHROPIC_API_KEY"}, {"ANTHROPIC_API_KEY=b", "PATH=/usr/bin", "HOME=/home/p"}},
        // Set twice: only the second list holds.
        {{"CUSTOM_PROVIDER_KEY"}, {"CUSTOM_PROVIDER_KEY=c", "PATH=/usr/bin", "HOME=/home/p"}},
        {{"*"}, env},
    };
    for (const Case& c : cases) {
        set_env_passthrough(c.passthrough);
        // The scrub edits the vector in place, so each case needs a fresh copy. The variables left
        // keep their order.
        std::vector<std::string> child = env;
        command_scrub_credential_env(child, keep_home);
        EXPECT_EQ(child, c.left) << (c.passthrough.empty() ? "none" : c.passthrough[0]);
    }
}

// Builds a child environment from the whole table, so a name added there is covered without a
// change here. The keep list works for one call and needs no pass-through entry.
TEST(ScrubEnv, EveryTableNameGoesButTheKeptOne)
{
    const PassThroughReset reset;
    std::vector<std::string> child = {"PATH=/usr/bin"};
    for (const std::string_view name : CREDENTIAL_ENV_NAMES)
        child.push_back(std::string(name) + "=secret");
    const std::array<std::string_view, 1> keep = {"OPENAI_API_KEY"};
    command_scrub_credential_env(child, keep);
    EXPECT_EQ(child, (std::vector<std::string>{"PATH=/usr/bin", "OPENAI_API_KEY=secret"}));
}

TEST(ScrubEnv, NamesAreMatchedExactly)
{
    const PassThroughReset reset;
    // A different case or a longer name is another variable, and a registered name stays registered.
    credential_env_register("TEAM_TOKEN");
    // The repeated registration must do no harm: TEAM_TOKEN is still removed below, while
    // TEAM_TOKEN2, which only begins with that name, stays.
    credential_env_register("TEAM_TOKEN");
    std::vector<std::string> child = {"openai_api_key=a", "OPENAI_API_KEY_FILE=b", "TEAM_TOKEN=c", "TEAM_TOKEN2=d"};
    command_scrub_credential_env(child, {});
    EXPECT_EQ(child, (std::vector<std::string>{"openai_api_key=a", "OPENAI_API_KEY_FILE=b", "TEAM_TOKEN2=d"}));
    EXPECT_TRUE(credential_env_is_secret("ANTHROPIC_AUTH_TOKEN"));
    EXPECT_TRUE(credential_env_is_secret("CLAUDE_CODE_OAUTH_REFRESH_TOKEN"));
    EXPECT_FALSE(credential_env_is_secret("HOME"));
}

} // namespace
} // namespace quarnel::accounts
