// state/settings/image_providers.h: the image-generation providers known by name; pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::state {

// The built-in image providers; the numbers are fixed. 14 means no provider.
enum class ImageProviderKind : uint8_t {
    Google = 0,
    AgentPlatform = 1,
    OpenRouter = 2,
    OpenAi = 3,
    Xai = 4,
    Alibaba = 5,
    Zai = 6,
    OrcaRouter = 7,
    Together = 8,
    Recraft = 9,
    Bfl = 10,
    Fal = 11,
    Replicate = 12,
    Custom = 13,
    None = 14,
};

// The word lower-cased in ASCII and compared with each provider's names ("Flux" is Bfl,
// "dashscope" Alibaba); anything else, the empty word included, gives None.
ImageProviderKind image_provider_kind_parse(std::string_view word);
// The same as an optional: none for a word that names no provider.
std::optional<ImageProviderKind> image_provider_kind(std::string_view name);

// The image provider of a model text ("openai/gpt-image-1", "custom/fal/flux"): the provider word
// before the first "/" when it names a built-in provider; after "custom/", the provider the rest
// names; else None.
ImageProviderKind image_provider_of_model(std::string_view text);

} // namespace quarnel::state
