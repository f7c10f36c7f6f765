// Catalog requests against a model-list service on loopback: the headers of a GET per wire
// family, the Connect POSTs of Devin, Windsurf and Cursor, keys kept off plain http, and the
// person's texts of refused statuses.
#include "accounts/catalog/fetch/catalog_request.h"

#include "ai/protobuf.h"
#include "state/lang/lang.h"
#include "tests/accounts/catalog_fetch_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quarnel::accounts {
namespace {

using quarnel::test::CatalogPeer;

ProviderSpec provider_named(std::string_view name)
{
    const ProviderSpec* row = provider_find(name);
    EXPECT_TRUE(row) << name;
    return *row;
}

CatalogCredential key_credential(std::string key)
{
    CatalogCredential credential;
    credential.key = std::move(key);
    return credential;
}

// The bytes of field `number` (length-delimited) at the top level of a protobuf message.
std::optional<std::string> proto_field(std::string_view message, uint32_t number)
{
    size_t position = 0;
    for (;;) {
        const ai::ProtoField field = ai::protobuf_skip_field(message, position);
        if (field.kind == ai::ProtoFieldKind::None)
            return std::nullopt;
        if (field.number == number && field.kind == ai::ProtoFieldKind::Bytes)
            return std::string(field.bytes);
    }
}

TEST(CatalogFetchRequest, GetCarriesTheAccountsKeyInItsProvidersHeader)
{
    struct Case {
        const char* provider;
        bool sign_in;
        const char* header;
        const char* value;
    };
    const Case cases[] = {
        {"deepseek", false, "authorization", "Bearer sk-test"},
        {"anthropic", false, "x-api-key", "sk-test"},
        {"google", false, "x-goog-api-key", "sk-test"},
        {"google", true, "authorization", "Bearer sk-test"},
    };
    for (const Case& c : cases) {
        CatalogPeer peer({{"/v1/models", {200, R"({"data":[]})"}}});
        CatalogCredential credential = key_credential("sk-test");
        credential.sign_in = c.sign_in;
        const auto answer = catalog_request(provider_named(c.provider), credential, peer.url("/v1/models"), CATALOG_ANSWER_LIMIT);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, R"({"data":[]})");
        const auto requests = peer.requests();
        ASSERT_EQ(requests.size(), 1u) << c.provider;
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].header(c.header), c.value) << c.provider;
    }
}

TEST(CatalogFetchRequest, AnswersOfEveryStatusComeBackAsTheyCame)
{
    CatalogPeer peer({{"/models", {503, "busy"}}});
    const auto answer = catalog_request(provider_named("deepseek"), key_credential("k"), peer.url("/models"), CATALOG_ANSWER_LIMIT);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(answer->body, "busy");
}

TEST(CatalogFetchRequest, KeysNeverGoOverPlainHttpOffThisMachine)
{
    unsetenv("QUARNEL_ALLOW_HTTP");
    const char* const refused[] = {
        "http://203.0.113.7/v1/models",
        "http://192.168.1.5/v1/models",
        "http://127.0.0.1.example.net/v1/models",
    };
    for (const char* url : refused) {
        for (const std::string_view name : {"deepseek", "windsurf", "cursor"}) {
            const auto answer = catalog_request(provider_named(name), key_credential("secret"), url, CATALOG_ANSWER_LIMIT);
            ASSERT_FALSE(answer) << url;
            EXPECT_EQ(answer.error(), std::string(url)
                          + ": credentials go over https only (or http to localhost); for a gateway on your own "
                            "network set QUARNEL_ALLOW_HTTP=1")
                << name;
        }
    }

    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://api.example.com/v1/models?per_page=100", true},
        {"http://localhost:8080/v1/models", true},
        {"http://[::1]:8080/v1/models", true},
        {"http://10.1.2.3/v1/models", false},
        {"https://user:pass@api.example.com/v1/models", false},
        {"https://api.example.com/v1/models#frag", false},
        {"ftp://api.example.com/models", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(endpoint_url_check(c.url).has_value(), c.accepted) << c.url;
    setenv("QUARNEL_ALLOW_HTTP", "1", 1);
    EXPECT_TRUE(endpoint_url_check("http://10.1.2.3/v1/models"));
    EXPECT_FALSE(endpoint_url_check("http://203.0.113.7/v1/models"));
    unsetenv("QUARNEL_ALLOW_HTTP");

    // The refused address is shown without its control characters.
    const auto shown = endpoint_url_check("http://203.0.113.7/\x1b[2Jx");
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().find('\x1b'), std::string::npos) << shown.error();
}

TEST(CatalogFetchRequest, DevinMethodsPostTheKeyInsideTheClientMetadata)
{
    const std::string models = "/exa.api_server_pb.ApiServerService/GetCliModelConfigs";
    const std::string team = "/exa.seat_management_pb.SeatManagementService/GetCliTeamSettings";
    CatalogPeer peer({{models, {200, "configs"}}, {team, {200, "settings"}}});
    CatalogCredential credential = key_credential("devin-key-123");
    const auto answer = catalog_service_post(WIRE_DEVIN_CONNECT, credential, peer.url(models), CATALOG_ANSWER_LIMIT);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body, "configs");

    // Without an organization id the team settings are not asked at all.
    const auto refused = catalog_service_post(WIRE_DEVIN_CONNECT, credential, peer.url(team), CATALOG_ANSWER_LIMIT);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the account has no organization id yet: ask its status first");

    credential.organization_id = "org-42";
    ASSERT_TRUE(catalog_service_post(WIRE_DEVIN_CONNECT, credential, peer.url(team), CATALOG_ANSWER_LIMIT));

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("content-type"), "application/proto");
        EXPECT_EQ(request.header("connect-protocol-version"), "1");
        EXPECT_EQ(request.header("authorization"), "");
        const auto metadata = proto_field(request.body, 1);
        ASSERT_TRUE(metadata);
        EXPECT_NE(metadata->find("devin-key-123"), std::string::npos);
    }
    EXPECT_EQ(requests[0].path, models);
    EXPECT_FALSE(proto_field(requests[0].body, 2));
    EXPECT_EQ(requests[1].path, team);
    EXPECT_EQ(proto_field(requests[1].body, 2), std::optional<std::string>("org-42"));
}

TEST(CatalogFetchRequest, CursorPostsAnEmptyJsonObjectWithTheKeyAsBearer)
{
    const std::string path = "/agent.v1.AgentService/GetUsableModels";
    CatalogPeer peer({{path, {401, R"({"code":"unauthenticated"})"}}});
    const auto answer = catalog_request(provider_named("cursor"), key_credential("cur-key"), peer.url(path), KEY_CHECK_ANSWER_LIMIT);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 401);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer cur-key");
}

TEST(CatalogFetchRequest, RefusedStatusesAreWordedForThePerson)
{
    struct Case {
        uint16_t status;
        const char* english;
        const char* russian;
    };
    const Case cases[] = {
        {401, "key rejected (401): check that it has not been revoked", "ключ отклонён (401): проверьте, не отозван ли он"},
        {403, "access refused (403): the key was revoked, or the plan has no API access",
         "доступ отказан (403): ключ отозван или в тарифе нет доступа к API"},
        {500, "answer 500: the list was not received", "ответ 500: список не получен"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(auth_status_message(c.status, "the list was not received"), c.english);
    state::set_ui_language(state::UiLanguage::Russian);
    for (const Case& c : cases)
        EXPECT_EQ(auth_status_message(c.status, "the list was not received"), c.russian);
    state::set_ui_language(state::UiLanguage::English);
}

} // namespace
} // namespace quarnel::accounts
