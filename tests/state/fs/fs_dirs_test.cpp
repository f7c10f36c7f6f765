/*
 * Checks which directory the data, usage and config lookups choose from a set of environment
 * variables. Tables of injected variables drive the *_from_env functions, so those cases never
 * touch the process environment. One test sets the real variables instead, because data_dir()
 * reads them itself, and the last test ties the Russian refusal to the same English text.
 */
#include "state/fs/dirs.h"
#include "state/lang/lang.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quarnel;
using namespace quarnel::state;

namespace {

struct DirCase {
    InjectedEnv::Vars vars;
    std::optional<std::string> dir;
};

} // namespace

TEST(DataDir, FirstVariableThatCountsGivesTheBase)
{
    // An empty value is passed over like an unset one, and so is "\xff", which is not valid UTF-8:
    // that row falls through to HOME.
    const DirCase cases[] = {
        {{{"XDG_DATA_HOME", "/x"}, {"LOCALAPPDATA", "/l"}, {"HOME", "/h"}}, "/x/quarnel"},
        {{{"XDG_DATA_HOME", ""}, {"LOCALAPPDATA", "/l"}, {"HOME", "/h"}}, "/l/quarnel"},
        {{{"XDG_DATA_HOME", "\xff"}, {"HOME", "/h"}}, "/h/.local/share/quarnel"},
        {{{"HOME", "/h"}}, "/h/.local/share/quarnel"},
        {{{"HOME", ""}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto dir = data_dir_from_env(InjectedEnv(c.vars));
        EXPECT_EQ(dir ? std::optional(dir->string()) : std::nullopt, c.dir);
        // The usage directory follows the same choice: /x/quarnel gives /x/quarnel/usage, and no
        // data directory means no usage directory.
        auto usage = usage_dir_from_env(InjectedEnv(c.vars));
        EXPECT_EQ(usage ? std::optional(usage->string()) : std::nullopt,
                  c.dir ? std::optional(*c.dir + "/usage") : std::nullopt);
    }
}

TEST(DataDir, WithoutHomeTheProcessRefusesInsteadOfUsingTheTemporaryDirectory)
{
    const char* home = std::getenv("HOME");
    // Copied at once, because the setenv calls below may invalidate the pointer from getenv.
    const std::string saved_home = home ? home : "";
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("LOCALAPPDATA");
    ::setenv("HOME", "", 1);
    auto dir = data_dir();
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().message(), "cannot find the data directory: set HOME or XDG_DATA_HOME");

    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(data_dir().value(), "/home/someone/.local/share/quarnel");
    ::setenv("HOME", saved_home.c_str(), 1);
}

TEST(ConfigDir, OverrideWinsThenTheFirstNonEmptyVariable)
{
    // The override is taken as the directory itself, while /x becomes /x/quarnel.
    const DirCase cases[] = {
        {{{"QUARNEL_CONFIG_DIR", "/override"}, {"XDG_CONFIG_HOME", "/x"}}, "/override"},
        {{{"QUARNEL_CONFIG_DIR", ""}, {"XDG_CONFIG_HOME", "/x"}}, "/x/quarnel"},
        {{{"XDG_CONFIG_HOME", ""}, {"APPDATA", "/a"}, {"HOME", "/h"}}, "/a/quarnel"},
        {{{"HOME", "/h"}}, "/h/.config/quarnel"},
        {{{"HOME", ""}, {"APPDATA", ""}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto dir = config_dir_from_env(InjectedEnv(c.vars));
        EXPECT_EQ(dir ? std::optional(dir->string()) : std::nullopt, c.dir);
    }
}

TEST(DataDir, RefusalHasARussianTwin)
{
    EXPECT_EQ(translate_message(true, "cannot find the data directory: set HOME or XDG_DATA_HOME"),
              "не удаётся найти каталог данных: задайте HOME или XDG_DATA_HOME");
}
