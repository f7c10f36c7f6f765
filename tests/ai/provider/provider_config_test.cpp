// Provider request configurations: the makers' headers and endpoints, the model switch, the
// capability defaults and record lookup, and the two small client operations.
#include <gtest/gtest.h>

#include <chrono>

#include "ai/provider/endpoints.h"
#include "ai/provider/request_config.h"
#include "ai/provider/stream_request.h"
#include "tests/ai/http_peers.h"

namespace quarnel::ai::provider {
namespace {

using capability::ApiKind;
using capability::CapabilityState;
using http::HeaderList;
using http::TransportError;

constexpr std::string_view ENDPOINT = "https://api.example.test/v1/stream";

TEST(RequestConfig, EachMakerWritesItsHeadersInOrder)
{
    struct Case {
        const char* name;
        ConfigResult config;
        HeaderList headers;
        WireDialect family;
        bool signed_in;
    };
    const std::string metadata = "\"ideName\":\"antigravity\",\"ideVersion\":\"1.5.22\"";
    ASSERT_EQ(metadata.size(), 45u);
    Case cases[] = {
        {"anthropic key", request_config_anthropic_key("k1", std::string(ENDPOINT)),
         {{"x-api-key", "k1"}, {"anthropic-version", "2023-06-01"}}, WireDialect::AnthropicMessages, false},
        {"anthropic empty key", request_config_anthropic_key("", std::string(ENDPOINT)),
         {{"anthropic-version", "2023-06-01"}}, WireDialect::AnthropicMessages, false},
        {"anthropic bearer", request_config_anthropic_bearer("t1", std::string(ENDPOINT)),
         {{"authorization", "Bearer t1"}, {"anthropic-version", "2023-06-01"}}, WireDialect::AnthropicMessages, true},
        {"chat", request_config_chat("k", std::string(ENDPOINT)), {{"authorization", "Bearer k"}},
         WireDialect::ChatCompletions, false},
        {"chat without key", request_config_chat("", std::string(ENDPOINT)), {}, WireDialect::ChatCompletions, false},
        {"responses", request_config_responses("k", std::string(ENDPOINT)), {{"authorization", "Bearer k"}},
         WireDialect::OpenAiResponses, false},
        {"codex", request_config_codex("t", std::string(ENDPOINT), "acct"),
         {{"authorization", "Bearer t"}, {"originator", "codex_cli_rs"}, {"chatgpt-account-id", "acct"}},
         WireDialect::OpenAiResponses, true},
        {"codex without account", request_config_codex("t", std::string(ENDPOINT), ""),
         {{"authorization", "Bearer t"}, {"originator", "codex_cli_rs"}}, WireDialect::OpenAiResponses, true},
        {"gemini key", request_config_gemini_key("g", std::string(ENDPOINT)), {{"x-goog-api-key", "g"}},
         WireDialect::GeminiGenerateContent, false},
        {"gemini empty key", request_config_gemini_key("", std::string(ENDPOINT)), {{"x-goog-api-key", ""}},
         WireDialect::GeminiGenerateContent, false},
        {"code assist", request_config_code_assist("t", "", "proj"),
         {{"authorization", "Bearer t"},
          {"user-agent", "antigravity/cli/1.5.22 (aidev_client; os_type=linux; arch=amd64; cl=1034017464; "
                         "auth_method=consumer)"},
          {"x-goog-api-client", "ide-name antigravity, ide-version 1.5.22"},
          {"client-metadata", metadata}},
         WireDialect::GeminiGenerateContent, true},
        {"option picker empty key", request_config_option_picker("", std::string(ENDPOINT)),
         {{"authorization", "Bearer "}}, WireDialect::OptionPicker, false},
        {"devin", request_config_devin("dk", std::string(ENDPOINT)),
         {{"content-type", "application/connect+proto"},
          {"connect-protocol-version", "1"},
          {"accept-encoding", "identity"},
          {"connect-accept-encoding", "identity"},
          {"authorization", "Basic dk-dk"},
          {"accept", "application/connect+proto"}},
         WireDialect::DevinConnect, false},
        {"cursor", request_config_cursor("ck", std::string(ENDPOINT)),
         {{"connect-protocol-version", "1"}, {"authorization", "Bearer ck"}}, WireDialect::CursorAgent, false},
        {"cursor without key", request_config_cursor("", std::string(ENDPOINT)), {{"connect-protocol-version", "1"}},
         WireDialect::CursorAgent, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.config.has_value());
        EXPECT_EQ(c.config->headers, c.headers);
        EXPECT_EQ(c.config->wire_family, c.family);
        EXPECT_EQ(c.config->signed_in, c.signed_in);
        EXPECT_FALSE(c.config->client.connection.has_value());
        EXPECT_EQ(c.config->capability.state, CapabilityState::NotSetUp);
        EXPECT_EQ(c.config->code_assist.has_value(), std::string_view(c.name) == "code assist");
        EXPECT_EQ(c.config->devin_session.has_value(), c.family == WireDialect::DevinConnect);
        EXPECT_EQ(c.config->cursor_session.has_value(), c.family == WireDialect::CursorAgent);
        EXPECT_FALSE(c.config->warmup);
    }
}

TEST(RequestConfig, MakersRefuseAnAddressThatDoesNotParse)
{
    EXPECT_EQ(request_config_chat("k", "ftp://x").error(), TransportError::bad_address("ftp://x"));
    EXPECT_FALSE(request_config_devin("k", "not an address").has_value());
}

TEST(RequestConfig, CodexKeepsTheTurnStateHeader)
{
    auto config = request_config_codex("t", std::string(ENDPOINT), "");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->session_header, "session-id");
    EXPECT_EQ(config->turn_state_header, "x-codex-turn-state");
    EXPECT_EQ(config->client.kept_header_name, "x-codex-turn-state");
}

TEST(RequestConfig, CursorSessionStartsEmptyWithItsConnector)
{
    auto config = request_config_cursor("k", std::string(ENDPOINT));
    ASSERT_TRUE(config && config->cursor_session && config->cursor_session->state);
    const CursorSessionState& state = *config->cursor_session->state;
    EXPECT_FALSE(state.open_run.has_value());
    EXPECT_TRUE(state.refused_prompt_keys.empty());
    EXPECT_FALSE(state.facts.has_value());
    EXPECT_TRUE(static_cast<bool>(state.connector));
}

TEST(RequestConfig, CodeAssistEndpointRule)
{
    const std::string made = "https://proxy.test/base/v1internal:streamGenerateContent?alt=sse";
    const std::pair<std::string, std::string> cases[] = {
        {"", std::string(CODE_ASSIST_DEFAULT_ENDPOINT)},
        {" \t\n", std::string(CODE_ASSIST_DEFAULT_ENDPOINT)},
        {"https://proxy.test/base", made},
        {"https://proxy.test/base/", made},
        {"  https://proxy.test/base///  ", made},
        {" https://x.test/v1:streamGenerateContent?alt=sse ", "https://x.test/v1:streamGenerateContent?alt=sse"},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(code_assist_endpoint(given), expected) << given;
        auto config = request_config_code_assist("t", given, "p");
        ASSERT_TRUE(config) << given;
        auto url = http::http_url_parse(expected);
        EXPECT_EQ(config->client.origin, *url) << given;
    }
    EXPECT_EQ(http::http_url_parse(CODE_ASSIST_DEFAULT_ENDPOINT)->host, "cloudcode-pa.googleapis.com");
}

TEST(RequestConfig, GeminiInteractionsTakesOnlyAPrintableKeyAndItsOwnEndpoint)
{
    for (const char* bad : {"", "a b", "a\tb", "k\xC3\xA9y", "k\x7F"}) {
        EXPECT_EQ(request_config_gemini_interactions(bad, std::string(ENDPOINT)).error(),
                  TransportError::refused("Gemini Interactions requires a valid API key."))
            << bad;
    }
    auto config = request_config_gemini_interactions("AIza-good~key", "https://ignored.test/x");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->client.origin, *http::http_url_parse("https://generativelanguage.googleapis.com/v1/interactions"));
    EXPECT_EQ(config->wire_family, WireDialect::GeminiInteractions);
    EXPECT_EQ(config->headers, (HeaderList{{"x-goog-api-key", "AIza-good~key"}}));
    EXPECT_FALSE(config->signed_in);
    const auto& b = config->capability;
    EXPECT_EQ(b.state, CapabilityState::Unresolved);
    EXPECT_EQ(b.label, "gemini-interactions");
    EXPECT_EQ(b.mark_a, 1);
    EXPECT_EQ(b.mark_b, 1);
    EXPECT_EQ(b.credential_kind, 1);
    EXPECT_EQ(b.api_kind, ApiKind::GeminiInteractions);
    EXPECT_FALSE(b.stale);
    EXPECT_FALSE(b.lookup);

    RequestConfig same = request_config_add_header(std::move(*config), "x-extra", "1");
    EXPECT_EQ(same.headers, (HeaderList{{"x-goog-api-key", "AIza-good~key"}}));
    RequestConfig chat = request_config_add_header(*request_config_chat("", std::string(ENDPOINT)), "x-extra", "1");
    EXPECT_EQ(chat.headers, (HeaderList{{"x-extra", "1"}}));
}

TEST(RequestConfig, ModelSwitchKeepsVariantsOnlyForTheSameModel)
{
    RequestConfig config = *request_config_code_assist("t", "", "p");
    config = request_config_with_model(std::move(config), "gemini-3-pro-high");
    auto& session = *config.code_assist;
    EXPECT_EQ(session.catalog_model, "gemini-3-pro-high");
    EXPECT_EQ(session.model, "gemini-3-pro-high");
    EXPECT_TRUE(session.model_has_effort_suffix);

    session.model_variants = {"a", "b"};
    session.model_variants_valid = true;
    config = request_config_with_model(std::move(config), "gemini-3-pro-high");
    EXPECT_EQ(config.code_assist->model_variants.size(), 2u);
    EXPECT_TRUE(config.code_assist->model_variants_valid);

    const std::pair<const char*, bool> names[] = {
        {"gemini-3-flash", false}, {"m-low", true}, {"m-medium", true}, {"m-xhigh", true},
        {"m-max", true},           {"m-off", false}, {"m-HIGH", false}, {"high", false},
    };
    for (const auto& [name, suffix] : names) {
        config = request_config_with_model(std::move(config), name);
        EXPECT_EQ(config.code_assist->model_has_effort_suffix, suffix) << name;
        EXPECT_TRUE(config.code_assist->model_variants.empty()) << name;
        EXPECT_FALSE(config.code_assist->model_variants_valid) << name;
    }

    RequestConfig chat = *request_config_chat("k", std::string(ENDPOINT));
    chat = request_config_with_model(std::move(chat), "gpt-high");
    EXPECT_FALSE(chat.code_assist.has_value());
}

TEST(RequestConfig, CapabilityDefaultsByFamilyAndCredential)
{
    struct Case {
        const char* name;
        ConfigResult config;
        std::optional<ApiKind> api_kind;
        uint8_t credential_kind;
    };
    Case cases[] = {
        {"anthropic key", request_config_anthropic_key("k", std::string(ENDPOINT)), ApiKind::AnthropicMessages, 1},
        {"anthropic no key", request_config_anthropic_key("", std::string(ENDPOINT)), ApiKind::AnthropicMessages, 0},
        {"anthropic bearer", request_config_anthropic_bearer("t", std::string(ENDPOINT)), ApiKind::AnthropicMessages, 2},
        {"chat", request_config_chat("k", std::string(ENDPOINT)), ApiKind::ChatCompletions, 1},
        {"responses", request_config_responses("", std::string(ENDPOINT)), ApiKind::Responses, 0},
        {"gemini key", request_config_gemini_key("", std::string(ENDPOINT)), ApiKind::GeminiKey, 0},
        {"code assist", request_config_code_assist("t", "", "p"), ApiKind::CodeAssist, 2},
        {"devin", request_config_devin("k", std::string(ENDPOINT)), ApiKind::Devin, 0},
        {"cursor", request_config_cursor("k", std::string(ENDPOINT)), ApiKind::Cursor, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestConfig& config = *c.config;
        request_config_capability_defaults(config);
        const auto first = config.capability;
        EXPECT_EQ(first.state, CapabilityState::Unresolved);
        EXPECT_EQ(first.api_kind, c.api_kind);
        EXPECT_EQ(first.credential_kind, c.credential_kind);
        EXPECT_EQ(first.label, "unknown");
        EXPECT_EQ(first.mark_a, 0);
        EXPECT_FALSE(first.stale);
        // A second run leaves a binding already set up alone.
        config.capability.stale = true;
        config.signed_in = !config.signed_in;
        request_config_capability_defaults(config);
        EXPECT_TRUE(config.capability.stale);
        EXPECT_EQ(config.capability.credential_kind, c.credential_kind);
    }
}

TEST(RequestConfig, DevinKeyAndAttachedRefresherCountAsCredentials)
{
    RequestConfig devin = *request_config_devin("", std::string(ENDPOINT));
    devin.devin_session->api_key = "key";
    request_config_capability_defaults(devin);
    EXPECT_EQ(devin.capability.credential_kind, 1);

    struct NoRefresh final : TokenRefresher {
        std::optional<RefreshedToken> refresh(std::string_view) override { return std::nullopt; }
    };
    RequestConfig chat = *request_config_chat("", std::string(ENDPOINT));
    chat.token_refresher = std::make_unique<NoRefresh>();
    request_config_capability_defaults(chat);
    EXPECT_EQ(chat.capability.credential_kind, 2);

    // A Basic authorization carries no key of the Bearer form.
    RequestConfig basic = *request_config_chat("", std::string(ENDPOINT));
    basic = request_config_add_header(std::move(basic), "authorization", "Basic abc");
    request_config_capability_defaults(basic);
    EXPECT_EQ(basic.capability.credential_kind, 0);
}

capability::CapabilityScope scope_named(std::string model)
{
    capability::CapabilityScope scope;
    scope.provider = "openai";
    scope.model = std::move(model);
    scope.identity_a.fill(1);
    scope.identity_b.fill(2);
    scope.identity_c.fill(3);
    return scope;
}

TEST(CapabilityLookup, FindsTheFirstCheckedRecordAndRemembersTheLastKey)
{
    int reads = 0;
    capability::CapabilityRecord first;
    first.scope = scope_named("m1");
    first.clock = 1;
    capability::CapabilityRecord twin = first;
    twin.clock = 2;
    capability::CapabilityRecord refused;
    refused.scope = scope_named("bad");
    capability::CapabilityStoreReader reader{
        [&](std::string_view dir) -> Result<capability::CapabilityCache> {
            ++reads;
            EXPECT_EQ(dir, "/cfg");
            return capability::CapabilityCache{{first, twin, refused}, true};
        },
        [](const capability::CapabilityRecord& record) -> Result<void> {
            if (record.scope.model == "bad")
                return std::unexpected(Error::invalid("unsupported capability schema"));
            return {};
        },
    };
    capability::CapabilityRecordLookup lookup("/cfg", reader);
    auto found = lookup(scope_named("m1"));
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->clock, 1u);
    auto again = lookup(scope_named("m1"));
    EXPECT_EQ(again, found); // the same shared record, from the memo
    EXPECT_EQ(reads, 1);

    EXPECT_FALSE(lookup(scope_named("bad")).has_value());
    EXPECT_FALSE(lookup(scope_named("missing")).has_value());
    EXPECT_FALSE(lookup(scope_named("missing")).has_value()); // a remembered none
    EXPECT_EQ(reads, 3);
}

TEST(CapabilityLookup, UnreadableOrMissingStoresGiveNone)
{
    const auto check_ok = [](const capability::CapabilityRecord&) -> Result<void> { return {}; };
    capability::CapabilityRecord record;
    record.scope = scope_named("m");
    capability::CapabilityStoreReader missing{
        [&](std::string_view) -> Result<capability::CapabilityCache> {
            return capability::CapabilityCache{{record}, false};
        },
        check_ok};
    capability::CapabilityStoreReader broken{
        [](std::string_view) -> Result<capability::CapabilityCache> {
            return std::unexpected(Error::invalid("damaged capabilities.bin"));
        },
        check_ok};
    for (auto reader : {missing, broken}) {
        capability::CapabilityRecordLookup lookup("/cfg", reader);
        EXPECT_FALSE(capability::capability_record_lookup(lookup, scope_named("m")).has_value());
    }
}

TEST(HttpClientOps, IdleConnectionsCloseAtTheLimit)
{
    using namespace std::chrono_literals;
    quarnel::test::ScriptPeer peer(std::vector<std::vector<quarnel::test::ScriptStep>>(1));
    struct Case {
        const char* name;
        std::optional<std::chrono::steady_clock::duration> idle;
        bool kept;
    };
    const Case cases[] = {
        {"54.9 s", 54900ms, true},
        {"55 s", 55s, false},
        {"idle since the future", -5s, true},
        {"no idle instant", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http::HttpClient client = *http::http_client_new(peer.url());
        ASSERT_TRUE(http::http_client_ensure_connected(client, 5s));
        if (c.idle)
            client.idle_since = std::chrono::steady_clock::now() - *c.idle;
        else
            client.idle_since.reset();
        http_client_close_if_idle(client, 55);
        EXPECT_EQ(client.connection.has_value(), c.kept);
    }
}

TEST(HttpClientOps, TrackedHeaderNamesAreLoweredInAsciiOnly)
{
    http::HttpClient client = *http::http_client_new("https://x.test/");
    client.kept_header_value = "old";
    http_client_track_header(client, "X-Codex-Turn-\xC3\x89tat");
    EXPECT_EQ(client.kept_header_name, "x-codex-turn-\xC3\x89tat");
    EXPECT_FALSE(client.kept_header_value.has_value());
}

} // namespace
} // namespace quarnel::ai::provider
