// json/writer.h: streaming JSON writer appending tokens to one buffer in call order; one thread per writer.
//
// There is no document model and no structural check: the caller opens and closes
// objects and arrays itself; the writer only decides where commas go. A long-running
// writer calls jsonw_reset before each new line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::json {

struct JsonWriter {
    // The JSON written so far; UTF-8 when only the operations below wrote to it.
    std::string buffer;
    // Set after a complete value, so the next key or value needs a comma first.
    // Callers appending a token of their own set it themselves afterwards.
    bool comma_pending = false;
    // Byte offsets of a request's message list, set by request writers and read by
    // the request builder; zero otherwise.
    size_t messages_start = 0;
    size_t last_message_start = 0;
    size_t messages_end = 0;

    std::string_view text() const { return buffer; }
};

inline constexpr size_t JSONW_FIRST_RESERVE = 8192;
inline constexpr size_t JSONW_TRIM_ABOVE = 1048576;
inline constexpr size_t JSONW_TRIM_TO = 65536;

// Every operation but the closing ones, jsonw_comma_if_pending and jsonw_reset writes
// "," first when a comma is pending.
void jsonw_begin_object(JsonWriter& w);
void jsonw_begin_array(JsonWriter& w);
void jsonw_end_object(JsonWriter& w);
void jsonw_end_array(JsonWriter& w);
void jsonw_key(JsonWriter& w, std::string_view key);
void jsonw_string(JsonWriter& w, std::string_view text);
// As jsonw_string, with each maximal invalid UTF-8 subsequence replaced by U+FFFD.
void jsonw_string_bytes(JsonWriter& w, std::string_view bytes);
// Pre-encoded JSON, unchanged.
void jsonw_raw(JsonWriter& w, std::string_view json);
void jsonw_i64(JsonWriter& w, int64_t value);
void jsonw_u64(JsonWriter& w, uint64_t value);
// NaN and infinities give null; integral values below 2^53 are written as integers;
// others in the shortest positional decimal that reads back exactly (never an exponent).
void jsonw_f64(JsonWriter& w, double value);
void jsonw_bool(JsonWriter& w, bool value);
void jsonw_null(JsonWriter& w);
// A quoted standard Base64 string of the bytes.
void jsonw_base64(JsonWriter& w, std::string_view bytes);
// "data:<media type>;base64,<Base64>" as a quoted string.
void jsonw_data_url(JsonWriter& w, std::string_view media_type, std::string_view bytes);
// For callers that append a token of their own to the buffer.
void jsonw_comma_if_pending(JsonWriter& w);
// Empties the writer for reuse; a capacity grown past 1 MiB is cut back to 64 KiB.
void jsonw_reset(JsonWriter& w);

// Appends the text escaped as inside a JSON string, without quotes: only the quote,
// the backslash and bytes below 0x20 are escaped.
void jsonw_escape_str(std::string& out, std::string_view text);
void jsonw_escape_char(std::string& out, unsigned char byte);

} // namespace quarnel::json
