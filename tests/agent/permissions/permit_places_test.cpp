#include "agent/permissions/connect_check.h"
#include "agent/permissions/hard_bans.h"
#include "agent/permissions/work_area.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

TEST(ProtectedWrites, ReasonsOfThePathAlone)
{
    const std::optional<fs::path> config = fs::path("/home/me/.config/quarnel");
    const struct {
        std::string_view path;
        std::optional<std::string_view> reason;
    } cases[] = {
        {"/w/.git/hooks/pre-commit", BAN_GIT_HOOKS},
        {"/w/.GIT/Config", BAN_GIT_INTERNALS},
        {"/w/sub/.gitmodules", BAN_GIT_INTERNALS},
        {"/w/.quarnel/permissions.toml", BAN_PROJECT_PERMISSIONS},
        {"/w/docs/.Quarnel/Permissions.TOML", BAN_PROJECT_PERMISSIONS},
        {"/w/.quarnel/permissions.toml.bak", std::nullopt},
        {"/w/.quarnel/skills/x/SKILL.md", BAN_SKILLS},
        {"/w/.quarnel/agents/review.md", BAN_SUBAGENT_TYPES},
        {"/w/.quarnel/workflows/ci.toml", BAN_WORKFLOWS},
        {"/w/.quarnel/designs/x.md", std::nullopt},
        {"/w/.git/quarnel-swarm/w1/src/main.rs", std::nullopt},
        {"/w/.git/quarnel-swarm/w1/.git/hooks/x", BAN_GIT_HOOKS},
        {"/w/.git/quarnel-swarm/w1", BAN_GIT_INTERNALS},
        {"/w/.git/quarnel-swarm", BAN_GIT_INTERNALS},
        {"/home/me/.config/quarnel/.git/x", BAN_CONFIG_DIR},
        {"/home/me/.config/quarnel", BAN_CONFIG_DIR},
        {"/w/src/a.rs", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(protected_write_reason(c.path, config), c.reason) << c.path;
    EXPECT_EQ(protected_write_reason("/home/me/.config/quarnel/x", std::nullopt), std::nullopt);
}

TEST(ProtectedWrites, KeyReads)
{
    const std::optional<fs::path> config = fs::path("/home/me/.config/quarnel");
    for (std::string_view banned : {"/home/me/.config/quarnel", "/home/me", "/", "/home/me/.config/quarnel/auth.json",
                                    "/HOME/me/.config/Quarnel/accounts/Token.txt", "/home/me/.config/quarnel/id.KEY",
                                    "/home/me/.config/quarnel/credentials/x", "/home/me/.config/quarnel/my-secrets"})
        EXPECT_EQ(key_read_reason(banned, config), BAN_KEYS) << banned;
    for (std::string_view fine : {"/home/me/.config/quarnel/settings.toml", "/home/me/proj", "/home/me/.config/other"})
        EXPECT_EQ(key_read_reason(fine, config), std::nullopt) << fine;
    EXPECT_EQ(key_read_reason("/home/me", std::nullopt), std::nullopt);
}

TEST(ProtectedWrites, CopyMemberGuardHoldsInEveryMode)
{
    const CopyMemberGuard guard("remote/tree", "/w/proj", fs::path("/home/me/.config/quarnel"));
    EXPECT_EQ(guard("remote/tree/.git/hooks/pre-commit"), std::string(BAN_GIT_HOOKS));
    EXPECT_EQ(guard("remote/tree/src/../.quarnel/permissions.toml"), std::string(BAN_PROJECT_PERMISSIONS));
    EXPECT_EQ(guard("remote/tree/src/a.rs"), std::nullopt);
    EXPECT_EQ(guard("/home/me/.config/quarnel/auth.json"), std::string(BAN_CONFIG_DIR));
}

TEST(ProtectedWrites, WeakenedRuns)
{
    for (std::string_view banned : {"QUARNEL_PERMISSION=yolo quarnel -p x", "export QUARNEL_PERMISSION=auto",
                                    "QUARNEL_PERMISSION", "quarnel --permission yolo", "x --permission", "ls --yolo",
                                    "env 'QUARNEL_PERMISSION'=yolo q", "q --permission=\"yolo\"", "q --permission\tyolo"})
        EXPECT_TRUE(command_weakens_permissions(banned)) << banned;
    for (std::string_view fine : {"echo $QUARNEL_PERMISSION", "echo ${QUARNEL_PERMISSION}", "quarnel --permission ask -p x",
                                  "quarnel --permission=ask", "q --permission\task", "ls --yolo-not", "echo yolo"})
        EXPECT_FALSE(command_weakens_permissions(fine)) << fine;
}

class WorkArea : public ::testing::Test {
protected:
    WorkArea()
    {
        session.working_dir = "/w/proj";
        session.home_dir = "/home/me";
        session.temp_dir = "/tmp/scratch";
    }
    PermitSession session;
};

TEST_F(WorkArea, InsideTheWorkAndOutOfIt)
{
    for (std::string_view inside : {"/w/proj/src/a.rs", "/w/proj/.quarnel/designs/plan.md", "/w/proj/.quarnel/deep/notes.md",
                                    "/TMP/Scratch/x", "/w/proj"})
        EXPECT_TRUE(path_inside_work(session, inside)) << inside;
    for (std::string_view outside :
         {"/w/proj/.env", "/w/proj/.git/config", "/w/proj/.quarnel/skills/x.md", "/w/proj/.quarnel/designs/plan.MD",
          "/w/proj/.quarnel/designs/.md", "/w/proj/.quarnel/designs/sub/plan.md", "/w/proj/.quarnel/designs/plan.txt",
          "/tmp/scratch/../etc/x", "/w/other"})
        EXPECT_FALSE(path_inside_work(session, outside)) << outside;
}

TEST_F(WorkArea, ARootOrTheHomeAsWorkingDirectoryLeavesOnlyTheTemporaryDirectory)
{
    session.working_dir = "/";
    EXPECT_FALSE(path_inside_work(session, "/w/proj/a"));
    session.working_dir = "/home";
    EXPECT_FALSE(path_inside_work(session, "/home/x"));
    EXPECT_TRUE(path_inside_work(session, "/tmp/scratch/a"));
}

TEST(ConnectCheck, AddressesThatAreNotPublic)
{
    for (std::string_view address :
         {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.169.254", "100.64.0.1",
          "0.0.0.0", "255.255.255.255", "224.0.0.1", "::1", "::", "fe80::1", "fd00::1", "::ffff:127.0.0.1",
          "::ffff:169.254.169.254", "[::1]", "ff02::1", "not-an-address"})
        EXPECT_TRUE(ip_address_not_public(address)) << address;
    for (std::string_view address : {"8.8.8.8", "1.1.1.1", "172.32.0.1", "2606:4700:4700::1111", "::ffff:8.8.8.8"})
        EXPECT_FALSE(ip_address_not_public(address)) << address;
}

} // namespace
} // namespace quarnel::agent
