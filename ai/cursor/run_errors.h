// ai/cursor/run_errors.h: what the Cursor service's end-of-stream errors mean for a turn (retry
// with the prompt elsewhere, a sign-in failure, a refusal shown as the answer's end, a plain
// error), the answer ended as cancelled, and the Connect code table. Turn's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ai/http/transport_error.h"
#include "ai/stream_event.h"

namespace quarnel::ai::cursor {

// The outcomes of reading a Run for one turn.
enum class CursorStreamOutcome : uint8_t { TurnEnded, PausedForTools, Cancelled, Refused, RetryWithoutCustomPrompt };

inline constexpr uint8_t CONNECT_CODE_UNKNOWN = 1;
inline constexpr uint8_t CONNECT_CODE_RESOURCE_EXHAUSTED = 7;
inline constexpr uint8_t CONNECT_CODE_UNAUTHENTICATED = 15;

// "canceled" ... "unauthenticated" for 0 to 15; "unknown" past them.
std::string_view connect_code_name(uint8_t code);
// The number of a Connect code name, exactly as written; none for any other text.
std::optional<uint8_t> connect_code_of(std::string_view name);

// The answer's blocks as far as one reading has gone.
struct CursorBlockTracker {
    bool started = false;
    uint32_t opened = 0;
    std::optional<uint32_t> open_index;
    StreamBlockKind open_kind = StreamBlockKind::Text;
    // Answer text was shown (thinking is not): a refusal after it starts a paragraph of its own.
    bool text_shown = false;
};

// The turn's event sink with the model name of its message start and the person's language.
struct CursorEventSink {
    StreamEventSink events;
    std::string_view model;
    bool russian = false;
};

// The message start, once per answer.
void cursor_answer_start(CursorBlockTracker& blocks, const CursorEventSink& sink);
// Closes the open block, if any.
void cursor_block_close(CursorBlockTracker& blocks, const CursorEventSink& sink);

using CursorErrorResult = std::expected<CursorStreamOutcome, http::TransportError>;

// `retry_signal` is set for the retry with the prompt in field 29.
CursorErrorResult cursor_end_stream_error(uint8_t code, std::string_view message, bool prompt_in_field_8,
                                          bool& retry_signal, CursorBlockTracker& blocks,
                                          const CursorEventSink& sink);

void cursor_finish_cancelled(CursorBlockTracker& blocks, const CursorEventSink& sink);

} // namespace quarnel::ai::cursor
