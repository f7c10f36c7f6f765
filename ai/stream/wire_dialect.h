// ai/stream/wire_dialect.h: the wire dialect a provider connection speaks, which chooses its
// request writer and its stream decoder; a plain value, any thread. The values are the dialect
// byte that connections and provider rows store.
#pragma once

#include <cstdint>

namespace quarnel::ai {

enum class WireDialect : uint8_t {
    AnthropicMessages = 0,
    ChatCompletions = 1,
    GeminiGenerateContent = 2,
    GeminiInteractions = 3,
    OpenAiResponses = 4,
    OptionPicker = 5,
    DevinConnect = 6,
    // The Cursor agent service: a connection that leads its own turn, with its own request and
    // stream; no request writer or stream decoder of this module serves it.
    CursorAgent = 7,
};

} // namespace quarnel::ai
