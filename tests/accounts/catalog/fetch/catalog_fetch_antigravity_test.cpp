// The Antigravity model list: the two answers read into rows, the request with the client's
// headers, its failures, the fallback from fetchAvailableModels to fetchConfig, and the catalog
// fetch of an antigravity account against a service on loopback.
#include "accounts/catalog/fetch/antigravity_models.h"

#include "accounts/catalog/fetch/response_decode.h"
#include "tests/accounts/catalog_fetch_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

using quarnel::test::CatalogPeer;

std::string antigravity_names(const std::vector<CatalogModelRow>& rows)
{
    std::string names;
    for (const CatalogModelRow& row : rows)
        names += (names.empty() ? "" : " ") + row.name;
    return names;
}

const CatalogModelRow* row_named(const std::vector<CatalogModelRow>& rows, std::string_view name)
{
    for (const CatalogModelRow& row : rows)
        if (row.name == name)
            return &row;
    return nullptr;
}

TEST(CatalogFetchAntigravity, AvailableModelsAnswers)
{
    struct Case {
        const char* name;
        std::string text;
        std::string outcome; // the rows' names, "none", or the error
    };
    const std::vector<Case> cases = {
        {"sorted by id, disabled left out",
         R"({"models":{"m-b":{"maxTokens":1000},"m-a":{"disabled":true},"m-c":{"disabled":"true"},"m":{}}})", "m m-b m-c"},
        {"every model disabled asks fetchConfig", R"({"models":{"m":{"disabled":true}}})", "none"},
        {"an empty map asks fetchConfig", R"({"models":{}})", "none"},
        {"no models key", R"({"defaultAgentModelId":"m"})", "Antigravity catalog has no models"},
        {"not an object", "[1]", "invalid Antigravity catalog JSON"},
        {"models not an object", R"({"models":[]})", "invalid Antigravity catalog JSON"},
        {"a null maxTokens", R"({"models":{"m":{"maxTokens":null}}})", "invalid Antigravity maxTokens"},
        {"a quoted maxTokens", R"({"models":{"m":{"maxTokens":"5"}}})", "invalid Antigravity maxTokens"},
        {"a null maxOutputTokens is ignored", R"({"models":{"m":{"maxOutputTokens":null}}})", "m"},
        {"a fractional maxOutputTokens", R"({"models":{"m":{"maxOutputTokens":1.5}}})", "invalid Antigravity maxOutputTokens"},
        {"supportsImages null", R"({"models":{"m":{"supportsImages":null}}})", "Antigravity supportsImages is invalid"},
        {"a model id that is not UTF-8", "{\"models\":{\"m\xff\":{}}}", "Antigravity catalog model id is not UTF-8"},
    };
    for (const Case& c : cases) {
        auto parsed = antigravity_available_models_parse(c.text);
        const std::string outcome = !parsed ? parsed.error() : !*parsed ? "none" : antigravity_names(**parsed);
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }

    auto rows = antigravity_available_models_parse(
        R"({"defaultAgentModelId":"  ","models":{"a":{"maxTokens":200000,"maxOutputTokens":8192,"supportsImages":true},"b":{}},)"
        R"("default_agent_model_id":"b"})");
    ASSERT_TRUE(rows && *rows);
    const CatalogModelRow& a = (**rows)[0];
    EXPECT_EQ(a.windows, 200000u);
    EXPECT_EQ(a.room, 8192u);
    EXPECT_TRUE(a.images);
    EXPECT_TRUE(a.in_catalog);
    EXPECT_FALSE(a.default_);
    EXPECT_TRUE((**rows)[1].default_) << "a blank default id is ignored; the later key names b";

    // A default id with a leading space marks nothing: the comparison is exact.
    rows = antigravity_available_models_parse(R"({"defaultAgentModelId":" b","models":{"b":{}}})");
    ASSERT_TRUE(rows && *rows);
    EXPECT_FALSE((**rows)[0].default_);

    std::string many = R"({"models":{)";
    for (int i = 0; i < 1025; ++i)
        many += (i ? "," : "") + std::string("\"m") + std::to_string(i) + "\":{}";
    many += "}}";
    auto too_many = antigravity_available_models_parse(many);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error(), "Antigravity catalog exceeds 1024 models");
}

TEST(CatalogFetchAntigravity, FetchConfigAnswers)
{
    struct Case {
        const char* name;
        std::string text;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"experiences before the plain list, first id wins",
         R"({"availableModels":[{"modelId":"x","inputTokenLimit":5},{"modelId":"y"}],)"
         R"("availableExperiences":[{"name":"e","model":{"modelId":"x","inputTokenLimit":9}}]})", "x y"},
        {"a disabled experience removes its model from the list",
         R"({"availableExperiences":[{"name":"other","model":{"modelId":"x"},"surfaceConfig":{"disabled":true}}],)"
         R"("availableModels":[{"modelId":"x"},{"name":"z"}],"agySurfaceConfig":{"agentExperiences":{"experienceNames":["e"]}}})",
         "z"},
        {"experiences not named in the list add nothing",
         R"({"agySurfaceConfig":{"agentExperiences":{"experienceNames":["e",""]}},)"
         R"("availableExperiences":[{"name":"f","model":{"modelId":"x"}},{"name":"e","model":{"modelId":"w"}}]})", "w"},
        {"no model", R"({"availableModels":[],"availableExperiences":null})", "Antigravity catalog named no models"},
        {"a model without an id", R"({"availableModels":[{"inputTokenLimit":5}]})", "Antigravity catalog named no models"},
        {"a malformed disabled literal",
         R"({"availableExperiences":[{"model":{"modelId":"x"},"surfaceConfig":{"disabled":tru}}]})",
         "invalid Antigravity catalog JSON"},
        {"a quoted input limit", R"({"availableModels":[{"modelId":"x","inputTokenLimit":"5"}]})", "invalid Antigravity maxTokens"},
        {"a name that is not a string clears it", R"({"availableModels":[{"name":"x","name":5}]})",
         "Antigravity catalog named no models"},
    };
    for (const Case& c : cases) {
        auto parsed = antigravity_fetch_config_parse(c.text);
        EXPECT_EQ(parsed ? antigravity_names(*parsed) : parsed.error(), c.outcome) << c.name;
    }

    auto rows = antigravity_fetch_config_parse(
        R"({"availableModels":[)"
        R"({"modelId":"a","outputTokenLimit":0,"generationConfig":{"maxOutputTokens":8192}},)"
        R"({"modelId":"b","generationConfig":{"maxOutputTokens":8192},"outputTokenLimit":65536},)"
        R"({"modelId":"c","outputTokenLimit":65536,"generationConfig":{"maxOutputTokens":8192}},)"
        R"({"modelId":"d","supportedThinkingLevels":["minimal","LOW"," high ","max","none"],"agySupportedMimeTypes":["image/png"]},)"
        R"({"modelId":"e","supportedThinkingLevels":["XHIGH","EXTRA_HIGH"],"supportedFeatures":["IMAGE_INPUT"]},)"
        R"({"modelId":"f","supportedThinkingLevels":["MAX"]}]})");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(row_named(*rows, "a")->room, 8192u);
    EXPECT_EQ(row_named(*rows, "b")->room, 65536u);
    EXPECT_EQ(row_named(*rows, "c")->room, 65536u);
    const CatalogModelRow& d = *row_named(*rows, "d");
    EXPECT_EQ(d.efforts, ai::EFFORT_SET_KNOWN | (1u << 1) | (1u << 3)) << "Low and High only";
    EXPECT_TRUE(d.images);
    const CatalogModelRow& e = *row_named(*rows, "e");
    EXPECT_EQ(e.efforts, ai::EFFORT_SET_KNOWN | (1u << 4));
    EXPECT_TRUE(e.images);
    EXPECT_EQ(row_named(*rows, "f")->efforts, 0u) << "MAX maps to no word";
}

TEST(CatalogFetchAntigravity, BasesOfTheService)
{
    const std::string production = std::string(ANTIGRAVITY_PRODUCTION_BASE);
    EXPECT_EQ(antigravity_base_normalize("  " + production + "///  "), production);
    EXPECT_EQ(antigravity_v1alpha_base("  " + production + "///"), ANTIGRAVITY_V1ALPHA_BASE);
    EXPECT_EQ(antigravity_v1alpha_base(std::string(ANTIGRAVITY_DAILY_BASE)), ANTIGRAVITY_V1ALPHA_BASE);
    EXPECT_EQ(antigravity_v1alpha_base(""), ANTIGRAVITY_V1ALPHA_BASE);
    EXPECT_EQ(antigravity_v1alpha_base("https://own.example/"), "https://own.example");
}

const std::string AVAILABLE = "/v1internal:fetchAvailableModels";
const std::string CONFIG = "/v1alpha:fetchConfig";

TEST(CatalogFetchAntigravity, RequestsCarryTheClientsHeaders)
{
    CatalogPeer peer({{AVAILABLE, {200, R"({"models":{"m":{"maxTokens":1000}}})"}}});
    const std::string base = peer.url("");
    auto fetched = antigravity_catalog_fetch("tok-1", base + "/");
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(antigravity_names(fetched->rows), "m");
    EXPECT_EQ(fetched->answer, R"({"models":{"m":{"maxTokens":1000}}})");
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[0].header("user-agent"),
              "antigravity/cli/1.5.22 (aidev_client; os_type=linux; arch=amd64; cl=1034017464; auth_method=consumer)");
    EXPECT_EQ(requests[0].header("x-goog-api-client"), "ide-name antigravity, ide-version 1.5.22");
    EXPECT_EQ(requests[0].header("client-metadata"), R"("ideName":"antigravity","ideVersion":"1.5.22")");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
}

TEST(CatalogFetchAntigravity, FallbackAndFailures)
{
    const std::string config_body = R"({"availableModels":[{"modelId":"c"}]})";
    struct Case {
        const char* name;
        int available_status;
        std::string available_body;
        int config_status;
        std::string outcome; // rows, or "status: message start"
        size_t requests;
    };
    const std::vector<Case> cases = {
        {"404 moves to fetchConfig", 404, "gone", 200, "c", 2},
        {"501 moves to fetchConfig", 501, "", 200, "c", 2},
        {"an empty model map moves to fetchConfig", 200, R"({"models":{}})", 200, "c", 2},
        {"a map without models fails at once", 200, "{}", 200, "-: Antigravity catalog has no models", 1},
        {"401 is the expired sign-in", 401, R"({"error":{"message":"x"}})", 200,
         "401: Antigravity sign-in expired or was revoked; run `quarnel login antigravity` again", 1},
        {"500 is the service's own error line", 500, R"({"error":{"message":"backend down"}})", 200,
         "500: Antigravity API request failed: HTTP 500: backend down", 1},
        {"a failed fallback is the result", 410, "", 404,
         "404: Antigravity API request failed: HTTP 404: " + config_body, 2},
    };
    for (const Case& c : cases) {
        CatalogPeer peer({{AVAILABLE, {c.available_status, c.available_body}}, {CONFIG, {c.config_status, config_body}}});
        auto fetched = antigravity_catalog_fetch("tok", peer.url(""));
        std::string outcome;
        if (fetched)
            outcome = antigravity_names(fetched->rows);
        else
            outcome = (fetched.error().status ? std::to_string(*fetched.error().status) : "-") + ": " +
                      fetched.error().message;
        EXPECT_EQ(outcome, c.outcome) << c.name;
        const auto requests = peer.requests();
        ASSERT_EQ(requests.size(), c.requests) << c.name;
        if (c.requests == 2) {
            EXPECT_EQ(requests[1].method, "GET") << c.name;
            EXPECT_EQ(requests[1].path, CONFIG) << c.name;
            EXPECT_EQ(requests[1].header("content-type"), "") << c.name;
        }
    }
}

TEST(CatalogFetchAntigravity, ScopeHintOnA403AndRefusedAddresses)
{
    CatalogPeer peer({{AVAILABLE, {403, R"({"error":{"message":"denied","status":"AICODE_SCOPE_MISSING"}})"}}});
    auto refused = antigravity_catalog_fetch("tok", peer.url(""));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 403);
    EXPECT_NE(refused.error().message.find("\nyour Antigravity sign-in is missing the aicode scope"), std::string::npos)
        << refused.error().message;

    // The token never goes over plain http off this machine: no request, no status.
    auto plain = antigravity_call("POST", "http://192.0.2.7/v1internal:fetchAvailableModels", "tok", "{}");
    ASSERT_FALSE(plain);
    EXPECT_FALSE(plain.error().status);
    EXPECT_EQ(plain.error().message.rfind("Antigravity API request failed: ", 0), 0u) << plain.error().message;
}

TEST(CatalogFetchAntigravity, TheAccountsCatalogKeepsTheAnswer)
{
    const std::string body = R"({"models":{"gemini-x":{"maxTokens":1048576,"maxOutputTokens":65536},"claude-y":{}}})";
    CatalogPeer peer({{AVAILABLE, {200, body}}});
    CapabilityScope scope;
    scope.provider = "antigravity";
    scope.model = "gemini-x";
    scope.protocol = ai::capability::ConnectionProtocol::Antigravity;
    CatalogCredential credential;
    credential.key = "tok";
    credential.base_url = peer.url("");
    credential.sign_in = true;
    auto catalog = catalog_response_decode(scope, {"antigravity", std::nullopt}, *provider_find("antigravity"), credential,
                                           state::InjectedEnv{});
    ASSERT_TRUE(catalog) << catalog.error().message;
    EXPECT_EQ(antigravity_names(catalog->rows), "claude-y gemini-x");
    ASSERT_EQ(catalog->documents.size(), 1u);
    EXPECT_EQ(catalog->documents[0].bytes, body);
    EXPECT_EQ(catalog->documents[0].kind, CATALOG_DOCUMENT_ANTIGRAVITY);

    CatalogPeer expired({{AVAILABLE, {401, ""}}});
    credential.base_url = expired.url("");
    auto refused = catalog_response_decode(scope, {"antigravity", std::nullopt}, *provider_find("antigravity"), credential,
                                           state::InjectedEnv{});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().unauthenticated);
}

} // namespace
} // namespace quarnel::accounts
