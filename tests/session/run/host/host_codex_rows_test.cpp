// The Codex rows of the accounts list from the three homes outside auth.json.
#include "session/run/host/codex_rows.h"

#include <gtest/gtest.h>

namespace quarnel::session {
namespace {

struct CodexHomes {
    std::optional<CodexHomeProfile> home;
    std::vector<DrovikCodexProfile> drovik;
    std::optional<CodexAuthRegistry> registry;

    CodexSignInReaders readers() const {
        CodexSignInReaders r;
        r.home_profile = [this](const state::EnvSource&) -> Result<std::optional<CodexHomeProfile>> { return home; };
        r.drovik_profiles = [this](const state::EnvSource&) -> Result<std::vector<DrovikCodexProfile>> { return drovik; };
        r.codex_auth_registry = [this](const state::EnvSource&) -> Result<std::optional<CodexAuthRegistry>> {
            return registry;
        };
        return r;
    }
};

struct CodexRowView {
    std::string name;
    std::string text;
    bool current = false;
    bool signed_out = false;
    bool operator==(const CodexRowView&) const = default;
};

void PrintTo(const CodexRowView& row, std::ostream* out) {
    *out << row.name << " | " << row.text << " | " << row.current << row.signed_out;
}

std::vector<CodexRowView> codex_rows_of(const CodexHomes& homes, const state::InjectedEnv& env,
                             std::optional<state::AccountAddress> current = std::nullopt) {
    std::vector<accounts::CredentialSource> rows;
    EXPECT_TRUE(codex_accounts_list(env, current, rows, homes.readers()).empty());
    std::vector<CodexRowView> views;
    for (const accounts::CredentialSource& row : rows)
        views.push_back({row.address, row.label, row.selected, row.signed_out});
    return views;
}

TEST(HostCodexRows, NoHomesNoRows) {
    EXPECT_TRUE(codex_rows_of(CodexHomes{}, state::InjectedEnv{}).empty());
}

TEST(HostCodexRows, TheHomeProfileNamesWhereTheHomeIs) {
    struct Case {
        state::InjectedEnv::Vars vars;
        std::string_view where;
    };
    const Case cases[] = {
        {{}, "default home"},
        {{{"CODEX_HOME", ""}}, "default home"},
        {{{"CODEX_HOME", "/srv/codex"}}, "CODEX_HOME"},
    };
    CodexHomes homes;
    homes.home = CodexHomeProfile{"codex/me", "me@example.com"};
    for (const Case& c : cases) {
        const auto rows = codex_rows_of(homes, state::InjectedEnv(c.vars));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].text, "external Codex CLI · " + std::string(c.where) + " · me@example.com");
    }
}

TEST(HostCodexRows, TheHomeRowIsCurrentForTheSameProviderAndAlias) {
    CodexHomes homes;
    homes.home = CodexHomeProfile{"codex", "plus"};
    const state::InjectedEnv env;
    EXPECT_TRUE(codex_rows_of(homes, env, state::AccountAddress{"codex", std::nullopt})[0].current);
    EXPECT_FALSE(codex_rows_of(homes, env, state::AccountAddress{"codex", "work"})[0].current);
    EXPECT_FALSE(codex_rows_of(homes, env, state::AccountAddress{"openai", std::nullopt})[0].current);
    EXPECT_FALSE(codex_rows_of(homes, env)[0].current);
}

TEST(HostCodexRows, DrovikProfilesInFileOrder) {
    CodexHomes homes;
    homes.drovik = {
        {"work", 1, "", true, false},
        {"", 2, "", false, true},
        {"team", 3, "pro · 5h left", false, false},
        {"Bad Name", 4, "pro", true, false},
    };
    const auto rows = codex_rows_of(homes, state::InjectedEnv{}, state::AccountAddress{"codex", "2"});
    const std::vector<CodexRowView> expected = {
        {"codex/work", "drovik profile work · signed in", false, false},
        {"codex/2", "drovik profile 2 · not signed in · held", true, true},
        {"codex/team", "drovik profile team · pro · 5h left", false, false},
        {"codex/Bad Name", "drovik profile Bad Name · not signed in", false, true},
    };
    EXPECT_EQ(rows, expected);
}

TEST(HostCodexRows, CodexAuthAccountsWithSlotsPlansAndTheActiveMark) {
    CodexHomes homes;
    homes.registry = CodexAuthRegistry{{
                                           {1, "k1", "", "a@example.com", "plus"},
                                           {2, "k2", "side", "b@example.com", ""},
                                       },
                                       "k2"};
    const auto rows = codex_rows_of(homes, state::InjectedEnv{}, state::AccountAddress{"codex", "slot1"});
    const std::vector<CodexRowView> expected = {
        {"codex/slot1", "codex-auth 1 · a@example.com · plus", true, false},
        {"codex/side", "codex-auth 2 · b@example.com · active in codex-auth", false, false},
    };
    EXPECT_EQ(rows, expected);
}

TEST(HostCodexRows, TheThreeHomesComeInOrderAfterTheCallersRows) {
    CodexHomes homes;
    homes.home = CodexHomeProfile{"codex", "x"};
    homes.drovik = {{"d", 1, "", true, false}};
    homes.registry = CodexAuthRegistry{{{1, "k", "r", "e", ""}}, ""};
    std::vector<accounts::CredentialSource> rows(1);
    rows[0].address = "openai";
    EXPECT_TRUE(codex_accounts_list(state::InjectedEnv{}, std::nullopt, rows, homes.readers()).empty());
    std::vector<std::string> names;
    for (const auto& row : rows)
        names.push_back(row.address);
    EXPECT_EQ(names, (std::vector<std::string>{"openai", "codex", "codex/d", "codex/r"}));
}

TEST(HostCodexRows, TextsFromTheOtherToolsFilesAreShownAsOneSafeLine) {
    CodexHomes homes;
    homes.registry = CodexAuthRegistry{{{7, "k", "", "evil\x1b[2J@example.com", "pro\nplan"}}, ""};
    const auto rows = codex_rows_of(homes, state::InjectedEnv{});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "codex-auth 7 · evil^[[2J@example.com · pro^Jplan");
}

TEST(HostCodexRows, HomesThatCannotBeReadYetAddNoRowsAndSayWhy) {
    std::vector<accounts::CredentialSource> rows;
    const std::vector<Error> errors = codex_accounts_list(state::InjectedEnv{}, std::nullopt, rows);
    EXPECT_TRUE(rows.empty());
    ASSERT_EQ(errors.size(), 3u);
    for (const Error& error : errors)
        EXPECT_NE(error.message().find("not available yet"), std::string::npos) << error.message();
}

} // namespace
} // namespace quarnel::session
