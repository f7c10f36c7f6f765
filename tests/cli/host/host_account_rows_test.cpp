// The host's account list with the Codex sign-ins kept outside auth.json.
#include "cli/host/cli_host.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/temp_dir.h"

namespace quarnel::cli {
namespace {

// Checks that codex rows supplied through an installed callback are merged into the host's
// credential sources between the rows of the environment keys, and that they are gone when no
// callback is installed. The callback lives outside any CliHost: codex_source_rows_install sets
// it, and both the host and credential_sources_list pick its rows up. It therefore has to be set
// before the rows are asked for, and a test must not rely on what an earlier one left installed.
TEST(HostAccountRows, CodexRowsStandWhereTheProviderTablePutsCodex) {
    quarnel::test::TempDir dir;
    state::InjectedEnv env(state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()},
                                                    {"OPENAI_API_KEY", "sk-o"},
                                                    {"GEMINI_API_KEY", "g"},
                                                    {"BRAVE_API_KEY", "b"}});
    // Fixed readers make the home profile the single source of a codex sign-in, so the rows do not
    // depend on sign-ins found on the machine.
    session::CodexSignInReaders readers;
    readers.home_profile = [](const state::EnvSource&) -> Result<std::optional<session::CodexHomeProfile>> {
        return session::CodexHomeProfile{"codex/me", "me@example.com"};
    };
    readers.drovik_profiles = [](const state::EnvSource&) -> Result<std::vector<session::DrovikCodexProfile>> {
        return std::vector<session::DrovikCodexProfile>{};
    };
    readers.codex_auth_registry = [](const state::EnvSource&) -> Result<std::optional<session::CodexAuthRegistry>> {
        return std::nullopt;
    };
    accounts::codex_source_rows_install([readers](const state::EnvSource& seen, const std::optional<state::AccountAddress>& selected,
                                                  std::vector<accounts::CredentialSource>& rows) {
        (void)session::codex_accounts_list(seen, selected, rows, readers);
    });
    CliHost host(env, state::AccountAddress{"codex", "me"}, "gpt", std::nullopt);

    const std::vector<accounts::CredentialSource> rows = host.credential_sources();
    // Compares the part of the address before the slash, so "codex/me" counts as codex; an address
    // without a slash is compared whole. With no match the result is rows.size().
    auto index_of = [&rows](std::string_view provider) {
        auto it = std::ranges::find_if(rows, [&](const accounts::CredentialSource& row) {
            return std::string_view(row.address).substr(0, row.address.find('/')) == provider;
        });
        return it - rows.begin();
    };
    const auto codex = index_of("codex");
    // Has to stop the test here, since a missing codex row would make rows[codex] read past the
    // end.
    ASSERT_LT(codex, static_cast<std::ptrdiff_t>(rows.size()));
    EXPECT_TRUE(rows[codex].selected);
    EXPECT_LT(index_of("openai"), codex);
    EXPECT_GT(index_of("google"), codex);
    EXPECT_GT(index_of("brave"), codex);
    // Every other reader of the sources sees the same rows.
    EXPECT_EQ(accounts::credential_sources_list(env, state::AccountAddress{"codex", "me"}), rows);
    // The callback would outlive this host and add codex/me to the rows of later tests in the same
    // process.
    accounts::codex_source_rows_install(nullptr);
}

TEST(HostAccountRows, WithoutTheCodexBackEndCodexHasNoRow) {
    state::InjectedEnv env(state::InjectedEnv::Vars{{"OPENAI_API_KEY", "sk-o"}});
    accounts::codex_source_rows_install(nullptr);
    CliHost host(env, std::nullopt, "", std::nullopt);
    const std::vector<accounts::CredentialSource> rows = host.credential_sources();
    EXPECT_TRUE(std::ranges::none_of(rows, [](const accounts::CredentialSource& row) { return row.address.starts_with("codex"); }));
    // Guards the check above, which an empty list would also pass.
    EXPECT_FALSE(rows.empty());
}

} // namespace
} // namespace quarnel::cli
