// The accounts a run can use without asking: auth.json, the environment and the outside agents'
// homes, in the provider table's order.
#include <gtest/gtest.h>

#include <fstream>

#include "accounts/usage/active_account.h"
#include "session/run/account/outside_homes.h"
#include "session/run/account/usable_accounts.h"
#include "tests/session/run/account/account_fixture.h"

namespace {

using namespace quarnel;
using namespace quarnel::session;
using UsableList = std::vector<std::string>;

class UsableHomeReaders {
public:
    explicit UsableHomeReaders(OutsideHomeReaders readers) { outside_home_readers_install(std::move(readers)); }
    ~UsableHomeReaders() { outside_home_readers_install({}); }
};

TEST(UsableAccounts, EnvironmentKeysCountOnlyWhenAuthJsonHoldsNothingForTheProvider)
{
    struct Case {
        std::vector<accounts::AuthEntry> entries;
        state::InjectedEnv::Vars vars;
        UsableList all;
    };
    const Case cases[] = {
        {{}, {{"DEEPSEEK_API_KEY", "d"}}, {"deepseek/env"}},
        {{test::api_key_entry("deepseek/work", "w")}, {{"DEEPSEEK_API_KEY", "d"}}, {"deepseek/work"}},
        {{}, {{"GEMINI_API_KEY", "  "}, {"GOOGLE_API_KEY", "g"}}, {"google/env"}},
        {{}, {{"GEMINI_API_KEY", ""}}, {}},
        // Table order, whatever the order of the file; the bare account first within a provider.
        {{test::api_key_entry("openai/b", "1"), test::api_key_entry("anthropic", "2"), test::api_key_entry("openai", "3")},
         {{"DEEPSEEK_API_KEY", "d"}},
         {"deepseek/env", "anthropic", "openai", "openai/b"}},
    };
    for (const Case& c : cases) {
        test::AccountHome home;
        home.save(c.entries);
        home.vars.insert(c.vars.begin(), c.vars.end());
        EXPECT_EQ(usable_account_addresses(home.env_source(), AccountListScope::All), c.all);
    }
}

TEST(UsableAccounts, NarrowListKeepsSignInsAndDelegateKeys)
{
    test::AccountHome home;
    home.save({test::api_key_entry("openai", "k"), test::sign_in_entry("openai/sub", "t"),
               test::api_key_entry("cursor", "c"), test::api_key_entry("mistral", "m")});
    home.vars["DEEPSEEK_API_KEY"] = "d";
    EXPECT_EQ(usable_account_addresses(home.env_source(), AccountListScope::Usable), (UsableList{"openai/sub", "cursor"}));
    EXPECT_EQ(usable_account_addresses(home.env_source(), AccountListScope::All),
              (UsableList{"deepseek/env", "openai", "openai/sub", "cursor", "mistral"}));
}

TEST(UsableAccounts, DelegateKeyAndMuseFileCountWhateverTheScope)
{
    test::AccountHome home;
    home.vars["DEVIN_API_KEY"] = " dk ";
    const std::filesystem::path muse = home.dir.path() / "muse";
    std::filesystem::create_directories(muse);
    std::ofstream(muse / "auth.json") << R"({"token":"muse-token"})";
    for (AccountListScope scope : {AccountListScope::Usable, AccountListScope::All})
        EXPECT_EQ(usable_account_addresses(home.env_source(), scope), (UsableList{"devin", "windsurf", "muse"}));
}

TEST(UsableAccounts, ClaudeCodeFromItsHomeOrToken)
{
    test::AccountHome home;
    EXPECT_EQ(usable_account_addresses(home.env_source(), AccountListScope::All), UsableList{});
    home.vars["CLAUDE_CODE_OAUTH_TOKEN"] = "tok";
    EXPECT_EQ(usable_account_addresses(home.env_source(), AccountListScope::Usable), UsableList{"claude-code"});

    test::AccountHome signed_in;
    signed_in.vars["HOME"] = signed_in.dir.path().string();
    std::ofstream(signed_in.dir.path() / ".claude.json") << R"({"oauthAccount":{"emailAddress":"me@example.com"}})";
    EXPECT_EQ(usable_account_addresses(signed_in.env_source(), AccountListScope::Usable), UsableList{"claude-code"});
}

TEST(UsableAccounts, CodexProfilesAndRegistryFromTheirReader)
{
    OutsideHomeReaders readers;
    readers.codex = [](const state::EnvSource&) -> Result<CodexHomeListing> {
        CodexHomeListing home;
        home.active_profile_loads = true;
        home.profiles = {{"work", 1, true, false}, {std::nullopt, 2, true, false}, {"old", 3, true, true},
                         {"broken", 4, false, false}};
        home.registry = {{"team", 7, false}, {std::nullopt, 8, false}, {"gone", 9, true}};
        return home;
    };
    const UsableHomeReaders installed(std::move(readers));
    test::AccountHome home;
    EXPECT_EQ(usable_account_addresses(home.env_source(), AccountListScope::Usable),
              (UsableList{"codex", "codex/work", "codex/2", "codex/team", "codex/slot8"}));
}

TEST(UsableAccounts, AgySlotsNeedTheProgramATokenAndANameOtherThanTheDefault)
{
    OutsideHomeReaders readers;
    readers.agy = [](const state::EnvSource&) -> Result<AgyListing> {
        return AgyListing{true, "Main", {{"main", true}, {"side", true}, {"empty", false}}};
    };
    const UsableHomeReaders installed(std::move(readers));
    test::AccountHome home;
    EXPECT_EQ(usable_account_addresses(home.env_source(), AccountListScope::All), UsableList{});
    home.vars["QUARNEL_AGY"] = "/bin/true";
    EXPECT_EQ(usable_account_addresses(home.env_source(), AccountListScope::All), (UsableList{"agy-cli", "agy-cli/side"}));
}

TEST(UsableAccounts, AsciiCaseComparison)
{
    struct Case {
        std::string a, b;
        bool differs;
    };
    const Case cases[] = {
        {"Main", "main", false}, {"main", "mains", true}, {"", "", false}, {"É", "é", true}, {"a-1", "A-1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(differs_ignoring_ascii_case(c.a, c.b), c.differs) << c.a << " " << c.b;
}

TEST(UsableAccounts, AccountsTextWithoutPoolsIsTheNarrowListByLines)
{
    test::AccountHome home;
    home.save({test::sign_in_entry("openai", "t"), test::sign_in_entry("xai/b", "t"), test::api_key_entry("mistral", "m")});
    EXPECT_EQ(accounts_and_pools_text(home.env_source()), "openai\nxai/b");

    std::ofstream(home.config_dir() + "/pools.toml") << "";
    EXPECT_EQ(accounts_and_pools_text(home.env_source()), "openai\nxai/b");
}

} // namespace

namespace {

TEST(UsableAccountsPools, TheAccountsTextShowsAFileWithProblemsAsWrittenElseItsRendering)
{
    test::AccountHome home;
    home.save({test::sign_in_entry("openai", "t")});
    struct Case {
        std::string file;
        std::string text;
    };
    const Case cases[] = {
        {"[composite.team]\nsources=[\"openai = gpt-5 high\"]   # mine\n",
         "openai\n--pools--\n[composite.team]\npolicy = \"round-robin\"\nsources = [\"openai = gpt-5 high\"]\n\n"},
        {"[composite.team]\npolicy = \"fast\"\n", "openai\n--pools--\n[composite.team]\npolicy = \"fast\"\n"},
        {"# nothing but a note\n", "openai"},
    };
    for (const Case& c : cases) {
        std::ofstream(home.config_dir() + "/pools.toml") << c.file;
        EXPECT_EQ(accounts_and_pools_text(home.env_source()), c.text) << c.file;
    }
}

} // namespace
