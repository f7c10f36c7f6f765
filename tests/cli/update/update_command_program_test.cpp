// `quarnel update` through the built program against a local release site (python's http.server
// on loopback, its requests logged) whose files the test signs with minisign and the tests'
// release key, the key this test build trusts: the refusals before any request, the signature
// checks, an available release, its install by rename over the command, and a build whose SHA-256
// differs from SHA256SUMS refused and never run.
#include <gtest/gtest.h>

#include "agent/update/build_stamp.h"
#include "agent/update/install_receipt.h"
#include "platform/loopback_listener.h"
#include "tests/support/read_file.h"
#include "tests/tui/release_site.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;
using quarnel::test::release_own_target;

const fs::path KEY_DIR = quarnel::test::RELEASE_KEY_DIR;
std::string own_target() { return release_own_target(); }

class UpdateProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = fs::canonical(tmp.path());
        release.emplace(base);
        site = release->dir();
        fs::create_directories(base / "home");
    }
    void TearDown() override { release.reset(); }

    void minisign(const std::vector<std::string>& args) { release->minisign(args); }
    // The release 999.0.0 on the site; `listed_hash` overrides the build's hash in SHA256SUMS.
    std::string publish(const fs::path& feed_key, const std::string& listed_hash = "")
    {
        return release->publish(feed_key, listed_hash);
    }
    void serve()
    {
        release->serve();
        url = release->url();
    }
    std::vector<std::string> requests() { return release->requests(); }

    ProgramOutput update(std::vector<std::string> args, std::map<std::string, std::string> extra = {})
    {
        ProgramRun run;
        // Under `through` (a tracer and its words), the program is that tracer's last word.
        run.args = through;
        if (!through.empty()) {
            run.args.erase(run.args.begin());
            run.args.push_back(quarnel::test::quarnel_path());
        }
        run.args.push_back("update");
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.env = {{"HOME", (base / "home").string()},
                   {"XDG_DATA_HOME", (base / "data").string()},
                   {"XDG_CONFIG_HOME", (base / "xdg").string()},
                   {"QUARNEL_BIN_DIR", (base / "bin").string()}};
        if (!url.empty())
            run.env["QUARNEL_SITE"] = url;
        for (auto& [name, value] : extra)
            run.env[name] = value;
        run.unset = {"QUARNEL_NO_UPDATE", "QUARNEL_LANG", "LANG", "LC_ALL", "XDG_BIN_HOME", "LOCALAPPDATA"};
        for (auto it = run.unset.begin(); it != run.unset.end();)
            it = run.env.contains(*it) ? run.unset.erase(it) : it + 1;
        return through.empty() ? quarnel::test::run_quarnel(run) : quarnel::test::run_program(through.front(), run);
    }
    // An installed command of an older release build, with the receipt that names it.
    void install_old_command() { release->install_old_command(base / "bin", base / "data" / "quarnel"); }

    std::vector<std::string> through;
    quarnel::test::TempDir tmp;
    fs::path base;
    std::optional<quarnel::test::ReleaseSite> release;
    fs::path site;
    std::string url;
};

TEST_F(UpdateProgram, RefusalsBeforeAnyRequest)
{
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int code;
        std::string out;
    };
    const Case cases[] = {
        {{}, {{"QUARNEL_NO_UPDATE", "1"}}, 1, "quarnel update: updates are disabled by QUARNEL_NO_UPDATE\n"},
        {{"--check"}, {{"QUARNEL_SITE", "http://example.com"}}, 1,
         "quarnel update: QUARNEL_SITE=http://example.com: the site goes over https only (or http to localhost)\n"},
        {{"--check", "anyway"}, {}, 2, "quarnel update: `--check` cannot be combined with `anyway`\n"},
        {{"--check", "anyway", "--help"}, {}, 2, "quarnel update: `--check` cannot be combined with `anyway`\n"},
        {{"--bogus", "--check"}, {}, 2, "quarnel update: unknown argument `--bogus` (see `quarnel update --help`)\n"},
    };
    for (const Case& c : cases) {
        const ProgramOutput out = update(c.args, c.env);
        EXPECT_EQ(out.out, c.out) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(out.exit_code, c.code);
    }
    const ProgramOutput help = update({"--help"}, {{"QUARNEL_NO_UPDATE", "1"}});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.size(), 601u);
}

// The help follows the UI language; the words and flags it names stay as typed.
TEST_F(UpdateProgram, HelpInRussian)
{
    const ProgramOutput help = update({"--help"}, {{"QUARNEL_LANG", "ru"}});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.size(), 940u) << help.out;
    EXPECT_TRUE(help.out.starts_with("quarnel update \u2014 проверить и установить")) << help.out;
    EXPECT_NE(help.out.find("\n  quarnel update --check         проверить, есть ли новый выпуск"), std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("\n  QUARNEL_NO_UPDATE   если задана"), std::string::npos) << help.out;
}

TEST_F(UpdateProgram, ASiteThatNeverAnswersTheFeedEndsTheCheckAtItsDeadline)
{
    // Connections wait in the listener's queue and are never answered.
    quarnel::Result<quarnel::platform::LoopbackListener> silent =
        quarnel::platform::LoopbackListener::open(quarnel::platform::AddressFamily::V4, 0);
    ASSERT_TRUE(silent) << silent.error().message();
    const quarnel::Result<uint16_t> port = silent->local_port();
    ASSERT_TRUE(port);
    const std::string site_url = "http://127.0.0.1:" + std::to_string(*port);
    // The feed's own deadline ends the check; the outer time-out only keeps a hang from lasting.
    ProgramRun run;
    run.args = {"60", quarnel::test::quarnel_path(), "update", "--check"};
    run.env = {{"HOME", (base / "home").string()},
               {"XDG_DATA_HOME", (base / "data").string()},
               {"XDG_CONFIG_HOME", (base / "xdg").string()},
               {"QUARNEL_BIN_DIR", (base / "bin").string()},
               {"QUARNEL_SITE", site_url}};
    run.unset = {"QUARNEL_NO_UPDATE", "QUARNEL_LANG", "LANG", "LC_ALL"};
    const ProgramOutput out = quarnel::test::run_program("/usr/bin/timeout", run);
    EXPECT_EQ(out.exit_code, 1) << out.out << out.err;
    EXPECT_TRUE(out.out.starts_with("quarnel update: " + site_url + "/latest: ")) << out.out;
}

TEST_F(UpdateProgram, AFeedSignedWithAnotherKeyIsRefusedBeforeAnythingElse)
{
    ASSERT_NO_FATAL_FAILURE(minisign({"-G", "-W", "-p", (base / "other.pub").string(), "-s", (base / "other.key").string()}));
    publish(base / "other.key");
    ASSERT_NO_FATAL_FAILURE(serve());
    const ProgramOutput out = update({});
    EXPECT_EQ(out.out, "quarnel update: latest: signed with another key\n") << out.err;
    EXPECT_EQ(out.exit_code, 1);
    // Signed with the build's key, then changed: the same refusal, later in the proof.
    publish(KEY_DIR / "release-test.key");
    std::ofstream(site / "latest", std::ios::app) << " ";
    const ProgramOutput changed = update({});
    EXPECT_EQ(changed.out, "quarnel update: latest: the signature does not hold\n") << changed.err;
    EXPECT_EQ(changed.exit_code, 1);
    EXPECT_EQ(requests(), (std::vector<std::string>{"/latest", "/latest.minisig", "/latest", "/latest.minisig"}));
    EXPECT_FALSE(fs::exists(base / "data" / "quarnel" / "versions"));
}

// OpenSSL is loaded when first needed: a library that cannot be loaded (no library at all, or one
// lacking a function) makes TLS and the digests answer one line that names it, never a crash.
// The libraries are put in the way by the loader's search path.
TEST_F(UpdateProgram, AnOpenSslThatCannotBeLoadedIsOneLineNamingIt)
{
    publish(KEY_DIR / "release-test.key");
    ASSERT_NO_FATAL_FAILURE(serve());
    const fs::path not_crypto = base / "not-crypto";
    const fs::path not_ssl = base / "not-ssl";
    fs::create_directories(not_crypto);
    fs::create_directories(not_ssl);
    fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", not_crypto / "libcrypto.so.3");
    std::ofstream(not_ssl / "libssl.so.3") << "not a library\n";
    const std::string https = "https://" + url.substr(std::string("http://").size());
    struct Case {
        const char* name;
        fs::path libraries;
        std::string site;
        std::string line;
    };
    const Case cases[] = {
        {"libcrypto lacks a function: the signature's digest", not_crypto, url,
         "SHA-256 is not available: libcrypto.so.3 could not be loaded: no function ERR_get_error in it"},
        {"libcrypto lacks a function: TLS", not_crypto, https,
         "TLS is not available: libcrypto.so.3 could not be loaded: no function ERR_get_error in it"},
        {"libssl is no library: TLS", not_ssl, https,
         "TLS is not available: libssl.so.3 could not be loaded: " + (not_ssl / "libssl.so.3").string() +
             ": file too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramOutput out = update({"--check"}, {{"LD_LIBRARY_PATH", c.libraries.string()}, {"QUARNEL_SITE", c.site}});
        EXPECT_NE(out.out.find(c.line), std::string::npos) << out.out << out.err;
        EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), 1) << out.out;
    }
    // With the system's libraries the same check goes through.
    const ProgramOutput fine = update({"--check"});
    EXPECT_EQ(fine.exit_code, 0) << fine.out << fine.err;
}

TEST_F(UpdateProgram, AnAvailableReleaseIsInstalledOverTheCommand)
{
    const std::string release = publish(KEY_DIR / "release-test.key");
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(install_old_command());
    const ProgramOutput check = update({"--check"});
    EXPECT_EQ(check.out, "update available: quarnel 999.0.0\xc2\xb7" "abcdef0 (run `quarnel update` to install)\n")
        << check.err;
    EXPECT_EQ(check.exit_code, 0);

    const ProgramOutput installed = update({});
    EXPECT_EQ(installed.out, "installed quarnel 999.0.0\xc2\xb7" "abcdef0 (run /restart in open sessions to switch)\n")
        << installed.err;
    EXPECT_EQ(installed.exit_code, 0);
    const fs::path entry = base / "data" / "quarnel" / "versions" / release / "quarnel";
    EXPECT_EQ(quarnel::test::read_file(base / "bin" / "quarnel"), quarnel::test::read_file(site / release / ("quarnel-" + own_target())));
    EXPECT_EQ(quarnel::test::read_file(entry), quarnel::test::read_file(base / "bin" / "quarnel"));
    EXPECT_EQ(fs::status(base / "bin" / "quarnel").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    const std::optional<quarnel::agent::InstallReceipt> receipt =
        quarnel::agent::install_receipt_read(base / "data" / "quarnel");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->link, base / "bin" / "quarnel");
    EXPECT_EQ(receipt->channel, "stable");
    // The build was run by the installer's check only after every proof held.
    EXPECT_TRUE(fs::exists(base / "ran-999"));

    const ProgramOutput again = update({"--check"});
    EXPECT_EQ(again.out, "quarnel 999.0.0\xc2\xb7" "abcdef0 is already installed on disk (run /restart in open sessions)\n")
        << again.err;
}

// The new build replaces the command in one rename: the command is never moved away from its
// name, so no moment of the install (a kill, a power cut) leaves no `quarnel` to run.
TEST_F(UpdateProgram, TheCommandIsReplacedWholeWithoutAMomentMissing)
{
    publish(KEY_DIR / "release-test.key");
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(install_old_command());
    const fs::path log = base / "renames.log";
    through = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=rename,renameat,renameat2", "-o", log.string()};
    // The leak checker of a sanitized build cannot run under a tracer.
    const ProgramOutput installed = update({}, {{"LSAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const std::string command = "\"" + (base / "bin" / "quarnel").string() + "\"";
    size_t into = 0;
    for (const std::string& line : quarnel::test::output_lines(quarnel::test::read_file(log))) {
        const size_t from = line.find(command);
        if (from == std::string::npos)
            continue;
        EXPECT_NE(line.find(".quarnel.new-"), std::string::npos) << line;
        EXPECT_GT(from, line.find(".quarnel.new-")) << "the command was moved away: " << line;
        ++into;
    }
    EXPECT_EQ(into, 1u) << quarnel::test::read_file(log);
}

TEST_F(UpdateProgram, ABuildWhoseHashDiffersIsRefusedAndNeverRun)
{
    const std::string wrong(64, 'a');
    publish(KEY_DIR / "release-test.key", wrong);
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(install_old_command());
    const std::string before = quarnel::test::read_file(base / "bin" / "quarnel");
    const ProgramOutput out = update({});
    const std::string file = "quarnel-" + own_target();
    EXPECT_EQ(out.out.substr(0, out.out.find(" is ")),
              "quarnel 999.0.0\xc2\xb7" "abcdef0: not installed — the SHA-256 of " + file)
        << out.out;
    EXPECT_NE(out.out.find(", SHA256SUMS says " + wrong + "\n"), std::string::npos) << out.out;
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_FALSE(fs::exists(base / "ran-999"));
    EXPECT_EQ(quarnel::test::read_file(base / "bin" / "quarnel"), before);
    EXPECT_FALSE(fs::exists(base / "data" / "quarnel" / "versions"));
}

} // namespace
