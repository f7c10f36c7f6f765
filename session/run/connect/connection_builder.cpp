// session/run/connect/connection_builder.cpp: the provider connection builder.
#include "session/run/connect/connection_builder.h"

#include <mutex>

#include "accounts/credentials/endpoint_names.h"
#include "ai/provider/endpoints.h"
#include "text/white_space.h"

namespace quarnel::session {

namespace {

std::mutex g_upkeep_lock;
CredentialUpkeepMakers g_upkeep;

// The two Cloud Code Assist hosts an antigravity sign-in may name as its base address.
constexpr std::string_view CLOUD_CODE_PRODUCTION = "https://cloudcode-pa.googleapis.com";
constexpr std::string_view CLOUD_CODE_DAILY = "https://daily-cloudcode-pa.googleapis.com";

} // namespace

void credential_upkeep_install(CredentialUpkeepMakers makers)
{
    std::lock_guard guard(g_upkeep_lock);
    g_upkeep = std::move(makers);
}

Result<std::optional<ThinkingOffMode>> thinking_off_mode_parse(std::string_view text)
{
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    if (trimmed.empty())
        return std::nullopt;
    if (trimmed == "omit")
        return ThinkingOffMode{ThinkingOffMode::Kind::Omit, {}};
    if (trimmed == "disable")
        return ThinkingOffMode{ThinkingOffMode::Kind::Disable, {}};
    constexpr std::string_view NATIVE = "native:";
    if (trimmed.starts_with(NATIVE)) {
        const std::string_view value = text::trim_unicode_white_space(trimmed.substr(NATIVE.size()));
        if (!value.empty())
            return ThinkingOffMode{ThinkingOffMode::Kind::Native, std::string(value)};
    }
    return std::unexpected(Error::invalid("thinking_off `" + std::string(trimmed) +
                                          "`: expected omit, disable or native:<value>"));
}

bool endpoint_template_matches(std::string_view endpoint_template, std::string_view url)
{
    if (endpoint_template.empty())
        return false;
    constexpr std::string_view MODEL = "{model}";
    const size_t at = endpoint_template.find(MODEL);
    if (at == std::string_view::npos)
        return url == endpoint_template;
    const std::string_view prefix = endpoint_template.substr(0, at);
    const std::string_view suffix = endpoint_template.substr(at + MODEL.size());
    if (url.size() < prefix.size() + suffix.size() || !url.starts_with(prefix) || !url.ends_with(suffix))
        return false;
    const std::string_view model = url.substr(prefix.size(), url.size() - prefix.size() - suffix.size());
    return !model.empty() && model.find_first_of("/?#&") == std::string_view::npos;
}

bool official_endpoint_test(const accounts::ProviderSpec& spec, std::string_view url, bool signed_in,
                            std::string_view account_id, std::string_view base_url)
{
    const std::string_view name = spec.name;
    if (name == "custom")
        return false;
    if (!signed_in && name == "openai")
        return url == OPENAI_RESPONSES_ADDRESS;
    if (!signed_in && name == "xai")
        return url == XAI_RESPONSES_ADDRESS;
    if (signed_in && spec.sign_in == accounts::SignInKind::ChatGptDevice)
        return url == CHATGPT_CODEX_ADDRESS;
    if (signed_in && name == "antigravity" && !account_id.empty())
        return base_url.empty() || base_url == CLOUD_CODE_PRODUCTION || base_url == CLOUD_CODE_DAILY;
    if (signed_in && (name == "xai" || name == "qwen"))
        return false;
    if (endpoint_template_matches(spec.endpoint, url))
        return true;
    if (name == "alibaba")
        return accounts::alibaba_workspace_endpoint(url);
    if (name == "kimi")
        return url == KIMI_CODING_ADDRESS;
    return false;
}

} // namespace quarnel::session
