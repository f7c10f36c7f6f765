// The provider connection builder: the address rules for credentials, the request configuration
// of each wire family with the provider's headers, and the identity facts.
#include "session/run/connect/connection_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/provider_connection.h"
#include "session/run/account/endpoints.h"
#include "session/run/account/signin_services.h"
#include "session/run/connect/run_connection.h"
#include "tests/support/answer_host.h"
#include "tests/support/temp_dir.h"

namespace quarnel::session {
namespace {

using BuilderHeaders = std::vector<std::pair<std::string, std::string>>;

const accounts::ProviderSpec& builder_row(std::string_view name)
{
    const accounts::ProviderSpec* row = accounts::provider_find(name);
    if (!row)
        ADD_FAILURE() << "no row " << name;
    return *row;
}

state::AccountAddress builder_account(std::string_view text)
{
    return QUARNEL_MUST(state::account_address_parse(text));
}

AccountCredential builder_key(std::string key)
{
    AccountCredential credential;
    credential.key = std::move(key);
    return credential;
}

AccountCredential builder_signed_in(std::string token, std::string account_id)
{
    AccountCredential credential;
    credential.key = std::move(token);
    credential.account_id = std::move(account_id);
    credential.signed_in = true;
    return credential;
}

// A run environment over an empty configuration directory of its own.
class ConnectionBuilder : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("QUARNEL_ALLOW_HTTP"); }
    void TearDown() override { unsetenv("QUARNEL_ALLOW_HTTP"); }

    RunEnvironment env() const
    {
        return RunEnvironment::captured({{"XDG_CONFIG_HOME", m_dir.path().string()}});
    }

    Result<HttpConnection> build(std::string_view provider, std::string_view account, std::string url,
                                 AccountCredential credential) const
    {
        return provider_connection_build(builder_row(provider), builder_account(account), std::move(url),
                                         std::move(credential), env());
    }

    std::string refusal(std::string_view provider, std::string_view account, std::string url,
                        AccountCredential credential) const
    {
        auto built = build(provider, account, std::move(url), std::move(credential));
        return built ? std::string("built") : built.error().message();
    }

private:
    quarnel::test::TempDir m_dir;
};

std::string builder_url_of(const HttpConnection& http)
{
    const auto& origin = http.config.client.origin;
    return std::string(origin.tls ? "https://" : "http://") + origin.host + origin.path;
}

TEST_F(ConnectionBuilder, EachWireFamilyGetsItsDialectHeadersAndIdentity)
{
    struct Case {
        std::string provider;
        AccountCredential credential;
        std::string url;
        ai::WireDialect dialect;
        std::string sent_to;
        BuilderHeaders headers;
        ConnectionIdentity identity;
    };
    using C = CredentialClass;
    const Case cases[] = {
        {"anthropic", builder_key("k1"), "https://api.anthropic.com/v1/messages", ai::WireDialect::AnthropicMessages,
         "https://api.anthropic.com/v1/messages",
         {{"x-api-key", "k1"}, {"anthropic-version", "2023-06-01"}, {"anthropic-beta", "context-management-2025-06-27"}},
         {true, C::Key, STREAM_KIND_ANTHROPIC, false}},
        {"anthropic", builder_signed_in("t1", ""), "https://api.anthropic.com/v1/messages",
         ai::WireDialect::AnthropicMessages, "https://api.anthropic.com/v1/messages",
         {{"authorization", "Bearer t1"}, {"anthropic-version", "2023-06-01"},
          {"anthropic-beta", "context-management-2025-06-27"}},
         {true, C::SignIn, STREAM_KIND_ANTHROPIC, true}},
        // OpenAI's own chat address is turned into its responses address, which is official.
        {"openai", builder_key("k2"), "https://api.openai.com/v1/chat/completions", ai::WireDialect::OpenAiResponses,
         "https://api.openai.com/v1/responses", {{"authorization", "Bearer k2"}},
         {true, C::Key, STREAM_KIND_RESPONSES, false}},
        {"openai", builder_key("k2"), "https://gateway.example.com/v1/chat/completions",
         ai::WireDialect::ChatCompletions, "https://gateway.example.com/v1/chat/completions",
         {{"authorization", "Bearer k2"}}, {false, C::Key, STREAM_KIND_CHAT, false}},
        {"openai", builder_key("k2"), "https://gateway.example.com/v1/responses", ai::WireDialect::OpenAiResponses,
         "https://gateway.example.com/v1/responses", {{"authorization", "Bearer k2"}},
         {false, C::Key, STREAM_KIND_RESPONSES, false}},
        // A ChatGPT sign-in gets the Codex form although the row's family is chat completions.
        {"openai", builder_signed_in("t2", "acct-9"), "https://chatgpt.com/backend-api/codex/responses",
         ai::WireDialect::OpenAiResponses, "https://chatgpt.com/backend-api/codex/responses",
         {{"authorization", "Bearer t2"}, {"originator", "codex_cli_rs"}, {"chatgpt-account-id", "acct-9"}},
         {true, C::SignIn, STREAM_KIND_RESPONSES, true}},
        {"google", builder_key("g1"),
         "https://generativelanguage.googleapis.com/v1beta/models/gemini-3.5-flash:streamGenerateContent?alt=sse",
         ai::WireDialect::GeminiGenerateContent,
         "https://generativelanguage.googleapis.com/v1beta/models/gemini-3.5-flash:streamGenerateContent?alt=sse",
         {{"x-goog-api-key", "g1"}}, {true, C::Key, STREAM_KIND_GEMINI, false}},
        {"cursor", builder_key("c1"), "https://api2.cursor.sh/agent.v1.AgentService/Run", ai::WireDialect::CursorAgent,
         "https://api2.cursor.sh/agent.v1.AgentService/Run",
         {{"connect-protocol-version", "1"}, {"authorization", "Bearer c1"}}, {true, C::Key, STREAM_KIND_CURSOR, false}},
        // The option picker keeps the identity a fresh configuration has.
        {"typesafe", builder_key("p1"), "https://api.typesafe.ai/v1/systemone", ai::WireDialect::OptionPicker,
         "https://api.typesafe.ai/v1/systemone", {{"authorization", "Bearer p1"}}, {}},
        {"orcarouter", builder_key("o1"), "https://api.orcarouter.ai/v1/chat/completions",
         ai::WireDialect::ChatCompletions, "https://api.orcarouter.ai/v1/chat/completions",
         {{"authorization", "Bearer o1"}, {"x-orcarouter-include-cost", "true"}},
         {true, C::Key, STREAM_KIND_CHAT, false}},
        {"meta", builder_key("m1"), "https://api.meta.ai/v1/chat/completions", ai::WireDialect::ChatCompletions,
         "https://api.meta.ai/v1/chat/completions", {{"authorization", "Bearer m1"}, {"x-client-id", "tbh:tui"}},
         {true, C::Key, STREAM_KIND_CHAT, false}},
        {"ultramarine", builder_key("u1"), "https://api.paperinstruments.com/v1/chat/completions",
         ai::WireDialect::ChatCompletions, "https://api.paperinstruments.com/v1/chat/completions",
         {{"authorization", "Bearer u1"}, {"x-session-id", ""}}, {true, C::Key, STREAM_KIND_CHAT, false}},
        // Plan keys count as sign-ins for the capability store.
        {"zai", builder_key("z1"), "https://api.z.ai/api/coding/paas/v4/chat/completions",
         ai::WireDialect::ChatCompletions, "https://api.z.ai/api/coding/paas/v4/chat/completions",
         {{"authorization", "Bearer z1"}}, {true, C::SignIn, STREAM_KIND_CHAT, false}},
        // Without a key nothing carries one.
        {"deepseek", builder_key(""), "https://api.deepseek.com/chat/completions", ai::WireDialect::ChatCompletions,
         "https://api.deepseek.com/chat/completions", {}, {true, C::NoKey, STREAM_KIND_CHAT, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider + " " + c.url);
        auto built = build(c.provider, c.provider, c.url, c.credential);
        ASSERT_TRUE(built.has_value()) << built.error().message();
        EXPECT_EQ(built->config.wire_family, c.dialect);
        EXPECT_EQ(builder_url_of(*built), c.sent_to);
        EXPECT_EQ(built->config.headers, c.headers);
        EXPECT_EQ(built->identity, c.identity);
        EXPECT_EQ(built->identity_label, c.provider + "\n" + c.credential.account_id);
    }
}

TEST_F(ConnectionBuilder, DevinSendsTheKeyTwiceAndAsksForConnectFrames)
{
    auto built = build("devin", "devin", "https://server.codeium.com/exa.api_server_pb.ApiServerService/GetChatMessage",
                       builder_key("d1"));
    ASSERT_TRUE(built.has_value()) << built.error().message();
    EXPECT_EQ(built->config.wire_family, ai::WireDialect::DevinConnect);
    const BuilderHeaders& headers = built->config.headers;
    EXPECT_NE(std::ranges::find(headers, std::pair<std::string, std::string>{"authorization", "Basic d1-d1"}), headers.end());
    EXPECT_NE(std::ranges::find(headers, std::pair<std::string, std::string>{"accept", "application/connect+proto"}),
              headers.end());
    EXPECT_EQ(built->identity, (ConnectionIdentity{true, CredentialClass::SignIn, STREAM_KIND_DEVIN, false}));
    // The request metadata and the AssignModel call take the key from the session.
    ASSERT_TRUE(built->config.devin_session.has_value());
    EXPECT_EQ(built->config.devin_session->api_key, "d1");
}

TEST_F(ConnectionBuilder, ProviderSideFacts)
{
    auto orca = build("orcarouter", "orcarouter", "https://api.orcarouter.ai/v1/chat/completions", builder_key("o"));
    ASSERT_TRUE(orca.has_value());
    agent::ProviderConnection orca_connection = provider_connection_from(std::move(*orca));
    agent::connection_set_thread_id(orca_connection, "conv-1");
    EXPECT_EQ(std::get<agent::HttpProvider>(orca_connection.kind).config.headers,
              (BuilderHeaders{{"authorization", "Bearer o"}, {"x-orcarouter-include-cost", "true"},
                       {"x-orcarouter-session-id", "conv-1"}}));

    auto subq = build("subq", "subq", "https://api.subq.ai/v1/chat/completions", builder_key("s"));
    ASSERT_TRUE(subq.has_value());
    EXPECT_TRUE(subq->config.provider_quirk);
    EXPECT_EQ(subq->config.headers, (BuilderHeaders{{"authorization", "Bearer s"}}));

    // The sign-in remedy names the account, except for the environment's own.
    auto named = build("deepseek", "deepseek/work", "https://api.deepseek.com/chat/completions", builder_key("k"));
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->config.auth_failure_message, std::optional<std::string>("quarnel login deepseek/work"));
    EXPECT_FALSE(named->config.provider_quirk);
    auto from_env = build("deepseek", "deepseek/env", "https://api.deepseek.com/chat/completions", builder_key("k"));
    ASSERT_TRUE(from_env.has_value());
    EXPECT_EQ(from_env->config.auth_failure_message, std::nullopt);
}

TEST_F(ConnectionBuilder, SignInsOfRefreshingKindsGetARefresherAndEveryConnectionAWatch)
{
    struct Case {
        std::string provider;
        AccountCredential credential;
        std::string url;
        bool refresh;
        uint64_t expires_ms;
    };
    AccountCredential codex = builder_signed_in("t", "a");
    codex.expires_ms = 777;
    AccountCredential xai = builder_signed_in("t", "");
    xai.expires_ms = 555;
    AccountCredential anthropic = builder_signed_in("t", "");
    anthropic.expires_ms = 333;
    const Case cases[] = {
        {"codex", codex, "https://chatgpt.com/backend-api/codex/responses", true, 0},
        {"xai", xai, "https://api.x.ai/v1/chat/completions", true, 555},
        // Anthropic sign-ins are kept fresh by their own program, not by the connection.
        {"anthropic", anthropic, "https://api.anthropic.com/v1/messages", false, 333},
        {"deepseek", builder_key("k"), "https://api.deepseek.com/chat/completions", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        auto built = build(c.provider, c.provider, c.url, c.credential);
        ASSERT_TRUE(built.has_value()) << built.error().message();
        EXPECT_EQ(built->refresh_enabled, c.refresh);
        EXPECT_EQ(built->config.token_refresher != nullptr, c.refresh);
        EXPECT_EQ(built->expires_ms, c.expires_ms);
        EXPECT_NE(built->config.credential_source, nullptr);
    }
}

TEST_F(ConnectionBuilder, KeysTravelInClearOnlyToThisMachineOrAnAllowedPrivateAddress)
{
    struct Case {
        std::string provider;
        std::string key;
        std::string url;
        const char* allow_http; // nullptr: unset
        bool built;
    };
    const Case cases[] = {
        {"deepseek", "k", "https://api.deepseek.com/chat/completions", nullptr, true},
        {"deepseek", "k", "http://localhost:8080/v1/chat/completions", nullptr, true},
        {"deepseek", "k", "http://127.0.0.2:8080/v1/chat/completions", nullptr, true},
        {"deepseek", "k", "http://[::1]:8080/v1/chat/completions", nullptr, true},
        {"deepseek", "k", "http://192.168.1.10/v1/chat/completions", nullptr, false},
        {"deepseek", "k", "http://192.168.1.10/v1/chat/completions", "1", true},
        {"deepseek", "k", "http://192.168.1.10/v1/chat/completions", "true", false},
        {"deepseek", "k", "http://192.168.1.10/v1/chat/completions", "yes", false},
        {"deepseek", "k", "http://10.1.2.3/v1/chat/completions", "1", true},
        {"deepseek", "k", "http://[fd00::5]/v1/chat/completions", "1", true},
        // A custom account on the person's network needs the same permission as any other.
        {"custom", "k", "http://192.168.1.10/v1/chat/completions", nullptr, false},
        {"custom", "k", "http://10.0.0.7:8000/v1/chat/completions", nullptr, false},
        {"custom", "k", "http://10.0.0.7:8000/v1/chat/completions", "1", true},
        // Link-local addresses reach whatever answers on the link, never the person's own gateway.
        {"custom", "k", "http://169.254.169.254/v1/chat/completions", "1", false},
        {"deepseek", "k", "http://[fe80::1]/v1/chat/completions", "1", false},
        // A name is never taken for an address.
        {"deepseek", "k", "http://gateway.lan/v1/chat/completions", "1", false},
        {"deepseek", "k", "http://10.0.0.1.example/v1/chat/completions", "1", false},
        // Without a key there is nothing to keep safe.
        {"deepseek", "", "http://gateway.lan/v1/chat/completions", nullptr, true},
        {"custom", "", "http://203.0.113.9/v1/chat/completions", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider + " " + c.url + " " + (c.allow_http ? c.allow_http : "unset"));
        if (c.allow_http)
            setenv("QUARNEL_ALLOW_HTTP", c.allow_http, 1);
        else
            unsetenv("QUARNEL_ALLOW_HTTP");
        const std::string got = refusal(c.provider, c.provider, c.url, builder_key(c.key));
        EXPECT_EQ(got, c.built ? "built"
                               : c.url + ": credentials go over https only (or http to localhost); for a gateway on "
                                         "your own network set QUARNEL_ALLOW_HTTP=1");
    }
}

TEST_F(ConnectionBuilder, RefusalsBeforeAnythingIsBuilt)
{
    struct Case {
        std::string provider;
        std::string account;
        std::string url;
        AccountCredential credential;
        std::string message;
    };
    AccountCredential blank_thinking = builder_key("k");
    blank_thinking.thinking_off = "native:   ";
    AccountCredential bad_thinking = builder_key("k");
    bad_thinking.thinking_off = " sometimes ";
    const Case cases[] = {
        {"cloudflare", "cloudflare/cf", "https://api.cloudflare.com/client/v4/accounts/{account_id}/ai/v1/chat/completions",
         builder_key("k"),
         "cloudflare/cf: the Cloudflare account's id is not known — Ctrl+G on the account in /accounts (or `quarnel auth "
         "models cloudflare/cf`) finds it from the token; or type it as the account's base URL, or set "
         "CLOUDFLARE_ACCOUNT_ID"},
        {"gemini-interactions", "gemini-interactions", "https://generativelanguage.googleapis.com/v1/interactions/",
         builder_key("k"), "gemini-interactions uses a fixed Google endpoint; URL overrides are not allowed"},
        {"gemini-interactions", "gemini-interactions", "https://generativelanguage.googleapis.com/v1/interactions",
         builder_key("  "),
         "gemini-interactions needs its own saved Google AI Studio API key: use `quarnel login "
         "gemini-interactions[/alias]`"},
        {"gemini-interactions", "gemini-interactions", "https://generativelanguage.googleapis.com/v1/interactions",
         builder_signed_in("t", ""),
         "gemini-interactions needs its own saved Google AI Studio API key: use `quarnel login "
         "gemini-interactions[/alias]`"},
        {"gemini-interactions", "gemini-interactions", "https://generativelanguage.googleapis.com/v1/interactions",
         builder_key("ab cd"), "Gemini Interactions requires a valid API key."},
        {"deepseek", "deepseek", "https://api.deepseek.com/chat/completions", blank_thinking,
         "thinking_off `native:`: expected omit, disable or native:<value>"},
        {"deepseek", "deepseek", "https://api.deepseek.com/chat/completions", bad_thinking,
         "thinking_off `sometimes`: expected omit, disable or native:<value>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider + " " + c.url);
        EXPECT_EQ(refusal(c.provider, c.account, c.url, c.credential), c.message);
    }
    // An address that does not parse is the transport's refusal.
    const std::string bad = refusal("deepseek", "deepseek", "ftp://example.com/x", builder_key("k"));
    EXPECT_NE(bad, "built");
    EXPECT_NE(bad.find("ftp://example.com/x"), std::string::npos) << bad;
}

// The account's way of switching thinking off goes with the request configuration, in each
// dialect the account may speak; an account without one gives the configuration none.
TEST_F(ConnectionBuilder, TheThinkingOffWayTravelsInTheRequestConfiguration)
{
    struct Case {
        std::string api;
        std::string url;
        std::string text;
        std::optional<ThinkingOffMode> mode;
    };
    using K = ThinkingOffMode::Kind;
    const Case cases[] = {
        {"openai", "https://gw.example/v1/chat/completions", " native: none ", ThinkingOffMode{K::Native, "none"}},
        {"openai", "https://gw.example/v1/chat/completions", "disable", ThinkingOffMode{K::Disable, {}}},
        {"anthropic", "https://gw.example/v1/messages", "omit", ThinkingOffMode{K::Omit, {}}},
        {"anthropic", "https://gw.example/v1/messages", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api + " " + c.text);
        AccountCredential credential = builder_key("k");
        credential.base_url = "https://gw.example/v1";
        credential.api = c.api;
        credential.thinking_off = c.text;
        auto row = custom_provider_requirements(builder_row("custom"), credential.base_url, credential.api);
        ASSERT_TRUE(row) << row.error();
        auto built = provider_connection_build(*row, builder_account("custom"), c.url, credential, env());
        ASSERT_TRUE(built) << built.error().message();
        EXPECT_EQ(built->config.thinking_off, c.mode);
    }
}

TEST_F(ConnectionBuilder, InteractionsWithCloudHistoryAreNumberedApart)
{
    AccountCredential cloud = builder_key("AIzaKey");
    cloud.history_in_cloud = true;
    const std::string url = "https://generativelanguage.googleapis.com/v1/interactions";
    auto first = build("gemini-interactions", "gemini-interactions", url, cloud);
    auto second = build("gemini-interactions", "gemini-interactions/b", url, cloud);
    auto local = build("gemini-interactions", "gemini-interactions", url, builder_key("AIzaKey"));
    ASSERT_TRUE(first && second && local);
    EXPECT_GE(first->interactions_number, 1u);
    EXPECT_GT(second->interactions_number, first->interactions_number);
    EXPECT_EQ(local->interactions_number, 0u);
    EXPECT_EQ(first->config.wire_family, ai::WireDialect::GeminiInteractions);
    EXPECT_EQ(first->identity.stream_kind, std::optional<uint8_t>(STREAM_KIND_INTERACTIONS));
}

TEST(ConnectionBuilderParts, ThinkingOffModes)
{
    struct Case {
        std::string text;
        std::optional<ThinkingOffMode> mode;
    };
    using K = ThinkingOffMode::Kind;
    const Case cases[] = {
        {"", std::nullopt},
        {" \t", std::nullopt},
        {"omit", ThinkingOffMode{K::Omit, {}}},
        {" disable ", ThinkingOffMode{K::Disable, {}}},
        {"native:low", ThinkingOffMode{K::Native, "low"}},
        {"native:  none ", ThinkingOffMode{K::Native, "none"}},
    };
    for (const Case& c : cases) {
        auto parsed = thinking_off_mode_parse(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.mode) << c.text;
    }
    for (const char* text : {"native:", "native: ", "Omit", "off"})
        EXPECT_FALSE(thinking_off_mode_parse(text).has_value()) << text;
}

TEST(ConnectionBuilderParts, TemplateModelPartIsOnePlainSegment)
{
    const std::string_view google = "https://g.example/v1beta/models/{model}:streamGenerateContent?alt=sse";
    struct Case {
        std::string_view url;
        bool matches;
    };
    const Case cases[] = {
        {"https://g.example/v1beta/models/gemini-3:streamGenerateContent?alt=sse", true},
        {"https://g.example/v1beta/models/a/b:streamGenerateContent?alt=sse", false},
        {"https://g.example/v1beta/models/:streamGenerateContent?alt=sse", false},
        {"https://g.example/v1beta/models/a?b:streamGenerateContent?alt=sse", false},
        {"https://g.example/v1beta/models/a#b:streamGenerateContent?alt=sse", false},
        {"https://g.example/v1beta/models/a&b:streamGenerateContent?alt=sse", false},
        {"https://g.example/v1beta/models:streamGenerateContent?alt=sse", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(endpoint_template_matches(google, c.url), c.matches) << c.url;
    EXPECT_TRUE(endpoint_template_matches("https://a.example/v1/chat", "https://a.example/v1/chat"));
    EXPECT_FALSE(endpoint_template_matches("https://a.example/v1/chat", "https://a.example/v1/chat/"));
    EXPECT_FALSE(endpoint_template_matches("", ""));
}

TEST(ConnectionBuilderParts, OfficialEndpoints)
{
    struct Case {
        std::string_view provider;
        std::string_view url;
        bool signed_in;
        std::string_view account_id;
        std::string_view base_url;
        bool official;
    };
    const Case cases[] = {
        {"openai", "https://api.openai.com/v1/responses", false, "", "", true},
        {"openai", "https://api.openai.com/v1/chat/completions", false, "", "", false},
        {"xai", "https://api.x.ai/v1/responses", false, "", "", true},
        {"xai", "https://api.x.ai/v1/chat/completions", true, "", "", false},
        {"qwen", "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions", true, "", "", false},
        {"codex", "https://chatgpt.com/backend-api/codex/responses", true, "a", "", true},
        {"antigravity", "https://x.example/", true, "proj", "", true},
        {"antigravity", "https://x.example/", true, "proj", "https://daily-cloudcode-pa.googleapis.com", true},
        {"antigravity", "https://x.example/", true, "proj", "https://elsewhere.example", false},
        {"alibaba", "https://ws-1.ap-southeast-1.maas.aliyuncs.com/compatible-mode/v1/chat/completions", false, "", "", true},
        {"kimi", "https://api.kimi.com/coding/v1/messages", true, "", "", true},
        {"deepseek", "https://api.deepseek.com/chat/completions", false, "", "", true},
        {"deepseek", "https://api.deepseek.com/chat/completions/", false, "", "", false},
        {"custom", "", false, "", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(official_endpoint_test(builder_row(c.provider), c.url, c.signed_in, c.account_id, c.base_url),
                  c.official)
            << c.provider << " " << c.url;
}

// The headers leave the machine as built: a scripted provider on loopback sees them.
TEST_F(ConnectionBuilder, ALoopbackProviderReceivesTheBuiltRequest)
{
    quarnel::test::AnswerHost host({test::HostAnswer{200, "text/event-stream", "data: {\"type\":\"message_stop\"}\n\n", {}}});
    auto built = build("anthropic", "anthropic/work", host.url("/v1/messages"), builder_key("sk-ant"));
    ASSERT_TRUE(built.has_value()) << built.error().message();
    agent::ProviderConnection connection = provider_connection_from(std::move(*built));
    std::vector<std::string> chunks;
    auto sent = agent::connection_send_request(connection, R"({"model":"m"})",
                                               [&](std::string_view chunk) { chunks.emplace_back(chunk); });
    ASSERT_TRUE(sent.has_value()) << agent::connection_error_text(sent.error());
    const auto& requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/messages");
    EXPECT_EQ(requests[0].header("x-api-key"), "sk-ant");
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(requests[0].header("anthropic-beta"), "context-management-2025-06-27");
    EXPECT_EQ(requests[0].body, R"({"model":"m"})");
}

TEST_F(ConnectionBuilder, TheXaiSignInProxyGetsTheClientMarks)
{
    SignInServices services;
    services.device_default_base = [](std::string_view provider) {
        return provider == "xai" ? std::string("https://proxy.example/v1") : std::string();
    };
    signin_services_install(services);
    auto proxied = build("xai", "xai", "https://proxy.example/v1/chat/completions", builder_signed_in("t", ""));
    auto anthropic = build("anthropic", "anthropic", "https://proxy.example/v1/messages", builder_key("k"));
    signin_services_install({});
    ASSERT_TRUE(proxied && anthropic);
    EXPECT_EQ(proxied->config.headers, (BuilderHeaders{{"authorization", "Bearer t"},
                                                {"x-xai-token-auth", "xai-grok-cli"},
                                                {"x-grok-client-version", "1.0.46"}}));
    // Providers with headers of their own do not take the proxy's.
    EXPECT_EQ(anthropic->config.headers, (BuilderHeaders{{"x-api-key", "k"},
                                                  {"anthropic-version", "2023-06-01"},
                                                  {"anthropic-beta", "context-management-2025-06-27"}}));
}

} // namespace
} // namespace quarnel::session
