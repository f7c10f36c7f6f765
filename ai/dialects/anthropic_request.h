// ai/dialects/anthropic_request.h: the body of one Anthropic Messages request and its beta header;
// pure writers, one thread per writer.
#pragma once

#include "ai/dialects/provider_request.h"

#include <string>

namespace quarnel::ai {

// The whole streaming request body, one JSON object, and the writer's three message offsets.
// Messages left without content are dropped; a user message that follows one joins the user
// message before it. Cannot fail.
void request_write_anthropic_messages(json::JsonWriter& w, const ProviderRequest& request);

// The request's messages as elements of an open array, grouped as the whole body groups them
// (sets last_message_start; the other two offsets are left to the caller).
void anthropic_message_list_write(json::JsonWriter& w, const ProviderRequest& request);

// The value of the "anthropic-beta" header: the betas the controls switch on, joined by commas;
// empty when none is on.
std::string anthropic_beta_header(const RequestControls& controls);

} // namespace quarnel::ai
