// cli/oauth/token_text.h: the encoders, JSON member readers, answer descriptions and token-answer
// parsers shared by every sign-in and refresh flow; pure functions, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/credentials/auth_store.h"
#include "text/percent_encode.h"

namespace quarnel::cli {

// A value or one line of error text, ready to show; no secret is ever in it.
template <class T>
using OAuthResult = std::expected<T, std::string>;

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The result of every token answer or exchange.
struct OAuthTokenSet {
    std::string access_token;
    std::string refresh_token;
    std::string base_url;
    std::string account_id;
    std::string email;
    uint64_t expires_in = 0; // seconds from now; 0 means no expiry was given

    bool operator==(const OAuthTokenSet&) const = default;
};

// URL-safe Base64 without "=" padding.
std::string base64url_encode(std::string_view bytes);
// Percent-encoding is text's (text/percent_encode.h).
using text::url_percent_encode;
// key=percent-encoded value pairs joined with "&", in order; keys unchanged.
std::string form_urlencode(const FormPairs& pairs);
// "+" is a space, "%XX" a byte, a stray "%" kept; then read as UTF-8 with replacement.
std::string url_query_decode(std::string_view text);
// The decoded value of the first "key=" parameter after the first "?"; none without.
std::optional<std::string> url_query_param(std::string_view url, std::string_view key);

// The "exp" claim of a JSON web token's payload (accounts::jwt_payload_decode).
std::optional<uint64_t> jwt_exp_claim(std::string_view token);

// Top-level members of a JSON object, read without a tree; none when absent or of another type.
std::optional<std::string> json_top_level_string(std::string_view json, std::string_view key);
std::optional<uint64_t> json_top_level_uint(std::string_view json, std::string_view key);
std::optional<bool> json_top_level_bool(std::string_view json, std::string_view key);
// A flat object of string members in the given order.
std::string json_object_of_strings(const FormPairs& pairs);

// Control characters (C0, DEL, C1) written as \t, \n, \r or \u{hex}.
std::string escape_control_chars(std::string_view text);
// A page's title, or the first 200 characters of a text: what an unexpected answer was.
std::string http_answer_summary(std::string_view body);
// "{} bytes, fields: {}" or "{} bytes, not a JSON object"; values are never shown.
std::string describe_answer_shape(std::string_view body);
// "code: message", the code alone, or none without "code".
std::optional<std::string> connect_error_text(std::string_view body);
std::string error_body_text(std::string_view body);

// The expiry left in a token's "exp" claim, counted from now (milliseconds since 1970).
uint64_t expires_in_from_exp(std::string_view access_token, int64_t now_ms);

// Token answers; a missing access token is "no token in the answer: {shape}".
OAuthResult<OAuthTokenSet> oauth_tokens_parse(std::string_view body);
OAuthResult<OAuthTokenSet> device_token_answer_parse(std::string_view body);
// A standard OAuth token answer, read for nothing else: no base address, no account id.
OAuthResult<OAuthTokenSet> plain_token_answer_parse(std::string_view body);
OAuthResult<OAuthTokenSet> camel_token_answer_parse(std::string_view body);
OAuthResult<OAuthTokenSet> google_token_answer_parse(std::string_view body, std::string_view fallback_refresh);

// The address that model requests of a ChatGPT subscription go to.
inline constexpr std::string_view CHATGPT_CODEX_BASE_URL = "https://chatgpt.com/backend-api/codex";

// The stored form of a token set; expires = now + expires-in seconds, or 0.
accounts::OAuthCredential oauth_entry_from_tokens(const OAuthTokenSet& tokens, uint64_t now_ms,
                                              std::string_view account_override);

} // namespace quarnel::cli
