// The credential variables a child's environment loses, and the pass-through list that keeps some.
#include "accounts/credentials/scrub_env.h"

#include <gtest/gtest.h>

#include <array>

namespace quarnel::accounts {
namespace {

struct PassThroughReset {
    ~PassThroughReset() { set_env_passthrough({}); }
};

TEST(ScrubEnv, PassThroughKeepsNamedKeysAndAStarKeepsAll)
{
    const PassThroughReset reset;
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
        std::vector<std::string> child = env;
        command_scrub_credential_env(child, keep_home);
        EXPECT_EQ(child, c.left) << (c.passthrough.empty() ? "none" : c.passthrough[0]);
    }
}

} // namespace
} // namespace quarnel::accounts
