// The model-list report the terminal UI's refresh shows for an agy-cli account: the person's own
// agy asked for `agy models`, the list kept in models.toml, and a failure that names the stale list.
#include "accounts/agy/accounts.h"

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

TEST(AgyModelsReport, ListsKeepsAndFallsBackToTheStoredList)
{
    AgyReportHome home;
    home.program("Fetching available models...\\ngemini-3-pro\\tGemini 3 Pro\\nclaude-x\\n", false);
    AgyModelsReport report = agy_models_report("agy-cli", home.env());
    EXPECT_TRUE(report.ok) << report.text;
    EXPECT_EQ(report.text, "gemini-3-pro\tGemini 3 Pro\nclaude-x\t");
    EXPECT_EQ(report.models, (std::vector<std::string>{"gemini-3-pro", "claude-x"}));
    const std::vector<CatalogAccount> stored = models_catalog_read_or_empty(home.dir / "config" / "quarnel");
    EXPECT_EQ(catalog_account_models(stored, "agy-cli").size(), 2u);

    home.program("", true);
    report = agy_models_report("agy-cli", home.env());
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.text, "agy-cli: agy models failed; check your sign-in in agy itself\n"
                           "last known agy models (stale):\ngemini-3-pro\nclaude-x"); // in models.toml's order
    EXPECT_TRUE(report.models.empty());

    report = agy_models_report("agy-cli/none", home.env());
    EXPECT_FALSE(report.ok);
    EXPECT_TRUE(report.text.starts_with("agy-cli/none: there is no agy-cli slot agy-cli/none")) << report.text;
}

} // namespace
} // namespace quarnel::accounts
