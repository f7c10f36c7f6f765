// json/reader.h: pull steps over one JSON text held in memory; a reader belongs to one thread.
//
// No value tree is ever built: a record reader walks the text once, comparing keys
// raw and skipping what it does not know. No step allocates except the unescaping
// steps, which append to a buffer the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::json {

enum class JsonErrorKind : uint8_t {
    UnexpectedByte = 0, // the next byte cannot start or continue the expected token
    UnexpectedEnd = 1,  // the text ends before or inside the token; also an unterminated string
    InvalidNumber = 2,  // bad number syntax, or an integer out of range
    InvalidEscape = 3,  // a bad backslash escape or \u sequence
    DepthLimit = 4,     // more than JSON_MAX_DEPTH nested containers
};

// Nesting bound of the skipper and of the strict validity check.
inline constexpr uint32_t JSON_MAX_DEPTH = 128;

// The variant's name: "UnexpectedByte", "UnexpectedEnd", ...
std::string_view json_error_kind_name(JsonErrorKind kind);

// A failed step: the offending byte's offset, the text's length for UnexpectedEnd,
// the number's start for InvalidNumber, just past the bracket for DepthLimit and
// for a closing bracket at depth 0.
struct JsonError {
    JsonErrorKind kind;
    size_t offset;

    bool operator==(const JsonError&) const = default;
};

// "UnexpectedEnd at position 41".
std::string json_error_text(JsonError error);
// "UnexpectedEnd at byte 41": the wording of the messages about state files.
std::string json_error_text_at_byte(JsonError error);

template <class T>
using JsonResult = std::expected<T, JsonError>;

// JSON white space: tab, line feed, carriage return and space; nothing else (no
// byte-order mark).
inline bool json_is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A cursor over one text, borrowed. The position only moves forward; after a failed
// step it is not rewound and the text is not read further.
class JsonReader {
public:
    JsonReader() = default;
    explicit JsonReader(std::string_view text) : m_text(text) {}

    std::string_view text() const { return m_text; }
    size_t position() const { return m_pos; }
    bool at_end() const { return m_pos >= m_text.size(); }

    void skip_whitespace()
    {
        while (m_pos < m_text.size() && json_is_whitespace(m_text[m_pos]))
            ++m_pos;
    }
    // Skips white space and answers the next byte (0-255) unconsumed, or -1 at the end.
    int peek()
    {
        skip_whitespace();
        return m_pos < m_text.size() ? static_cast<unsigned char>(m_text[m_pos]) : -1;
    }

private:
    friend struct ReaderAccess; // the steps of this module move the cursor

    std::string_view m_text;
    size_t m_pos = 0;
};

// A string token as read: the bytes between the quotes, escapes undecoded.
struct JsonRawStr {
    std::string_view bytes;
    bool has_backslash = false;

    bool operator==(const JsonRawStr&) const = default;
};

// Consume "{" / "["; else UnexpectedEnd at the end, UnexpectedByte (nothing consumed).
JsonResult<void> json_begin_object(JsonReader& reader);
JsonResult<void> json_begin_array(JsonReader& reader);

// Before each member: the next key with its colon consumed, or none at the end of the
// object (brace consumed). Commas between members are optional; one may stand before
// the first member, but not before the closing brace.
JsonResult<std::optional<JsonRawStr>> json_next_key(JsonReader& reader);

// Before each element: true when one follows, false at the end of the array. After
// a trailing comma the closing bracket is left unread, so the enclosing step fails on it.
JsonResult<bool> json_array_has_next(JsonReader& reader);

// A string token. The fast form scans eight bytes per step; both give the same result.
JsonResult<JsonRawStr> json_read_string(JsonReader& reader);
JsonResult<JsonRawStr> json_read_string_fast(JsonReader& reader);

// The literals; the byte after a literal is not examined.
JsonResult<bool> json_read_bool(JsonReader& reader);
JsonResult<void> json_read_null(JsonReader& reader);

// An integer without fraction or exponent, no leading zero, within int64.
JsonResult<int64_t> json_read_i64(JsonReader& reader);
// Any number, correctly rounded; out of range gives infinity or zero.
JsonResult<double> json_read_f64(JsonReader& reader);

// Skips the next whole value, checking tokens but not structure; nesting is bounded
// by JSON_MAX_DEPTH.
JsonResult<void> json_skip_value(JsonReader& reader);
// The exact text of the next value, without white space around it.
JsonResult<std::string_view> json_read_raw_value(JsonReader& reader);

// Appends the decoded body of a string; lone surrogates become U+FFFD. The error's
// offset is within the body. Bytes are not checked for UTF-8.
JsonResult<void> json_unescape_into(std::string_view body, std::string& out);
// The same, but lone or mismatched surrogates fail with InvalidEscape.
std::expected<void, JsonErrorKind> json_unescape_strict_into(std::string_view body, std::string& out);

enum class EscapeMode : uint8_t { Lenient, Strict };

struct DecodedEscape {
    char32_t code_point;
    size_t next; // offset just past the escape
};
// Decodes the escape whose backslash stands at `offset` in the body.
JsonResult<DecodedEscape> json_decode_escape(std::string_view body, size_t offset, EscapeMode mode);
// Four hex digits, either case, at `offset`.
JsonResult<uint16_t> json_parse_hex4(std::string_view body, size_t offset);

// True when the decoded string equals the key exactly and whole; no allocation.
// A decoding failure counts as a mismatch.
bool json_key_equals_escaped(std::string_view body, std::string_view key);
inline bool json_key_equals(const JsonRawStr& raw, std::string_view key)
{
    if (!raw.has_backslash)
        return raw.bytes == key;
    return json_key_equals_escaped(raw.bytes, key);
}

// The same for a literal name: its length is known, so an unescaped key is told in a few loads,
// with no call.
template <size_t N>
bool json_key_is(const JsonRawStr& raw, const char (&name)[N])
{
    if (!raw.has_backslash)
        return raw.bytes.size() == N - 1 && __builtin_memcmp(raw.bytes.data(), name, N - 1) == 0;
    return json_key_equals_escaped(raw.bytes, std::string_view(name, N - 1));
}

// The decoded string; empty when its escapes do not decode.
inline std::string json_raw_text(const JsonRawStr& raw)
{
    std::string out;
    if (!raw.has_backslash)
        return std::string(raw.bytes);
    if (!json_unescape_into(raw.bytes, out))
        return {};
    return out;
}

// Walks an object: `visit(key)` is called before each member's value and must consume it.
// The first error, of the object or of `visit`, ends the walk.
template <class Visit>
JsonResult<void> json_each_member(JsonReader& reader, Visit&& visit)
{
    if (JsonResult<void> begun = json_begin_object(reader); !begun)
        return begun;
    for (;;) {
        auto key = json_next_key(reader);
        if (!key)
            return std::unexpected(key.error());
        if (!*key)
            return {};
        if (JsonResult<void> step = visit(**key); !step)
            return step;
    }
}

// Walks an array: `visit()` is called before each element and must consume it. The first
// error, of the array or of `visit`, ends the walk.
template <class Visit>
JsonResult<void> json_each_element(JsonReader& reader, Visit&& visit)
{
    if (JsonResult<void> begun = json_begin_array(reader); !begun)
        return begun;
    for (;;) {
        JsonResult<bool> more = json_array_has_next(reader);
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            return {};
        if (JsonResult<void> step = visit(); !step)
            return step;
    }
}

} // namespace quarnel::json
