#include "state/settings/image_providers.h"

#include "text/ascii.h"

#include <array>
#include <string>

namespace quarnel::state {

namespace {

struct ImageProviderName {
    std::string_view name;
    ImageProviderKind kind;
};

constexpr std::array<ImageProviderName, 21> IMAGE_PROVIDER_NAMES = {{
    {"google", ImageProviderKind::Google},
    {"gemini", ImageProviderKind::Google},
    {"agent-platform", ImageProviderKind::AgentPlatform},
    {"vertex", ImageProviderKind::AgentPlatform},
    {"openrouter", ImageProviderKind::OpenRouter},
    {"openai", ImageProviderKind::OpenAi},
    {"xai", ImageProviderKind::Xai},
    {"grok", ImageProviderKind::Xai},
    {"alibaba", ImageProviderKind::Alibaba},
    {"qwen", ImageProviderKind::Alibaba},
    {"dashscope", ImageProviderKind::Alibaba},
    {"zai", ImageProviderKind::Zai},
    {"zhipu", ImageProviderKind::Zai},
    {"orcarouter", ImageProviderKind::OrcaRouter},
    {"together", ImageProviderKind::Together},
    {"recraft", ImageProviderKind::Recraft},
    {"bfl", ImageProviderKind::Bfl},
    {"flux", ImageProviderKind::Bfl},
    {"fal", ImageProviderKind::Fal},
    {"fal.ai", ImageProviderKind::Fal},
    {"replicate", ImageProviderKind::Replicate},
}};

} // namespace

ImageProviderKind image_provider_kind_parse(std::string_view word)
{
    const std::string lower = text::ascii_lower(word);
    if (lower == "custom")
        return ImageProviderKind::Custom;
    for (const ImageProviderName& row : IMAGE_PROVIDER_NAMES)
        if (row.name == lower)
            return row.kind;
    return ImageProviderKind::None;
}

std::optional<ImageProviderKind> image_provider_kind(std::string_view name)
{
    ImageProviderKind kind = image_provider_kind_parse(name);
    if (kind == ImageProviderKind::None)
        return std::nullopt;
    return kind;
}

} // namespace quarnel::state
