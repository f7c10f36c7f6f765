// A catalog fetch refused for its sign-in is tried once more with the renewed sign-in, and only
// then: keys, other failures and a missing renewal keep the first answer.
#include "accounts/catalog/refresh/catalog_sign_in.h"

#include "tests/accounts/catalog_fetch_peer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

using quarnel::test::CatalogPeer;

const std::string LIST = R"({"data":[{"id":"m-1"}]})";

// Renews by pointing the credential at the "/new" half of the peer with a new token.
struct RenewalInstalled {
    int calls = 0;
    std::string new_base;
    explicit RenewalInstalled(std::string base) : new_base(std::move(base))
    {
        catalog_sign_in_renewal_install([this](const ProviderSpec&, const state::AccountAddress&, const CatalogCredential& refused,
                                               const state::EnvSource&) -> std::optional<CatalogCredential> {
            ++calls;
            CatalogCredential fresh = refused;
            fresh.key = "new-token";
            fresh.base_url = new_base;
            return fresh;
        });
    }
    ~RenewalInstalled() { catalog_sign_in_renewal_install({}); }
};

TEST(CatalogRefreshSignIn, ARefusedSignInIsRenewedOnce)
{
    quarnel::test::TempDir home;
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", home.path().string()}});
    struct Case {
        const char* name;
        int old_status;
        bool sign_in;
        bool install;
        int new_status;
        std::string outcome; // the rows, or "error"
        int renewals;
    };
    const std::vector<Case> cases = {
        {"401 on a sign-in: renewed and fetched again", 401, true, true, 200, "m-1", 1},
        {"403 saying unauthenticated", 403, true, true, 200, "m-1", 1},
        {"a renewed sign-in refused again is not renewed twice", 401, true, true, 401, "error", 1},
        {"a key is never renewed", 401, false, true, 200, "error", 0},
        {"another failure is not about the sign-in", 500, true, true, 200, "error", 0},
        {"no renewal installed", 401, true, false, 200, "error", 0},
    };
    for (const Case& c : cases) {
        const std::string refusal = c.old_status == 403 ? R"({"code":"unauthenticated"})" : "no";
        CatalogPeer peer({{"/old/models", {c.old_status, refusal}}, {"/new/models", {c.new_status, LIST}}});
        std::optional<RenewalInstalled> renewal;
        if (c.install)
            renewal.emplace(peer.url("/new"));
        CatalogCredential credential{"old-token", peer.url("/old"), "", "", c.sign_in};
        CatalogFetchContext context{&env, std::nullopt, false};
        auto fetched = catalog_account_fetch_with_retry(*state::account_address_parse("deepseek"), *provider_find("deepseek"),
                                                        credential, context, {});
        EXPECT_EQ(fetched ? fetched->rows.at(0).name : std::string("error"), c.outcome) << c.name;
        EXPECT_EQ(renewal ? renewal->calls : 0, c.renewals) << c.name;
        const auto requests = peer.requests();
        ASSERT_EQ(requests.size(), static_cast<size_t>(1 + c.renewals)) << c.name;
        if (c.renewals) {
            EXPECT_EQ(requests[1].header("authorization"), "Bearer new-token") << c.name;
        }
    }
}

TEST(CatalogRefreshSignIn, AnAntigravitySignInIsRenewedOnce)
{
    quarnel::test::TempDir home;
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", home.path().string()}});
    CatalogPeer peer({{"/old/v1internal:fetchAvailableModels", {401, ""}},
                      {"/new/v1internal:fetchAvailableModels", {200, R"({"models":{"gemini-x":{}}})"}}});
    RenewalInstalled renewal(peer.url("/new"));
    std::optional<CatalogCredential> credential = CatalogCredential{"old-token", peer.url("/old"), "", "", true};
    auto fetched = antigravity_fetch_with_retry(*state::account_address_parse("antigravity"), *provider_find("antigravity"),
                                                credential, env, "gemini-x");
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->rows.at(0).name, "gemini-x");
    EXPECT_EQ(renewal.calls, 1);
    EXPECT_EQ(credential->key, "new-token") << "the renewed credential goes on to the publication";
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("authorization"), "Bearer new-token");
}

} // namespace
} // namespace quarnel::accounts
