// A provider's model list fetched from a service on loopback and decoded into a fetched catalog:
// documents and their kinds, pages, refusals, the subq, Cloudflare, OpenRouter and Codex cases,
// and what is checked before any request.
#include "accounts/catalog/fetch/response_decode.h"

#include "accounts/catalog/fetch/cloudflare_account.h"
#include "tests/accounts/catalog_fetch_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

using ai::capability::ConnectionProtocol;
using quarnel::test::CatalogPeer;

// A provider's row whose model list is asked at `models_url`.
ProviderSpec provider_at(std::string_view name, std::string models_url)
{
    // Each text has its own allocation, so it stays in place while the vector grows. Strings held
    // directly in the vector would be moved, and the characters of short ones with them, leaving
    // earlier rows with dangling views. The texts live until the program ends.
    static std::vector<std::unique_ptr<std::string>> kept; // the row borrows its texts
    const ProviderSpec* row = provider_find(name);
    EXPECT_TRUE(row) << name;
    // A copy is changed, so the shared provider table keeps its own address for the tests that
    // read it. The name must be one the table knows.
    ProviderSpec spec = *row;
    kept.push_back(std::make_unique<std::string>(std::move(models_url)));
    spec.models_url = *kept.back();
    return spec;
}

// The remaining scope fields keep their defaults; the Windsurf tests fill in the identities and
// the authentication themselves.
CapabilityScope decode_scope(std::string provider, std::string model, ConnectionProtocol protocol = ConnectionProtocol::OpenAiChat)
{
    CapabilityScope scope;
    scope.provider = std::move(provider);
    scope.model = std::move(model);
    scope.protocol = protocol;
    return scope;
}

// With no base URL set, the request goes to the models_url of the provider row, which is how the
// tests steer it to their peer.
CatalogCredential decode_key_credential()
{
    CatalogCredential credential;
    credential.key = "sk-live";
    return credential;
}

// The order of the rows is kept, so comparing names also checks sorting.
std::vector<std::string> decoded_names(const std::vector<CatalogModelRow>& rows)
{
    std::vector<std::string> names;
    for (const CatalogModelRow& row : rows)
        names.push_back(row.name);
    return names;
}

// An empty environment, so that variables set on the machine running the tests cannot change an
// address.
const state::InjectedEnv NO_ENV;

TEST(CatalogFetchDecode, AGenericListIsOneGetKeptAsItsDocumentNewestFirst)
{
    // The undated model stands between the two dated ones, so its place in the result shows how a
    // missing date is sorted and not just the order of the answer.
    const std::string body =
        R"({"data":[{"id":"old","created":100},{"id":"undated"},{"id":"new","created":300}],"has_more":true})";
    CatalogPeer peer({{"/models", {200, body}}});
    const auto catalog = catalog_response_decode(decode_scope("deepseek", "deepseek-chat"), {"deepseek", std::nullopt},
                                                 provider_at("deepseek", peer.url("/models")), decode_key_credential(), NO_ENV);
    ASSERT_TRUE(catalog) << catalog.error().message;
    // Sorted by created, largest first: 300, then 100, then the model without a date.
    EXPECT_EQ(decoded_names(catalog->rows), (std::vector<std::string>{"new", "old", "undated"}));
    EXPECT_TRUE(catalog->truncated);
    // The document is the received body unchanged, including the has_more member that set the
    // truncated mark.
    EXPECT_EQ(catalog->documents, (std::vector<FetchedDocument>{{body, CATALOG_DOCUMENT_GENERIC}}));
    EXPECT_EQ(catalog->scope.model, "deepseek-chat");
    const auto requests = peer.requests();
    // has_more only marks the catalog as truncated. No second page is asked for.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-live");
}

TEST(CatalogFetchDecode, RefusalsAndUnusableAnswersKeepTheLastList)
{
    struct Case {
        int status;
        const char* body;
        const char* message;
        // Tells a rejected key from other failures that may carry the same message.
        bool unauthenticated;
    };
    // The two 403 answers differ only in their body: the one naming "unauthenticated" sets the
    // flag, the one naming "forbidden" does not. In the last case the answer is well formed but
    // its only model is retired, and a list with no models left is an error, not an empty catalog.
    const Case cases[] = {
        {401, "{}", "key rejected (401): check that it has not been revoked", true},
        {403, R"({"error":"unauthenticated"})", "access refused (403): the key was revoked, or the plan has no API access", true},
        {403, R"({"error":"forbidden"})", "access refused (403): the key was revoked, or the plan has no API access", false},
        {429, "slow down", "answer 429: the list was not received", false},
        {200, "[]", "the answer does not look like a model list", false},
        {200, R"({"data":[{"id":"x","status":"retired"}]})", "the server named no models", false},
    };
    for (const Case& c : cases) {
        CatalogPeer peer({{"/models", {c.status, c.body}}});
        const auto catalog = catalog_response_decode(decode_scope("deepseek", "m"), {"deepseek", std::nullopt},
                                                     provider_at("deepseek", peer.url("/models")), decode_key_credential(), NO_ENV);
        // A refusal yields an error and no catalog, so there are no partial rows that could take
        // the place of an earlier list.
        ASSERT_FALSE(catalog) << c.body;
        EXPECT_EQ(catalog.error(), (CatalogError{c.message, c.unauthenticated})) << c.status << " " << c.body;
    }
}

TEST(CatalogFetchDecode, KeysAreNotSentToPlainHttpAddressesOffThisMachine)
{
    CatalogCredential credential = decode_key_credential();
    // The base URL takes precedence over the https address in the provider row, so the key would
    // travel over plain http to another host. The host belongs to a range reserved for
    // documentation.
    credential.base_url = "http://203.0.113.9/v1";
    const auto catalog = catalog_response_decode(decode_scope("deepseek", "m"), {"deepseek", std::nullopt},
                                                 provider_at("deepseek", "https://api.deepseek.com/models"), credential, NO_ENV);
    ASSERT_FALSE(catalog);
    // The error is the general one about a failed request, and it does not blame the key.
    EXPECT_EQ(catalog.error(), (CatalogError{"catalog request failed; the last list is kept", false}));
}

TEST(CatalogFetchDecode, SubqDropsSnapshotsAndFillsItsFigures)
{
    // "subq-snap" is dropped both alone and with a suffix, while "subq-snip" stays, which pins how
    // much of the name has to match. The context_length of 0 stands for a figure the server did
    // not give.
    CatalogPeer peer({{"/v1/models",
                       {200, R"({"data":[{"id":"subq-snap-1"},{"id":"subq-savant-latest","context_length":0},)"
                             R"({"id":"subq-x"},{"id":"subq-snap"},{"id":"subq-snip"}]})"}}});
    const auto catalog = catalog_response_decode(decode_scope("subq", "subq-savant-1.4"), {"subq", std::nullopt},
                                                 provider_at("subq", peer.url("/v1/models")), decode_key_credential(), NO_ENV);
    ASSERT_TRUE(catalog) << catalog.error().message;
    EXPECT_EQ(decoded_names(catalog->rows), (std::vector<std::string>{"subq-savant-latest", "subq-x", "subq-snip"}));
    // The answer held no prices, no image support and a window of 0 for this model, so all these
    // figures were filled in by the decoder.
    const CatalogModelRow& savant = catalog->rows[0];
    EXPECT_EQ(savant.windows, 4000000u);
    EXPECT_EQ(savant.input, 100000u);
    EXPECT_EQ(savant.output, 500000u);
    EXPECT_EQ(savant.cached, 10000u);
    EXPECT_TRUE(savant.images);
    // The filling goes by model: "subq-x" does not get the image support of the savant.
    EXPECT_FALSE(catalog->rows[1].images);
}

TEST(CatalogFetchDecode, CloudflarePagesAreCountedFromResultInfo)
{
    struct Case {
        const char* info;
        bool truncated;
    };
    // A page counts as full when count reaches per_page, as with 100 of 100; 37 of 100 is the end
    // of the list. A per_page of 0 gives no page size to compare with, so 5 and 0 do not mark the
    // list as truncated.
    const Case cases[] = {
        {R"({"count":100,"per_page":100})", true},
        {R"({"count":37,"per_page":100})", false},
        {R"({"count":5,"per_page":0})", false},
    };
    const std::string model = R"({"name":"@cf/meta/llama","properties":[{"property_id":"function_calling","value":true}]})";
    for (const Case& c : cases) {
        // The body holds two models whatever the count says, so the truncated mark must come from
        // result_info. The second model has no function_calling property and is left out of the
        // rows.
        const std::string body = R"({"success":true,"result":[)" + model + R"(,{"name":"@cf/x"}],"result_info":)" + c.info + "}";
        CatalogPeer peer({{"/client/v4/accounts/0123456789abcdef0123456789abcdef/ai/models/search", {200, body}}});
        CatalogCredential credential = decode_key_credential();
        credential.base_url = std::string(CLOUDFLARE_ACCOUNTS_URL) + "/0123456789abcdef0123456789abcdef";
        // The account id is taken from the credential's base URL and put in place of {account_id},
        // while the host stays that of the row. That is why the request reaches the peer although
        // the base URL names the public service.
        const auto catalog = catalog_response_decode(
            decode_scope("cloudflare", "cf/meta/llama"), {"cloudflare", std::nullopt},
            provider_at("cloudflare", peer.url("/client/v4/accounts/{account_id}/ai/models/search")), credential, NO_ENV);
        ASSERT_TRUE(catalog) << catalog.error().message;
        EXPECT_EQ(decoded_names(catalog->rows), std::vector<std::string>{"cf/meta/llama"});
        EXPECT_EQ(catalog->truncated, c.truncated) << c.info;
    }

    // Without the account in the base URL nothing is asked.
    const auto unresolved = catalog_response_decode(decode_scope("cloudflare", "m"), {"cloudflare", std::nullopt},
                                                    *provider_find("cloudflare"), decode_key_credential(), NO_ENV);
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().message, "resolve the Cloudflare account before reserving a catalog scope");

    // One unreadable model object fails the whole list; it is not skipped the way an unlisted
    // model is.
    CatalogPeer broken({{"/client/v4/accounts/0123456789abcdef0123456789abcdef/ai/models/search", {200, R"({"result":[{"name":5}]})"}}});
    CatalogCredential credential = decode_key_credential();
    credential.base_url = std::string(CLOUDFLARE_ACCOUNTS_URL) + "/0123456789abcdef0123456789abcdef";
    const auto unreadable = catalog_response_decode(
        decode_scope("cloudflare", "m"), {"cloudflare", std::nullopt},
        provider_at("cloudflare", broken.url("/client/v4/accounts/{account_id}/ai/models/search")), credential, NO_ENV);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message, "the answer does not look like a model list");
}

TEST(CatalogFetchDecode, OpenRouterAsksTheEndpointsOfTheScopesModel)
{
    const std::string models = R"({"data":[{"id":"anthropic/claude x","supported_parameters":["tools"]}]})";
    // The modalities are joined with "&" because the row's address already has a query. In the
    // model's path the blank becomes %20, while the slash stays as the separator between vendor
    // and model.
    CatalogPeer peer({{"/api/v1/models?supported_parameters=tools&output_modalities=text,decisions", {200, models}},
                      {"/api/v1/models/anthropic/claude%20x/endpoints", {200, "{}"}}});
    const ProviderSpec provider = provider_at("openrouter", peer.url("/api/v1/models?supported_parameters=tools"));
    const auto catalog = catalog_response_decode(decode_scope("openrouter", "anthropic/claude x"), {"openrouter", std::nullopt},
                                                 provider, decode_key_credential(), NO_ENV);
    ASSERT_TRUE(catalog) << catalog.error().message;
    // The list comes first and the endpoints second, each with its own kind. The endpoints answer
    // is kept as received, even as an empty object.
    ASSERT_EQ(catalog->documents.size(), 2u);
    EXPECT_EQ(catalog->documents[0].kind, CATALOG_DOCUMENT_OPENROUTER_MODELS);
    EXPECT_EQ(catalog->documents[1], (FetchedDocument{"{}", CATALOG_DOCUMENT_OPENROUTER_ENDPOINTS}));
    EXPECT_TRUE(catalog->notes.empty());
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/api/v1/models/anthropic/claude%20x/endpoints");

    struct Case {
        const char* model;
        std::string_view note;
    };
    // The first three names cannot form an endpoints path: one has no vendor part, one has an
    // empty part and one has a dot segment. The fourth is well formed, but the peer serves nothing
    // for it, which gives the other note.
    const Case cases[] = {
        {"foo", NOTE_OPENROUTER_NO_IDENTIFIER},
        {"a//b", NOTE_OPENROUTER_NO_IDENTIFIER},
        {"a/../b", NOTE_OPENROUTER_NO_IDENTIFIER},
        {"vendor/missing", NOTE_OPENROUTER_NO_ENDPOINTS},
    };
    for (const Case& c : cases) {
        // The row's address has no query this time, so the modalities are added with "?".
        CatalogPeer again({{"/api/v1/models?output_modalities=text,decisions", {200, models}}});
        const auto noted = catalog_response_decode(decode_scope("openrouter", c.model), {"openrouter", std::nullopt},
                                                   provider_at("openrouter", again.url("/api/v1/models")), decode_key_credential(), NO_ENV);
        // Missing endpoints cost a note and the second document, never the model list itself.
        ASSERT_TRUE(noted) << c.model;
        EXPECT_EQ(noted->notes, std::vector<std::string>{std::string(c.note)}) << c.model;
        EXPECT_EQ(noted->documents.size(), 1u);
    }
}

TEST(CatalogFetchDecode, EndpointAddressesEscapeTheModelText)
{
    // The query and the trailing slash of the list address are removed before the model is
    // appended. The blank is escaped, while "~", "_" and "." pass as they are.
    EXPECT_EQ(openrouter_endpoints_address("https://openrouter.ai/api/v1/models/?x=1", "a/b c~d_e.f"),
              std::optional<std::string>("https://openrouter.ai/api/v1/models/a/b%20c~d_e.f/endpoints"));
    // Characters outside ASCII are escaped byte by byte: the two UTF-8 bytes C3 A9 become %C3%A9.
    EXPECT_EQ(openrouter_endpoints_address("https://o/models", "a/\xC3\xA9"),
              std::optional<std::string>("https://o/models/a/%C3%A9/endpoints"));
    EXPECT_FALSE(openrouter_endpoints_address("https://o/models", "a/"));
    // A dot segment is refused because URL handling may resolve it away, and a different path
    // would then be asked.
    EXPECT_FALSE(openrouter_endpoints_address("https://o/models", "./b"));
}

TEST(CatalogFetchDecode, ACodexSignInAsksWithTheClientVersion)
{
    CatalogPeer peer({{"/backend-api/codex/models?client_version=0.169.0", {200, R"({"models":[{"slug":"gpt-6-codex"}]})"}}});
    CatalogCredential credential = decode_key_credential();
    // Being signed in turns the ordinary OpenAI provider to the Codex list: a different document,
    // with "models" and "slug" in place of "data" and "id".
    credential.sign_in = true;
    // The base URL ends in a slash, and the peer's path shows that the joined address must not
    // double it.
    credential.base_url = peer.url("/backend-api/codex/");
    const auto catalog = catalog_response_decode(decode_scope("openai", "gpt-6", ConnectionProtocol::OpenAiResponses),
                                                 {"openai", std::nullopt}, *provider_find("openai"), credential, NO_ENV);
    ASSERT_TRUE(catalog) << catalog.error().message;
    // The version sent in the query is also recorded with the catalog, so it can be seen which
    // client the list was given to.
    EXPECT_EQ(catalog->attributes, std::vector<std::string>{"codex-client-0.169.0"});
    ASSERT_EQ(catalog->documents.size(), 1u);
    EXPECT_EQ(catalog->documents[0].kind, CATALOG_DOCUMENT_CODEX_MODELS);
    EXPECT_EQ(decoded_names(catalog->rows), std::vector<std::string>{"gpt-6-codex"});
}

TEST(CatalogFetchDecode, AProviderWithoutAModelListGetsItsDefaultModelAndANote)
{
    // An empty models_url means that the provider has no list to ask for. The scope's model,
    // "catalog", is not used as a row; the provider's default model is.
    const auto catalog = catalog_response_decode(decode_scope("subq", "catalog"), {"subq", std::nullopt}, provider_at("subq", ""),
                                                 decode_key_credential(), NO_ENV);
    ASSERT_TRUE(catalog) << catalog.error().message;
    EXPECT_EQ(decoded_names(catalog->rows), std::vector<std::string>{"subq-savant-1.4"});
    // The default model counts as part of the catalog although no document backs it. The note
    // tells why there is none.
    EXPECT_TRUE(catalog->rows[0].in_catalog);
    EXPECT_TRUE(catalog->documents.empty());
    EXPECT_EQ(catalog->notes, std::vector<std::string>{std::string(NOTE_NO_CATALOG_ENDPOINT)});
}

TEST(CatalogFetchDecode, WindsurfConfigurationsAreCheckedThenListed)
{
    const std::string path = "/exa.api_server_pb.ApiServerService/GetCliModelConfigs";
    // Two entries: "swe-1" (field 22) with a window of 128000, and one without an id.
    const std::string catalog_hex = "hex:0a0db201057377652d31900180e807" "0a03900105";
    CapabilityScope scope = decode_scope("windsurf", "swe-1", ConnectionProtocol::Devin);
    // Each identity gets a different fill, so no two of them are equal.
    scope.identity_a.fill(1);
    scope.identity_b.fill(2);
    scope.identity_c.fill(3);
    scope.auth = ai::capability::ConnectionAuth::OAuth;
    // This scope works with a key, and the credential is not signed in. The team test below uses
    // the account mode with a signed-in credential.
    scope.credential_mode = ai::capability::CredentialMode::ApiKey;
    {
        CatalogPeer peer({{path, {200, catalog_hex}}});
        const auto catalog = catalog_response_decode(scope, {"windsurf", std::nullopt}, provider_at("windsurf", peer.url(path)),
                                                     decode_key_credential(), NO_ENV);
        ASSERT_TRUE(catalog) << catalog.error().message;
        // The entry without an id is left out without failing the others.
        ASSERT_EQ(catalog->rows.size(), 1u);
        EXPECT_EQ(catalog->rows[0].name, "swe-1");
        EXPECT_EQ(catalog->rows[0].windows, 128000u);
        ASSERT_EQ(catalog->documents.size(), 1u);
        EXPECT_EQ(catalog->documents[0].kind, CATALOG_DOCUMENT_DEVIN_CONFIGS);
        const auto requests = peer.requests();
        // One request only: without a sign-in, no team settings are asked for.
        ASSERT_EQ(requests.size(), 1u);
        // The list is asked with a protobuf message in the body, hence a POST where the JSON lists
        // use a GET.
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].header("content-type"), "application/proto");
    }
    CatalogPeer broken({{path, {200, "hex:0a05ff"}}});
    const auto invalid = catalog_response_decode(scope, {"windsurf", std::nullopt}, provider_at("windsurf", broken.url(path)),
                                                 decode_key_credential(), NO_ENV);
    // A body that cannot be read fails as a whole, with a message of its own, and is not taken for
    // a rejected key.
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), (CatalogError{"Devin catalog is invalid; the last list is kept", false}));
}

TEST(CatalogFetchDecode, ATeamsSettingsFilterItsModelList)
{
    const std::string models = "/exa.api_server_pb.ApiServerService/GetCliModelConfigs";
    const std::string team = std::string(DEVIN_TEAM_SETTINGS_PATH);
    // "swe-1" (images) and "swe-2"; the team allows only "swe-2" and names it its default.
    const std::string catalog_hex = "hex:0a0ab201057377652d312801" "0a08b201057377652d32";
    const std::string team_hex = "hex:3a057377652d32" "d201057377652d32";
    // The scope names "swe-2", the model that is present in all three cases, with or without the
    // team's filter.
    CapabilityScope scope = decode_scope("windsurf", "swe-2", ConnectionProtocol::Devin);
    scope.identity_a.fill(1);
    scope.identity_b.fill(2);
    scope.identity_c.fill(3);
    scope.auth = ai::capability::ConnectionAuth::OAuth;
    scope.credential_mode = ai::capability::CredentialMode::Account;
    CatalogCredential signed_in = decode_key_credential();
    signed_in.sign_in = true;

    struct Case {
        const char* name;
        std::string organization;
        // In the first case this status is never seen, because without an organization id the
        // team's path is not asked.
        int team_status;
        std::vector<std::string> rows;
        bool default_marked;
        size_t requests;
    };
    // The settings can only narrow the list and mark a default. When they are refused with 403,
    // the catalog still succeeds with both models, unlike a 403 for the list itself, which fails
    // the fetch.
    const std::vector<Case> cases = {
        {"no organization id: no team request, every model", "", 200, {"swe-1", "swe-2"}, false, 1},
        {"the team's settings", "org-7", 200, {"swe-2"}, true, 2},
        {"a refused team request leaves no settings", "org-7", 403, {"swe-1", "swe-2"}, false, 2},
    };
    for (const Case& c : cases) {
        CatalogPeer peer({{models, {200, catalog_hex}}, {team, {c.team_status, team_hex}}});
        // The one credential is reused, so the organization has to be set anew in each round, also
        // to empty.
        signed_in.organization_id = c.organization;
        const auto catalog = catalog_response_decode(scope, {"windsurf", std::nullopt},
                                                     provider_at("windsurf", peer.url(models)), signed_in, NO_ENV);
        ASSERT_TRUE(catalog) << c.name << ": " << catalog.error().message;
        EXPECT_EQ(decoded_names(catalog->rows), c.rows) << c.name;
        // The last row is "swe-2" in each case, so the mark can only have come from the team's
        // settings.
        EXPECT_EQ(catalog->rows.back().default_, c.default_marked) << c.name;
        // Where the filter has removed "swe-1", the first row is "swe-2", and the image check
        // would look at the wrong model.
        if (c.rows.front() == "swe-1") {
            EXPECT_TRUE(catalog->rows.front().images) << c.name;
        }
        const auto requests = peer.requests();
        // The assertion also guards the access to the second request below.
        ASSERT_EQ(requests.size(), c.requests) << c.name;
        if (c.requests == 2) {
            EXPECT_EQ(requests[1].path, team) << c.name;
            EXPECT_EQ(requests[1].header("content-type"), "application/proto") << c.name;
            // Field 2 of the body is the organization id.
            const std::string tail = std::string("\x12\x05") + "org-7";
            // The expected end is one tag byte, 0x12 for field 2 with a length (2 times 8 plus 2),
            // then the length 5 and the five characters of "org-7". Only the end is compared, so
            // the organization id must stay the last field written, while what comes before it may
            // vary.
            EXPECT_EQ(requests[1].body.substr(requests[1].body.size() - tail.size()), tail) << c.name;
        }
    }
}

TEST(CatalogFetchDecode, CustomAccountsAreCheckedBeforeAnyRequest)
{
    // No peer is started in this test: the failures below must come from the checks made ahead of
    // a request.
    const ProviderSpec custom = *provider_find("custom");
    CatalogCredential credential = decode_key_credential();
    // A custom account has no address of its own, so without a base URL the configuration is
    // invalid.
    const auto no_base = catalog_response_decode(decode_scope("custom", "m"), {"custom", std::nullopt}, custom, credential, NO_ENV);
    ASSERT_FALSE(no_base);
    EXPECT_EQ(no_base.error().message, "catalog endpoint configuration is invalid");

    credential.base_url = "https://gateway.example/v1";
    credential.api_type = "anthropic";
    // The account now speaks the Anthropic protocol while the scope was made for OpenAI chat. The
    // mismatch is an error, so that a list is not stored under a scope of another protocol.
    const auto changed = catalog_response_decode(decode_scope("custom", "m", ConnectionProtocol::OpenAiChat), {"custom", std::nullopt},
                                                 custom, credential, NO_ENV);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, "catalog protocol changed; resolve a new scope");

    // The call returns a provider row fitted to the account's API type, here with the Anthropic
    // wire family.
    const auto effective = custom_provider_requirements(custom, credential);
    ASSERT_TRUE(effective);
    EXPECT_EQ(effective->wire_family, WIRE_ANTHROPIC_MESSAGES);
    credential.api_type = "gemini";
    // An API type outside the two supported ones is refused by name; there is no fallback to
    // either.
    EXPECT_EQ(custom_provider_requirements(custom, credential).error(), "custom requires an API type: openai or anthropic");
}

TEST(CatalogFetchDecode, ModelsAddressesOfAccounts)
{
    // The variable holds a bare host; the scheme and the path are added by the address builder.
    const state::InjectedEnv muse_host(state::InjectedEnv::Vars{{"QUARNEL_MUSE_API_HOST", "muse.internal.example"}});
    CatalogCredential credential = decode_key_credential();
    // With neither a base URL nor a variable, the row's address is used as it stands.
    EXPECT_EQ(catalog_request_address(*provider_find("deepseek"), credential, {"deepseek", std::nullopt}, NO_ENV).address,
              std::optional<std::string>(provider_find("deepseek")->models_url));
    EXPECT_EQ(catalog_request_address(*provider_find("muse"), credential, {"muse", std::nullopt}, muse_host).address,
              std::optional<std::string>("https://muse.internal.example/muse-code/models"));
    // A value of blanks or a tab counts as not set, so the row's address is used and no address
    // with an empty host is built.
    for (const std::string blanks : {"  ", "\t"}) {
        const state::InjectedEnv blank_host(state::InjectedEnv::Vars{{"QUARNEL_MUSE_API_HOST", blanks}});
        EXPECT_EQ(catalog_request_address(*provider_find("muse"), credential, {"muse", std::nullopt}, blank_host).address,
                  std::optional<std::string>(provider_find("muse")->models_url))
            << "[" << blanks << "]";
    }
    // The trailing slash must not be doubled when "models" is appended.
    credential.base_url = "https://gateway.example/v1/";
    EXPECT_EQ(catalog_request_address(*provider_find("deepseek"), credential, {"deepseek", std::nullopt}, NO_ENV).address,
              std::optional<std::string>("https://gateway.example/v1/models"));
    // The providers whose lists come in pages are asked for the whole list at once.
    const std::pair<std::string, std::string> listed[] = {
        {"anthropic", "https://gateway.example/v1/models?limit=1000"},
        {"google", "https://gateway.example/v1/models?pageSize=1000"},
        {"openrouter", "https://gateway.example/v1/models?output_modalities=text,decisions"},
    };
    // The parameter depends on the provider even though the base URL is the same gateway for all
    // three: "limit" for Anthropic, "pageSize" for Google, and the modalities for OpenRouter.
    for (const auto& [provider, expected] : listed)
        EXPECT_EQ(catalog_request_address(*provider_find(provider), credential, {provider, std::nullopt}, NO_ENV).address,
                  std::optional<std::string>(expected)) << provider;
    credential.api_type = "anthropic";
    // The fitted row is passed on to the address builder, which is why a custom account of the
    // Anthropic type gets the same limit of 1000 as Anthropic itself.
    const auto custom = custom_provider_requirements(*provider_find("custom"), credential);
    ASSERT_TRUE(custom);
    EXPECT_EQ(catalog_request_address(*custom, credential, {"custom", std::nullopt}, NO_ENV).address,
              std::optional<std::string>("https://gateway.example/v1/models?limit=1000"));
    // Back to the row's own address, which gets the limit as well: the parameter is not tied to a
    // custom base URL.
    credential.base_url.clear();
    EXPECT_EQ(catalog_request_address(*provider_find("anthropic"), credential, {"anthropic", std::nullopt}, NO_ENV).address,
              std::optional<std::string>("https://api.anthropic.com/v1/models?limit=1000"));
    // For Cloudflare the base URL supplies the account id in the row's address, and "models" is
    // not appended to it as it is for the gateway.
    credential.base_url = std::string(CLOUDFLARE_ACCOUNTS_URL) + "/0123456789abcdef0123456789abcdef";
    EXPECT_EQ(catalog_request_address(*provider_find("cloudflare"), credential, {"cloudflare", std::nullopt}, NO_ENV).address,
              std::optional<std::string>("https://api.cloudflare.com/client/v4/accounts/0123456789abcdef0123456789abcdef/ai/models/search?task=Text%20Generation&per_page=100"));
    // The Cloudflare base URL must be cleared, or it would be taken as the address of the Codex
    // service.
    credential.base_url.clear();
    credential.sign_in = true;
    const auto codex = catalog_request_address(*provider_find("codex"), credential, {"codex", std::nullopt}, NO_ENV);
    EXPECT_EQ(codex.address, std::optional<std::string>("https://chatgpt.com/backend-api/codex/models?client_version=0.169.0"));
    // The version is also returned apart from the address, so that it can be recorded without
    // being parsed out of the query.
    EXPECT_EQ(codex.codex_client_version, std::optional<std::string>("0.169.0"));
}

} // namespace
} // namespace quarnel::accounts
