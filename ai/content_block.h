// ai/content_block.h: one content block of a conversation message; plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarnel::ai {

// The media types an attachment may have.
enum class MediaType : uint8_t {
    Png = 0,
    Jpeg = 1,
    Gif = 2,
    Webp = 3,
    Heic = 4,
    Heif = 5,
    Pdf = 6,
};

// "image/png", ..., "application/pdf".
std::string_view media_type_text(MediaType media);
std::optional<MediaType> media_type_parse(std::string_view text);

struct TextBlock {
    std::string text;
    bool operator==(const TextBlock&) const = default;
};

// An attached picture; kept by path and size, never with its bytes in a record.
struct ImageBlock {
    std::string name;
    MediaType media = MediaType::Png;
    uint64_t size = 0;
    std::string path; // may be empty
    uint32_t width = 0;  // 0: unknown
    uint32_t height = 0; // 0: unknown
    bool operator==(const ImageBlock&) const = default;
};

// An attached document (a PDF).
struct DocumentBlock {
    std::string name;
    MediaType media = MediaType::Pdf;
    uint64_t size = 0;
    std::string path; // may be empty
    uint32_t pages = 0; // 0: unknown
    bool operator==(const DocumentBlock&) const = default;
};

// FIXME: the remaining kinds (server text, thinking, tool use and results) join this variant
// with the provider dialects.
using ContentBlock = std::variant<TextBlock, ImageBlock, DocumentBlock>;

} // namespace quarnel::ai
