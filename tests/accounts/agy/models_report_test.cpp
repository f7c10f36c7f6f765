// The catalog fetch of an agy-cli account: the person's own agy asked for `agy models`, the list
// kept in models.toml, and a failure whose text is the listing's, naming the stale list.
#include "accounts/agy/models_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "accounts/catalog/lookups.h"
#include "accounts/catalog/models_toml.h"
#include "tests/support/temp_dir.h"

namespace quarnel::accounts {
namespace {

struct AgyReportHome {
    test::TempDir dir;
    std::filesystem::path agy = dir / "agy";

    // The stand-in prints `listing` for `agy models` and fails with `err` on stderr when asked to.
    void program(const std::string& listing, bool fail)
    {
        std::ofstream(agy) << "#!/bin/sh\n[ \"$1\" = models ] || exit 9\n"
                           << (fail ? "echo 'backend down' >&2\nexit 1\n" : "printf '" + listing + "'\n");
        std::filesystem::permissions(agy, std::filesystem::perms::owner_all);
    }
    state::InjectedEnv env() const
    {
        return state::InjectedEnv(state::InjectedEnv::Vars{
            {"HOME", dir.path().string()}, {"XDG_CONFIG_HOME", (dir / "config").string()}, {"QUARNEL_AGY", agy.string()}});
    }
};

TEST(AgyModelsFetch, ListsKeepsAndFallsBackToTheStoredList)
{
    AgyReportHome home;
    home.program("Fetching available models...\\ngemini-3-pro\\tGemini 3 Pro\\nclaude-x\\n", false);
    Result<std::string> fetched = agy_models_fetch("agy-cli", home.env());
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
    EXPECT_EQ(*fetched, "gemini-3-pro\tGemini 3 Pro\nclaude-x\t\n");
    const std::vector<CatalogAccount> stored = models_catalog_read_or_empty(home.dir / "config" / "quarnel");
    EXPECT_EQ(catalog_account_models(stored, "agy-cli").size(), 2u);

    home.program("", true);
    fetched = agy_models_fetch("agy-cli", home.env());
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error().message(), "agy-cli: agy models failed; check your sign-in in agy itself\n"
                                         "last known agy models (stale):\ngemini-3-pro\nclaude-x\n"); // models.toml's order

    fetched = agy_models_fetch("agy-cli/none", home.env());
    ASSERT_FALSE(fetched.has_value());
    EXPECT_TRUE(fetched.error().message().starts_with("agy-cli/none: there is no agy-cli slot agy-cli/none"))
        << fetched.error().message();
    EXPECT_FALSE(agy_models_fetch("not an/account/at all", home.env()).has_value());
}

} // namespace
} // namespace quarnel::accounts
