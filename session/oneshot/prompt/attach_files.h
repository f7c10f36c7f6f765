// session/oneshot/prompt/attach_files.h: files attached to a message: recognising images and
// PDFs by their bytes, checking a named path, the @path mentions of a text, building the image or
// document block under the attachment limits, and the limits of one message; any thread.
#pragma once

#include "ai/content_block.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::session {

// The limits of a message's attachments, one record per run.
struct AttachmentLimits {
    uint64_t image_bytes = 0x500000;   // an image after scaling
    uint64_t file_bytes = 0xA00000;    // one file as read
    uint64_t message_bytes = 0xC00000; // all attachments of one message
    uint32_t max_count = 20;
    uint32_t max_side = 8000; // pixels
};

inline constexpr AttachmentLimits ATTACHMENT_LIMITS{};

// What the first bytes of a file say: its kind, and the pixel size of an image or the page
// count of a PDF when they are found.
struct SniffedType {
    ai::AttachmentKind kind = ai::AttachmentKind::Other;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pages = 0;
    bool operator==(const SniffedType&) const = default;
};

SniffedType attach_sniff_type(std::string_view bytes);

// The first bytes (at most `limit`) and the size of a regular file, read without ever blocking:
// only a regular file (not a link, directory, pipe, socket or device) is opened, without
// following a link and without waiting. None when the path is not such a file or cannot be read.
struct FileHead {
    std::string bytes;
    uint64_t size = 0;
};
std::optional<FileHead> attach_file_head(const std::filesystem::path& path, size_t limit);

// "png", "jpg", "gif", "webp", "heic", "heif", "pdf"; empty for Other.
std::string_view attachment_extension(ai::AttachmentKind kind);

// A file chosen for attaching: the label (as typed), the resolved path and the size at check time.
struct AttachmentRef {
    std::string label;
    std::filesystem::path path;
    uint64_t size = 0;
    bool operator==(const AttachmentRef&) const = default;
};

// Checks one explicitly named path (resolved against `cwd`, "~/" under the home directory):
// the reference, or the message for the person ("{}: no such file", "{}: this is a directory",
// ...).
Result<AttachmentRef> attachments_read_for_message(std::string_view path_text, const std::filesystem::path& cwd);

// Its refusal as the person is shown it: "PATH: reason", the reason in the UI language when it is
// one of the fixed ones. The refusal itself stays English: peers read it too.
std::string attach_refusal_shown(const std::string& message);

// The @path mentions of a text: the files that can be attached (no two equal paths), the
// mentioned paths that stay text for the model to read, the rewritten text and the notes.
struct MentionScan {
    std::string text;
    std::vector<AttachmentRef> attachments;
    std::vector<std::string> not_attached;
    std::vector<std::string> notes;
};

MentionScan attachments_from_prompt(std::string_view prompt, const std::filesystem::path& cwd);

// Adds the reference unless one with an equal path (component by component) is there.
void attachments_push_unique(std::vector<AttachmentRef>& list, AttachmentRef ref);

// The block of bytes already sniffed, named `name`; an error for a kind that cannot be attached.
Result<ai::ContentBlock> attach_block_build(std::string bytes, const SniffedType& type, std::string name,
                                            std::string path);

// Reads the referenced file again and builds its block under the limits.
Result<ai::ContentBlock> attach_prepare_file(const AttachmentRef& ref, const AttachmentLimits& limits);

// The byte and side limits of one prepared attachment named `name`: the failure text, or none.
std::optional<std::string> attach_check_limits(std::string_view name, uint64_t bytes, const SniffedType& type,
                                               const AttachmentLimits& limits);

// The count and total-size limits of one message, over its Image and Document blocks.
std::optional<std::string> attachments_check_limits(const std::vector<ai::ContentBlock>& blocks,
                                                    const AttachmentLimits& limits);

} // namespace quarnel::session
