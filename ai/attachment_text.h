// ai/attachment_text.h: one-line descriptions of attachments and byte sizes; pure functions, any thread.
#pragma once

#include "ai/content_block.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::ai {

// "image 1920×1080, 2.4 MB", "PDF document, 12 pp., 1.3 MB"; nothing for a block that
// is neither Image nor Document.
std::optional<std::string> attachment_describe(const ContentBlock& block);

// "0 B", "1023 B", "1.5 KB", "10 KB", "2 MB", ...; no value shows as 1024 of a unit.
std::string format_byte_size(uint64_t bytes);

// "[attachment <name> — <description>; contents not sent]", or empty when the block
// has no description.
std::string attachment_unsent_line(const ContentBlock& block);

// "[attachment <path>]", the name when the path is empty; empty for other blocks.
std::string attachment_label(const ContentBlock& block);

} // namespace quarnel::ai
