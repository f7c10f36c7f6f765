#include "turn/gate_step.h"

#include "tests/support/temp_dir.h"
#include "tests/turn/batch_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

// The batch over the real permission gate, by the run's mode.
std::vector<ai::ToolResultBlock> gate_batch(state::PermissionMode mode, const std::filesystem::path& wd)
{
    test::BatchFixture f;
    f.context->working_dir = wd;
    auto session = permit_session_for_run(wd, std::nullopt, std::nullopt, uint8_t(mode) | state::PERMISSION_MODE_EXPLICIT);
    std::unique_ptr<PermitStep> step = gate_permit_step(*session, "test-model");
    f.message({{"bash", R"({"command":"touch made.txt"})"}, {"bash", R"({"command": "broken)"}});
    BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner,
                 .permit = step.get(), .sink = f.sink};
    std::vector<ai::ToolResultBlock> results;
    for (ai::ContentBlock& block : tool_batch_run(env))
        results.push_back(std::get<ai::ToolResultBlock>(std::move(block)));
    return results;
}

TEST(GateStep, YoloRunsWhatTheGateAllowsAndMalformedCallsNever)
{
    quarnel::test::TempDir dir;
    const std::vector<ai::ToolResultBlock> results = gate_batch(state::PermissionMode::Yolo, dir.path());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].is_error) << results[0].content;
    EXPECT_TRUE(results[1].is_error);
    EXPECT_NE(results[1].content.find("not one JSON object"), std::string::npos) << results[1].content;
}

TEST(GateStep, AskModeWithNobodyToAskRunsNothing)
{
    quarnel::test::TempDir dir;
    const std::vector<ai::ToolResultBlock> results = gate_batch(state::PermissionMode::Ask, dir.path());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].is_error);
    EXPECT_TRUE(results[0].content.starts_with("call not permitted")) << results[0].content;
    EXPECT_TRUE(results[1].is_error);
}

} // namespace
} // namespace quarnel::turn
