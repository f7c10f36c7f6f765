// ai/dialects/gemini_request.h: Gemini generateContent request bodies; pure writer, one thread per writer.
#pragma once

#include "ai/dialects/provider_request.h"

namespace quarnel::ai {

// The whole body, one JSON object. Sets the writer's three message offsets.
void request_write_gemini(json::JsonWriter& w, const ProviderRequest& request);

} // namespace quarnel::ai
