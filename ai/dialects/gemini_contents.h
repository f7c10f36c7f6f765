// ai/dialects/gemini_contents.h: the history as Gemini generateContent "contents"; pure writers, one thread per writer.
#pragma once

#include "ai/content_block.h"
#include "json/writer.h"

#include <span>
#include <string_view>

namespace quarnel::ai {

// Appends the contents of all messages to an open array: one per message, one more for
// the tool results a message carries, and a one-space model turn between two user turns.
// With `mark`, the writer's last_message_start is set before the last non-empty message.
void gemini_history_write(json::JsonWriter& w, std::span<const ChatMessage> messages, std::string_view provider,
                          std::string_view model, std::string_view response_key, bool mark);

// The contents of one message (zero, one or two elements). `earlier` are the messages
// before it, searched for the names of the calls its tool results answer.
void gemini_contents_write(json::JsonWriter& w, const ChatMessage& message, std::span<const ChatMessage> earlier,
                           std::string_view provider, std::string_view model, std::string_view response_key);

} // namespace quarnel::ai
