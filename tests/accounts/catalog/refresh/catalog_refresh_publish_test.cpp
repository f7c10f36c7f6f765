// Publishing a fetched catalog's capabilities: every model's readings committed under the scope
// a request to it would carry, and catalogs that publish nothing.
#include "accounts/catalog/refresh/catalog_publish.h"

#include "accounts/capability/cache_file.h"
#include "accounts/catalog/fetch/response_decode.h"
#include "tests/accounts/capability_store_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

namespace cap = ai::capability;

// Serves two sides of the tests: the installed hook returns it as the scope of a model's request,
// and the checks expect it on the stored record. Equality there shows that a record was filed
// under the scope the hook gave for that very model.
cap::CapabilityScope request_scope(std::string_view model)
{
    cap::CapabilityScope scope = quarnel::test::scope_named("openrouter", 4);
    scope.model = std::string(model);
    // Both attribute lists are emptied so that nothing the fixture puts there becomes part of the
    // comparison.
    scope.attributes.clear();
    scope.extra_attributes.clear();
    scope.protocol = cap::ConnectionProtocol::OpenAiChat;
    scope.auth = cap::ConnectionAuth::Keyed;
    scope.credential_mode = cap::CredentialMode::ApiKey;
    return scope;
}

// Stands in for the run set-up: every model of the account goes to one endpoint, whose request
// configuration names a scope unless `scopes` is false.
struct HooksInstalled {
    // Counts how often a scope was asked for. The increment comes before the test of `scopes`, so
    // a refused request counts too.
    int builds = 0;
    explicit HooksInstalled(bool scopes = true)
    {
        // The hooks outlive this call and the second one captures this, so the object must stay
        // alive and in place for as long as they are installed.
        catalog_connection_hooks_install(CatalogConnectionHooks{
            [](const ProviderSpec&, std::string_view, std::string_view) { return std::string("https://openrouter.ai/api/v1"); },
            [this, scopes](const ProviderSpec&, const state::AccountAddress&, const CatalogCredential&, const state::EnvSource&,
                           std::string_view model) -> std::optional<cap::CapabilityScope> {
                ++builds;
                if (!scopes)
                    return std::nullopt;
                return request_scope(model);
            }});
    }
    // Installing empty hooks removes the lambda that holds a pointer to this object, which would
    // otherwise dangle in whichever test ran next.
    ~HooksInstalled() { catalog_connection_hooks_install({}); }
};

// Gives the catalog rows for the same two ids that OPENROUTER_MODELS lists. Its own scope is made
// for the model "catalog", which is in neither, so by default the catalog's own model has nothing
// to publish.
FetchedCatalog catalog_of(std::string document)
{
    FetchedCatalog catalog = catalog_from_scope(request_scope("catalog"));
    for (std::string name : {"vendor/m-1", "vendor/m-2"})
        catalog.rows.push_back(catalog_row_named(name));
    catalog.documents.push_back(FetchedDocument{std::move(document), 1});
    return catalog;
}

// The first model declares limits and the second nothing but its id, so one document covers both a
// model worth a record and one with nothing to record.
const std::string OPENROUTER_MODELS =
    R"({"data":[{"id":"vendor/m-1","context_length":131072,"top_provider":{"max_completion_tokens":8192}},)"
    R"({"id":"vendor/m-2"}]})";

// Follows the whole path from a fetched document to the file on disk, reading the store back
// instead of trusting the counters on the catalog.
TEST(CatalogRefreshPublish, ModelsWithDeclarationsAreCommitted)
{
    quarnel::test::TempDir home;
    HooksInstalled hooks;
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", home.path().string()}});
    FetchedCatalog catalog = catalog_of(OPENROUTER_MODELS);
    native_catalog_fetch(catalog, *state::account_address_parse("openrouter"), CatalogCredential{"sk", "", "", "", false}, env);
    // There are two models but one endpoint address, so the configuration is built once and not
    // once per model.
    EXPECT_EQ(hooks.builds, 1) << "one request configuration per endpoint";
    auto read = capability_cache_read(home / "quarnel");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->status, CacheLoadStatus::Loaded);
    ASSERT_EQ(catalog.published, read->store.records.size());
    // Must come before records[0] is touched: the equality above would also hold for zero and
    // zero.
    ASSERT_GE(catalog.published, 1u);
    // The scope names vendor/m-1, not the "catalog" that the fetched catalog itself was made for.
    EXPECT_EQ(read->store.records[0].scope, request_scope("vendor/m-1"));
    EXPECT_EQ(read->store.records[0].declarations.back().facts.context_window.value, 131072u);
    EXPECT_EQ(catalog.state, 0) << "the catalog's own model text was not published";
}

TEST(CatalogRefreshPublish, EndpointListsAreExplainedNotCommitted)
{
    // A route named the provider's way ("Azure (EU)") is no store label; the endpoint list is
    // left out of the commit, so the models of the same catalog are still published.
    quarnel::test::TempDir home;
    HooksInstalled hooks;
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", home.path().string()}});
    FetchedCatalog catalog = catalog_of(OPENROUTER_MODELS);
    // Points the catalog's own scope at a model that is in the document, which is what makes the
    // expected state 1 here and 0 in the test above.
    catalog.scope.model = "vendor/m-1";
    catalog.documents.push_back(FetchedDocument{
        R"js({"data":{"id":"vendor/m-1","endpoints":[{"provider_name":"Azure (EU)","context_length":4096}]}})js",
        CATALOG_DOCUMENT_OPENROUTER_ENDPOINTS});
    native_catalog_fetch(catalog, *state::account_address_parse("openrouter"), CatalogCredential{"sk", "", "", "", false}, env);
    EXPECT_EQ(catalog.state, 1) << "the catalog's own model was published";
    // One and not two: vendor/m-2 declares nothing.
    EXPECT_EQ(catalog.published, 1u);
    auto read = capability_cache_read(home / "quarnel");
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->status, CacheLoadStatus::Loaded);
    ASSERT_EQ(read->store.records.size(), 1u);
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(read->store.records[0].provenance.empty());
    for (const cap::CapabilityProvenance& evidence : read->store.records[0].provenance)
        EXPECT_TRUE(evidence.endpoints.empty());
    // The model list's 131072 must survive; the 4096 belongs to the endpoint entry that was left
    // out.
    EXPECT_EQ(read->store.records[0].declarations.back().facts.context_window.value, 131072u);
}

// The document is the one that publishes in the first test, so the single thing each case changes
// is what stops it.
TEST(CatalogRefreshPublish, CatalogsThatPublishNothing)
{
    struct Case {
        const char* name;
        std::vector<std::string> attributes;
        const char* account;
        bool scopes;
    };
    const std::vector<Case> cases = {
        {"another Codex client", {"codex-client-0.1.0"}, "openrouter", true},
        {"a local Codex cache", {"codex-catalog-3"}, "openrouter", true},
        {"a Claude Code account", {}, "claude-code", true},
        {"no connection scope", {}, "openrouter", false},
    };
    for (const Case& c : cases) {
        // Every case gets a directory of its own, so a capabilities.bin written by one case could
        // not be blamed on the next.
        quarnel::test::TempDir home;
        // Declared inside the loop so that the hooks of one case are removed before the next case
        // installs its own.
        HooksInstalled hooks(c.scopes);
        const state::InjectedEnv env(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", home.path().string()}});
        FetchedCatalog catalog = catalog_of(OPENROUTER_MODELS);
        catalog.attributes = c.attributes;
        native_catalog_fetch(catalog, *state::account_address_parse(c.account), CatalogCredential{"sk", "", "", "", false}, env);
        EXPECT_EQ(catalog.state, CATALOG_STATE_MADE) << c.name;
        EXPECT_EQ(catalog.published, 0u) << c.name;
        // The file must not exist at all; an empty store would count as a failure too.
        EXPECT_FALSE(std::filesystem::exists(home / "quarnel/capabilities.bin")) << c.name;
    }
    // Explains the first case: with no variables set the accepted client is 0.169.0, so a catalog
    // marked 0.1.0 comes from another one.
    EXPECT_EQ(catalog_accepted_attribute(state::InjectedEnv{}), "codex-client-0.169.0");
}

} // namespace
} // namespace quarnel::accounts
