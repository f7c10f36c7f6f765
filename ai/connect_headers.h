// ai/connect_headers.h: the fixed Connect request headers, the Devin request metadata message
// and two small readers of Devin answers; pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::ai {

using ConnectHeaders = std::vector<std::pair<std::string, std::string>>;

// content-type, connect-protocol-version 1, identity encodings; with a token also
// authorization "Bearer {token}" and x-cursor-client-type cli.
ConnectHeaders connect_request_headers(std::string_view content_type, std::string_view bearer_token);

// Milliseconds since 1970-01-01 UTC by the system clock, 0 before that.
uint64_t devin_now_millis();

// Appends the metadata fields to a message being built (or a nested one): fixed client texts,
// the key, session and request identifiers (written even when empty), the time twice (field 9
// and a timestamp message) and the session token only when given.
void devin_metadata_write(std::string& buffer, std::string_view api_key, std::string_view session_id,
                          std::string_view request_id, uint64_t time_millis,
                          std::optional<std::string_view> session_token = std::nullopt);

// A whole request whose only field 1 holds the metadata (no session token), exactly sized.
std::string devin_metadata_request(std::string_view api_key, std::string_view session_id,
                                   std::string_view request_id, uint64_t time_millis);

// Fields 1 and 2 inside the first field 1 message of the answer (empty when missing or not
// UTF-8); nothing when the answer has no field 1 of kind bytes.
std::optional<std::pair<std::string, std::string>> proto_first_text_pair_read(std::string_view bytes);

struct ProtoTextList {
    std::vector<std::string> texts; // every valid UTF-8 field 7, in order
    std::string text;               // the last field 26 (empty when not UTF-8)
};
ProtoTextList proto_text_list_read(std::string_view bytes);

} // namespace quarnel::ai
