// The file tools open the file their call was judged on: a link that leads elsewhere by the time
// the tool runs is refused by read, write and edit alike, and the other file stays unread and
// unchanged.
#include "tools/dispatch/exec_tool_call.h"

#include "agent/permissions/judged_paths.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "tools/files/checkpoints.h"
#include "tools/files/read_set.h"
#include "tools/fsutil/judged_open.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace quarnel;
using namespace quarnel::tools;
namespace fs = std::filesystem;

class JudgedOpen : public ::testing::Test {
protected:
    JudgedOpen()
    {
        context.working_dir = dir.path();
        context.read_set = std::make_shared<ReadSet>();
        context.checkpoints = std::make_shared<CheckpointStore>();
        std::ofstream(dir / "README.md") << "readme\n";
        std::ofstream(dir / "victim") << "keep\n";
        judged->add(dir / "lnk", dir / "README.md");
        context.judged_paths = judged;
    }
    // The link now leads to `target`, not to the file it was judged on.
    void link_to(const std::string& target)
    {
        fs::remove(dir / "lnk");
        fs::create_symlink(target, dir / "lnk");
    }
    ToolOutcome run(std::string_view tool, const std::string& arguments) { return exec_tool_call(context, tool, arguments); }

    quarnel::test::TempDir dir;
    ToolContext context;
    std::shared_ptr<agent::JudgedPaths> judged = std::make_shared<agent::JudgedPaths>();
};

TEST_F(JudgedOpen, ALinkThatChangedSinceTheCheckIsRefused)
{
    link_to("victim");
    const ToolOutcome read = run("read", R"({"path": "lnk"})");
    EXPECT_TRUE(read.is_error);
    EXPECT_NE(read.text.find(LINK_CHANGED_SINCE_CHECK_TEXT), std::string::npos) << read.text;
    EXPECT_EQ(read.text.find("keep"), std::string::npos) << read.text;

    const ToolOutcome write = run("write", R"({"path": "lnk", "content": "gone\n"})");
    EXPECT_TRUE(write.is_error);
    EXPECT_NE(write.text.find(LINK_CHANGED_SINCE_CHECK_TEXT), std::string::npos) << write.text;
    const ToolOutcome edit = run("edit", R"({"path": "lnk", "old": "keep", "new": "gone"})");
    EXPECT_TRUE(edit.is_error);
    EXPECT_NE(edit.text.find(LINK_CHANGED_SINCE_CHECK_TEXT), std::string::npos) << edit.text;
    EXPECT_EQ(quarnel::test::read_file(dir / "victim"), "keep\n");
    EXPECT_EQ(quarnel::test::read_file(dir / "README.md"), "readme\n");
}

TEST_F(JudgedOpen, TheJudgedFileIsReadAndWritten)
{
    link_to("README.md");
    const ToolOutcome read = run("read", R"({"path": "lnk"})");
    EXPECT_FALSE(read.is_error) << read.text;
    EXPECT_NE(read.text.find("readme"), std::string::npos) << read.text;
    const ToolOutcome edit = run("edit", R"({"path": "lnk", "old": "readme", "new": "changed"})");
    EXPECT_FALSE(edit.is_error) << edit.text;
    EXPECT_EQ(quarnel::test::read_file(dir / "README.md"), "changed\n");
    // A path no gate judged, and a context without a gate, are not compared.
    EXPECT_FALSE(run("read", R"({"path": "victim"})").is_error);
    link_to("victim");
    context.judged_paths = nullptr;
    EXPECT_FALSE(run("read", R"({"path": "lnk"})").is_error);
}

} // namespace
