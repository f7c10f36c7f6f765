// ai/dialects/interactions_request.h: Gemini Interactions request bodies and their input items;
// pure writers, one thread per writer.
#pragma once

#include "ai/dialects/provider_request.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace quarnel::ai {

// The provider whose thinking this dialect takes back.
inline constexpr std::string_view INTERACTIONS_PROVIDER = "gemini-interactions";

// Whether the provider is asked to keep the interaction.
enum class InteractionsStore : uint8_t { No, Yes };

// A stored interaction the request continues, and how many leading history messages it
// already holds (those are not sent again).
struct InteractionsPrevious {
    std::string_view id;
    size_t message_count = 0;
};

// The whole body, one JSON object. The reference to `previous` is sent only with
// InteractionsStore::Yes; otherwise the whole history goes out.
void request_write_gemini_interactions(json::JsonWriter& w, const ProviderRequest& request, InteractionsStore store,
                                       const std::optional<InteractionsPrevious>& previous);

// The JSON array of input items for the messages after the first `skip` ones; empty when
// `skip` reaches the end. Tool results still find their calls among the skipped messages.
void gemini_interactions_input_write(json::JsonWriter& w, std::span<const ChatMessage> messages, size_t skip);

} // namespace quarnel::ai
