#include "ai/content_block.h"
#include "text/packed_texts.h"

namespace quarnel::ai {

namespace {

constexpr auto MEDIA_TYPES = text::pack_texts([] {
    return std::to_array<std::string_view>({
        "image/png",
        "image/jpeg",
        "image/gif",
        "image/webp",
        "image/heic",
        "image/heif",
        "application/pdf",
    });
});

bool kind_always_sendable(AttachmentKind kind)
{
    switch (kind) {
    case AttachmentKind::Png:
    case AttachmentKind::Jpeg:
    case AttachmentKind::Gif:
    case AttachmentKind::Webp:
    case AttachmentKind::Pdf:
        return true;
    default:
        return false;
    }
}

} // namespace

std::string_view attachment_media_type(AttachmentKind kind)
{
    const auto index = static_cast<size_t>(kind);
    return index < std::size(MEDIA_TYPES) ? MEDIA_TYPES[index] : std::string_view();
}

const std::string* attachment_sendable_bytes(const ContentBlock& block)
{
    if (const auto* image = std::get_if<ImageBlock>(&block))
        return image->bytes && kind_always_sendable(image->kind) ? image->bytes.get() : nullptr;
    if (const auto* document = std::get_if<DocumentBlock>(&block))
        return document->bytes && kind_always_sendable(document->kind) ? document->bytes.get() : nullptr;
    return nullptr;
}

} // namespace quarnel::ai
