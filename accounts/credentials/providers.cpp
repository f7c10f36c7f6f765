#include "accounts/credentials/providers.h"

#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "text/terminal_safe.h"

namespace quarnel::accounts {

namespace {

// Every text field of a row, in one fixed order (text/packed_rows.h).
constexpr auto each_provider_text = [](ProviderSpec& row, auto&& text) {
    text(row.note);
    text(row.name);
    text(row.display_name);
    text(row.endpoint);
    text(row.key_vars[0]);
    text(row.key_vars[1]);
    text(row.key_page);
    text(row.models_url);
    text(row.usage_url);
    text(row.default_model);
};

// Rows are kept in this order on purpose: the order is visible in messages and lists. Kept
// packed, so the loader writes no pointer of the table at start-up.
constexpr auto PROVIDER_ROWS = text::pack_rows([] { return std::array<ProviderSpec, PROVIDER_COUNT>{{
    {SignInKind::ApiKey, "the service has no OAuth", "deepseek", "DeepSeek",
     "https://api.deepseek.com/chat/completions",
     {"DEEPSEEK_API_KEY", ""}, "https://platform.deepseek.com/api_keys", "https://api.deepseek.com/models", "https://api.deepseek.com/user/balance", "deepseek-flash", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the service issues API keys", "perplexity", "Perplexity",
     "https://api.perplexity.ai/chat/completions",
     {"PERPLEXITY_API_KEY", ""}, "https://www.perplexity.ai/settings/api", "", "", "sonar", false, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the subscription goes through ‹claude-code›, the next one →", "anthropic", "Anthropic",
     "https://api.anthropic.com/v1/messages",
     {"ANTHROPIC_API_KEY", ""}, "https://console.anthropic.com/settings/keys", "https://api.anthropic.com/v1/models", "https://api.anthropic.com/api/oauth/usage", "claude-opus-5", true, WIRE_ANTHROPIC_MESSAGES},
    {SignInKind::OutsideProgram, "sign in inside `claude` (/login)", "claude-code", "Claude Code (your subscription)",
     "",
     {"", ""}, "https://docs.anthropic.com/en/docs/claude-code", "", "", "claude-sonnet-5", true, WIRE_ANTHROPIC_MESSAGES},
    {SignInKind::ChatGptDevice, "", "openai", "OpenAI",
     "https://api.openai.com/v1/chat/completions",
     {"OPENAI_API_KEY", ""}, "https://platform.openai.com/api-keys", "https://api.openai.com/v1/models", "https://chatgpt.com/backend-api/wham/usage", "", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ChatGptDevice, "", "codex", "Codex (your ChatGPT subscription)",
     "https://chatgpt.com/v1/chat/completions",
     {"", ""}, "https://chatgpt.com/codex", "", "https://chatgpt.com/backend-api/wham/usage", "gpt-6-astra", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "signing in with a subscription was closed on 2026-06-18", "google", "Google Gemini",
     "https://generativelanguage.googleapis.com/v1beta/models/{model}:streamGenerateContent?alt=sse",
     {"GEMINI_API_KEY", "GOOGLE_API_KEY"}, "https://aistudio.google.com/apikey", "https://generativelanguage.googleapis.com/v1beta/models", "", "gemini-3.5-flash", true, WIRE_GEMINI_GENERATE_CONTENT},
    {SignInKind::ApiKey, "only the API key here; Cloud credentials (ADC) are not supported yet", "agent-platform", "Gemini Enterprise Agent Platform",
     "https://aiplatform.googleapis.com/v1/publishers/google/models/{model}:streamGenerateContent?alt=sse",
     {"AGENT_PLATFORM_API_KEY", ""}, "https://console.cloud.google.com/apis/credentials", "", "", "gemini-3.5-flash", true, WIRE_GEMINI_GENERATE_CONTENT},
    {SignInKind::ApiKey, "Google AI Studio API key", "gemini-interactions", "Gemini Interactions",
     "https://generativelanguage.googleapis.com/v1/interactions",
     {"", ""}, "https://aistudio.google.com/apikey", "", "", "gemini-3.5-flash", false, WIRE_GEMINI_INTERACTIONS},
    {SignInKind::OpenRouterCode, "", "openrouter", "OpenRouter",
     "https://openrouter.ai/api/v1/chat/completions",
     {"OPENROUTER_API_KEY", ""}, "https://openrouter.ai/settings/keys", "https://openrouter.ai/api/v1/models", "https://openrouter.ai/api/v1/key", "", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::DeviceCode, "", "xai", "xAI Grok",
     "https://api.x.ai/v1/chat/completions",
     {"XAI_API_KEY", ""}, "https://console.x.ai", "https://api.x.ai/v1/models", "", "grok-4.6", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::DeviceCode, "", "qwen", "Qwen",
     "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions",
     {"DASHSCOPE_API_KEY", ""}, "https://dashscope.console.aliyun.com/apiKey", "https://dashscope.aliyuncs.com/compatible-mode/v1/models", "", "qwen3-coder-plus", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::DeviceCode, "", "kimi", "Kimi Code",
     "https://api.kimi.com/coding/v1/messages",
     {"KIMI_API_KEY", ""}, "https://www.kimi.com/coding", "https://api.kimi.com/coding/v1/models", "https://api.kimi.com/coding/v1/usages", "kimi-for-coding", true, WIRE_ANTHROPIC_MESSAGES},
    {SignInKind::ApiKey, "the service issues API keys", "cerebras", "Cerebras",
     "https://api.cerebras.ai/v1/chat/completions",
     {"CEREBRAS_API_KEY", ""}, "https://cloud.cerebras.ai", "https://api.cerebras.ai/v1/models", "", "qwen-3.8-27b", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the service issues API keys", "opengateway", "OpenGateway",
     "https://api.opengateway.ai/v1/chat/completions",
     {"OPENGATEWAY_API_KEY", ""}, "https://opengateway.ai/keys", "https://api.opengateway.ai/v1/models", "", "deepseek/deepseek-v4.1-flash-ultrafast", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the service issues API keys", "orcarouter", "OrcaRouter",
     "https://api.orcarouter.ai/v1/chat/completions",
     {"ORCAROUTER_API_KEY", ""}, "https://orcarouter.ai/keys", "https://api.orcarouter.ai/v1/models", "https://api.orcarouter.ai/v1/tools/balance", "", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the service issues API keys", "inco", "Inco",
     "https://api.inco.ai/v1/chat/completions",
     {"INCO_API_KEY", ""}, "https://inco.ai/keys", "https://api.inco.ai/v1/models", "", "kimi-k3", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the service issues API keys", "lithosai", "LithosAI",
     "https://api.lithosai.com/v1/chat/completions",
     {"LITHOSAI_API_KEY", ""}, "https://lithosai.com/keys", "https://api.lithosai.com/v1/models", "", "moonshotai/Kimi-K3-fast", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the service issues API keys", "abliteration", "Abliteration",
     "https://api.abliteration.ai/v1/chat/completions",
     {"ABLITERATION_API_KEY", "ABLIT_KEY"}, "https://abliteration.ai/keys", "https://api.abliteration.ai/v1/models", "https://api.abliteration.ai/v1/credits", "abliterated-model-large-flash", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the service issues API keys", "silkcompute", "Silk Compute",
     "https://api.silkcompute.com/chat/completions",
     {"SILK_API_KEY", ""}, "https://silkcompute.com/keys", "https://api.silkcompute.com/models", "https://api.silkcompute.com/v1/balance", "deepseek-v4.1-flash-1017-uncensored", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the service issues API keys", "subq", "SubQ",
     "https://api.subq.ai/v1/chat/completions",
     {"SUBQ_API_KEY", ""}, "https://subq.ai/keys", "https://api.subq.ai/v1/models", "", "subq-savant-1.4", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the platform issues keys only", "xiaomi", "Xiaomi MiMo",
     "https://api.xiaomimimo.com/v1/chat/completions",
     {"XIAOMI_API_KEY", ""}, "https://platform.xiaomimimo.com", "https://api.xiaomimimo.com/v1/models", "", "mimo-v2.6-pro", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the Token Plan issues keys only", "xiaomi-sgp", "Xiaomi MiMo · Token Plan Singapore",
     "https://token-plan-sgp.xiaomimimo.com/v1/chat/completions",
     {"XIAOMI_SGP_API_KEY", ""}, "https://platform.xiaomimimo.com", "https://token-plan-sgp.xiaomimimo.com/v1/models", "", "mimo-v2.6-pro", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the Token Plan issues keys only", "xiaomi-ams", "Xiaomi MiMo · Token Plan Amsterdam",
     "https://token-plan-ams.xiaomimimo.com/v1/chat/completions",
     {"XIAOMI_AMS_API_KEY", ""}, "https://platform.xiaomimimo.com", "https://token-plan-ams.xiaomimimo.com/v1/models", "", "mimo-v2.6-pro", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the Token Plan issues keys only", "xiaomi-cn", "Xiaomi MiMo · Token Plan China",
     "https://token-plan-cn.xiaomimimo.com/v1/chat/completions",
     {"XIAOMI_CN_API_KEY", ""}, "https://platform.xiaomimimo.com", "https://token-plan-cn.xiaomimimo.com/v1/models", "", "mimo-v2.6-pro", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the Coding Plan issues keys only", "zai", "Z.ai · GLM Coding Plan",
     "https://api.z.ai/api/coding/paas/v4/chat/completions",
     {"ZAI_API_KEY", ""}, "https://z.ai/manage-apikey/apikey-list", "https://api.z.ai/api/coding/paas/v4/models", "", "glm-5.3", false, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "Model Studio issues keys only", "alibaba", "Alibaba Model Studio · pay as you go",
     "https://dashscope-intl.aliyuncs.com/compatible-mode/v1/chat/completions",
     {"ALIBABA_API_KEY", ""}, "https://modelstudio.console.alibabacloud.com", "https://dashscope-intl.aliyuncs.com/compatible-mode/v1/models", "", "qwen3.8-max-prime", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the Token Plan issues keys only", "alibaba-plan", "Alibaba Model Studio · Token Plan",
     "https://token-plan.dashscope-intl.aliyuncs.com/compatible-mode/v1/chat/completions",
     {"ALIBABA_PLAN_API_KEY", ""}, "https://modelstudio.console.alibabacloud.com", "https://token-plan.dashscope-intl.aliyuncs.com/compatible-mode/v1/models", "", "qwen3.8-max", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "Cloudflare issues API tokens only (Workers AI permission)", "cloudflare", "Cloudflare Workers AI",
     "https://api.cloudflare.com/client/v4/accounts/{account_id}/ai/v1/chat/completions",
     {"CLOUDFLARE_API_TOKEN", ""}, "https://dash.cloudflare.com/profile/api-tokens", "https://api.cloudflare.com/client/v4/accounts/{account_id}/ai/models/search?task=Text%20Generation&per_page=100", "", "", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "the service has no OAuth", "typesafe", "TypeSafe Jev",
     "https://api.typesafe.ai/v1/systemone",
     {"TYPESAFE_API_KEY", ""}, "https://typesafe.ai/keys", "", "", "jev-latest", false, WIRE_OPTION_PICKER},
    {SignInKind::DevinBrowser, "", "devin", "Devin",
     "https://server.codeium.com/exa.api_server_pb.ApiServerService/GetChatMessage",
     {"", ""}, "https://app.devin.ai", "https://server.codeium.com/exa.api_server_pb.ApiServerService/GetCliModelConfigs", "https://server.codeium.com/exa.seat_management_pb.SeatManagementService/GetUserStatus", "", true, WIRE_DEVIN_CONNECT},
    {SignInKind::WindsurfToken, "", "windsurf", "Windsurf",
     "https://server.codeium.com/exa.api_server_pb.ApiServerService/GetChatMessage",
     {"DEVIN_API_KEY", ""}, "https://windsurf.com/show-auth-token", "https://server.codeium.com/exa.api_server_pb.ApiServerService/GetCliModelConfigs", "", "", true, WIRE_DEVIN_CONNECT},
    {SignInKind::CursorLogin, "", "cursor", "Cursor",
     "https://api2.cursor.sh/agent.v1.AgentService/Run",
     {"CURSOR_ACCESS_TOKEN", ""}, "https://cursor.com/dashboard", "https://api2.cursor.sh/agent.v1.AgentService/GetUsableModels", "https://api2.cursor.sh/aiserver.v1.DashboardService/GetCurrentPeriodUsage", "", false, WIRE_CURSOR},
    {SignInKind::ApiKey, "Mistral issues API keys; a Mistral Vibe key is one of them", "mistral", "Mistral",
     "https://api.mistral.ai/v1/chat/completions",
     {"MISTRAL_API_KEY", ""}, "https://console.mistral.ai/api-keys", "https://api.mistral.ai/v1/models", "", "", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "Moonshot issues API keys in its console", "moonshot", "Kimi API",
     "https://api.moonshot.ai/v1/chat/completions",
     {"MOONSHOT_API_KEY", ""}, "https://platform.moonshot.ai/console/api-keys", "https://api.moonshot.ai/v1/models", "https://api.moonshot.ai/v1/users/me/balance", "kimi-k3", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "Moonshot issues API keys in its console", "moonshot-cn", "Kimi API (China)",
     "https://api.moonshot.cn/v1/chat/completions",
     {"MOONSHOT_CN_API_KEY", ""}, "https://platform.moonshot.cn/console/api-keys", "https://api.moonshot.cn/v1/models", "https://api.moonshot.cn/v1/users/me/balance", "kimi-k3", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "Meta issues Model API keys in its dashboard", "meta", "Meta",
     "https://api.meta.ai/v1/chat/completions",
     {"MODEL_API_KEY", ""}, "https://developer.meta.ai/api-keys", "https://api.meta.ai/v1/models", "", "muse-wonder-1.0", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::DeviceCode, "", "muse", "Muse Code (your subscription)",
     "https://api.meta.ai/v1/responses",
     {"", ""}, "https://developer.meta.ai/muse-code", "https://api.meta.ai/muse-code/models", "https://api.meta.ai/muse-code/key", "muse-wonder-full-1.0", true, WIRE_OPENAI_RESPONSES},
    {SignInKind::GoogleBrowser, "", "antigravity", "Antigravity (your subscription)",
     "https://daily-cloudcode-pa.googleapis.com/v1internal:streamGenerateContent?alt=sse",
     {"", ""}, "https://antigravity.google", "", "https://daily-cloudcode-pa.googleapis.com/v1internal:retrieveUserQuota", "gemini-3-flash", true, WIRE_GEMINI_GENERATE_CONTENT},
    {SignInKind::OutsideProgram, "sign in inside `agy`", "agy-cli", "Antigravity CLI (agy)",
     "",
     {"", ""}, "https://antigravity.google", "", "", "", false, WIRE_ANTHROPIC_MESSAGES},
    {SignInKind::ApiKey, "Infron issues API keys", "infron", "Infron",
     "https://api.infron.ai/v1/chat/completions",
     {"INFRON_API_KEY", ""}, "https://infron.ai/keys", "https://api.infron.ai/v1/models", "", "", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "Nous Portal issues API keys", "nous", "Nous Portal",
     "https://inference-api.nousresearch.com/v1/chat/completions",
     {"NOUS_API_KEY", ""}, "https://portal.nousresearch.com/api-keys", "https://inference-api.nousresearch.com/v1/models", "", "", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "Paper Instruments issues API keys in its platform", "ultramarine", "Paper Instruments (Ultramarine)",
     "https://api.paperinstruments.com/v1/chat/completions",
     {"PAPERINSTRUMENTS_API_KEY", ""}, "https://platform.paperinstruments.com/keys", "https://api.paperinstruments.com/v1/models", "https://api.paperinstruments.com/v1/usage", "ultramarine-1-flash", true, WIRE_CHAT_COMPLETIONS},
    {SignInKind::ApiKey, "set the base URL and API type (openai or anthropic)", "custom", "Custom (OpenAI / Anthropic URL)",
     "",
     {"", ""}, "", "", "", "", true, WIRE_CHAT_COMPLETIONS},
}}; }, each_provider_text);

} // namespace

const std::array<ProviderSpec, PROVIDER_COUNT>& provider_table_rows()
{
    static const std::array<ProviderSpec, PROVIDER_COUNT> rows = text::unpack_rows(PROVIDER_ROWS, each_provider_text);
    return rows;
}

namespace {

// A short name people use for Cloudflare.
std::string_view lookup_key(std::string_view name)
{
    return name == "clef" ? std::string_view("cloudflare") : name;
}

} // namespace

const ProviderSpec* provider_find(std::string_view name)
{
    for (const ProviderSpec& spec : PROVIDER_TABLE)
        if (spec.name == name)
            return &spec;
    return nullptr;
}

Result<ProviderMatch> find_provider_by_name(std::string_view text)
{
    Result<state::AccountAddress> address = state::account_address_parse(text);
    if (!address)
        return std::unexpected(address.error());
    if (const ProviderSpec* row = provider_find(lookup_key(address->provider)))
        return ProviderMatch{std::move(*address), row};
    std::string known;
    for (const ProviderSpec& spec : PROVIDER_TABLE) {
        if (!known.empty())
            known += ", ";
        known += spec.name;
    }
    return std::unexpected(
        Error::invalid(state::translate_filled("unknown provider `{}`; the known ones: {}",
                                               {text::display_safe_text(address->provider), known})));
}

std::optional<std::string_view> provider_canonical_name(std::string_view name)
{
    if (const ProviderSpec* row = provider_find(lookup_key(name)))
        return row->name;
    return std::nullopt;
}

const ProviderSpec* provider_claude_code_row()
{
    return provider_find("claude-code");
}

bool model_accepts_images(std::string_view model)
{
    std::string_view text = text::trim_unicode_white_space(model);
    if (const size_t slash = text.rfind('/'); slash != std::string_view::npos)
        text = text.substr(slash + 1);
    const std::string name = text::ascii_lower(text);
    const std::string_view lower = name;
    for (std::string_view prefix : {"swe-2-flash", "glm-5-2", "ergo-1.0-cyber", "nemotron-3-ultra", "deepseek-v4-flash",
                                    "deepseek-v4-pro", "deepseek-chat", "deepseek-reasoner", "qwen-coder", "codestral"})
        if (lower.starts_with(prefix))
            return false;
    if (lower == "fusion-sidekick-glm-5-2")
        return false;
    if (lower.starts_with("glm-5.3") && !lower.starts_with("glm-5.3-flash"))
        return false;
    if (lower.starts_with("glm-5-3") && !lower.starts_with("glm-5-3-flash"))
        return false;
    return true;
}

} // namespace quarnel::accounts
