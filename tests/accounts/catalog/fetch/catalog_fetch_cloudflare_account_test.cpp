// The Cloudflare account of a key, asked of an accounts service on loopback, and the account
// remembered in auth.json.
#include "accounts/catalog/fetch/cloudflare_account.h"

#include "accounts/catalog/refresh/account_credential.h"
#include "accounts/credentials/auth_store.h"
#include "tests/accounts/catalog_fetch_peer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quarnel::accounts {
namespace {

using quarnel::test::CatalogPeer;

// The whole text is compared for equality, and two cases below share it, so a change of wording in
// the fetch has to be repeated here.
const std::string NO_ACCOUNT =
    "the token lists no Cloudflare account (a Workers AI token alone cannot: Account Settings Read lets it) "
    "\xE2\x80\x94 give the account's id, the 32 hex digits of the dashboard's address, once: as the account's base "
    "URL in /accounts, or as CLOUDFLARE_ACCOUNT_ID for one `quarnel auth models`";

// Only the key is set. The base URL stays empty, which is the state in which the fetch has to ask
// for the account.
CatalogCredential token()
{
    CatalogCredential credential;
    credential.key = "cf-token";
    return credential;
}

TEST(CatalogFetchCloudflareAccount, ExactlyOneListedAccountBecomesTheBaseUrl)
{
    struct Case {
        int status;
        const char* body;
        std::optional<std::string> account; // the id written into the base URL
        std::string error;
    };
    // Exactly one id, with no larger total behind it, settles the account. With one id listed and
    // a total_count of 3 the message says 2, which is also the length of the list
    // cloudflare_accounts_read gives for such a body: the listed id and one empty entry.
    const Case cases[] = {
        {200, R"({"result":[{"id":"0123abcd"}],"result_info":{"total_count":1}})", "0123abcd", ""},
        {200, R"({"result":[{"id":"0123abcd"}],"result_info":{"total_count":3}})", std::nullopt,
         "the token opens 2 Cloudflare accounts: type the one to use as the account's base URL"},
        {200, R"({"result":[{"id":"a"},{"id":"b"}]})", std::nullopt,
         "the token opens 2 Cloudflare accounts: type the one to use as the account's base URL"},
        {200, R"({"result":[],"result_info":{"total_count":0}})", std::nullopt, NO_ACCOUNT},
        // An account the page did not list has no id to use.
        {200, R"({"result":[],"result_info":{"total_count":1}})", std::nullopt, NO_ACCOUNT},
        {200, R"([{"id":"0123abcd"}])", std::nullopt, "the answer does not look like a list of accounts"},
        {403, "{}", std::nullopt, "access refused (403): the key was revoked, or the plan has no API access"},
        {500, "{}", std::nullopt, "answer 500: the Cloudflare account was not found"},
    };
    for (const Case& c : cases) {
        // Each case gets its own peer, so the request count checked at the end of the loop starts
        // from zero.
        CatalogPeer peer({{"/client/v4/accounts", {c.status, c.body}}});
        const std::string accounts = peer.url("/client/v4/accounts");
        const auto settled = cloudflare_accounts_fetch(*provider_find("cloudflare"), token(), accounts);
        if (c.account) {
            ASSERT_TRUE(settled) << settled.error();
            // The base URL is built on the address that was asked, here the peer's, and not on the
            // public accounts address.
            EXPECT_EQ(settled->base_url, accounts + "/" + *c.account);
            EXPECT_EQ(settled->key, "cf-token");
        } else {
            ASSERT_FALSE(settled) << c.body;
            EXPECT_EQ(settled.error(), c.error) << c.body;
        }
        // Checked after successes and refusals alike: one request per call means that a 403 or a
        // 500 is not tried again.
        const auto requests = peer.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].header("authorization"), "Bearer cf-token");
    }
}

TEST(CatalogFetchCloudflareAccount, NothingIsAskedWhenTheAccountIsKnownOrNotNeeded)
{
    // The peer would answer with one usable id, so an unwanted request would show twice: in the
    // request list and as a base URL ending in "other".
    CatalogPeer peer({{"/client/v4/accounts", {200, R"({"result":[{"id":"other"}]})"}}});
    CatalogCredential known = token();
    known.base_url = std::string(CLOUDFLARE_ACCOUNTS_URL) + "/0123456789abcdef0123456789abcdef";
    const auto kept = cloudflare_accounts_fetch(*provider_find("cloudflare"), known, peer.url("/client/v4/accounts"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, known);
    // This credential has no base URL either, but the provider is not Cloudflare, so it comes back
    // unchanged.
    const auto other = cloudflare_accounts_fetch(*provider_find("deepseek"), token(), peer.url("/client/v4/accounts"));
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, token());
    EXPECT_TRUE(peer.requests().empty());
}

TEST(CatalogFetchCloudflareAccount, TheRememberedAccountKeepsAuthJsonPrivate)
{
    quarnel::test::TempDir home;
    const std::filesystem::path dir = home.path() / "quarnel";
    std::filesystem::create_directories(dir);
    AuthStore store;
    store.path = (dir / "auth.json").string();
    // Two keys of one provider: the plain entry and the one labelled "env", which holds a
    // different key.
    auth_put_credential(store, "cloudflare", ApiKeyCredential{"cf-token"});
    auth_put_credential(store, "cloudflare/env", ApiKeyCredential{"cf-other"});
    // The file has to exist before its permissions can be widened.
    ASSERT_TRUE(auth_save(store));
    // An older copy readable by everyone.
    std::filesystem::permissions(store.path, std::filesystem::perms(0644));

    CatalogCredential credential = token();
    credential.base_url = std::string(CLOUDFLARE_ACCOUNTS_URL) + "/0123456789abcdef0123456789abcdef";
    // The credential carries "cf-token" while the "env" entry stores "cf-other". The call reports
    // success, yet the first entry has no base afterwards and the "env" entry still has none at
    // the end of the test.
    ASSERT_TRUE(cloudflare_account_remember(*provider_find("cloudflare"), {"cloudflare", "env"}, credential, dir));
    EXPECT_EQ(auth_load(dir.string())->entries[0].base, "");
    ASSERT_TRUE(cloudflare_account_remember(*provider_find("cloudflare"), {"cloudflare", std::nullopt}, credential, dir));

    const auto loaded = auth_load(dir.string());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(auth_base_of(*loaded, {"cloudflare", std::nullopt}), credential.base_url);
    EXPECT_EQ(auth_base_of(*loaded, {"cloudflare", "env"}), "");
    // The mask keeps the nine read, write and execute bits. The file went in as 0644 and must come
    // out as 0600, so remembering an account also narrows a file that was too open.
    const auto mode = std::filesystem::status(store.path).permissions() & std::filesystem::perms::all;
    EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace
} // namespace quarnel::accounts
