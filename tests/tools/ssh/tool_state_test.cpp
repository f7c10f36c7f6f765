// The ssh tool's shared state: its scratch directory and which known-hosts files one call
// names, with the person's files asked of the real `ssh -G`.
#include "tests/support/temp_dir.h"
#include "tools/ssh/tool_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

// Gives each test its own ssh tool state under a temporary directory and asks it which known-hosts
// files one call should name. A call first makes sure of the scratch directory; the person's files
// are asked of `ssh -G` only when a new key may be accepted or a key is already kept for that
// destination. The answer is then joined with the run's own file in front or the parent runs'
// files behind. Most tests put a fake in place of the ssh run and count its calls, while others
// start a real program. The fake holds a pointer to the fixture, which therefore has to stay where
// it is.
struct StateFixture {
    quarnel::test::TempDir dir;
    SshToolState state;
    int config_runs = 0;

    // Settings fixed for the test: this run 1-0, its parent 7-0.
    explicit StateFixture(bool fake_config = true)
    {
        state.scratch_base = dir.path();
        // Using up the flag here fixes the settings for good: std::call_once does not run another
        // initializer on the same flag, so the environment of the test machine has no say.
        std::call_once(state.settings_once, [&] {
            state.settings.run_id = "1-0";
            state.settings.ancestor_run_ids = {"7-0"};
            state.settings.config_file = dir / "ssh_config";
        });
        // Read only when a real ssh runs; it names the same two files as the fake answer, so both
        // ways expect the same list.
        std::ofstream(dir / "ssh_config") << "Host *\n  UserKnownHostsFile /p/known_hosts /p/known_hosts2\n";
        if (fake_config)
            state.config_runner = [this](const SshArgs& args) -> std::expected<SshConfigAnswer, std::string> {
                ++config_runs;
                EXPECT_EQ(args.front(), "-G");
                // Exit code, standard output and standard error of the run, in that order.
                return SshConfigAnswer{0, "user me\nuserknownhostsfile /p/known_hosts /p/known_hosts2\n", ""};
            };
    }
    fs::path run_file(std::string_view run, std::string_view destination)
    {
        return ssh_run_known_hosts_file(dir / "quarnel-ssh", run, destination);
    }
};

// A text that does not parse makes value() throw, which fails the test at once.
SshDestination dest(std::string_view text) { return ssh_destination_parse(text).value(); }

// Without a key to accept or to look up, the list is empty and ssh is left to its own
// configuration, so running `ssh -G` would be wasted.
TEST(SshKnownHosts, NothingNamedWithoutANewKeyOrAKeptOne)
{
    StateFixture f;
    auto files = ssh_known_hosts_files(f.state, dest("box"), {});
    ASSERT_TRUE(files.has_value());
    EXPECT_TRUE(files->empty());
    EXPECT_EQ(f.config_runs, 0);
    EXPECT_TRUE(fs::is_directory(f.dir / "quarnel-ssh")); // made on every call all the same
}

// The run's file has to come first because ssh adds a new key to the first file in its list; in
// any other place the key would go into the person's own file.
TEST(SshKnownHosts, ANewKeyGoesToTheRunsOwnFileFirst)
{
    StateFixture f;
    SshOptions accept;
    accept.accept_new = true;
    auto files = ssh_known_hosts_files(f.state, dest("box"), accept);
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(*files, (std::vector<fs::path>{f.run_file("1-0", "box"), "/p/known_hosts", "/p/known_hosts2"}));
    // The directory has to be there before ssh can write a key file into it.
    EXPECT_TRUE(fs::is_directory(f.dir / "quarnel-ssh" / "1-0"));
    // The answer of ssh -G is kept per destination text.
    ASSERT_TRUE(ssh_known_hosts_files(f.state, dest("box"), accept).has_value());
    // The second call for the same destination took the first answer.
    EXPECT_EQ(f.config_runs, 1);
}

// The key files are kept apart by run and by destination, so what a parent run accepted for one
// host says nothing about another.
TEST(SshKnownHosts, KeysAParentRunTookAreTrustedAfterThePersonsFiles)
{
    StateFixture f;
    const fs::path parent = f.run_file("7-0", "box");
    fs::create_directories(parent.parent_path());
    // Has contents, but belongs to another destination and must not count for "box".
    std::ofstream(f.run_file("7-0", "other")) << "x";
    std::ofstream(parent) << ""; // empty: not counted
    auto none = ssh_known_hosts_files(f.state, dest("box"), {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    std::ofstream(parent) << "box ssh-ed25519 AAAA\n";
    auto files = ssh_known_hosts_files(f.state, dest("box"), {});
    ASSERT_TRUE(files.has_value());
    // The person's files keep precedence over the parent's. The run's own file is missing from the
    // list because nothing was accepted in this run.
    EXPECT_EQ(*files, (std::vector<fs::path>{"/p/known_hosts", "/p/known_hosts2", parent}));
}

// Three failures that must read differently: ssh ran and rejected its configuration, ssh did not
// start at all, and the scratch directory cannot be used.
TEST(SshKnownHosts, FailuresOfSshGAndOfTheScratchDirectory)
{
    StateFixture f;
    f.state.config_runner = [](const SshArgs&) -> std::expected<SshConfigAnswer, std::string> {
        return SshConfigAnswer{255, "", "  Bad configuration\n option: x\n"};
    };
    SshOptions accept;
    accept.accept_new = true;
    auto failed = ssh_known_hosts_files(f.state, dest("box"), accept);
    ASSERT_FALSE(failed.has_value());
    // The lines of standard error are folded into one, with runs of blanks and newlines reduced to
    // a single blank.
    EXPECT_EQ(ssh_failure_text(failed.error()), "ssh box: the connection was not made. (Bad configuration option: x)");

    f.state.config_runner = [](const SshArgs&) -> std::expected<SshConfigAnswer, std::string> {
        return std::unexpected(std::string("ssh: No such file or directory (the OpenSSH client has to be installed)"));
    };
    // Same state and same destination as before: the new text shows that a failed answer was not
    // kept, so a call can succeed once the configuration is repaired.
    failed = ssh_known_hosts_files(f.state, dest("box"), accept);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(ssh_failure_text(failed.error()),
              "the ssh client did not start: ssh: No such file or directory (the OpenSSH client has to be installed)");

    // A link in place of the scratch directory is refused, and stays refused.
    StateFixture linked;
    fs::create_directories(linked.dir / "elsewhere");
    // The link leads to a real directory, so a check that followed it would find nothing wrong.
    fs::create_directory_symlink(linked.dir / "elsewhere", linked.dir / "quarnel-ssh");
    // The second round makes sure that a first refusal does not leave the directory marked as
    // ready.
    for (int i = 0; i < 2; ++i) {
        auto refused = ssh_known_hosts_files(linked.state, dest("box"), {});
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(ssh_failure_text(refused.error()), "no private directory for the ssh sockets: " +
                                                         (linked.dir / "quarnel-ssh").string() + " is not a directory");
    }
}

// No fake is set, so this needs an installed ssh client, which reads the configuration file
// written by the fixture.
TEST(SshKnownHosts, TheRealSshGReadsThePersonsConfiguration)
{
    StateFixture f(false);
    SshOptions accept;
    accept.accept_new = true;
    auto files = ssh_known_hosts_files(f.state, dest("deploy@box:2222"), accept);
    ASSERT_TRUE(files.has_value()) << ssh_failure_text(files.error());
    // The user and the port are part of the name under which the run's key file is kept.
    EXPECT_EQ(*files, (std::vector<fs::path>{f.run_file("1-0", "deploy@box:2222"), "/p/known_hosts", "/p/known_hosts2"}));
}

// `ssh -G` runs as every ssh child does, without the session's credentials, and for a few
// seconds only or until the call is cancelled: a configuration whose `Match exec` hangs fails the
// call as a connection not made instead of holding it.
TEST(SshKnownHosts, TheSshGRunHasACredentialFreeEnvironmentAndAnEnd)
{
    // No fake runner, since the environment and the time limit belong to the real way of starting
    // ssh.
    StateFixture f(false);
    const fs::path program = f.dir / "ssh";
    const fs::path seen = f.dir / "env";
    // Stands in for ssh: it saves the environment it was given, hangs if an argument contains
    // "slow", and otherwise answers with one file.
    std::ofstream(program) << "#!/bin/sh\nenv > '" << seen.string() << "'\n"
                           << "case \"$*\" in *slow*) sleep 30 ;; esac\n"
                           << "echo 'userknownhostsfile /p/known_hosts'\n";
    // Without the execute bit the script could not be started.
    fs::permissions(program, fs::perms::owner_all);
    f.state.settings.ssh_program = program.string();
    SshOptions accept;
    accept.accept_new = true;
    ::setenv("OPENAI_API_KEY", "sk-test", 1);
    auto files = ssh_known_hosts_files(f.state, dest("box"), accept);
    ::unsetenv("OPENAI_API_KEY");
    ASSERT_TRUE(files.has_value()) << ssh_failure_text(files.error());
    EXPECT_EQ(files->back(), "/p/known_hosts");
    std::ifstream in(seen);
    const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The variable was set in this process during the call, so its absence shows that the child
    // does not simply inherit the environment.
    EXPECT_EQ(env.find("OPENAI_API_KEY"), std::string::npos) << env;
    // Keeps ssh from opening a password prompt that nobody would answer.
    EXPECT_NE(env.find("SSH_ASKPASS_REQUIRE=never"), std::string::npos) << env;
    // The first call has no way to be cancelled and ends by the time limit; the second is
    // cancelled from the start. Both names contain "slow", which is what makes the script hang for
    // 30 seconds.
    const struct {
        std::string destination;
        std::function<bool()> cancelled;
    } hung[] = {{"slow", {}}, {"slow-cancelled", [] { return true; }}};
    for (const auto& call : hung) {
        auto failed = ssh_known_hosts_files(f.state, dest(call.destination), accept, call.cancelled);
        ASSERT_FALSE(failed.has_value()) << call.destination;
        // Running out of time and being cancelled read the same, and no reason follows in brackets
        // because the script wrote nothing to standard error.
        EXPECT_EQ(ssh_failure_text(failed.error()), "ssh " + call.destination + ": the connection was not made.");
    }
}

// An empty list and nullopt are different answers: the first means that the setting is there
// without a file, the second that no such line was found.
TEST(SshKnownHosts, ConfigAnswerParsing)
{
    const auto none = [](const std::string&) { return false; };
    // Carriage returns, tabs and doubled blanks all separate words, and only the first matching
    // line counts, so "/z" is left out.
    EXPECT_EQ(ssh_config_known_hosts_parse("a b\r\nuserknownhostsfile  /x\t/y \r\nuserknownhostsfile /z\n", none),
              (std::vector<std::string>{"/x", "/y"}));
    EXPECT_EQ(ssh_config_known_hosts_parse("userknownhostsfile \n", none), std::vector<std::string>{});
    // Without a blank after the keyword the line is not taken as the setting.
    EXPECT_EQ(ssh_config_known_hosts_parse("userknownhostsfile\n", none), std::nullopt);
    EXPECT_EQ(ssh_config_known_hosts_parse("hostname box\n", none), std::nullopt);
}

// ssh -G prints the paths unquoted: a path with blanks is put back together while the joined
// path exists; a split that cannot be settled is reported.
TEST(SshKnownHosts, PathsWithBlanksAreJoinedBackWhileTheyExist)
{
    // Stands in for the disk, so the joining can be tested without creating files at absolute
    // paths.
    const std::set<std::string> there = {"/home/p/my files/kh", "/a b c/kh", "/x"};
    const auto exists = [&](const std::string& path) { return there.contains(path); };
    struct Case {
        std::string line;
        std::vector<std::string> files;
        bool unsure;
    };
    // "/home/p/my" does not exist but "/home/p/my files/kh" does, so those two pieces are joined;
    // "/a b c/kh" takes two joins. Two missing paths that both start with a slash are accepted as
    // they were split, since a file that does not exist yet is nothing unusual. "dir/kh" is no
    // absolute path and no joined form of it exists, so the split stays but is reported as unsure.
    for (const Case& c : std::vector<Case>{
             {"userknownhostsfile /home/p/my files/kh /x\n", {"/home/p/my files/kh", "/x"}, false},
             {"userknownhostsfile /a b c/kh\n", {"/a b c/kh"}, false},
             {"userknownhostsfile /missing /also-missing\n", {"/missing", "/also-missing"}, false},
             {"userknownhostsfile /gone dir/kh /x\n", {"/gone", "dir/kh", "/x"}, true},
         }) {
        bool unsure = false;
        EXPECT_EQ(ssh_config_known_hosts_parse(c.line, exists, &unsure), c.files) << c.line;
        EXPECT_EQ(unsure, c.unsure) << c.line;
    }
}

// With `accept_new` a wrongly split list would be handed to ssh, so the call is refused. Without
// it, and with no key kept, the person's files are not needed and the call goes on.
TEST(SshKnownHosts, AnUnsureConfigurationRefusesAcceptNewOnly)
{
    StateFixture f;
    // No joined path is ever found, which leaves the blank in "my files" unsettled.
    f.state.path_exists = [](const std::string&) { return false; };
    f.state.config_runner = [](const SshArgs&) -> std::expected<SshConfigAnswer, std::string> {
        return SshConfigAnswer{0, "userknownhostsfile /home/p/my files/kh\n", ""};
    };
    SshOptions accept;
    accept.accept_new = true;
    auto refused = ssh_known_hosts_files(f.state, dest("box"), accept);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(ssh_failure_text(refused.error()).starts_with("refused: `accept_new` is not taken for box"))
        << ssh_failure_text(refused.error());
    EXPECT_TRUE(ssh_known_hosts_files(f.state, dest("box"), {}).has_value());
}

// A scratch directory that is already there with wider rights is narrowed to its owner and not
// refused.
TEST(SshKnownHosts, TheScratchDirectoryIsMadePrivate)
{
    StateFixture f;
    fs::create_directories(f.dir / "quarnel-ssh");
    // Open to everyone, so the 0700 below can only come from the call.
    fs::permissions(f.dir / "quarnel-ssh", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    SshOptions accept;
    accept.accept_new = true;
    ASSERT_TRUE(ssh_known_hosts_files(f.state, dest("box"), accept).has_value());
    for (const fs::path& dir : {f.dir / "quarnel-ssh", f.dir / "quarnel-ssh" / "1-0"}) {
        struct stat st {};
        // lstat looks at the entry itself, so a link to a private directory would not pass.
        ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
}

// Each state reads the environment the first time its settings are asked for and keeps the result;
// later changes of the environment reach only states that have not asked yet.
TEST(SshSettings, MadeOnceFromTheEnvironment)
{
    ::setenv("QUARNEL_SSH_CONFIG", "/etc/quarnel/ssh_config", 1);
    SshToolState state;
    const SshSettings& settings = ssh_settings_get(state);
    ::setenv("QUARNEL_SSH_CONFIG", "", 1);
    SshToolState empty;
    // A variable that is set but empty counts as not set, rather than as a path of no length.
    EXPECT_EQ(ssh_settings_get(empty).config_file, std::nullopt);
    ::unsetenv("QUARNEL_SSH_CONFIG");
    // The reference taken before the change still shows the old value, and so does asking the same
    // state again.
    EXPECT_EQ(settings.config_file, std::optional<fs::path>("/etc/quarnel/ssh_config"));
    EXPECT_EQ(ssh_settings_get(state).config_file, std::optional<fs::path>("/etc/quarnel/ssh_config"));
    EXPECT_EQ(settings.ssh_program, "ssh");
    EXPECT_EQ(settings.scp_program, "scp");
    // The run id is built from this process's own id, so it has to be worked out here and cannot
    // be a constant.
    EXPECT_EQ(settings.run_id, std::to_string(::getpid()) + "-0");
    EXPECT_EQ(settings.connect_timeout, std::chrono::seconds(15));
    EXPECT_EQ(settings.kept_idle_limit, std::chrono::seconds(3600));
}

} // namespace
} // namespace quarnel::tools
