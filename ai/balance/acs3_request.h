// ai/balance/acs3_request.h: GET requests to Alibaba Cloud's billing APIs, signed with the
// account's AccessKey pair in the ACS3-HMAC-SHA256 scheme; the calling thread, one blocking
// request per call.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/http/message.h"

namespace quarnel::ai {

struct AcsRequest {
    std::string host;                                      // the API endpoint's host name
    std::string path = "/";                                // "/" for RPC-style actions
    std::vector<std::pair<std::string, std::string>> query; // in the caller's order
    std::string action;                                    // "QueryAccountBalance"
    std::string version;                                   // "2017-12-14"
};

struct AcsAccessKey {
    std::string key_id;
    std::string secret; // only ever the HMAC key
};

struct AcsTimestamps {
    std::string date;  // "YYYY-MM-DDTHH:MM:SSZ", UTC
    std::string month; // "YYYY-MM"
};
AcsTimestamps acs3_timestamps(int64_t seconds);

// The path's pieces between "/" percent-encoded; "/" stays "/".
std::string acs3_canonical_uri(std::string_view path);
// Keys and values percent-encoded, sorted by encoded key then encoded value (bytewise, stable),
// written "k=v" and joined with "&"; no pairs give "".
std::string acs3_canonical_query(std::span<const std::pair<std::string, std::string>> pairs);

// Everything a signed request is made of, for a given time and nonce.
struct AcsSignedRequest {
    std::string address;           // "https://host/path?query"
    http::HeaderList headers;      // x-acs-* in order, then authorization
    std::string canonical_request; // what was hashed into the string to sign
};
AcsSignedRequest acs3_sign(const AcsRequest& request, const AcsAccessKey& key, int64_t now_s, std::string_view nonce);

// The result of an answer: the body of a 200, else "ACTION answered STATUS" with " (CODE)" when
// the body is a JSON object whose first "Code"/"code" member is a short plain code.
std::expected<std::string, std::string> acs3_answer_outcome(std::string_view action, uint16_t status, std::string body);

// Signs and sends the request (GET, empty body, 15 s, at most 256 KiB of answer). The body of a
// 200 answer, or an error text for the person that never holds the key id or the secret.
std::expected<std::string, std::string> acs3_signed_get(const AcsRequest& request, const AcsAccessKey& key, int64_t now_s);

} // namespace quarnel::ai
