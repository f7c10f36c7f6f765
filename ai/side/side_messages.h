// ai/side/side_messages.h: the side conversation of a side question (the earlier side questions
// with their answers, then the new one) and its splicing into the session's last request body
// in the connection's own dialect; pure functions, any thread.
#pragma once

#include "ai/content_block.h"
#include "ai/dialects/provider_request.h"
#include "ai/stream/wire_dialect.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai {

// The answer sent for an earlier side question whose answer was blank.
inline constexpr std::string_view SIDE_NO_ANSWER = "(no answer)";

// One earlier side question of the session with its answer.
struct SideExchange {
    std::string question;
    std::string answer;
};

// For each earlier exchange a user message (the wrapped question) and an assistant message (its
// answer, "(no answer)" when blank), then a user message with the new question wrapped.
std::vector<ChatMessage> side_conversation_build(std::span<const SideExchange> earlier, std::string_view question);

// True for the dialects that carry a side question.
bool side_dialect_supported(WireDialect dialect);

// The messages as elements of a message array of the dialect (no leading comma, no cache
// breakpoints, no effort messages); none for a dialect without side questions.
std::optional<std::string> side_messages_write(WireDialect dialect, std::span<const ChatMessage> messages,
                                               const RequestControls* controls);

// The body with the elements put in at `messages_end`: a comma first unless the byte before it
// is "["; nothing is inserted when `elements` is empty. None when the offset lies past the body.
std::optional<std::string> side_body_splice(std::string_view body, size_t messages_end, std::string_view elements);

} // namespace quarnel::ai
