// ai/dialects/chat_request.h: Chat Completions request bodies and messages from the history; pure writers, one thread per writer.
#pragma once

#include "ai/dialects/provider_request.h"

#include <optional>
#include <span>
#include <string_view>

namespace quarnel::ai {

// The whole streaming request body, one JSON object. Sets the writer's three message offsets.
void request_write_chat_completions(json::JsonWriter& w, const ProviderRequest& request);

// The array elements for one message (none, one or several) into an open array.
void chat_messages_write(json::JsonWriter& w, const ChatMessage& message, std::string_view provider, bool cache);

// One "tool" message per ToolResult block.
void chat_tool_results_write(json::JsonWriter& w, std::span<const ContentBlock> blocks, bool cache);

// A "content" value: the text as a string, or with `cache` an array of one text part with a breakpoint.
void chat_content_write(json::JsonWriter& w, std::string_view text, bool cache);

// {"type":"text","text":...} with an optional breakpoint.
void chat_text_part_write(json::JsonWriter& w, std::string_view text, bool cache);

// One JSON string joining the items with "\n\n".
void chat_content_text_write(json::JsonWriter& w, std::span<const std::string_view> items);

// A Thinking block of that provider with non-empty text is among the blocks.
bool thinking_of_provider_present(std::span<const ContentBlock> blocks, std::string_view provider);

// The "thinking" member, or nothing when neither a budget nor a mode is set.
void thinking_config_write(json::JsonWriter& w, const RequestControls& controls, std::optional<std::string_view> display);

// Whether the request asks for a breakpoint on message `index` (the cache switch included).
bool chat_message_breakpoint(const ProviderRequest& request, size_t index);

} // namespace quarnel::ai
