// session/worker/transcript_tail.h: how much of a long history the UI is handed when the
// conversation is replaced (resume, rewind): at most 128 messages and about 256 KiB of visible
// text, starting at a person's message when the tail holds one. Pure; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "ai/content_block.h"

namespace quarnel::session {

inline constexpr size_t TAIL_MESSAGES_MAX = 128;
inline constexpr size_t TAIL_BYTES_LIMIT = 0x3FFFF;

// The index of the first message to show (0: the whole history).
size_t history_tail_start(const std::vector<ai::ChatMessage>& messages);

} // namespace quarnel::session
