// ai/devin/request.h: the Devin request message (protobuf) written from a provider request;
// pure writers, one thread per writer.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "ai/dialects/provider_request.h"

namespace quarnel::ai::devin {

// Request message field numbers that the exchange reads back or replaces.
inline constexpr uint32_t REQUEST_FIELD_MESSAGE = 3;
inline constexpr uint32_t REQUEST_FIELD_CONTEXT_ID = 16;
inline constexpr uint32_t REQUEST_FIELD_MODEL = 21;
inline constexpr uint32_t REQUEST_FIELD_ASSIGNMENT = 26;

// Conversation message roles (field 2 of a field 3 message).
inline constexpr uint64_t ROLE_USER = 1;
inline constexpr uint64_t ROLE_ASSISTANT = 2;
inline constexpr uint64_t ROLE_TOOL_RESULT = 4;

// Appended to the content of a failed tool call's result.
inline constexpr std::string_view TOOL_FAILED_SUFFIX = " (the call failed)";

// Tool descriptions longer than this are cut at a character boundary.
inline constexpr size_t TOOL_DESCRIPTION_LIMIT = 6998;

// Appends the request fields (system prompt, conversation, generation settings, tools, both
// context identifiers, model) to `out`; the exchange puts the metadata in front. The two
// scratch buffers are the caller's, reused between requests, and hold nothing of value
// afterwards. The context identifiers are random UUID texts chosen by the caller.
void request_write_devin(std::string& out, std::string& message_scratch, std::string& part_scratch,
                         const ProviderRequest& request, std::string_view first_context_id,
                         std::string_view second_context_id);

// Fields 3 (the run's text) and 4 (its token estimate) of a conversation message, or nothing
// when the text is empty. The text joins with line feeds the non-empty Text blocks, the
// RawJson display texts and an unsent-attachment line for each Document and each Image whose
// bytes are not at hand; other blocks of the run are not text.
void devin_message_text_write(std::string& message, std::string& scratch, std::span<const ContentBlock> run);

} // namespace quarnel::ai::devin
