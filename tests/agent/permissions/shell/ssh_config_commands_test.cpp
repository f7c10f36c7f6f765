// The local commands an ssh configuration names, read from the file and what it includes, and
// the destination word of an ssh command line.
#include "agent/permissions/shell/ssh_config_commands.h"
#include "agent/permissions/ssh_resolve.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

TEST(SshConfigCommands, EveryCommandOfTheFileAndItsIncludesIsFound)
{
    test::TempDir home;
    fs::create_directories(home / ".ssh" / "conf.d");
    std::ofstream(home / "cfg") << "# a comment naming LocalCommand rm x\n"
                                   "Host a\n  PermitLocalCommand yes\n  LocalCommand rm -f one\n"
                                   "Host b\n  ProxyCommand=nc %h %p\n  KnownHostsCommand none\n"
                                   "Match exec \"test -f two\" host c\n  User u\n"
                                   "Include conf.d/*.conf ~/.ssh/extra\n";
    std::ofstream(home / ".ssh" / "conf.d" / "z.conf") << "Host z\n  localcommand touch three\n";
    std::ofstream(home / ".ssh" / "conf.d" / "a.conf") << "Host y\n  KnownHostsCommand cat four\n";
    std::ofstream(home / ".ssh" / "conf.d" / "skip.txt") << "LocalCommand never\n";
    std::ofstream(home / ".ssh" / "extra") << "LocalCommand five\n";
    const SshConfigCommands found = ssh_config_commands(home / "cfg", home.path());
    const std::vector<std::string> expected = {"rm -f one", "nc %h %p", "test -f two", "cat four", "touch three", "five"};
    EXPECT_EQ(found.commands, expected);
    EXPECT_TRUE(found.matches_by_command);
    EXPECT_TRUE(found.unknown.empty()) << found.unknown;

    // Without -F: the person's file (and the system's, which names no command on this machine's
    // image or only what it names); a missing file names nothing.
    std::ofstream(home / ".ssh" / "config") << "Host *\n  ProxyCommand ssh -W %h:%p bastion\n";
    const SshConfigCommands own = ssh_config_commands(std::nullopt, home.path());
    ASSERT_FALSE(own.commands.empty());
    EXPECT_EQ(own.commands.front(), "ssh -W %h:%p bastion");
    EXPECT_TRUE(ssh_config_commands(home / "missing", home.path()).commands.empty());

    // What cannot be read is said: an include through a pattern of directories, an include loop.
    std::ofstream(home / "loop") << "Include " << (home / "loop").string() << "\n";
    EXPECT_FALSE(ssh_config_commands(home / "loop", home.path()).unknown.empty());
    std::ofstream(home / "dirs") << "Include /etc/*/x.conf\n";
    EXPECT_FALSE(ssh_config_commands(home / "dirs", home.path()).unknown.empty());
}

TEST(SshConfigCommands, TheDestinationWordOfAnSshLine)
{
    const struct {
        std::string_view line;
        std::optional<std::string> word;
    } cases[] = {
        {"ssh 127.0.0.1 *", "127.0.0.1"},
        {"ssh -p 2222 root@box uptime", "root@box"},
        {"ssh -o StrictHostKeyChecking=accept-new box *", "box"},
        {"ssh -vp 22 box", "box"},
        {"ssh -p22 box", "box"},
        {"ssh -- box ls", "box"},
        {"ssh -J jump -i key", std::nullopt},
        {"scp a b:c", std::nullopt},
        {"rm *", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ssh_line_destination_word(c.line), c.word) << c.line;
}

// Through the ssh client on the path, as the ssh tools would connect: an alias's host name, port,
// user and jump, and a loopback spelling of this machine.
TEST(SshResolve, ADestinationIsTakenAsSshResolvesIt)
{
    test::TempDir dir;
    std::ofstream(dir / "config") << "Host alias\n  HostName 127.0.0.1\n  Port 2222\n  User someone\n  ProxyJump hop\n"
                                     "Host hop\n  HostName 127.0.0.2\n  Port 2200\n";
    ASSERT_EQ(::setenv("QUARNEL_SSH_CONFIG", (dir / "config").c_str(), 1), 0);
    const SshResolvedDestination alias = ssh_resolve_destination("alias", std::nullopt, std::nullopt);
    const SshResolvedDestination spelled = ssh_resolve_destination("root@127.1", std::string("22931"), std::nullopt);
    const SshResolvedDestination named = ssh_resolve_destination("localhost", std::nullopt, std::string("hop"));
    ::unsetenv("QUARNEL_SSH_CONFIG");
    EXPECT_EQ(alias.host.written, "alias");
    EXPECT_EQ(alias.host.host_name, "127.0.0.1");
    EXPECT_EQ(alias.host.port, "2222");
    EXPECT_EQ(alias.host.user, "someone");
    EXPECT_TRUE(alias.host.this_machine);
    ASSERT_EQ(alias.jumps.size(), 1u);
    EXPECT_EQ(alias.jumps[0].host_name, "127.0.0.2");
    EXPECT_EQ(alias.jumps[0].port, "2200");
    EXPECT_EQ(spelled.host.host_name, "127.0.0.1");
    EXPECT_EQ(spelled.host.port, "22931");
    EXPECT_EQ(spelled.host.user, "root");
    EXPECT_TRUE(named.host.this_machine);
    ASSERT_EQ(named.jumps.size(), 1u);
    EXPECT_EQ(named.jumps[0].host_name, "127.0.0.2");
    // A call's candidates spell the host by its name, its addresses and the rule's own name.
    const std::vector<std::string> lines =
        ssh_resolved_rule_candidates("ssh_run", R"({"host":"127.0.0.1:2222","command":"uptime"})", {"localhost"});
    for (const std::string_view line : {"ssh 127.0.0.1 uptime", "ssh -p 2222 127.0.0.1 uptime", "ssh localhost uptime"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

} // namespace
} // namespace quarnel::agent
