#include "state/settings/image_providers.h"

#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/white_space.h"

#include <array>
#include <string>

namespace quarnel::state {

namespace {

struct ImageProviderName {
    std::string_view name;
    ImageProviderKind kind;
};

constexpr auto each_name_text = [](ImageProviderName& row, auto&& text) { text(row.name); };
constexpr auto IMAGE_PROVIDER_NAMES_PACKED = text::pack_rows([] { return std::array<ImageProviderName, 21>{{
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
}}; }, each_name_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<IMAGE_PROVIDER_NAMES_PACKED, decltype(each_name_text)>>
    IMAGE_PROVIDER_NAMES{};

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

namespace {

ImageProviderKind image_builtin_of_word(std::string_view text)
{
    const ImageProviderKind kind = image_provider_kind_parse(text.substr(0, text.find('/')));
    return kind < ImageProviderKind::Custom ? kind : ImageProviderKind::None;
}

} // namespace

ImageProviderKind image_provider_of_model(std::string_view text)
{
    const std::string lower = text::ascii_lower(text::trim_ascii_white_space(text));
    if (const ImageProviderKind kind = image_builtin_of_word(lower); kind != ImageProviderKind::None)
        return kind;
    constexpr std::string_view CUSTOM = "custom/";
    if (lower.size() > CUSTOM.size() - 1 && lower.starts_with(CUSTOM))
        return image_builtin_of_word(std::string_view(lower).substr(CUSTOM.size()));
    return ImageProviderKind::None;
}

} // namespace quarnel::state
