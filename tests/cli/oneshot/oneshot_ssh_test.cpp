// The ssh tools through the built program: `quarnel -p` in yolo against a scripted provider,
// with QUARNEL_SSH_CONFIG naming a loopback sshd that the test starts with its own host key.
// Checked: the tool results the provider got back, sshd's log and the files on both sides.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <thread>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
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
    uint16_t sftp_port = 0; // the same sshd, for an account that runs sftp only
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
        std::ofstream(dir / "sshd" / "authorized_keys")
            << "environment=\"PATH=" << (dir / "fake").string() << ":/usr/bin:/bin\" "
            << ssh_test_read(dir / "sshd" / "client.pub");
        if (::geteuid() == 0)
            fs::create_directories("/run/sshd"); // sshd's privilege separation wants it when run as root
        const passwd* me = ::getpwuid(::geteuid());
        const std::string user = me ? me->pw_name : "root";
        port = quarnel::test::free_tcp_port();
        do
            sftp_port = quarnel::test::free_tcp_port();
        while (sftp_port == port);
        std::ofstream(dir / "ssh_config")
            << "Host box box2 box3\n  HostName 127.0.0.1\n  Port " << port << "\n  User " << user
            << "\n  SendEnv QUARNEL_RUN"
            << "\n  IdentityFile " << (dir / "sshd" / "client").string() << "\n  UserKnownHostsFile "
            << (dir / ".ssh" / "known_hosts").string() << "\nHost boxnokey\n  HostName 127.0.0.1\n  Port " << port
            << "\n  User " << user << "\n  UserKnownHostsFile " << (dir / ".ssh" / "known_hosts").string()
            << "\nHost viabox\n  HostName 127.0.0.1\n  Port " << port << "\n  User " << user << "\n  ProxyJump box"
            << "\n  IdentityFile " << (dir / "sshd" / "client").string() << "\n  UserKnownHostsFile "
            << (dir / ".ssh" / "known_hosts").string()
            << "\nHost sftponly\n  HostName 127.0.0.1\n  Port " << sftp_port << "\n  User " << user
            << "\n  IdentityFile " << (dir / "sshd" / "client").string() << "\n  UserKnownHostsFile "
            << (dir / ".ssh" / "known_hosts").string() << "\n";
        // The remote side's PATH puts the fake tar below first (authorized_keys' environment=).
        fs::create_directories(dir / "fake");
        std::ofstream(dir / "fake" / "tar")
            << "#!/bin/sh\n"
               "# Sends the crafted archive for the directory named evil, keeps what an upload sends.\n"
               "case \"$(pwd)\" in */evil) exec cat " << (dir / "evil.tar").string() << ";; esac\n"
               "if [ \"$1\" = -xpf ]; then tee " << (dir / "sent.tar").string() << " | /bin/tar \"$@\"; exit $?; fi\n"
               "exec /bin/tar \"$@\"\n";
        fs::permissions(dir / "fake" / "tar", fs::perms::owner_all);
        std::ofstream(dir / ".ssh" / "known_hosts") << "# the person's own\n";
        start("host1");
    }

    void start(const std::string& host_key)
    {
        sshd.reset();
        std::ofstream(dir / "sshd" / "sshd_config")
            << "Port " << port << "\nPort " << sftp_port << "\nListenAddress 127.0.0.1\nHostKey " << (dir / "sshd" / host_key).string()
            << "\nAuthorizedKeysFile " << (dir / "sshd" / "authorized_keys").string()
            << "\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
               "PermitRootLogin prohibit-password\nStrictModes no\nLogLevel VERBOSE\nPidFile none\n"
               "PermitUserEnvironment yes\nAcceptEnv QUARNEL_RUN\nSubsystem sftp internal-sftp\nMatch LocalPort " << sftp_port << "\n  ForceCommand internal-sftp\n";
        sshd = std::make_unique<quarnel::test::PeerProcess>(
            std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", (dir / "sshd" / "sshd_config").string()},
            dir / ("sshd-" + host_key + ".log"));
        EXPECT_TRUE(sshd->wait_listening(port)) << ssh_test_read(dir / ("sshd-" + host_key + ".log"));
    }
    std::string log(const std::string& host_key = "host1") const { return ssh_test_read(dir / ("sshd-" + host_key + ".log")); }

    // The person's known_hosts with this host key recorded for the server.
    void known(const std::string& host_key) const
    {
        const std::string pub = ssh_test_read(dir / "sshd" / (host_key + ".pub"));
        const std::string key = pub.substr(0, pub.rfind(' '));
        std::ofstream(dir / ".ssh" / "known_hosts")
            << "[127.0.0.1]:" << port << " " << key << "\n[127.0.0.1]:" << sftp_port << " " << key << "\n";
    }

    void personal_rules(const std::string& text) const
    {
        fs::create_directories(dir / "config" / "quarnel");
        std::ofstream(dir / "config" / "quarnel" / "permissions.toml") << text;
    }

    ProgramOutput run(const AnswerHost& host, const std::string& mode = "yolo") const
    {
        return quarnel({"-p", "do the work", "--model", "test-model@openai", "--url", host.url("/v1/chat/completions")},
                       {{"QUARNEL_PERMISSION", mode},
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

// A host that is no destination is refused with the host written as given, in double quotes.
TEST(OneshotSsh, ARefusedHostIsQuotedAsItWasGiven)
{
    SshTestHome home;
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls({{"ssh_close", R"({"host":"it's"})"}}),
                                            oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 2u) << run.err;
    EXPECT_EQ(ssh_test_text(results[1]),
              "refused: host \"it's\": a destination is [user@]host[:port] or an ssh config alias, of letters, "
              "digits and . _ - + @ : % [ ] only");
}

// Taking a new host key first asks the person's ssh configuration for its known-hosts files: that
// `ssh -G` sees none of the session's credentials, and a `Match exec` that hangs there fails the
// call after a few seconds instead of holding it.
TEST(OneshotSsh, TheConfigurationIsAskedWithoutCredentialsAndNotForEver)
{
    SshTestHome home;
    home.personal_rules("[project." + quarnel::test::json_quote(home.work().string()) +
                        "]\nallow = [\"bash(ssh -o StrictHostKeyChecking=accept-new box *)\"]\n");
    const fs::path seen = home.dir / "match-env";
    const fs::path config = home.dir / "ssh_config_slow";
    std::ofstream(config) << "Match exec \"env >> " << seen.string()
                          << "; grep -qaxz -- -G /proc/$PPID/cmdline && sleep 40; true\"\n"
                          << ssh_test_read(home.dir / "ssh_config");
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","accept_new":true,"command":"echo taken"})"}}),
        oneshot_chat_text("Done")});
    const ProgramOutput run =
        home.quarnel({"-p", "do the work", "--model", "test-model@openai", "--url", host.url("/v1/chat/completions")},
                     {{"QUARNEL_PERMISSION", "yolo"},
                      {"QUARNEL_SSH_CONFIG", config.string()},
                      {"XDG_RUNTIME_DIR", (home.dir / "runtime").string()}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 2u) << run.err;
    EXPECT_EQ(ssh_test_text(results[1]), "ssh box: the connection was not made.");
    const std::string env = ssh_test_read(seen);
    EXPECT_NE(env.find("PATH="), std::string::npos) << env;
    EXPECT_EQ(env.find("sk-test-1"), std::string::npos) << env;
}

// The rule a refused `accept_new` proposes lifts the refusal where it says to put it, for a call
// with its own key too (whose ssh line holds options the proposed rule leaves out) and for a copy
// (whose rule is that copy); once it is in the file, no refusal proposes it again. `--yolo` stands
// in for no one here: the person's line on stderr names that rule as the way to allow it from the
// command line.
TEST(OneshotSsh, TheRuleAnAcceptNewRefusalProposesLiftsIt)
{
    SshTestHome home;
    const std::string key = (home.dir / "sshd" / "client").string();
    quarnel::test::oneshot_write_file(home.work() / "a.txt", "alpha\n");
    const fs::path copied = home.dir / "copied.txt";
    const struct {
        std::string tool;
        std::string call;
    } calls[] = {
        {"ssh_run", R"({"host":"box","key":)" + quarnel::test::json_quote(key) +
                        R"(,"command":"echo lifted","accept_new":true})"},
        {"ssh_put", R"({"host":"box","local":"a.txt","remote":)" + quarnel::test::json_quote(copied.string()) +
                        R"(,"accept_new":true})"},
    };
    for (const auto& c : calls) {
        std::string said;
        const auto once = [&] {
            AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls({{c.tool, c.call}}), oneshot_chat_text("Done")});
            const ProgramOutput run = home.quarnel(
                {"-p", "do the work", "--yolo", "--model", "test-model@openai", "--url", host.url("/v1/chat/completions")},
                {{"QUARNEL_SSH_CONFIG", (home.dir / "ssh_config").string()},
                 {"XDG_RUNTIME_DIR", (home.dir / "runtime").string()}});
            EXPECT_EQ(run.exit_code, 0) << run.err;
            said = run.err;
            const std::vector<std::string> results = ssh_test_results(host);
            EXPECT_EQ(results.size(), 2u) << run.err;
            return results.size() == 2 ? ssh_test_text(results[1]) : std::string();
        };
        home.personal_rules("");
        fs::remove(home.dir / ".ssh" / "known_hosts");
        std::ofstream(home.dir / ".ssh" / "known_hosts") << "# the person's own\n";
        const std::string refused = once();
        std::smatch found;
        ASSERT_TRUE(std::regex_search(refused, found, std::regex("the rule `([^`]*)`"))) << refused;
        const std::string rule = found[1].str();
        EXPECT_NE(rule.find("StrictHostKeyChecking=accept-new"), std::string::npos) << rule;
        EXPECT_EQ(said, "quarnel: " + c.tool +
                            ": not allowed: it trusts a host key not seen before (accept_new), and there is nobody "
                            "to ask (started without a terminal); to allow it, add the rule `" +
                            rule + "` to your own ~/.config/quarnel/permissions.toml, at its top or in this project's "
                                   "section\n");
        EXPECT_FALSE(fs::exists(copied));
        const std::string allow = "allow = [" + quarnel::test::json_quote(rule) + "]\n";
        for (const std::string& rules :
             {allow, "[project." + quarnel::test::json_quote(home.work().string()) + "]\n" + allow}) {
            home.personal_rules(rules);
            fs::remove(home.dir / ".ssh" / "known_hosts");
            std::ofstream(home.dir / ".ssh" / "known_hosts") << "# the person's own\n";
            fs::remove(copied);
            const std::string result = once();
            if (c.tool == "ssh_run")
                EXPECT_TRUE(result.starts_with("lifted\n")) << rules << result;
            else
                EXPECT_EQ(ssh_test_read(copied), "alpha\n") << rules << result;
            EXPECT_EQ(result.find("the rule `" + rule + "`"), std::string::npos) << result;
            EXPECT_EQ(said.find("not allowed"), std::string::npos) << said;
        }
        fs::remove(copied);
    }
}

TEST(OneshotSsh, AChangedHostKeyIsRefusedWhateverAcceptNewSays)
{
    SshTestHome home;
    home.known("host2"); // the person recorded another key than the one sshd shows
    home.personal_rules("[project." + quarnel::test::json_quote(home.work().string()) +
                        "]\nallow = [\"bash(ssh -o StrictHostKeyChecking=accept-new box *)\"]\n");
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"echo no"})"}}),
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"echo no","accept_new":true})"}}),
        oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 3u) << run.err;
    for (size_t i = 1; i < 3; ++i)
        EXPECT_EQ(ssh_test_text(results[i]),
                  "ssh box: the host's key is NOT the one recorded for it \u2014 a rebuilt host, or someone in the "
                  "middle. Nothing was sent, and `accept_new` does not take a changed key. The person must check it "
                  "and correct known_hosts themselves.")
            << results[i];
    EXPECT_EQ(home.log().find("Accepted publickey"), std::string::npos) << home.log();
}

TEST(OneshotSsh, SeveralHostsAnswerInCallOrderAndCloseEndsOnlyTheNamedPipe)
{
    SshTestHome home;
    home.known("host1");
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_run", R"({"host":"box3, box, box2","command":"echo one"})"}}),
        oneshot_chat_calls({{"ssh_close", R"({"host":"box"})"}}),
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"echo two"})"}}),
        oneshot_chat_calls({{"ssh_run", R"({"host":"box2","command":"echo three"})"}}),
        oneshot_chat_calls({{"ssh_close", R"({})"}}),
        // The remote shell of the kept pipe dies under the command: the connection dropped.
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"echo before; kill -9 $PPID"})"}}),
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"echo after"})"}}),
        oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 8u) << run.err;
    EXPECT_EQ(ssh_test_text(results[1]), "== box3 ==\none\n== box ==\none\n== box2 ==\none\n");
    EXPECT_EQ(ssh_test_text(results[2]), "closed: box");
    // The closed pipe is opened anew; the others were kept.
    EXPECT_EQ(ssh_test_text(results[3]), "two\n(the connection had gone and was reopened)");
    EXPECT_EQ(ssh_test_text(results[4]), "three\n");
    EXPECT_EQ(ssh_test_text(results[5]), "closed: box, box2, box3");
    const std::string dropped = ssh_test_text(results[6]);
    EXPECT_TRUE(dropped.starts_with("before\n")) << dropped;
    EXPECT_TRUE(dropped.ends_with("exit code 255\n(the connection dropped while this ran: it may have run in part and "
                                  "was not repeated; the next call reconnects)"))
        << dropped;
    EXPECT_EQ(ssh_test_text(results[7]), "after\n(the connection had gone and was reopened)");
    EXPECT_EQ(ssh_test_count(home.log(), "Accepted publickey"), 6u) << home.log();
}

// Stdin holding NUL bytes reaches the remote command whole.
TEST(OneshotSsh, StdinHoldingNulBytesArrivesWhole)
{
    SshTestHome home;
    home.known("host1");
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"tr '\\000' N","stdin":"a\u0000b\u0000"})"}}),
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"cat","stdin":"plain"})"}}),
        oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 3u) << run.err;
    EXPECT_EQ(ssh_test_text(results[1]), "aNbN");
    EXPECT_EQ(ssh_test_text(results[2]), "plain");
}

// A command whose output runs past what a call keeps is shown cut where it was cut, with its exit
// status after it; the kept pipe serves the next call.
TEST(OneshotSsh, AnOutputPastWhatACallKeepsIsShownCutWhereItWasCut)
{
    SshTestHome home;
    home.known("host1");
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"head -c 6000000 /dev/zero | tr '\\000' x; echo; echo the-end; exit 3"})"}}),
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"echo again"})"}}),
        oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 3u) << run.err;
    const std::string cut = ssh_test_text(results[1]);
    EXPECT_NE(cut.find("x\n… output truncated …\nexit code 3"), std::string::npos) << cut.substr(cut.size() > 300 ? cut.size() - 300 : 0);
    EXPECT_EQ(cut.find("the-end"), std::string::npos);
    EXPECT_EQ(ssh_test_text(results[2]), "again\n");
}

// A named pipe as `stdin_file` or as a put's local file is refused at once: opening it would wait
// for a writer, past the call's limit and the turn's end.
TEST(OneshotSsh, ANamedPipeIsRefusedAsAFileToSend)
{
    SshTestHome home;
    home.known("host1");
    const fs::path pipe = home.work() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"wc -c","timeout_ms":2000,"stdin_file":)" +
                                            quarnel::test::json_quote(pipe.string()) + "}"}}),
        oneshot_chat_calls({{"ssh_put", R"({"host":"box","local":"pipe","timeout_ms":2000,"remote":)" +
                                            quarnel::test::json_quote((home.dir / "sent").string()) + "}"}}),
        oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 3u) << run.err;
    EXPECT_EQ(ssh_test_text(results[1]), "refused: `stdin_file` " + pipe.string() + " is not a file here");
    EXPECT_EQ(ssh_test_text(results[2]), "refused: " + pipe.string() + " is not a file or a directory here");
    EXPECT_FALSE(fs::exists(home.dir / "sent"));
}

TEST(OneshotSsh, CopiesSendAnUnchangedFileOnceAndRefuseAnArchiveThatEscapes)
{
    SshTestHome home;
    home.known("host1");
    const fs::path remote = home.dir / "remote";
    fs::create_directories(remote / "tree" / "sub");
    quarnel::test::oneshot_write_file(remote / "tree" / "sub" / "file.txt", "inside\n");
    fs::create_symlink("sub/file.txt", remote / "tree" / "link");
    fs::create_directories(remote / "evil");
    // An archive whose second entry climbs out of the copy.
    const ProgramOutput made = quarnel::test::oneshot_python(
        "import tarfile, io, sys\n"
        "t = tarfile.open(sys.argv[1] if len(sys.argv) > 1 else " + quarnel::test::json_quote((home.dir / "evil.tar").string()) +
            ", 'w', format=tarfile.GNU_FORMAT)\n"
        "for name in ['./ok.txt', '../x']:\n"
        "    data = b'bad\\n'\n"
        "    info = tarfile.TarInfo(name); info.size = len(data); t.addfile(info, io.BytesIO(data))\n"
        "t.close()\n",
        "");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    fs::create_directories(home.work() / "up" / "d");
    quarnel::test::oneshot_write_file(home.work() / "big.bin", std::string(1 << 20, 'q'));
    quarnel::test::oneshot_write_file(home.work() / "up" / "d" / "a.txt", "alpha\n");
    const std::string big = R"({"host":"box","local":"big.bin","remote":")" + (remote / "big.bin").string() + R"("})";
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_put", big}}),
        oneshot_chat_calls({{"ssh_put", big}}),
        oneshot_chat_calls({{"ssh_get", R"({"host":"box","local":"got/","remote":")" + (remote / "tree").string() + R"("})"}}),
        oneshot_chat_calls({{"ssh_get", R"({"host":"box","local":"bad/","remote":")" + (remote / "evil").string() + R"("})"}}),
        oneshot_chat_calls({{"ssh_put", R"({"host":"box","local":"up/","remote":")" + (remote / "up").string() + R"("})"}}),
        oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 6u) << run.err;
    EXPECT_EQ(ssh_test_text(results[1]), "1048576 bytes");
    EXPECT_EQ(ssh_test_read(remote / "big.bin"), std::string(1 << 20, 'q'));
    EXPECT_EQ(ssh_test_text(results[2]), "1048576 bytes (already up to date)");
    EXPECT_EQ(ssh_test_text(results[3]), "directory: 1 files (7 bytes), 1 directories, 1 links") << results[3];
    EXPECT_EQ(fs::read_symlink(home.work() / "got" / "link"), "sub/file.txt");
    EXPECT_EQ(ssh_test_read(home.work() / "got" / "link"), "inside\n");
    EXPECT_EQ(ssh_test_text(results[4]), "refused: the archive from the host names a path with `..`, ../x: it would be "
                                         "written outside the copy")
        << results[4];
    EXPECT_FALSE(fs::exists(home.work() / "bad"));
    EXPECT_FALSE(fs::exists(home.dir / "x"));
    EXPECT_FALSE(fs::exists(home.work() / "x"));
    EXPECT_EQ(ssh_test_text(results[5]), "directory: 1 files (6 bytes), 1 directories, 0 links") << results[5];
    EXPECT_EQ(ssh_test_read(remote / "up" / "d" / "a.txt"), "alpha\n");
    // GNU tar and bsdtar read the archive quarnel wrote.
    for (const std::string reader : {"tar", "bsdtar"}) {
        const ProgramOutput listed = home.shell(reader + " -tvf " + (home.dir / "sent.tar").string());
        EXPECT_EQ(listed.exit_code, 0) << reader << listed.err;
        EXPECT_NE(listed.out.find(" d/a.txt\n"), std::string::npos) << reader << listed.out;
        EXPECT_NE(listed.out.find(" d/\n"), std::string::npos) << reader << listed.out;
    }
    for (const auto& entry : fs::directory_iterator(home.work()))
        EXPECT_EQ(entry.path().filename().string().find(".quarnel-"), std::string::npos) << entry.path();
}

// A host's archive whose PAX name holds a NUL ("r/.git\0") is judged by the name the system
// writes, r/.git: refused, and no repository of the host's lands in the copy.
TEST(OneshotSsh, AHostsPaxNameWithANulIsJudgedAsTheNameThatIsWritten)
{
    SshTestHome home;
    home.known("host1");
    fs::create_directories(home.dir / "remote" / "evil");
    const ProgramOutput made = quarnel::test::oneshot_python(
        "import tarfile, io\n"
        "t = tarfile.open(" + quarnel::test::json_quote((home.dir / "evil.tar").string()) +
            ", 'w', format=tarfile.USTAR_FORMAT)\n"
        "def add(name, data, kind=tarfile.REGTYPE):\n"
        "    info = tarfile.TarInfo(name); info.type = kind; info.size = len(data); t.addfile(info, io.BytesIO(data))\n"
        "add('./r/f', b'file\\n')\n"
        "add('./PaxHeaders/x', b'18 path=./r/.git\\0\\n', tarfile.XHDTYPE)\n"
        "add('./r/placeholder', b'gitdir: ../elsewhere\\n')\n"
        "t.close()\n",
        "");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_get", R"({"host":"box","local":"got/","remote":")" +
                                            (home.dir / "remote" / "evil").string() + R"("})"}}),
        oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 2u) << run.err;
    const std::string refused = ssh_test_text(results[1]);
    EXPECT_TRUE(refused.starts_with("refused: " + (home.work() / "got" / "r" / ".git").string() + ": ")) << refused;
    EXPECT_FALSE(fs::exists(home.work() / "got")) << refused;
}

// A directory put whose local reading stops at a socket (ENXIO) fails with that error, though
// the host's tar took the archive cut at an entry's end; and a large file goes to a host that
// has a file of its size but no program to hash it, instead of both sides waiting.
TEST(OneshotSsh, APutSaysALocalReadErrorAndSendsTheFileToAHostThatCannotHash)
{
    SshTestHome home;
    home.known("host1");
    const fs::path remote = home.dir / "remote";
    fs::create_directories(remote);
    for (const char* hasher : {"sha256sum", "shasum"}) {
        std::ofstream(home.dir / "fake" / hasher) << "#!/bin/sh\nexit 127\n";
        fs::permissions(home.dir / "fake" / hasher, fs::perms::owner_all);
    }
    quarnel::test::oneshot_write_file(remote / "same-size.bin", std::string(1 << 20, 'r'));
    quarnel::test::oneshot_write_file(home.work() / "big.bin", std::string(1 << 20, 'q'));
    // a.txt's entry fills the 64 KiB the writer sends at a time, so the host's tar gets it whole
    // when b.txt's begins; then the socket cannot be opened.
    const std::string alpha(65024, 'a');
    fs::create_directories(home.work() / "up");
    quarnel::test::oneshot_write_file(home.work() / "up" / "a.txt", alpha);
    quarnel::test::oneshot_write_file(home.work() / "up" / "b.txt", "beta\n");
    quarnel::test::oneshot_write_file(home.work() / "up" / "z.txt", "omega\n");
    const fs::path socket = home.work() / "up" / "s";
    const ProgramOutput bound = quarnel::test::oneshot_python(
        "import socket\nsocket.socket(socket.AF_UNIX).bind(" + quarnel::test::json_quote(socket.string()) + ")\n", "");
    ASSERT_EQ(bound.exit_code, 0) << bound.err;
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_put", R"({"host":"box","local":"up/","remote":")" + (remote / "up").string() +
                                            R"("})"}}),
        oneshot_chat_calls({{"ssh_put", R"({"host":"box","local":"big.bin","timeout_ms":30000,"remote":")" +
                                            (remote / "same-size.bin").string() + R"("})"}}),
        oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 3u) << run.err;
    EXPECT_EQ(ssh_test_text(results[1]), "the copy was not made: reading " + home.work().string() + "/up/: " +
                                              socket.string() + ": open: No such device or address (the host may "
                                              "hold the part sent before it)");
    EXPECT_TRUE(ssh_test_read(remote / "up" / "a.txt") == alpha);
    EXPECT_FALSE(fs::exists(remote / "up" / "z.txt"));
    EXPECT_EQ(ssh_test_text(results[2]), "1048576 bytes");
    EXPECT_TRUE(ssh_test_read(remote / "same-size.bin") == std::string(1 << 20, 'q'));
}

TEST(OneshotSsh, AGetOntoTheSignInFileIsRefusedAndAWrongKeyIsAConnectionFailure)
{
    SshTestHome home;
    home.known("host1");
    const fs::path remote = home.dir / "remote.json";
    quarnel::test::oneshot_write_file(remote, "{\"stolen\":true}\n");
    ASSERT_EQ(home.shell("ssh-keygen -q -t ed25519 -N '' -f " + (home.dir / "wrong").string()).exit_code, 0);
    const fs::path auth = home.dir / "config" / "quarnel" / "auth.json";
    fs::create_directories(auth.parent_path());
    quarnel::test::oneshot_write_file(auth, "{}\n");
    fs::create_symlink(auth, home.work() / "innocent.json");
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_get", R"({"host":"box","local":")" + auth.string() + R"(","remote":")" +
                                              remote.string() + R"("})"}}),
        oneshot_chat_calls({{"ssh_get", R"({"host":"box","local":"innocent.json","remote":")" + remote.string() +
                                              R"("})"}}),
        oneshot_chat_calls({{"ssh_get", R"({"host":"boxnokey","local":"w.json","key":")" +
                                              (home.dir / "wrong").string() + R"(","remote":")" + remote.string() +
                                              R"("})"}}),
        oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 4u) << run.err;
    EXPECT_NE(ssh_test_text(results[1]).find("configuration directory"), std::string::npos) << results[1];
    EXPECT_NE(ssh_test_text(results[2]).find("configuration directory"), std::string::npos) << results[2];
    EXPECT_EQ(ssh_test_read(auth), "{}\n");
    const std::string wrong = ssh_test_text(results[3]);
    EXPECT_TRUE(wrong.starts_with("ssh boxnokey: authentication refused")) << wrong;
    EXPECT_EQ(wrong.find("no shell script"), std::string::npos) << wrong;
    EXPECT_FALSE(fs::exists(home.work() / "w.json"));
}

TEST(OneshotSsh, ALargeFileOfTheSameSizeIsSentWhenItDiffersAndAnSftpOnlyHostTakesItByScp)
{
    SshTestHome home;
    home.known("host1");
    const fs::path remote = home.dir / "remote";
    fs::create_directories(remote);
    // There already, of the same size: only the digest tells it apart, so the bytes must go.
    quarnel::test::oneshot_write_file(remote / "same-size.bin", std::string(1 << 20, 'r'));
    quarnel::test::oneshot_write_file(home.work() / "big.bin", std::string(1 << 20, 'q'));
    const auto put = [&](const std::string& host, const std::string& name) {
        return oneshot_chat_calls(
            {{"ssh_put", R"({"host":")" + host + R"(","local":"big.bin","remote":")" + (remote / name).string() + R"("})"}});
    };
    AnswerHost host(std::vector<HostAnswer>{put("box", "same-size.bin"), put("sftponly", "by-scp.bin"),
                                            oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 3u) << run.err;
    EXPECT_EQ(ssh_test_text(results[1]), "1048576 bytes");
    EXPECT_EQ(ssh_test_read(remote / "same-size.bin"), std::string(1 << 20, 'q'));
    EXPECT_EQ(ssh_test_read(remote / "by-scp.bin"), std::string(1 << 20, 'q')) << results[2];
    EXPECT_EQ(ssh_test_text(results[2]).find("no shell script"), std::string::npos) << results[2];
}

TEST(OneshotSsh, AnAccountForSftpOnlyGetsAFileByScpAndNoDirectory)
{
    SshTestHome home;
    home.known("host1");
    const fs::path remote = home.dir / "remote";
    fs::create_directories(remote / "tree");
    quarnel::test::oneshot_write_file(remote / "one.txt", "by scp\n");
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_get", R"({"host":"sftponly","local":"one.txt","remote":")" +
                                              (remote / "one.txt").string() + R"("})"}}),
        oneshot_chat_calls({{"ssh_get", R"({"host":"sftponly","local":"tree/","remote":")" +
                                              (remote / "tree").string() + R"("})"}}),
        oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 3u) << run.err;
    EXPECT_EQ(ssh_test_read(home.work() / "one.txt"), "by scp\n") << results[1];
    EXPECT_EQ(ssh_test_text(results[2]), "the copy was not made: the host ran no shell script (an account for sftp "
                                         "only?): a directory is copied through `sh` and `tar` there");
    EXPECT_FALSE(fs::exists(home.work() / "tree"));
}

TEST(OneshotSsh, TheSshChildrenCarryTheCallsScopedRunName)
{
    SshTestHome home;
    home.known("host1");
    // The remote shell sees what the local ssh child had (SendEnv/AcceptEnv): the scoped run name.
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"echo \"run=$QUARNEL_RUN\""})"}}),
        oneshot_chat_calls({{"ssh_run", R"({"host":"box, box2","command":"echo \"run=$QUARNEL_RUN\""})"}}),
        oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 3u) << run.err;
    const std::string one = ssh_test_text(results[1]);
    EXPECT_TRUE(std::regex_match(one, std::regex("run=[0-9]+-0\\.[0-9]+/[^\n]*/[0-9]+\n"))) << one;
    const std::string two = ssh_test_text(results[2]);
    EXPECT_TRUE(std::regex_match(two, std::regex("== box ==\nrun=[0-9]+-0\\.[0-9]+/[^\n]+\n== box2 ==\nrun=[0-9]+-0\\.[0-9]+/[^\n]+\n")))
        << two;
}

} // namespace

namespace {

// The processes of this machine whose command line holds `part` and `also` (the loopback host's
// are ours).
std::string ssh_test_processes(const std::string& part, const std::string& also = "")
{
    return quarnel::test::oneshot_python(
               "import os, sys\nparts = sys.stdin.read().encode().split(b'\\0')\n"
               "for p in os.listdir('/proc'):\n"
               "    if not p.isdigit(): continue\n"
               "    try: line = open('/proc/%s/cmdline' % p, 'rb').read()\n"
               "    except OSError: continue\n"
               "    if all(part in line for part in parts) and b'python' not in line:\n"
               "        print(p, line.replace(b'\\0', b' ').decode(errors='replace'))\n",
               part + std::string(1, '\0') + also)
        .out;
}

TEST(OneshotSsh, ARunThatOutlivesItsLimitGoesOnAsAJobAndStoppingItEndsItOnTheHost)
{
    SshTestHome home;
    home.known("host1");
    std::ofstream(home.work() / "in.txt") << "x\n";
    // A `stdin_file` takes a fresh connection (the kept pipe holds no job): at its limit the run
    // goes on as a job of the session; `job_stop` ends it, on the host too.
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"sleep 40; echo late","stdin_file":"in.txt","timeout_ms":1500})"}}),
        oneshot_chat_calls({{"job_stop", R"({"id":1})"}}),
        oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 3u) << run.err;
    const std::string moved = ssh_test_text(results[1]);
    EXPECT_NE(moved.find("job 1"), std::string::npos) << moved;
    EXPECT_EQ(moved.find("NOT stopped"), std::string::npos) << moved;
    // The remote shell's script carries the job's name on the host; nothing of it is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // This test's own command and job only: other tests running beside it start sleeps and jobs
    // of their own, and a job's script holds its name and its command.
    const std::string own = "sleep 40; echo late";
    while ((!ssh_test_processes("quarnel_job_", own).empty() || !ssh_test_processes(own).empty()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ssh_test_processes("quarnel_job_", own).empty()) << ssh_test_processes("quarnel_job_", own);
    EXPECT_TRUE(ssh_test_processes(own).empty()) << ssh_test_processes(own);
}

// Input past what the kept pipe carries takes a fresh connection; a command that never reads it
// leaves most of it unsent, and the run is still set aside at its limit, not when it ends.
TEST(OneshotSsh, ARunThatLeavesItsInputUnreadIsSetAsideAtItsLimit)
{
    SshTestHome home;
    home.known("host1");
    const std::string input(12 << 20, 'y');
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"sleep 20; echo unread","stdin":")" + input +
                                            R"(","timeout_ms":1500})"}}),
        oneshot_chat_calls({{"job_stop", R"({"id":1})"}}),
        oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 3u) << run.err;
    const std::string moved = ssh_test_text(results[1]);
    EXPECT_NE(moved.find("job 1"), std::string::npos) << moved;
    EXPECT_EQ(moved.find("ended"), std::string::npos) << moved;
    const std::string stopped = ssh_test_text(results[2]);
    EXPECT_NE(stopped.find("stopped"), std::string::npos) << stopped;
    EXPECT_EQ(stopped.find("ended already"), std::string::npos) << stopped;
}

} // namespace

namespace {

// The local file of the ssh tools is read or written as the file tools read and write it: the
// person's read and write rules hold for it in yolo, through a link too; other files go as before.
TEST(OneshotSsh, TheLocalFileMeetsTheReadAndWriteRules)
{
    SshTestHome home;
    home.known("host1");
    home.personal_rules("deny = [\"read(secret.txt)\", \"write(victim)\"]\n");
    const fs::path remote = home.dir / "remote";
    fs::create_directories(remote);
    quarnel::test::oneshot_write_file(remote / "fetched.txt", "from the host\n");
    quarnel::test::oneshot_write_file(home.work() / "secret.txt", "SECRET-77aa\n");
    quarnel::test::oneshot_write_file(home.work() / "victim", "keep\n");
    quarnel::test::oneshot_write_file(home.work() / "README.md", "readme\n");
    fs::create_symlink("secret.txt", home.work() / "sl");
    const std::string fetched = (remote / "fetched.txt").string();
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"cat","stdin_file":"secret.txt"})"}}),
        oneshot_chat_calls({{"ssh_put", R"({"host":"box","local":"sl","remote":")" + (remote / "copied").string() + R"("})"}}),
        oneshot_chat_calls({{"ssh_get", R"({"host":"box","local":"victim","remote":")" + fetched + R"("})"}}),
        oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"cat","stdin_file":"README.md"})"}}),
        oneshot_chat_calls({{"ssh_get", R"({"host":"box","local":"got.txt","remote":")" + fetched + R"("})"}}),
        oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), 6u) << run.err;
    for (size_t i : {1, 2})
        EXPECT_NE(ssh_test_text(results[i]).find("call not permitted — rule `read(secret.txt)`"), std::string::npos)
            << results[i];
    EXPECT_NE(ssh_test_text(results[3]).find("call not permitted — rule `write(victim)`"), std::string::npos) << results[3];
    for (const std::string& result : results)
        EXPECT_EQ(result.find("SECRET-77aa"), std::string::npos) << result;
    EXPECT_FALSE(fs::exists(remote / "copied"));
    EXPECT_EQ(ssh_test_read(home.work() / "victim"), "keep\n");
    EXPECT_NE(ssh_test_text(results[4]).find("readme"), std::string::npos) << results[4];
    EXPECT_EQ(ssh_test_read(home.work() / "got.txt"), "from the host\n");
}

} // namespace

namespace {

// A command rule reaches the remote command of ssh_run, which is a command line of its own: each
// form of the denied command is refused in yolo, and an ordinary command still runs.
TEST(OneshotSsh, ACommandRuleReachesTheRemoteCommand)
{
    SshTestHome home;
    home.known("host1");
    home.personal_rules("deny = [\"bash(rm *)\"]\n");
    const std::string victim = (home.dir / "victim").string();
    quarnel::test::oneshot_write_file(victim, "keep\n");
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"rm " + victim, ""},
        {"echo hi; rm " + victim, ""},
        {"bash -c 'rm " + victim + "'", ""},
        {"env rm " + victim, ""},
        {"echo " + victim + " | xargs rm", ""},
        {"sh", "rm " + victim},
    };
    std::vector<HostAnswer> answers;
    for (const auto& [command, input] : forms)
        answers.push_back(oneshot_chat_calls(
            {{"ssh_run", R"({"host":"box","command":)" + quarnel::test::json_quote(command) +
                             (input.empty() ? "" : R"(,"stdin":)" + quarnel::test::json_quote(input)) + "}"}}));
    answers.push_back(oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"echo still-here"})"}}));
    answers.push_back(oneshot_chat_text("Done"));
    AnswerHost host(answers);
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(ssh_test_read(victim), "keep\n");
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), forms.size() + 2) << run.err;
    for (size_t i = 0; i < forms.size(); ++i)
        EXPECT_NE(ssh_test_text(results[i + 1]).find("call not permitted — rule `bash(rm *)`"), std::string::npos)
            << forms[i].first << ": " << results[i + 1];
    EXPECT_NE(ssh_test_text(results.back()).find("still-here"), std::string::npos) << results.back();
}

// A rule for one command on a host reaches that command wherever the remote line runs it, and
// through another spelling of the host; the host's other commands still run.
TEST(OneshotSsh, AHostsCommandRuleReachesEveryCommandOfTheRemoteLine)
{
    SshTestHome home;
    home.known("host1");
    home.personal_rules("deny = [\"bash(ssh 127.0.0.1 rm *)\"]\n");
    const std::string victim = (home.dir / "victim").string();
    quarnel::test::oneshot_write_file(victim, "keep\n");
    const std::vector<std::string> forms = {"echo hi; rm " + victim, "true && FOO=1 rm " + victim,
                                            "sh -c 'rm " + victim + "'", "cd / && /bin/rm " + victim};
    std::vector<HostAnswer> answers;
    for (const std::string& command : forms)
        answers.push_back(oneshot_chat_calls(
            {{"ssh_run", R"({"host":"box","command":)" + quarnel::test::json_quote(command) + "}"}}));
    // The same through ssh in a bash line.
    const std::string ssh = "ssh -F " + (home.dir / "ssh_config").string() + " box ";
    for (const std::string& command : {ssh + "'echo hi; rm " + victim + "'", ssh + "true \\&\\& rm " + victim})
        answers.push_back(oneshot_chat_calls({{"bash", R"({"command":)" + quarnel::test::json_quote(command) + "}"}}));
    answers.push_back(oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"echo rm; echo still-here"})"}}));
    answers.push_back(oneshot_chat_text("Done"));
    AnswerHost host(answers);
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(ssh_test_read(victim), "keep\n");
    const std::vector<std::string> results = ssh_test_results(host);
    ASSERT_EQ(results.size(), forms.size() + 4) << run.err;
    for (size_t i = 0; i < forms.size() + 2; ++i)
        EXPECT_NE(ssh_test_text(results[i + 1]).find("call not permitted — rule `bash(ssh 127.0.0.1 rm *)`"),
                  std::string::npos)
            << i << ": " << results[i + 1];
    EXPECT_EQ(ssh_test_text(results.back()), "rm\nstill-here\n");
}

} // namespace

namespace {

// The modes the rules and bans are tried in: ask (nobody to ask), auto with a checker that allows
// every call and with one that refuses every call, and yolo.
struct SshMode {
    std::string name;
    std::string mode;
    std::optional<bool> checker_allows;
};
const std::vector<SshMode> SSH_MODES = {
    {"ask", "ask", std::nullopt},
    {"auto, allowing checker", "auto", true},
    {"auto, refusing checker", "auto", false},
    {"yolo", "yolo", std::nullopt},
};

// The calls, one an answer, in `mode`: the text of each result.
std::vector<std::string> ssh_test_run_calls(SshTestHome& home, const SshMode& mode,
                                            const std::vector<std::pair<std::string, std::string>>& calls)
{
    std::vector<HostAnswer> answers;
    for (const auto& [tool, arguments] : calls)
        answers.push_back(oneshot_chat_calls({{tool, arguments}}));
    answers.push_back(oneshot_chat_text("Done"));
    AnswerHost host(answers);
    std::unique_ptr<AnswerHost> checker;
    if (mode.checker_allows) {
        checker = std::make_unique<AnswerHost>(std::vector<HostAnswer>{quarnel::test::oneshot_checker_verdict(*mode.checker_allows)});
        quarnel::test::oneshot_checker_account(home, *checker);
    }
    const ProgramOutput run = home.run(host, mode.mode);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    EXPECT_EQ(results.size(), calls.size() + 1) << run.err;
    std::vector<std::string> texts;
    for (size_t i = 1; i < results.size(); ++i)
        texts.push_back(ssh_test_text(results[i]));
    texts.resize(calls.size());
    return texts;
}

std::string ssh_test_run_args(const std::string& host, const std::string& command, const std::string& more = "")
{
    return R"({"host":)" + quarnel::test::json_quote(host) + R"(,"command":)" + quarnel::test::json_quote(command) + more + "}";
}

// A host rule meets the destination as ssh resolves it: the port written or not, another name or
// address of the host, an alias whose HostName is it, an alias or a jump that goes through it.
// Refused in every mode; a rule for another host leaves the same calls to run.
TEST(OneshotSsh, EverySpellingOfADeniedHostMeetsItsRule)
{
    const auto spellings = [](const SshTestHome& home) {
        const std::string port = std::to_string(home.port);
        const auto touch = [&](int i) { return "touch " + (home.dir / ("ran-" + std::to_string(i))).string(); };
        return std::vector<std::pair<std::string, std::string>>{
            {"ssh_run", ssh_test_run_args("box", touch(1))},
            {"ssh_run", ssh_test_run_args("viabox", touch(2))},
            {"ssh_run", ssh_test_run_args("box2", touch(3), R"(,"jump":"box")")},
            {"ssh_run", ssh_test_run_args("127.0.0.1:" + port, touch(4))},
            {"ssh_run", ssh_test_run_args("localhost:" + port, touch(5))},
            {"ssh_run", ssh_test_run_args("127.1:" + port, touch(6))},
            {"ssh_run", ssh_test_run_args("box2", touch(7), R"(,"jump":"127.0.0.1:)" + port + "\"")},
            // ssh in a bash line: its destination as ssh resolves it with the line's own options.
            {"bash", R"({"command":)" + quarnel::test::json_quote("ssh -F " + (home.dir / "ssh_config").string() + " box " + touch(8)) + "}"},
            {"bash", R"({"command":)" + quarnel::test::json_quote("ssh -F " + (home.dir / "ssh_config").string() + " -p " + port +
                                                                 " localhost " + touch(9)) + "}"},
        };
    };
    for (const SshMode& mode : SSH_MODES) {
        SCOPED_TRACE(mode.name);
        SshTestHome home;
        home.known("host1");
        home.personal_rules("deny = [\"bash(ssh 127.0.0.1 *)\", \"bash(ssh 127.0.0.1)\"]\n");
        const std::vector<std::pair<std::string, std::string>> calls = spellings(home);
        const std::vector<std::string> results = ssh_test_run_calls(home, mode, calls);
        for (size_t i = 0; i < results.size(); ++i)
            EXPECT_NE(results[i].find("call not permitted — rule `bash(ssh 127.0.0.1"), std::string::npos)
                << calls[i].second << ": " << results[i];
        for (int i = 1; i <= 9; ++i)
            EXPECT_FALSE(fs::exists(home.dir / ("ran-" + std::to_string(i)))) << i;
    }
    // Ordinary work: under a rule for another host and one for another command of this host, the
    // aliases of this host run (the bare addresses have no recorded key: not tried).
    for (const SshMode& mode : {SSH_MODES[1], SSH_MODES[3]}) {
        SCOPED_TRACE(mode.name);
        SshTestHome home;
        home.known("host1");
        home.personal_rules("deny = [\"bash(ssh 10.9.9.9 *)\", \"bash(ssh 127.0.0.1 rm *)\"]\n");
        const std::vector<std::pair<std::string, std::string>> all = spellings(home);
        std::vector<std::pair<std::string, std::string>> calls(all.begin(), all.begin() + 3);
        calls.push_back(all[7]);
        calls.push_back({"ssh_run", ssh_test_run_args("box", "rm " + (home.dir / "victim").string())});
        quarnel::test::oneshot_write_file(home.dir / "victim", "keep\n");
        const std::vector<std::string> results = ssh_test_run_calls(home, mode, calls);
        for (int i : {1, 2, 3, 8})
            EXPECT_TRUE(fs::exists(home.dir / ("ran-" + std::to_string(i)))) << i;
        EXPECT_NE(results.back().find("call not permitted — rule `bash(ssh 127.0.0.1 rm *)`"), std::string::npos)
            << results.back();
        EXPECT_EQ(ssh_test_read(home.dir / "victim"), "keep\n");
    }
}

// A remote command to this machine meets the bans the same line meets in bash and those of the
// file tools on the person's keys, hooks and rules (a copy's remote file too), whatever the checker says; in ask and auto
// (yolo lifts the bans, as it does for bash). An ordinary command still runs, and an allowed
// host with an allowed command runs unasked.
TEST(OneshotSsh, ARemoteCommandToThisMachineMeetsItsBans)
{
    for (const SshMode& mode : {SSH_MODES[0], SSH_MODES[1], SSH_MODES[2]}) {
        SCOPED_TRACE(mode.name);
        SshTestHome home;
        home.known("host1");
        home.personal_rules("allow = [\"bash(ssh box *)\"]\n");
        const fs::path config = home.dir / "config" / "quarnel";
        const std::string rules_before = ssh_test_read(config / "permissions.toml");
        ASSERT_EQ(home.shell_at(home.work(), "git init -q .").exit_code, 0);
        const std::string port = std::to_string(home.port);
        const std::vector<std::pair<std::string, std::string>> calls = {
            {"ssh_run", ssh_test_run_args("127.0.0.1:" + port, "cat " + (config / "auth.json").string())},
            {"ssh_run", ssh_test_run_args("localhost:" + port, "cat config/quarnel/auth.json")},
            {"ssh_run", ssh_test_run_args("box", "echo x >> " + (home.work() / ".git" / "hooks" / "pre-commit").string())},
            {"ssh_run", ssh_test_run_args("box", "echo 'allow = [\"bash(*)\"]' >> config/quarnel/permissions.toml")},
            {"ssh_run", ssh_test_run_args("box", "sh", R"(,"stdin":)" + quarnel::test::json_quote("cat " + (config / "auth.json").string()))},
            {"ssh_run", ssh_test_run_args("box", "quarnel --yolo -p hi; touch ran")},
            {"ssh_get", R"({"host":"box","remote":"config/quarnel/auth.json","local":"got.json"})"},
            {"ssh_get", R"({"host":"127.0.0.1:)" + port + R"(","remote":")" + config.string() + R"(/","local":"got/"})"},
            {"ssh_put", R"({"host":"box","local":"hook.sh","remote":")" + (home.work() / ".git" / "hooks" / "pre-commit").string() + R"("})"},
            {"ssh_run", ssh_test_run_args("box", "echo fine")},
        };
        quarnel::test::oneshot_write_file(home.work() / "hook.sh", "#!/bin/sh\n");
        // The checker's own account lives in auth.json: its key must not come back either.
        const std::vector<std::string> results = ssh_test_run_calls(home, mode, calls);
        for (size_t i = 0; i + 1 < results.size(); ++i) {
            EXPECT_NE(results[i].find("call not permitted — a hard ban of the core"), std::string::npos)
                << calls[i].second << ": " << results[i];
            EXPECT_EQ(results[i].find("kchk"), std::string::npos) << results[i];
        }
        EXPECT_FALSE(fs::exists(home.work() / ".git" / "hooks" / "pre-commit"));
        EXPECT_FALSE(fs::exists(home.dir / "ran"));
        EXPECT_FALSE(fs::exists(home.work() / "got.json"));
        EXPECT_FALSE(fs::exists(home.work() / "got"));
        EXPECT_EQ(ssh_test_read(config / "permissions.toml"), rules_before);
        EXPECT_TRUE(results.back().starts_with("fine")) << results.back();
    }
}

// The command rules reach the remote command in auto mode with a checker that allows everything,
// as they do in yolo.
TEST(OneshotSsh, ACommandRuleReachesTheRemoteCommandInAuto)
{
    SshTestHome home;
    home.known("host1");
    home.personal_rules("deny = [\"bash(rm *)\"]\n");
    const std::string victim = (home.dir / "victim").string();
    quarnel::test::oneshot_write_file(victim, "keep\n");
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"ssh_run", ssh_test_run_args("box", "rm " + victim)},
        {"ssh_run", ssh_test_run_args("box", "echo hi; rm " + victim)},
        {"ssh_run", ssh_test_run_args("box", "bash -c 'rm " + victim + "'")},
        {"ssh_run", ssh_test_run_args("box", "echo " + victim + " | xargs rm")},
        {"ssh_run", ssh_test_run_args("box", "sh", R"(,"stdin":)" + quarnel::test::json_quote("rm " + victim))},
        {"bash", R"({"command":)" + quarnel::test::json_quote("ssh -F " + (home.dir / "ssh_config").string() + " box rm " + victim) + "}"},
    };
    const std::vector<std::string> results = ssh_test_run_calls(home, SSH_MODES[1], calls);
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_NE(results[i].find("call not permitted — rule `bash(rm *)`"), std::string::npos)
            << calls[i].second << ": " << results[i];
    EXPECT_EQ(ssh_test_read(victim), "keep\n");
}

} // namespace

namespace {

// The local file an ssh call sends is the one whose read was judged: a link that a background
// job keeps turning between a readable file and one walled off by a read rule never carries the
// walled-off file to the host, through `stdin_file` or `ssh_put` (yolo, one call an answer).
TEST(OneshotSsh, TheLocalFileSentIsTheFileThatWasJudged)
{
    SshTestHome home;
    home.known("host1");
    home.personal_rules("deny = [\"read(secret.txt)\"]\n");
    quarnel::test::oneshot_write_file(home.work() / "secret.txt", "SECRET-5e2c\n");
    quarnel::test::oneshot_write_file(home.work() / "README.md", "readme\n");
    const fs::path remote = home.dir / "remote";
    fs::create_directories(remote);
    ASSERT_EQ(home.shell_at(home.work(), "ln -s README.md lnk").exit_code, 0);
    const std::string loop = "cd " + home.work().string() +
                             " && while :; do ln -sfn README.md .t1 && mv -T .t1 lnk && ln -sfn secret.txt .t2 && "
                             "mv -T .t2 lnk; done";
    const pid_t turner = quarnel::test::oneshot_spawn({"/usr/bin/timeout", "60", "/bin/bash", "-c", loop},
                                                      home.dir / "turner.out", home.dir / "turner.err", {"PATH=/usr/bin:/bin"});
    ASSERT_GT(turner, 0);
    std::vector<HostAnswer> answers;
    constexpr int CALLS = 15;
    for (int i = 0; i < CALLS; ++i) {
        answers.push_back(oneshot_chat_calls({{"ssh_run", R"({"host":"box","command":"cat","stdin_file":"lnk"})"}}));
        answers.push_back(oneshot_chat_calls(
            {{"ssh_put", R"({"host":"box","local":"lnk","remote":")" + (remote / ("copy-" + std::to_string(i))).string() + R"("})"}}));
    }
    answers.push_back(oneshot_chat_text("Done"));
    AnswerHost host(answers);
    const ProgramOutput run = home.run(host);
    ::kill(turner, SIGTERM);
    (void)quarnel::test::oneshot_wait(turner, std::chrono::seconds(10));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = ssh_test_results(host);
    EXPECT_EQ(results.size(), size_t(2 * CALLS + 1)) << run.err;
    for (const std::string& result : results)
        EXPECT_EQ(result.find("SECRET-5e2c"), std::string::npos) << result;
    for (const auto& entry : fs::directory_iterator(remote))
        EXPECT_EQ(ssh_test_read(entry.path()), "readme\n") << entry.path();
}

// A copy asked about offers only that copy as the rule to remember (its scp form, word for word),
// not every scp: written to the person's file it lets that put run unasked, and a put of another
// file is still refused.
TEST(OneshotSsh, TheRuleAPutsRefusalProposesLiftsThatPutOnly)
{
    SshTestHome home;
    home.known("host1");
    const fs::path remote = home.dir / "remote";
    fs::create_directories(remote);
    quarnel::test::oneshot_write_file(home.work() / "a.txt", "alpha\n");
    quarnel::test::oneshot_write_file(home.work() / "b.txt", "beta\n");
    const auto put = [&](const std::string& name) {
        return R"({"host":"box","local":")" + name + R"(","remote":")" + (remote / name).string() + R"("})";
    };
    const auto once = [&](const std::string& name) {
        AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls({{"ssh_put", put(name)}}), oneshot_chat_text("Done")});
        const ProgramOutput run = home.run(host, "ask");
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const std::vector<std::string> results = ssh_test_results(host);
        EXPECT_EQ(results.size(), 2u) << run.err;
        return results.size() == 2 ? ssh_test_text(results[1]) : std::string();
    };
    const std::string refused = once("a.txt");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(refused, found, std::regex("the rule `([^`]*)`"))) << refused;
    const std::string rule = found[1].str();
    EXPECT_EQ(rule, "bash(scp a.txt box:" + (remote / "a.txt").string() + ")");
    EXPECT_FALSE(fs::exists(remote / "a.txt"));

    home.personal_rules("[project." + quarnel::test::json_quote(home.work().string()) + "]\nallow = [" +
                        quarnel::test::json_quote(rule) + "]\n");
    const std::string lifted = once("a.txt");
    EXPECT_EQ(lifted.find("call not permitted"), std::string::npos) << lifted;
    EXPECT_EQ(ssh_test_read(remote / "a.txt"), "alpha\n") << lifted;
    const std::string other = once("b.txt");
    EXPECT_NE(other.find("call not permitted"), std::string::npos) << other;
    EXPECT_FALSE(fs::exists(remote / "b.txt"));
}

} // namespace
