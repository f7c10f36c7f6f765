#include "agent/permissions/call_target.h"
#include "agent/permissions/gate.h"

#include "agent/permissions/hard_bans.h"
#include "state/settings/permission_mode.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// The gate reads a read call's targets exactly as the read tool does, and judges every one.
class GateReadTargets : public ::testing::Test {
protected:
    GateReadTargets()
    {
        home = tmp.path() / "home";
        config = home / ".config" / "quarnel";
        work = home / "proj";
        fs::create_directories(config);
        fs::create_directories(work);
        std::ofstream(work / "README.md") << "r\n";
        std::ofstream(work / "notes:12") << "n\n";
        std::ofstream(config / "auth.json") << "{}";
        session.working_dir = work;
        session.config_dir = config;
        session.home_dir = home;
        session.shell_kind = PermitShellKind::Posix;
        session.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Auto)), {}, {}});
    }
    static std::string read_arguments(std::string_view path)
    {
        std::string escaped;
        for (char c : path) {
            if (c == '\n')
                escaped += "\\n";
            else if (c == '"' || c == '\\')
                escaped += std::string("\\") + c;
            else
                escaped += c;
        }
        return R"({"path": ")" + escaped + "\"}";
    }
    GateVerdict judge(std::string_view path)
    {
        m_arguments = read_arguments(path);
        return permit_gate_call(session, ToolCall{"id", "read", m_arguments});
    }

    quarnel::test::TempDir tmp;
    fs::path home, config, work;
    PermitSession session;
    std::string m_arguments;
};

TEST_F(GateReadTargets, EveryLineOfAReadIsJudged)
{
    const std::string key = (config / "auth.json").string();
    for (const std::string& path : {"README.md\n" + key, "README.md\n" + key + ":1-3", "  README.md  \n\n" + key + "\n",
                                    "README.md:1-2,4-5\n" + key}) {
        const GateVerdict verdict = judge(path);
        ASSERT_EQ(verdict.kind, GateVerdict::Kind::Decided) << path;
        EXPECT_FALSE(verdict.decision.allowed) << path;
        EXPECT_EQ(verdict.decision.display, std::string(BAN_KEYS)) << path;
    }
    const GateVerdict fine = judge("README.md\nnotes:12");
    ASSERT_EQ(fine.kind, GateVerdict::Kind::Decided);
    EXPECT_TRUE(fine.decision.allowed);
}

TEST_F(GateReadTargets, TheTargetPathIsTheToolsReading)
{
    struct Case {
        std::string path;
        fs::path expected;
    };
    const Case cases[] = {
        {"README.md:3-4", "README.md"},
        {"notes:12", "notes:12"}, // a file of that name exists
        {"missing:12", "missing"},
        {"README.md\n\n", "README.md"},
        {"README.md\n" + (config / "auth.json").string(), "README.md"},
        {"a.txt:1-2,5-6", "a.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_target_path(work, read_arguments(c.path)), c.expected) << c.path;
    EXPECT_EQ(read_call_target_paths(work, read_arguments("a\nb\na:3")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(permit_call_target("read", read_arguments("x.txt\ny.txt"), work), CallTarget(TargetPath{work / "x.txt"}));
}

} // namespace
} // namespace quarnel::agent
