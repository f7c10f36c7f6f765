// accounts/credentials/scrub_env.h: keeping provider keys out of the environment of child processes;
// any thread.
#pragma once

#include "text/packed_texts.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::accounts {

// The credential variables every child loses, in the order they are removed.
inline constexpr auto CREDENTIAL_ENV_NAMES = text::pack_texts([] {
    return std::to_array<std::string_view>({
        "DEEPSEEK_API_KEY", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN",
        "CLAUDE_CODE_OAUTH_REFRESH_TOKEN", "OPENAI_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY",
        "AGENT_PLATFORM_API_KEY", "OPENROUTER_API_KEY", "XAI_API_KEY", "DASHSCOPE_API_KEY", "KIMI_API_KEY",
        "MISTRAL_API_KEY", "MOONSHOT_API_KEY", "MOONSHOT_CN_API_KEY", "INFRON_API_KEY", "NOUS_API_KEY",
        "PAPERINSTRUMENTS_API_KEY", "MODEL_API_KEY", "META_API_KEY", "TYPESAFE_API_KEY", "XIAOMI_API_KEY",
        "XIAOMI_SGP_API_KEY", "XIAOMI_AMS_API_KEY", "XIAOMI_CN_API_KEY", "ZAI_API_KEY", "CEREBRAS_API_KEY",
        "OPENGATEWAY_API_KEY", "ORCAROUTER_API_KEY", "INCO_API_KEY", "LITHOSAI_API_KEY", "ABLITERATION_API_KEY",
        "ABLIT_KEY", "SILK_API_KEY", "SUBQ_API_KEY", "ALIBABA_API_KEY", "ALIBABA_PLAN_API_KEY",
        "ALIBABA_CLOUD_ACCESS_KEY_ID", "ALIBABA_CLOUD_ACCESS_KEY_SECRET", "CLOUDFLARE_API_TOKEN", "DEVIN_API_KEY",
        "CURSOR_ACCESS_TOKEN", "PERPLEXITY_API_KEY", "FIRECRAWL_API_KEY", "BRAVE_API_KEY", "TAVILY_API_KEY",
        "EXA_API_KEY", "ONION_API_KEY", "CONTEXT_API_KEY",
        // The peers' relay key and the drovik mux's pane token: the session's own, never a tool's.
        "QUARNEL_RELAY_KEY", "DROVIK_PANE_TOKEN",
});
});

// Adds a variable that holds a credential (a custom provider's key variable, found at run
// time) to the names removed from every child's environment; a name of the fixed table or one
// already added is not added again.
void credential_env_register(std::string_view name);

// True when the variable is in CREDENTIAL_ENV_NAMES, a provider's key variable or a registered one.
bool credential_env_is_secret(std::string_view name);

// The `env_passthrough` setting: names of credential variables children keep (`*` keeps every
// one); each call replaces the whole list.
void set_env_passthrough(const std::vector<std::string>& names);

// Removes the credential variables from a child's environment ("NAME=VALUE" entries), except
// the names in `keep` and in the pass-through list.
void command_scrub_credential_env(std::vector<std::string>& env, std::span<const std::string_view> keep);

} // namespace quarnel::accounts
