// The host's directories and the release check job's site and install paths.
#include "cli/host/host_dirs.h"

#include <gtest/gtest.h>

#include "cli/host/cli_host.h"
#include "state/lang/lang.h"

using namespace quarnel;
using namespace quarnel::cli;
using state::InjectedEnv;

// Checks how the host turns environment variables into its config, data, usage and install
// directories, and how the release check uses them. Injected variables stand in for the real
// environment, so the expected paths are exact. The release tests follow the site address from the
// variable through the plan and the fetch to the job's outcome, where a refused address comes back
// as an error text.
TEST(HostDirs, EachDirectoryTakesTheFirstVariableThatIsNotEmpty) {
    struct Case {
        InjectedEnv::Vars vars;
        // No value means that none of the variables set in the case leads to that directory.
        std::optional<std::string> config, data, usage, install;
    };
    // In the third case XDG_CONFIG_HOME is empty and is passed over, and APPDATA comes before
    // HOME, giving /ad/quarnel. The data directory does not look at APPDATA and falls to HOME,
    // giving /h/.local/share/quarnel. An install directory from QUARNEL_BIN_DIR is kept as
    // written, trailing slash included.
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {{{"HOME", "/h"}}, "/h/.config/quarnel", "/h/.local/share/quarnel", "/h/.local/share/quarnel/usage", "/h/.local/bin"},
        {{{"XDG_CONFIG_HOME", ""}, {"APPDATA", "/ad"}, {"HOME", "/h"}}, "/ad/quarnel", "/h/.local/share/quarnel",
         "/h/.local/share/quarnel/usage", "/h/.local/bin"},
        {{{"XDG_CONFIG_HOME", "/xc"}, {"XDG_DATA_HOME", "/xd"}, {"HOME", "/h"}}, "/xc/quarnel", "/xd/quarnel",
         "/xd/quarnel/usage", "/h/.local/bin"},
        {{{"LOCALAPPDATA", "/P"}}, std::nullopt, "/P/quarnel", "/P/quarnel/usage", "/P/Programs/quarnel"},
        {{{"QUARNEL_BIN_DIR", "/bin/q/"}, {"XDG_BIN_HOME", "/xb"}, {"HOME", "/h"}}, "/h/.config/quarnel",
         "/h/.local/share/quarnel", "/h/.local/share/quarnel/usage", "/bin/q/"},
        {{{"XDG_BIN_HOME", "/xb"}, {"HOME", "/h"}}, "/h/.config/quarnel", "/h/.local/share/quarnel",
         "/h/.local/share/quarnel/usage", "/xb"},
        {{{"USERPROFILE", "/u"}}, std::nullopt, std::nullopt, std::nullopt, "/u/.local/bin"},
        // One process reads one settings.toml: the override holds for the host as well.
        {{{"QUARNEL_CONFIG_DIR", "/cfg"}, {"HOME", "/h"}}, "/cfg", "/h/.local/share/quarnel",
         "/h/.local/share/quarnel/usage", "/h/.local/bin"},
    };
    auto text = [](const std::optional<std::filesystem::path>& p) {
        return p ? std::optional<std::string>(p->string()) : std::nullopt;
    };
    for (const Case& c : cases) {
        InjectedEnv env(c.vars);
        SCOPED_TRACE(c.install.value_or("-"));
        EXPECT_EQ(text(host_config_dir(env)), c.config);
        EXPECT_EQ(text(host_data_dir(env)), c.data);
        EXPECT_EQ(text(host_usage_dir(env)), c.usage);
        EXPECT_EQ(text(host_install_dir(env)), c.install);
    }
    // The first "quarnel" is the install directory's own name, the second the program inside it.
    EXPECT_EQ(host_installed_program("/P/Programs/quarnel").string(), "/P/Programs/quarnel/quarnel");
}

TEST(HostDirs, ReleaseSiteAcceptsOnlyHttpsOrLoopbackHttp) {
    struct Case {
        std::optional<std::string> site;
        std::string expected;
        // Decides how expected is read: as the error message when true, as the resulting site when
        // false.
        bool refused;
    };
    const Case cases[] = {
        {std::nullopt, std::string(BUILT_IN_RELEASE_SITE), false},
        {"", std::string(BUILT_IN_RELEASE_SITE), false},
        {"https://mirror.example//", "https://mirror.example", false},
        {"http://localhost:8080/", "http://localhost:8080", false},
        {"http://127.0.0.1:9", "http://127.0.0.1:9", false},
        {"http://mirror.example/",
         "QUARNEL_SITE=http://mirror.example/: the site goes over https only (or http to localhost)", true},
        {"ftp://mirror.example", "QUARNEL_SITE=ftp://mirror.example: the site goes over https only (or http to localhost)",
         true},
    };
    for (const Case& c : cases) {
        InjectedEnv::Vars vars;
        // Leaves the variable out when there is no value, which keeps "unset" and "set but empty"
        // as separate cases; both end at the built-in site.
        if (c.site)
            vars["QUARNEL_SITE"] = *c.site;
        auto site = release_site_from_env(InjectedEnv(vars));
        if (c.refused) {
            ASSERT_FALSE(site) << c.expected;
            EXPECT_EQ(site.error().message(), c.expected);
        } else {
            ASSERT_TRUE(site) << c.expected;
            EXPECT_EQ(*site, c.expected);
        }
    }
}

TEST(HostDirs, ReleaseCheckPlanCarriesInstallPathsOnlyWithBothDirectories) {
    auto with_home = release_check_plan(InjectedEnv(InjectedEnv::Vars{{"HOME", "/h"}}), {1, 2, 3});
    ASSERT_TRUE(with_home.install);
    // The first path is the program file and the second the data directory, not two directories.
    EXPECT_EQ(with_home.install->first.string(), "/h/.local/bin/quarnel");
    EXPECT_EQ(with_home.install->second.string(), "/h/.local/share/quarnel");
    EXPECT_EQ(with_home.caller_flags[0], 1);
    EXPECT_EQ(with_home.caller_flags[2], 3);

    // Relative directories must come out absolute. The start of the path depends on where the test
    // runs, so only the file name is compared.
    auto relative = release_check_plan(InjectedEnv(InjectedEnv::Vars{{"QUARNEL_BIN_DIR", "bin"}, {"XDG_DATA_HOME", "data"}}), {0, 0, 0});
    ASSERT_TRUE(relative.install);
    EXPECT_TRUE(relative.install->first.is_absolute());
    EXPECT_EQ(relative.install->first.filename(), "quarnel");
    EXPECT_TRUE(relative.install->second.is_absolute());

    // Without a data directory the check still runs, without install paths.
    auto no_data = release_check_plan(InjectedEnv(InjectedEnv::Vars{{"QUARNEL_BIN_DIR", "/b"}}), {0, 0, 0});
    EXPECT_FALSE(no_data.install);
}

TEST(HostDirs, EveryReleaseAddressPassesTheSiteCheck) {
    // Refused before any connection: plain http elsewhere than this machine.
    const auto refused = release_fetch_checked("http://example.com/r/latest", 100);
    ASSERT_FALSE(refused);
    // The message starts with the address itself, without the "QUARNEL_SITE=" that a refused
    // variable gets.
    EXPECT_EQ(refused.error(), "http://example.com/r/latest: the site goes over https only (or http to localhost)");
}

TEST(HostDirs, ReleaseCheckJobYieldsTheRefusalOfABadSite) {
    InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_SITE", "http://evil.example"}, {"HOME", "/h"}});
    CliHost host(env, std::nullopt, "", std::nullopt);
    // Creating the job reports nothing about the bad site; the refusal appears in the outcome of
    // run.
    auto job = host.release_check_job({0, 0, 0});
    auto outcome = std::move(job).run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(),
              "QUARNEL_SITE=http://evil.example: the site goes over https only (or http to localhost)");
}

TEST(HostDirs, RefusalOfTheSiteIsShownInRussianToo) {
    state::set_ui_language(state::UiLanguage::Russian);
    auto site = release_site_from_env(InjectedEnv(InjectedEnv::Vars{{"QUARNEL_SITE", "http://x.example"}}));
    // The language is shared by the whole process, so it is set back before the assertion, which
    // would leave the test early on failure. The error keeps its Russian text because it was
    // worded while Russian was set.
    state::set_ui_language(state::UiLanguage::English);
    ASSERT_FALSE(site);
    EXPECT_EQ(site.error().message(), "QUARNEL_SITE=http://x.example: сайт работает только через https (или http к localhost)");
}
