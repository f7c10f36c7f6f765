// accounts/image/image_providers.cpp: the provider rows and the no-provider message.
#include "accounts/image/image_providers.h"

#include "state/lang/lang.h"

namespace quarnel::accounts {

const ImageProviderRow& image_provider_row(ImageProviderKind kind)
{
    const size_t index = size_t(kind);
    return index < IMAGE_PROVIDERS.size() ? IMAGE_PROVIDERS[index] : IMAGE_PROVIDERS.back();
}

std::string image_input_data_url(const ImageInput& input)
{
    return "data:" + input.mime_type + ";base64," + input.base64;
}

std::string image_no_provider_message(const std::vector<std::string>& skipped)
{
    const bool russian = state::lang_translates_now();
    if (skipped.empty())
        return russian ? "не настроен API-ключ для генерации картинок (задайте GEMINI_API_KEY, AGENT_PLATFORM_API_KEY, "
                         "OPENROUTER_API_KEY, OPENAI_API_KEY, XAI_API_KEY, DASHSCOPE_API_KEY, ZAI_API_KEY, "
                         "ORCAROUTER_API_KEY, TOGETHER_API_KEY или RECRAFT_API_TOKEN, или добавьте API-ключ в /accounts)"
                       : "no image-generation API key configured (set GEMINI_API_KEY, AGENT_PLATFORM_API_KEY, "
                         "OPENROUTER_API_KEY, OPENAI_API_KEY, XAI_API_KEY, DASHSCOPE_API_KEY, ZAI_API_KEY, "
                         "ORCAROUTER_API_KEY, TOGETHER_API_KEY, or RECRAFT_API_TOKEN, or add an API-key account in /accounts)";
    std::string names;
    for (const std::string& name : skipped)
        names += (names.empty() ? "" : ", ") + name;
    return state::fill_placeholders(
        russian ? "не настроен API-ключ для генерации картинок (OAuth-аккаунты [{}] не могут вызывать API картинок — "
                  "добавьте API-ключ для google, agent-platform, openrouter, openai, xai, alibaba, zai, orcarouter, "
                  "together, recraft или провайдера custom/*)"
                : "no image-generation API key configured (OAuth accounts [{}] cannot call image endpoints — add an API "
                  "key for google, agent-platform, openrouter, openai, xai, alibaba, zai, orcarouter, together, recraft, "
                  "or a custom/* provider)",
        {names});
}

} // namespace quarnel::accounts
