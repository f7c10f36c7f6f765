// ai/dialects/responses_request.h: OpenAI Responses request bodies and input items from the history; pure writers, one thread per writer.
#pragma once

#include "ai/dialects/provider_request.h"

#include <optional>
#include <string_view>

namespace quarnel::ai {

// The whole streaming body. `instructions` is the stable head of the system prompt; the
// developer text, when given, opens the input as a developer message.
void request_write_responses(json::JsonWriter& w, const ProviderRequest& request, std::string_view instructions,
                             std::optional<std::string_view> developer);

// As above with the head ending at byte `split` of the system prompt; the rest, when it
// starts with "\n\n", becomes the developer text without them.
void request_write_responses_at_split(json::JsonWriter& w, const ProviderRequest& request, size_t split);

// The input items of one message into an open array.
void responses_input_write(json::JsonWriter& w, const ChatMessage& message, std::string_view provider);

// The content parts of one Image or Document block; `part_type` is the message's text
// part type ("input_text" or "output_text").
void responses_attachment_parts_write(json::JsonWriter& w, const ContentBlock& block, std::string_view part_type);

// The name under which a tool is offered to and called by `provider`.
std::string_view tool_name_map_dialect(std::string_view name, std::string_view provider);

} // namespace quarnel::ai
