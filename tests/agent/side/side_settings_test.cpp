// The side-request defaults of a claude-code session, filled over whatever the record held, and
// the role draft's settings started from them with the output capped at 4096 tokens.
#include "agent/side/side_settings.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(SideRequestSettings, TheClaudeCodeDefaultsReplaceEveryField)
{
    SideRequestSettings settings{"other", {"left over"}, std::chrono::seconds(5), 1, 2, {9, 9, 9}, 7};
    claude_code_default_model(settings);
    EXPECT_EQ(settings, (SideRequestSettings{"claude-opus-5", {}, std::chrono::seconds(1800), 32000, 200, {1, 1, 0}, 20}));

    const TurnModel model = side_request_turn_model(settings);
    TurnModel expected;
    expected.name = "claude-opus-5";
    expected.default_output_limit = 32000;
    expected.output_limit = 4096;
    expected.steps = 200;
    EXPECT_EQ(model, expected);
}

} // namespace
} // namespace quarnel::agent
