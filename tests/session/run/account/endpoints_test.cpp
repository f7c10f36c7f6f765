// The addresses an account's requests, model lists and usage queries go to.
#include <gtest/gtest.h>

#include "accounts/catalog/fetch/cloudflare_account.h"
#include "session/run/account/endpoints.h"
#include "session/run/account/signin_services.h"

namespace {

using namespace quarnel;
using namespace quarnel::session;

const accounts::ProviderSpec& endpoint_row(std::string_view name) { return *accounts::provider_find(name); }

const std::string ENDPOINT_CF_ID = "0123456789abcdef0123456789abcdef";

TEST(AccountEndpoints, RequestAddressFollowsTheRowAndTheBase)
{
    const accounts::ProviderSpec anthropic_custom = custom_spec_for_api(endpoint_row("custom"), "anthropic");
    struct Case {
        const accounts::ProviderSpec* row;
        std::string base;
        std::string model;
        std::string address;
    };
    const Case cases[] = {
        {&endpoint_row("deepseek"), "HOST/", "m", "https://HOST/v1/chat/completions"},
        {&endpoint_row("deepseek"), "", "m", "https://api.deepseek.com/chat/completions"},
        {&endpoint_row("deepseek"), " https://gw.example/// ", "m", "https://gw.example/v1/chat/completions"},
        {&endpoint_row("custom"), "http://HOST:8080/openai", "m", "http://HOST:8080/openai/chat/completions"},
        {&endpoint_row("custom"), "http://HOST:8080", "m", "http://HOST:8080/v1/chat/completions"},
        {&anthropic_custom, "http://HOST:8080", "m", "http://HOST:8080/v1/messages"},
        {&endpoint_row("kimi"), "https://api.kimi.example/coding/v1", "m", "https://api.kimi.example/coding/v1/messages"},
        {&endpoint_row("muse"), "https://own.example", "m", "https://own.example/v1/responses"},
        {&endpoint_row("google"), "", "gemini-x",
         "https://generativelanguage.googleapis.com/v1beta/models/gemini-x:streamGenerateContent?alt=sse"},
        // A Gemini row takes no API root: its base changes nothing here.
        {&endpoint_row("google"), "https://gw.example", "g",
         "https://generativelanguage.googleapis.com/v1beta/models/g:streamGenerateContent?alt=sse"},
        // The sign-in's stored base names the service it was made for; the turns keep to the
        // row's own address (only an address typed for the run moves them).
        {&endpoint_row("antigravity"), "", "gemini-3-flash",
         "https://daily-cloudcode-pa.googleapis.com/v1internal:streamGenerateContent?alt=sse"},
        {&endpoint_row("antigravity"), "https://own.example", "gemini-3-flash",
         "https://daily-cloudcode-pa.googleapis.com/v1internal:streamGenerateContent?alt=sse"},
        {&endpoint_row("cloudflare"), "", "@cf/m",
         "https://api.cloudflare.com/client/v4/accounts/{account_id}/ai/v1/chat/completions"},
        {&endpoint_row("cloudflare"), std::string(accounts::CLOUDFLARE_ACCOUNTS_URL) + "/" + ENDPOINT_CF_ID, "@cf/m",
         "https://api.cloudflare.com/client/v4/accounts/" + ENDPOINT_CF_ID + "/ai/v1/chat/completions"},
        {&endpoint_row("devin"), "https://HOST/x", "m", "https://HOST/exa.api_server_pb.ApiServerService/GetChatMessage"},
        {&endpoint_row("devin"), "HOST2/y/z", "m", "https://HOST2/exa.api_server_pb.ApiServerService/GetChatMessage"},
        {&endpoint_row("windsurf"), "", "m", "https://server.codeium.com/exa.api_server_pb.ApiServerService/GetChatMessage"},
        {&endpoint_row("codex"), "https://chatgpt.com/backend-api/codex/", "m",
         "https://chatgpt.com/backend-api/codex/responses"},
        {&endpoint_row("openai"), "https://chatgpt.com/backend-api/codex", "m",
         "https://chatgpt.com/backend-api/codex/responses"},
        {&endpoint_row("openai"), "https://api.openai.com/v1", "m", "https://api.openai.com/v1/chat/completions"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(endpoint_for_request(*c.row, c.base, c.model), c.address) << c.row->name << " [" << c.base << "]";
}

TEST(AccountEndpoints, UsageAddressMovesToTheBaseOrigin)
{
    struct Case {
        std::string provider;
        std::string base;
        std::string address;
    };
    const Case cases[] = {
        {"anthropic", "", "https://api.anthropic.com/api/oauth/usage"},
        {"anthropic", "https://gw.example:8443/some/path/", "https://gw.example:8443/api/oauth/usage"},
        {"anthropic", "gw.example", "https://api.anthropic.com/api/oauth/usage"}, // no scheme: not an origin here
        {"perplexity", "https://gw.example", ""},
        {"devin", "HOST", "https://HOST/exa.seat_management_pb.SeatManagementService/GetUserStatus"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usage_url_for_base(endpoint_row(c.provider), c.base), c.address) << c.provider << " [" << c.base << "]";
}

TEST(AccountEndpoints, SmallAddressPieces)
{
    EXPECT_EQ(url_path_start("https://h.example/a/b"), 17u);
    EXPECT_EQ(url_path_start("https://h.example"), 17u);
    EXPECT_EQ(url_path_start("h.example/a"), std::nullopt);

    EXPECT_EQ(url_with_base_origin("https://a.example/p?q=1", "http://b.example:81/x"), "http://b.example:81/p?q=1");
    EXPECT_EQ(url_with_base_origin("https://a.example/p", "b.example/x/y"), "https://b.example/p");
    EXPECT_EQ(url_with_base_origin("no-scheme/p", "https://b.example"), "https://b.example");
    EXPECT_EQ(url_with_base_origin("https://a.example/p", "  //  "), std::nullopt);
    EXPECT_EQ(url_with_base_origin("https://a.example/p", ""), std::nullopt);

    EXPECT_EQ(endpoint_fill_model("a/{model}/b/{model}", "m"), "a/m/b/{model}");
    EXPECT_EQ(endpoint_fill_model("plain", "m"), "plain");

    EXPECT_EQ(base_url_api_root(endpoint_row("google"), "https://gw.example"), std::nullopt);
    EXPECT_EQ(base_url_api_root(endpoint_row("cloudflare"), "https://gw.example"), std::nullopt);
    EXPECT_EQ(base_url_api_root(endpoint_row("deepseek"), ""), std::nullopt);
    EXPECT_EQ(base_url_api_root(endpoint_row("xai"), "https://gw.example/v1/"), "https://gw.example/v1");
}

TEST(AccountEndpoints, DefaultBaseOfASignIn)
{
    SignInServices services;
    services.device_default_base = [](std::string_view provider) {
        return provider == "xai" ? std::string("https://proxy.example/v1") : std::string();
    };
    signin_services_install(std::move(services));
    EXPECT_EQ(provider_default_base_url(endpoint_row("xai"), ""), "https://proxy.example/v1");
    EXPECT_EQ(provider_default_base_url(endpoint_row("xai"), "https://given.example"), "https://given.example");
    EXPECT_EQ(provider_default_base_url(endpoint_row("qwen"), ""), "");
    EXPECT_EQ(provider_default_base_url(endpoint_row("antigravity"), ""), "https://cloudcode-pa.googleapis.com");
    EXPECT_EQ(provider_default_base_url(endpoint_row("openai"), ""), "");
    signin_services_install({});
}

TEST(AccountEndpoints, CustomAccountsNeedAddressAndApiType)
{
    const accounts::ProviderSpec& custom = endpoint_row("custom");
    struct Case {
        std::string base;
        std::string api;
        std::optional<uint8_t> wire_family;
        std::string error;
    };
    const Case cases[] = {
        {"", "openai", std::nullopt, "custom requires a base URL: use --url or /accounts"},
        {" / ", "openai", std::nullopt, "custom requires a base URL: use --url or /accounts"},
        {"http://h", "", std::nullopt, "custom requires an API type: openai or anthropic"},
        {"http://h", "gemini", std::nullopt, "custom requires an API type: openai or anthropic"},
        {"http://h", "openai", accounts::WIRE_CHAT_COMPLETIONS, ""},
        {"http://h", "anthropic", accounts::WIRE_ANTHROPIC_MESSAGES, ""},
    };
    for (const Case& c : cases) {
        auto checked = custom_provider_requirements(custom, c.base, c.api);
        if (c.wire_family) {
            ASSERT_TRUE(checked) << checked.error();
            EXPECT_EQ(checked->wire_family, *c.wire_family);
            EXPECT_EQ(checked->name, "custom");
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.error);
        }
    }
    // Other providers pass whatever their account holds.
    EXPECT_EQ(custom_provider_requirements(endpoint_row("openai"), "", "")->name, "openai");
    EXPECT_EQ(custom_spec_for_api(custom, "AnThRoPiC").wire_family, accounts::WIRE_ANTHROPIC_MESSAGES);
    EXPECT_EQ(custom_spec_for_api(endpoint_row("openai"), "anthropic").wire_family, accounts::WIRE_CHAT_COMPLETIONS);
}

TEST(AccountEndpoints, OptionPickerModels)
{
    struct Case {
        std::string provider;
        std::string model;
        uint8_t flags;
        bool picker;
    };
    const Case cases[] = {
        {"openrouter", "respan/abc:free", OPTION_PICKER_MODEL_CHECK, true},
        {"openrouter", "respan", OPTION_PICKER_MODEL_CHECK, false},
        {"openrouter", "typesafe/jev-1.13", OPTION_PICKER_MODEL_CHECK, true},
        {"openrouter", "~typesafe/jev-latest:nitro", OPTION_PICKER_MODEL_CHECK, true},
        {"openrouter", "openai/gpt-6", OPTION_PICKER_MODEL_CHECK, false},
        {"openrouter", "anything", OPTION_PICKER_ALWAYS, true},
        {"cloudflare", "clef", OPTION_PICKER_MODEL_CHECK, true},
        {"cloudflare", "clef-flash", OPTION_PICKER_MODEL_CHECK, true},
        {"cloudflare", "clef-pro", OPTION_PICKER_MODEL_CHECK, false},
        {"deepseek", "respan/abc", OPTION_PICKER_ALWAYS, false},
    };
    for (const Case& c : cases) {
        const accounts::ProviderSpec& row = option_picker_spec_for_model(endpoint_row(c.provider), c.model, c.flags);
        EXPECT_EQ(row.wire_family == accounts::WIRE_OPTION_PICKER, c.picker) << c.provider << " " << c.model;
        EXPECT_EQ(row.name, c.provider);
    }
}

} // namespace
