// The exact argument lists handed to the OpenSSH client, the run's known-hosts file names, the
// stderr tail and the failure texts.
#include "tools/ssh/command_line.h"
#include "tools/ssh/ssh_failure.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarnel::tools {
namespace {

SshDestination parsed(std::string_view text)
{
    auto destination = ssh_destination_parse(text);
    EXPECT_TRUE(destination.has_value()) << text;
    return destination.value_or(SshDestination{});
}

const SshArgs SESSION_HEAD = {"-T", "-o", "RemoteCommand=none", "-o", "ConnectTimeout=15", "-o", "TCPKeepAlive=yes",
                              "-o", "ServerAliveInterval=10", "-o", "ServerAliveCountMax=3", "-o", "BatchMode=yes",
                              "-o", "LogLevel=ERROR", "-o", "ClearAllForwardings=yes"};

SshArgs with_head(std::initializer_list<std::string> tail)
{
    SshArgs args = SESSION_HEAD;
    args.insert(args.end(), tail);
    return args;
}

TEST(SshCommandLine, SessionArgumentsInOrder)
{
    SshSettings settings;
    SshOptions plain;
    EXPECT_EQ(ssh_session_args(settings, parsed("deploy@10.0.0.5:2222"), plain, {}, "uname -a"),
              with_head({"-o", "StrictHostKeyChecking=yes", "-p", "2222", "--", "deploy@10.0.0.5", "uname -a"}));
    // Brackets never reach ssh; a leading '-' gets a blank; an empty command is still one argument.
    EXPECT_EQ(ssh_session_args(settings, parsed("[::1]:22"), plain, {}, "-rf /"), with_head({"-o", "StrictHostKeyChecking=yes", "-p", "22", "--", "::1", " -rf /"}));
    EXPECT_EQ(ssh_session_args(settings, parsed("box"), plain, {}, ""), with_head({"-o", "StrictHostKeyChecking=yes", "--", "box", ""}));

    SshOptions full;
    full.jump = "bastion";
    full.identity = "/keys/id_ed25519";
    full.accept_new = true;
    settings.config_file = "/cfg/ssh_config";
    const SshArgs args = ssh_session_args(settings, parsed("box"), full, {"/s/1-0/known_hosts-a", "/home/p/.ssh/known_hosts"}, "ls");
    EXPECT_EQ(args, with_head({"-F", "/cfg/ssh_config", "-J", "bastion", "-i", "/keys/id_ed25519", "-o",
                               "IdentitiesOnly=yes", "-o",
                               "UserKnownHostsFile=\"/s/1-0/known_hosts-a\" \"/home/p/.ssh/known_hosts\"", "-o",
                               "UpdateHostKeys=no", "-o", "StrictHostKeyChecking=accept-new", "--", "box", "ls"}));
    // Host key checking is never switched off.
    for (const std::string& arg : args)
        EXPECT_EQ(arg.find("StrictHostKeyChecking=no"), std::string::npos);
}

TEST(SshCommandLine, ConnectTimeoutIsAtLeastOneSecond)
{
    SshSettings settings;
    settings.connect_timeout = std::chrono::seconds(0);
    const SshArgs args = ssh_session_args(settings, parsed("box"), {}, {}, "true");
    EXPECT_EQ(args[4], "ConnectTimeout=1");
}

TEST(SshCommandLine, HostKeyOptions)
{
    // A host key is checked even where the person's configuration says otherwise.
    SshArgs none;
    ssh_host_key_options(none, false, {});
    EXPECT_EQ(none, (SshArgs{"-o", "StrictHostKeyChecking=yes"}));
    SshArgs accept;
    ssh_host_key_options(accept, true, {});
    EXPECT_EQ(accept, (SshArgs{"-o", "StrictHostKeyChecking=accept-new"}));
}

TEST(SshCommandLine, RunKnownHostsFileIsTheHashOfTheDestinationText)
{
    EXPECT_EQ(ssh_run_known_hosts_file("/tmp/quarnel-ssh", "42-0", "deploy@10.0.0.5:2222"),
              std::filesystem::path("/tmp/quarnel-ssh/42-0/known_hosts-f0879db99e5e348c"));
    EXPECT_NE(ssh_run_known_hosts_file("/s", "1-0", "a").filename(), ssh_run_known_hosts_file("/s", "1-0", "b").filename());
}

TEST(SshCommandLine, StderrTail)
{
    EXPECT_EQ(ssh_stderr_tail("  ssh: connect to host x\r\n\tport 22:   refused \n"),
              "ssh: connect to host x port 22: refused");
    EXPECT_EQ(ssh_stderr_tail(""), "");
    std::string long_text;
    for (int i = 0; i < 400; ++i)
        long_text += "\xC3\xA9 "; // 'é' and a blank, 3 bytes each
    const std::string tail = ssh_stderr_tail(long_text);
    ASSERT_TRUE(tail.starts_with("\u2026"));
    const std::string kept = tail.substr(std::string("\u2026").size());
    EXPECT_LE(kept.size(), 600u);
    EXPECT_GE(kept.size(), 598u);
    EXPECT_NE(static_cast<unsigned char>(kept[0]) & 0xC0, 0x80) << "cut inside a character";
    EXPECT_TRUE(kept.ends_with("\xC3\xA9"));
}

TEST(SshFailureText, EveryKindReads)
{
    using K = SshConnectionKind;
    const auto conn = [](K kind, std::optional<std::string> detail) {
        return ssh_failure_text(SshFailure::connection_failed("box", std::move(detail), kind));
    };
    EXPECT_EQ(ssh_failure_text(SshFailure::plain(SshFailure::Kind::Refused, "no")), "refused: no");
    EXPECT_EQ(ssh_failure_text(SshFailure::plain(SshFailure::Kind::NoPrivateDir, "/t: gone")),
              "no private directory for the ssh sockets: /t: gone");
    EXPECT_EQ(ssh_failure_text(SshFailure::plain(SshFailure::Kind::ClientDidNotStart, "ssh: x")),
              "the ssh client did not start: ssh: x");
    EXPECT_EQ(ssh_failure_text(SshFailure::plain(SshFailure::Kind::CopyNotMade, "y")), "the copy was not made: y");
    EXPECT_EQ(conn(K::Unreachable, "no route"), "ssh box: unreachable. (no route)");
    EXPECT_EQ(conn(K::Unreachable, ""), "ssh box: unreachable.");
    EXPECT_EQ(conn(K::TimedOut, std::nullopt), "ssh box: no connection within the term.");
    EXPECT_EQ(conn(K::Other, "eh"), "ssh box: the connection was not made. (eh)");
    EXPECT_EQ(conn(K::Cancelled, "ignored"), "ssh box: cancelled while connecting.");
    EXPECT_TRUE(conn(K::AuthRefused, "publickey").ends_with("`ssh box` has to log in without a question. (publickey)"));
    EXPECT_TRUE(conn(K::HostKeyUnknown, "ignored").ends_with("once themselves and confirms the key."));
    EXPECT_TRUE(conn(K::HostKeyChanged, "ignored").ends_with("correct known_hosts themselves."));

    // The command the person is told to run is one OpenSSH takes: a port goes with -p.
    const struct {
        std::string destination;
        std::string command;
    } commands[] = {
        {"root@127.0.0.1:40947", "`ssh -p 40947 root@127.0.0.1`"},
        {"box:22", "`ssh -p 22 box`"},
        {"me@[::1]:2200", "`ssh -p 2200 me@::1`"},
        {"me@::1", "`ssh me@::1`"},
        {"me@box", "`ssh me@box`"},
    };
    for (const auto& c : commands) {
        const std::string unknown =
            ssh_failure_text(SshFailure::connection_failed(c.destination, std::nullopt, K::HostKeyUnknown));
        EXPECT_TRUE(unknown.starts_with("ssh " + c.destination + ": the host's key is not known")) << unknown;
        EXPECT_TRUE(unknown.ends_with("the person runs " + c.command + " once themselves and confirms the key.")) << unknown;
        const std::string refused = ssh_failure_text(SshFailure::connection_failed(c.destination, std::nullopt, K::AuthRefused));
        EXPECT_TRUE(refused.ends_with(c.command + " has to log in without a question.")) << refused;
    }

    SshFailure jump = SshFailure::plain(SshFailure::Kind::JumpNotReached, {});
    jump.destination = "bastion";
    jump.inner = std::make_shared<SshFailure>(SshFailure::connection_failed("bastion", "refused", K::Unreachable));
    EXPECT_EQ(ssh_failure_text(jump), "the jump host bastion was not reached \u2014 ssh bastion: unreachable. (refused)");
}

} // namespace
} // namespace quarnel::tools
