// accounts/image/image_providers.cpp: the provider rows and the no-provider message.
#include "accounts/image/image_providers.h"

#include "state/lang/lang.h"
#include "text/packed_rows.h"

#include <array>

namespace quarnel::accounts {

namespace {

// Holds the table of built-in image providers, finds a row by its kind, and builds two texts: the
// data URL of an input image and the message for a run that has no usable key. The visitor names
// the four text fields of a row; it is handed both to the packing of the table and to the view
// that reads the rows back, so the two must agree on the fields and their order. The request
// builders take the default base address and the request format from these rows.
constexpr auto each_image_provider_text = [](ImageProviderRow& row, auto&& text) {
    text(row.name);
    text(row.key_variable);
    text(row.default_model);
    text(row.base);
};
// The order of the rows is part of the lookup: image_provider_row uses the number of the kind as
// the index, so a row must stand at the position of its kind. Custom has to stay last, because the
// last row also answers for numbers outside the table. The count in the array type must match the
// rows: a larger count would append a blank row, and the fallback would return that one.
constexpr auto IMAGE_PROVIDERS_PACKED = text::pack_rows([] { return std::array<ImageProviderRow, 14>{{
    {ImageProviderKind::Google, "google", "GEMINI_API_KEY", "gemini-nano-banana-2.1",
     "https://generativelanguage.googleapis.com/v1", ImageRequestFormat::Gemini, ImageAnswerKind::GeminiReader},
    {ImageProviderKind::AgentPlatform, "agent-platform", "AGENT_PLATFORM_API_KEY", "gemini-3.1-flash-image",
     "https://aiplatform.googleapis.com/v1/publishers/google", ImageRequestFormat::Gemini, ImageAnswerKind::GeminiReader},
    {ImageProviderKind::OpenRouter, "openrouter", "OPENROUTER_API_KEY", "google/gemini-nano-banana-2.1",
     "https://openrouter.ai/api/v1", ImageRequestFormat::OpenRouter, ImageAnswerKind::ImagesReader},
    {ImageProviderKind::OpenAi, "openai", "OPENAI_API_KEY", "gpt-image-2.6-flare", "https://api.openai.com/v1",
     ImageRequestFormat::OpenAi, ImageAnswerKind::ImagesReader},
    {ImageProviderKind::Xai, "xai", "XAI_API_KEY", "grok-imagine-image-2.0", "https://api.x.ai/v1", ImageRequestFormat::Xai,
     ImageAnswerKind::ImagesReader},
    {ImageProviderKind::Alibaba, "alibaba", "DASHSCOPE_API_KEY", "qwen-image-3.0-pro",
     "https://dashscope-intl.aliyuncs.com/compatible-mode/v1", ImageRequestFormat::DashScope, ImageAnswerKind::ImagesReader},
    {ImageProviderKind::Zai, "zai", "ZAI_API_KEY", "glm-image", "https://api.z.ai/api/paas/v4", ImageRequestFormat::Zhipu,
     ImageAnswerKind::ImagesReader},
    {ImageProviderKind::OrcaRouter, "orcarouter", "ORCAROUTER_API_KEY", "grok/grok-imagine-image",
     "https://api.orcarouter.ai/v1", ImageRequestFormat::OpenAiCompatible, ImageAnswerKind::ImagesReader},
    {ImageProviderKind::Together, "together", "TOGETHER_API_KEY", "black-forest-labs/FLUX.1-schnell",
     "https://api.together.xyz/v1", ImageRequestFormat::Together, ImageAnswerKind::ImagesReader},
    {ImageProviderKind::Recraft, "recraft", "RECRAFT_API_TOKEN", "recraftv4_1", "https://external.api.recraft.ai/v1",
     ImageRequestFormat::OpenAiCompatible, ImageAnswerKind::ImagesReader},
    {ImageProviderKind::Bfl, "bfl", "BFL_API_KEY", "flux-2-pro", "https://api.bfl.ai/v1", ImageRequestFormat::Bfl,
     ImageAnswerKind::Asynchronous},
    {ImageProviderKind::Fal, "fal", "FAL_KEY", "fal-ai/flux/schnell", "https://fal.run", ImageRequestFormat::Fal,
     ImageAnswerKind::Asynchronous},
    {ImageProviderKind::Replicate, "replicate", "REPLICATE_API_TOKEN", "black-forest-labs/flux-schnell",
     "https://api.replicate.com/v1", ImageRequestFormat::Replicate, ImageAnswerKind::Asynchronous},
    {ImageProviderKind::Custom, "custom", "", "gpt-image-2.6-flare", "", ImageRequestFormat::OpenAiCompatible,
     ImageAnswerKind::ImagesReader},
}}; }, each_image_provider_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<IMAGE_PROVIDERS_PACKED, decltype(each_image_provider_text)>>
    IMAGE_PROVIDERS{};

} // namespace

// With 14 rows the numbers 0 to 13 select a row directly; a larger number gets the custom row, so
// a caller needs no check for failure.
const ImageProviderRow& image_provider_row(ImageProviderKind kind)
{
    const size_t index = size_t(kind);
    return index < IMAGE_PROVIDERS.size() ? IMAGE_PROVIDERS[index] : IMAGE_PROVIDERS.back();
}

// Joins the fields as they stand, without encoding or checking them, so the Base64 must be ready
// before the call. The Gemini and Bfl builders do not use it: they send the bare Base64.
std::string image_input_data_url(const ImageInput& input)
{
    return "data:" + input.mime_type + ";base64," + input.base64;
}

// The provider and variable names are written out by hand in both languages and are not taken from
// the table, so a change to the rows does not reach these texts.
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
    // The separator goes before each name but the first: "a" and "b" give "a, b".
    for (const std::string& name : skipped)
        names += (names.empty() ? "" : ", ") + name;
    // The joined names are passed as one value for the single {} of the chosen text, so a
    // translation must keep that placeholder.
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
