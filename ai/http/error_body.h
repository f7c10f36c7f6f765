// ai/http/error_body.h: Google-style JSON error bodies worded as one line, and the small
// single-member JSON readers they need; pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai::http {

// Error bodies longer than this are not parsed at all.
inline constexpr size_t ERROR_BODY_MAX_BYTES = 65536;
inline constexpr size_t ERROR_DETAILS_MAX_ELEMENTS = 16;
inline constexpr size_t ERROR_LINKS_MAX_ELEMENTS = 8;
inline constexpr size_t ERROR_MAX_URLS = 2;
inline constexpr size_t ERROR_MAX_REASONS = 3;
inline constexpr size_t ERROR_TEXT_MAX_CHARS = 1024;
inline constexpr size_t HTTPS_URL_MAX_CHARS = 512;

// Used when an error object names a status, a reason or a link but gives no message.
inline constexpr std::string_view TEXT_CLOUD_CODE_FAILED = "Cloud Code Assist request failed";

struct ErrorDelay {
    std::string_view name; // "retryDelay" or "quotaResetDelay"
    std::string text;      // as the provider wrote it, trimmed
    bool operator==(const ErrorDelay&) const = default;
};

// What the "details" array of an error object holds that a person can act on.
struct ErrorDetails {
    std::vector<std::string> urls;    // at most 2 https URLs, no repeats, in order found
    std::vector<std::string> reasons; // at most 3 codes of A-Z, 0-9 and "_", no repeats
    std::optional<std::string> ui_message;
    std::optional<ErrorDelay> delay;
    bool operator==(const ErrorDetails&) const = default;
};

// One line for the person from a body {"error":{"message","status","details"}}; nothing
// when the body is over 64 KiB, not such an object, or says nothing usable. The line is
// terminal-safe: outside text never carries controls or direction overrides into it.
std::optional<std::string> error_body_message(std::string_view body);

// Reasons, delay, links and the user-facing message of a "details" array (raw JSON).
ErrorDetails error_details_read(std::string_view raw);

// The trimmed trace id when it is 1 to 128 bytes of ASCII letters, digits and "-./:_".
std::optional<std::string_view> trace_id_check(std::string_view text);

// Appends " (trace=ID)" and " LINK" to the text, each only when valid and not already there.
void error_append_trace(std::string& text, std::optional<std::string_view> trace_id,
                        std::optional<std::string_view> trace_link);

// The trimmed URL when it is https with a host, at most 512 characters, valid UTF-8 and
// free of spaces, controls and invisible or direction-changing characters.
std::optional<std::string_view> https_url_check(std::string_view text);

// The raw value of a top-level member of the object `text`, keys compared byte for byte.
std::optional<std::string_view> json_member_raw(std::string_view text, std::string_view key);

// The integer value of a top-level member of the object `text`; nothing when it is missing or
// not an integer.
std::optional<int64_t> json_member_integer(std::string_view text, std::string_view key);

// The decoded text of a raw string value; nothing for another value, a bad escape or
// invalid UTF-8.
std::optional<std::string> json_string_read(std::string_view raw);

// A raw string value decoded, made terminal-safe on one line, cut to 1,024 characters
// and trimmed; nothing when it is not a string or nothing is left.
std::optional<std::string> json_text_clean(std::string_view raw);

// A raw string value that is a duration such as "30s" (1 to 32 bytes), trimmed.
std::optional<std::string> error_delay_read(std::string_view raw);

// Adds the https URL held by a raw string value, unless the list is full or holds it.
void error_url_add(std::vector<std::string>& urls, std::string_view raw);


} // namespace quarnel::ai::http
