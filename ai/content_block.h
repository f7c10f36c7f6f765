// ai/content_block.h: the blocks of a conversation message and the message itself; plain values, any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::ai {

// The kind of an attached file, one byte in this order.
enum class AttachmentKind : uint8_t {
    Png = 0,
    Jpeg = 1,
    Gif = 2,
    Webp = 3,
    Heic = 4, // the image kinds of ISO media
    Heif = 5,
    Pdf = 6,
    Other = 7,
};

// "image/png", ..., "application/pdf"; empty for Other.
std::string_view attachment_media_type(AttachmentKind kind);

struct TextBlock {
    std::string text;
    bool operator==(const TextBlock&) const = default;
};

// A block kept exactly as its provider sent it, with the text shown in its place.
struct RawJsonBlock {
    std::string provider;
    std::string json;
    std::string display_text;
    bool operator==(const RawJsonBlock&) const = default;
};

struct ThinkingBlock {
    std::string text;
    std::string signature;
    std::string provider; // the provider that produced it; thinking goes back only there
    bool operator==(const ThinkingBlock&) const = default;
};

struct ToolUseBlock {
    std::string id;
    std::string name;
    std::string arguments; // JSON text as streamed; may be cut off or empty
    std::string signature; // the call's own thought signature; may be empty
    bool operator==(const ToolUseBlock&) const = default;
};

struct ToolResultBlock {
    std::string tool_use_id;
    std::string content;
    bool is_error = false;
    bool operator==(const ToolResultBlock&) const = default;
};

// The file's bytes, shared between copies of the history; absent in a record.
using AttachmentBytes = std::shared_ptr<const std::string>;

// An attached picture.
struct ImageBlock {
    AttachmentKind kind = AttachmentKind::Png;
    uint32_t width = 0;  // 0: unknown
    uint32_t height = 0; // 0: unknown
    uint64_t byte_size = 0;
    std::string name;
    std::string path; // may be empty
    AttachmentBytes bytes;
    uint64_t content_hash = 0; // FNV-1a 64 of the bytes the model took; 0: none was kept
    bool operator==(const ImageBlock&) const = default;
};

// An attached document (a PDF).
struct DocumentBlock {
    AttachmentKind kind = AttachmentKind::Pdf;
    uint32_t pages = 0; // 0: unknown
    uint64_t byte_size = 0;
    std::string name;
    std::string path; // may be empty
    AttachmentBytes bytes;
    uint64_t content_hash = 0; // FNV-1a 64 of the bytes the model took; 0: none was kept
    bool operator==(const DocumentBlock&) const = default;
};

// The alternatives in the order of their tag.
using ContentBlock =
    std::variant<TextBlock, RawJsonBlock, ThinkingBlock, ToolUseBlock, ToolResultBlock, ImageBlock, DocumentBlock>;

enum class Role : uint8_t {
    User = 0,
    Assistant = 1,
};

struct ChatMessage {
    Role role = Role::User;
    std::vector<ContentBlock> blocks;
    bool operator==(const ChatMessage&) const = default;
};

// The bytes of an Image or Document block when it can be sent as data: present, and of a
// kind every dialect takes (PNG, JPEG, GIF, WebP, PDF); null otherwise.
const std::string* attachment_sendable_bytes(const ContentBlock& block);

} // namespace quarnel::ai
