// Updates in a real terminal (tmux): `/update`'s notice names the release site that QUARNEL_SITE
// puts in force, not the built-in one; a release the session finds by itself is offered in the
// footer, and Enter there installs it and offers the restart into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/read_file.h"
#include "tests/tui/release_site.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// Nothing listens on the site's port, so the check fails at once.
TEST(UpdateSiteProgram, TheNoticeNamesTheSiteInForce)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 140;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_SITE", "http://127.0.0.1:9/releases/"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/update"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("asking 127.0.0.1:9 for a", 10s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("the update check failed", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("quarnel.dev"), std::string::npos) << q.screen();
}

// A release 999.0.0 on a local site and an older installed command the install replaces.
struct SiteSession {
    TmuxTestProvider provider{R"([{"text": "unused"}])"};
    TmuxQuarnel q;
    ReleaseSite site{q.dir() / "releases"};
    std::filesystem::path bin = q.dir() / "bin";
    std::string release;
    std::string host;

    void start()
    {
        release = site.publish(RELEASE_KEY_DIR / "release-test.key");
        ASSERT_NO_FATAL_FAILURE(site.serve());
        ASSERT_NO_FATAL_FAILURE(site.install_old_command(bin, q.dir() / "data" / "quarnel"));
        host = site.url().substr(std::string("http://").size());
        // Asked before a restart: the install alone never restarts the session here.
        std::ofstream(q.config_dir() / "settings.toml") << "updates = \"site\"\nrestart_on_update = \"ask\"\n";
        std::filesystem::create_directories(q.dir() / "run");
        TmuxStart start;
        start.cols = 140;
        start.args = {"--model", "test-model@openai"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                     {"QUARNEL_BASE_URL", provider.url()},
                     {"QUARNEL_SITE", site.url()},
                     {"QUARNEL_BIN_DIR", bin.string()},
                     {"XDG_RUNTIME_DIR", (q.dir() / "run").string()}};
        q.start(start);
    }
};

TEST(UpdateSiteProgram, TheFooterOffersAReleaseAndEnterInstallsIt)
{
    SiteSession s;
    ASSERT_NO_FATAL_FAILURE(s.start());
    TmuxQuarnel& q = s.q;
    const std::filesystem::path& bin = s.bin;
    const std::string& host = s.host;
    ASSERT_TRUE(q.wait_screen("\xE2\x86\x91 quarnel 999.0.0\xC2\xB7" "abcdef0 is out on " + host +
                              " \xC2\xB7 Enter updates and restarts"))
        << q.screen();
    EXPECT_EQ(read_file(bin / "quarnel").find("999.0.0"), std::string::npos) << "the check alone installs nothing";

    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("installed 999.0.0\xC2\xB7" "abcdef0 \xC2\xB7 Enter restarts now")) << q.screen();
    EXPECT_NE(q.screen().find("asking " + host + " for a"), std::string::npos) << q.screen();
    EXPECT_EQ(read_file(bin / "quarnel"), read_file(s.site.dir() / s.release / ("quarnel-" + release_own_target())));
    EXPECT_EQ(q.screen().find("Enter updates and restarts"), std::string::npos) << q.screen();

    // Enter on that offer restarts the session (the stand-in build cannot take it over, so the
    // restart goes on in this one).
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("restarted ")) << q.screen();
}

// Enter on the offer to restart into the installed build goes the way of /restart: with a job
// running in the background, the restart first lists what it carries over.
TEST(UpdateSiteProgram, TheInstalledOfferListsTheRunningJobsBeforeTheRestart)
{
    SiteSession s;
    ASSERT_NO_FATAL_FAILURE(s.start());
    TmuxQuarnel& q = s.q;
    ASSERT_TRUE(q.wait_screen("Enter updates and restarts")) << q.screen();
    std::ofstream(q.work_dir() / "slow.sh") << "touch started\nsleep 40\n";
    q.send_keys({"-l", "!sh slow.sh"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return std::filesystem::exists(q.work_dir() / "started"); })) << q.screen();
    q.send_keys({"C-b"});
    ASSERT_TRUE(q.wait_screen("the command goes on in the background \xc2\xb7 /jobs")) << q.screen();
    q.send_keys({"-l", "/update"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Enter restarts now")) << q.screen();

    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("/restart \xC2\xB7 what this session carries over")) << q.screen();
    // Not restarted yet: a restarted session begins with the line "restarted …".
    for (const std::string& line : q.screen_lines())
        EXPECT_FALSE(line.starts_with("restarted ")) << q.screen();
}

} // namespace
} // namespace quarnel::test
