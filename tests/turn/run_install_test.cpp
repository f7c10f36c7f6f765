// The run's tool context: the `bash_timeout` setting is the ceiling of one command.
#include "turn/run_install.h"

#include "tests/support/temp_dir.h"
#include "tools/dispatch/exec_tool_call.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

TEST(RunToolContext, TheBashTimeoutSettingIsTheCommandCeiling)
{
    EXPECT_EQ(run_tool_context("/tmp", 0, 0)->command_ceiling_ms, 0u); // 0: no ceiling
    test::TempDir dir;
    const std::shared_ptr<tools::ToolContext> context = run_tool_context(dir.path(), 0, 1);
    EXPECT_EQ(context->command_ceiling_ms, 1000u);
    // Below the plain default of two minutes, the setting decides when the command goes on as a job.
    const tools::ToolOutcome outcome = tools::exec_tool_call(*context, "bash", R"({"command":"sleep 2; echo late"})");
    EXPECT_NE(outcome.text.find("(bash_timeout)"), std::string::npos) << outcome.text;
}

} // namespace
} // namespace quarnel::turn
