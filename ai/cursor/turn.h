// ai/cursor/turn.h: one turn on a `cursor` connection: continue the Run paused for tool results
// or open a new one, keep the token fresh, sign in again once after a refused credential, and
// repeat once with the system prompt placed elsewhere after the service refused it. Runs on the
// turn's thread with the connection borrowed exclusively.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ai/content_block.h"
#include "ai/dialects/provider_request.h"
#include "ai/provider/request_config.h"
#include "ai/stream_event.h"

namespace quarnel::ai::cursor {

struct CursorTurn {
    std::string_view model;
    std::optional<std::string_view> system;
    std::span<const ChatMessage> messages;
    std::span<const OfferedToolRow> tools;
    bool russian = false; // the person reads Russian
};

enum class CursorTurnOutcome : uint8_t { NotCursor, Done };

// NotCursor (not an error) when the connection keeps no Cursor state.
http::HttpResult<CursorTurnOutcome> cursor_turn_with_reauth(provider::RequestConfig& config, const CursorTurn& turn,
                                                            StreamEventSink events);

// Forgets the conversation a `cursor` connection holds so that the next turn opens a new Run: the
// Run paused for tool results is cancelled on its stream and dropped, with the blobs sent for it.
// Nothing for a connection that keeps no Cursor state.
void cursor_conversation_reset(provider::RequestConfig& config);

// FNV-1a 64 over the messages' roles and blocks; compared only with itself.
uint64_t cursor_history_hash(std::span<const ChatMessage> messages);

} // namespace quarnel::ai::cursor
