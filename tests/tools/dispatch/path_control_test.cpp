// The dispatcher refuses a path argument that holds a control character before any tool opens
// it: "victim\0x" would be opened as victim. And a read of one target opens the target's line as
// the gate judged it, trimmed.
#include "tools/dispatch/exec_tool_call.h"

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tools/files/checkpoints.h"
#include "tools/files/read_set.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::tools {
namespace {

// Sets up one file that a call could damage and one that it could reveal, so that both harmful
// writes and harmful reads would show.
class DispatchPathControl : public ::testing::Test {
protected:
    DispatchPathControl()
    {
        context.working_dir = dir.path();
        context.read_set = std::make_shared<ReadSet>();
        context.checkpoints = std::make_shared<CheckpointStore>();
        std::ofstream(dir / "victim") << "keep me\n";
        std::ofstream(dir / "secret.txt") << "the secret\n";
    }

    quarnel::test::TempDir dir;
    ToolContext context;
};

TEST_F(DispatchPathControl, NothingIsOpenedThroughAControlCharacter)
{
    const std::pair<std::string_view, std::string_view> calls[] = {
        {"write", R"({"path":"victim\u0000x","content":"gone\n"})"},
        {"edit", R"({"path":"victim\u0000x","old":"keep","new":"gone"})"},
        {"edit", R"({"path":"victim\u0000","edits":[{"old":"keep","new":"gone"}]})"},
        {"read", R"({"path":"secret.txt\u0000"})"},
        {"read", R"({"path":"secret.txt\u0000:1-1"})"},
        {"grep", R"({"pattern":"secret","path":"secret.txt\u0000"})"},
        {"write", R"({"path":"vic\u001btim","content":"gone\n"})"},
    };
    for (const auto& [tool, arguments] : calls) {
        SCOPED_TRACE(std::string(tool) + " " + std::string(arguments));
        const ToolOutcome outcome = exec_tool_call(context, tool, arguments);
        EXPECT_TRUE(outcome.is_error);
        // The text is the same for the four tools, with nothing of their own in it.
        EXPECT_EQ(outcome.text, "the path holds a control character: nothing was done");
    }
    EXPECT_EQ(quarnel::test::read_file(dir / "victim"), "keep me\n");
    // The letter t is no hex digit, so the escape stops after 1b and this is the very name the
    // last call asked for.
    EXPECT_FALSE(std::filesystem::exists(dir / "vic\x1btim"));
}

TEST_F(DispatchPathControl, AReadOfOneTargetOpensItsTrimmedLine)
{
    // The path ends in a line break, itself a control character, yet the read goes through: the
    // line is trimmed before it is judged.
    const ToolOutcome outcome = exec_tool_call(context, "read", R"({"path":"  secret.txt\n"})");
    EXPECT_FALSE(outcome.is_error) << outcome.text;
    EXPECT_NE(outcome.text.find("the secret"), std::string::npos) << outcome.text;
}

} // namespace
} // namespace quarnel::tools
