// The ssh tools through the built program: `quarnel -p` in yolo against a scripted provider,
// with QUARNEL_SSH_CONFIG naming a loopback sshd that the test starts with its own host key.
// Checked: the tool results the provider got back, sshd's log and the files on both sides.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::oneshot_chat_calls;
using quarnel::test::oneshot_chat_text;
using quarnel::test::ProgramOutput;

std::string ssh_test_read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t ssh_test_count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A home whose ssh configuration names a loopback sshd ("box", "box2", "box3" are aliases of it),
// with the person's own known_hosts in ~/.ssh, and a client key sshd takes.
struct SshTestHome : quarnel::test::OneshotHome {
    uint16_t port = 0;
    std::unique_ptr<quarnel::test::PeerProcess> sshd;

    SshTestHome() : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true})
    {
        // The peer is installed by scripts/setup-deps.sh --tests.
        EXPECT_TRUE(fs::exists("/usr/sbin/sshd")) << "openssh-server is missing: run scripts/setup-deps.sh --tests";
        fs::create_directories(dir / "sshd");
        fs::create_directories(dir / ".ssh");
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        fs::create_directories(work());
        for (const char* key : {"host1", "host2", "client"})
            EXPECT_EQ(shell("ssh-keygen -q -t ed25519 -N '' -f " + (dir / "sshd" / key).string()).exit_code, 0);
        fs::copy_file(dir / "sshd" / "client.pub", dir / "sshd" / "authorized_keys");
        if (::geteuid() == 0)
            fs::create_directories("/run/sshd"); // sshd's privilege separation wants it when run as root
        const passwd* me = ::getpwuid(::geteuid());
        const std::string user = me ? me->pw_name : "root";
        port = quarnel::test::free_tcp_port();
        std::ofstream(dir / "ssh_config")
            << "Host box box2 box3\n  HostName 127.0.0.1\n  Port " << port << "\n  User " << user
            << "\n  IdentityFile " << (dir / "sshd" / "client").string() << "\n  UserKnownHostsFile "
            << (dir / ".ssh" / "known_hosts").string() << "\n";
        std::ofstream(dir / ".ssh" / "known_hosts") << "# the person's own\n";
        start("host1");
    }

    void start(const std::string& host_key)
    {
        sshd.reset();
        std::ofstream(dir / "sshd" / "sshd_config")
            << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << (dir / "sshd" / host_key).string()
            << "\nAuthorizedKeysFile " << (dir / "sshd" / "authorized_keys").string()
            << "\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
               "PermitRootLogin prohibit-password\nStrictModes no\nLogLevel VERBOSE\nPidFile none\n";
        sshd = std::make_unique<quarnel::test::PeerProcess>(
            std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", (dir / "sshd" / "sshd_config").string()},
            dir / ("sshd-" + host_key + ".log"));
        EXPECT_TRUE(sshd->wait_listening(port)) << ssh_test_read(dir / ("sshd-" + host_key + ".log"));
    }
    std::string log(const std::string& host_key = "host1") const { return ssh_test_read(dir / ("sshd-" + host_key + ".log")); }

    void personal_rules(const std::string& text) const
    {
        fs::create_directories(dir / "config" / "quarnel");
        std::ofstream(dir / "config" / "quarnel" / "permissions.toml") << text;
    }

    ProgramOutput run(const AnswerHost& host) const
    {
        return quarnel({"-p", "do the work", "--model", "test-model@openai", "--url", host.url("/v1/chat/completions")},
                       {{"QUARNEL_PERMISSION", "yolo"},
                        {"QUARNEL_SSH_CONFIG", (dir / "ssh_config").string()},
                        {"XDG_RUNTIME_DIR", (dir / "runtime").string()}});
    }
};

// The tool results of each request, as JSON texts.
std::vector<std::string> ssh_test_results(AnswerHost& host)
{
    return quarnel::test::oneshot_each_request(host,
                                               "        tools = [x['content'] for x in m if x['role'] == 'tool']\n"
                                               "        print(json.dumps(tools[-1] if tools else ''))\n");
}

// The JSON text of a tool result read back as the text the model saw.
std::string ssh_test_text(const std::string& json)
{
    const ProgramOutput read =
        quarnel::test::oneshot_python("import json, sys\nsys.stdout.write(json.loads(sys.stdin.read()))", json);
    EXPECT_EQ(read.exit_code, 0) << read.err << json;
    return read.out;
}

TEST(OneshotSsh, AnUnknownHostKeyIsTakenOnlyWhenAskedAndOnlyIntoTheRunsOwnFile)
{
    SshTestHome home;
    // The rule the refusal of an unseen key suggests, written where the refusal says.
    home.personal_rules("[project." + quarnel::test::json_quote(home.work().string()) +
                        "]\nallow = [\"bash(ssh -o StrictHostKeyChecking=accept-new box *)\"]\n");
    const std::string command = R"("command":"printf 'a\\nb'")";
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_run", R"({"host":"box",)" + command + "}"}}),
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","accept_new":true,)" + command + "}"}}),
        oneshot_chat_calls({{"ssh_run", R"({"host":"box",)" + command + "}"}}),
        oneshot_chat_text("Done")});
    const size_t log_before = home.log().size(); // past the probe that saw sshd listen
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 4u) << run.err;
    EXPECT_TRUE(ssh_test_text(results[1]).starts_with(
        "ssh box: the host's key is not known, and it is not accepted unseen. To take it for this session only, "
        "repeat the call with `accept_new: true`"))
        << results[1];
    const std::string taken = ssh_test_text(results[2]);
    EXPECT_TRUE(taken.starts_with("a\nb\n(the host's key was not known and was taken for this session only: "
                                  "ssh-ed25519 SHA256:"))
        << taken;
    // The note names the fingerprint sshd's own key has.
    const ProgramOutput print = home.shell("ssh-keygen -lf " + (home.dir / "sshd" / "host1.pub").string());
    const std::string fingerprint = print.out.substr(print.out.find("SHA256:"), 50);
    EXPECT_NE(taken.find(fingerprint.substr(0, fingerprint.find(' '))), std::string::npos) << taken << print.out;
    EXPECT_EQ(ssh_test_text(results[3]), "a\nb");
    // The unknown key's refusal, then one connection for both later calls (the kept pipe).
    EXPECT_EQ(ssh_test_count(home.log().substr(log_before), "Connection from 127.0.0.1"), 2u) << home.log();
    EXPECT_EQ(ssh_test_read(home.dir / ".ssh" / "known_hosts"), "# the person's own\n");
    // The run's own known-hosts file went with the run.
    for (const auto& entry : fs::recursive_directory_iterator(home.dir / "runtime"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("known_hosts-")) << entry.path();
}

} // namespace
