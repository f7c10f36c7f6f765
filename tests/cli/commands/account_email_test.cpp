// The e-mail an account's usage line names, from wherever each kind of sign-in keeps it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "accounts/credentials/auth_store.h"
#include "cli/commands/account_services.h"
#include "state/env_source.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quarnel;
namespace fs = std::filesystem;

// Plants one sign-in file for each kind of account in a temporary home, then asks
// cli::account_email_lookup for every address in a table and compares the answers. The injected
// environment points HOME and both XDG folders into that directory, so the files are placed where
// the lookup is expected to search. The store has to be saved before the table is walked, because
// the lookup is handed the address, the provider row and the environment, but not the store
// object.
void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The unnamed stream is destroyed at the end of this statement, which closes and flushes the
    // file before its permissions are set.
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AccountEmailLookup, EachSignInSaysItsOwnAddress)
{
    const test::TempDir dir;
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"HOME", dir.path().string()},
                                                          {"XDG_CONFIG_HOME", dir.path().string()},
                                                          {"XDG_DATA_HOME", (dir / "data").string()}});
    // The person's own agy and claude, an agy slot, auth.json sign-ins and a key, the Muse tool.
    write(dir / ".gemini" / "antigravity-cli" / "antigravity-oauth-token",
          R"({"token":{"access_token":"a","expiry":4102444800000},"id_token_email":"own@agy.io"})");
    write(dir / "data" / "quarnel" / "agy-slots" / "accounts.json",
          R"({"version":1,"accounts":{"work":{"email":"w@agy.io","profile":".profiles/1"}},"tombstones":[]})");
    fs::create_directories(dir / "data" / "quarnel" / "agy-slots" / ".profiles" / "1");
    write(dir / ".claude.json", R"({"oauthAccount":{"emailAddress":"me@claude.io"}})");
    write(dir / "muse" / "auth.json", R"({"access_token":"t","user_email":"m@muse.io"})");
    accounts::AuthStore store;
    // XDG_CONFIG_HOME is the temporary directory itself, so the store's file goes straight into
    // its quarnel folder.
    store.path = (dir / "quarnel" / "auth.json").string();
    fs::create_directories(dir / "quarnel");
    accounts::OAuthCredential named;
    named.access = "tok";
    named.account = "x@openai.io";
    accounts::auth_put_credential(store, "openai", named);
    accounts::OAuthCredential nameless;
    nameless.access = "tok";
    nameless.account = "Just A Name";
    accounts::auth_put_credential(store, "kimi", nameless);
    accounts::auth_put_credential(store, "deepseek", accounts::ApiKeyCredential{"sk-1"});
    ASSERT_TRUE(accounts::auth_save(store));

    struct Case {
        const char* account;
        std::optional<std::string> email;
    };
    const Case cases[] = {
        {"agy-cli", "own@agy.io"},
        {"agy-cli/work", "w@agy.io"},
        {"agy-cli/none", std::nullopt},
        {"claude-code", "me@claude.io"},
        {"openai", "x@openai.io"},
        {"kimi", std::nullopt}, // a name without "@" is no address
        {"deepseek", std::nullopt},
        {"muse", "m@muse.io"},
        {"muse/other", std::nullopt},
    };
    for (const Case& c : cases) {
        // The parsed address is dereferenced unchecked, so an account added to the table must be
        // one the parser takes, such as provider or provider/alias.
        const state::AccountAddress address = *state::account_address_parse(c.account);
        const accounts::ProviderSpec* row = accounts::provider_find(address.provider);
        // An unknown provider ends the test here, since the next line dereferences the row.
        ASSERT_NE(row, nullptr) << c.account;
        EXPECT_EQ(cli::account_email_lookup(address, *row, env), c.email) << c.account;
    }
}

} // namespace
