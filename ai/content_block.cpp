#include "ai/content_block.h"

namespace quarnel::ai {

namespace {

constexpr std::string_view MEDIA_TEXTS[] = {
    "image/png", "image/jpeg", "image/gif", "image/webp", "image/heic", "image/heif", "application/pdf",
};

} // namespace

std::string_view media_type_text(MediaType media)
{
    return MEDIA_TEXTS[static_cast<size_t>(media)];
}

std::optional<MediaType> media_type_parse(std::string_view text)
{
    for (size_t i = 0; i < std::size(MEDIA_TEXTS); ++i)
        if (MEDIA_TEXTS[i] == text)
            return static_cast<MediaType>(i);
    return std::nullopt;
}

} // namespace quarnel::ai
