// ai/http/provider_error.h: transport errors and provider statuses worded for the person, with
// the quota advice of a 429 and the duration and money texts of the usage views; pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/http/transport_error.h"

namespace quarnel::ai::http {

// The advice after a refused key.
inline constexpr std::string_view TEXT_KEY_NOT_ACCEPTED =
    "key not accepted \xE2\x80\x94 `quarnel login` or an environment variable with the key";

// Appends the person's text for the error: one line, or two when a status gets advice (a
// line feed between them). Outside texts in it (bodies, addresses, what a peer answered)
// are written terminal-safe. Callers add their own prefixes ("error: ") and pass the
// text through the line translation to show it.
void describe_provider_error(const TransportError& error, std::string& out);
std::string describe_provider_error(const TransportError& error);

// Appends the one sentence that explains a 429 body: which limit was hit and, for the
// plan and rate limits, when it resets.
void classify_quota_error(std::string_view body, std::string& out);

// The text after the first `quoted_key` (quotes included) when white space, a colon,
// white space and a quote follow: up to the next quote, or the rest of the text.
// Escapes are not interpreted.
std::optional<std::string_view> json_text_field(std::string_view text, std::string_view quoted_key);

// The digits after the first `quoted_key` (quotes included) and its colon, white space allowed
// around the colon; nothing when there are none or they overflow 64 bits.
std::optional<uint64_t> json_count_field(std::string_view text, std::string_view quoted_key);
// `json_count_field` of "resets_in_seconds".
std::optional<uint64_t> resets_in_seconds_find(std::string_view body);

// "59 s", "1 min", "1 h 0 min", "1 d 0 h".
void duration_words(uint64_t seconds, std::string& out);

struct DurationUnits {
    std::string_view day;
    std::string_view hour;
    std::string_view minute;
    std::string_view second;
};
// The same with the caller's unit words, and minutes kept beside days unless zero:
// "2 d 3 h 5 min", "2 d 0 h", "3 h 0 min", "5 min", "42 s" (with units d, h, min, s).
void duration_words_with_units(const DurationUnits& units, uint64_t seconds, std::string& out);

enum class Currency : uint8_t { Usd, Cny };
// An amount in millionths of the unit: "1.50 USD", "-2.50 USD", "1.000001 CNY".
void money_amount_text(int64_t millionths, Currency currency, std::string& out);

} // namespace quarnel::ai::http
