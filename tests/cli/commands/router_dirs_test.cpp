// Where the subcommands find the configuration and data directories.
#include <gtest/gtest.h>

#include "cli/commands/router.h"

namespace {

using quarnel::state::InjectedEnv;

// The configuration directory is looked for in XDG_CONFIG_HOME, then APPDATA, then HOME with
// `.config`; the data directory in XDG_DATA_HOME, then LOCALAPPDATA, then HOME with
// `.local/share`. An empty value counts as unset, so the search goes on to the next name.
TEST(RouterDirs, FirstNonEmptyVariableWins)
{
    struct Case {
        InjectedEnv::Vars vars;
        std::optional<std::string> config;
        std::optional<std::string> data;
    };
    // The row with "\xff", which is not valid UTF-8, has no other configuration variable, so it
    // yields no configuration directory, while its data directory is still found.
    const std::vector<Case> cases = {
        {{{"XDG_CONFIG_HOME", "/x"}, {"APPDATA", "/a"}, {"HOME", "/h"}}, "/x/quarnel", "/h/.local/share/quarnel"},
        {{{"XDG_CONFIG_HOME", ""}, {"APPDATA", "/a"}, {"HOME", "/h"}}, "/a/quarnel", "/h/.local/share/quarnel"},
        {{{"HOME", "/h"}}, "/h/.config/quarnel", "/h/.local/share/quarnel"},
        {{{"XDG_DATA_HOME", "/d"}, {"LOCALAPPDATA", "/l"}}, std::nullopt, "/d/quarnel"},
        {{{"LOCALAPPDATA", ""}, {"HOME", "/h"}}, "/h/.config/quarnel", "/h/.local/share/quarnel"},
        {{{"LOCALAPPDATA", "/l"}, {"XDG_CONFIG_HOME", "\xff"}}, std::nullopt, "/l/quarnel"},
        // The configuration override of the program's own runs is not a subcommand's.
        {{{"QUARNEL_CONFIG_DIR", "/q"}}, std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const InjectedEnv env(c.vars);
        const auto config = quarnel::cli::config_dir_in(env);
        const auto data = quarnel::cli::state_dir_in(env);
        // An absent directory must stay nullopt here: dereferencing it to get the string would be
        // undefined.
        EXPECT_EQ(config ? std::optional<std::string>(config->string()) : std::nullopt, c.config);
        EXPECT_EQ(data ? std::optional<std::string>(data->string()) : std::nullopt, c.data);
    }
}

} // namespace
