#include "json/reader.h"

#include "json/number_token.h"
#include "json/scan.h"
#include "json/skip_walk.h"
#include "platform/error.h"
#include "text/char_class.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace quarnel::json {

namespace {

std::unexpected<JsonError> reader_fail(JsonErrorKind kind, size_t offset) { return std::unexpected(JsonError{kind, offset}); }

// UnexpectedEnd at the end of the text, UnexpectedByte at the cursor otherwise.
std::unexpected<JsonError> reader_fail_here(const JsonReader& reader)
{
    if (reader.at_end())
        return reader_fail(JsonErrorKind::UnexpectedEnd, reader.text().size());
    return reader_fail(JsonErrorKind::UnexpectedByte, reader.position());
}

JsonResult<void> consume_opening(JsonReader& reader, char bracket)
{
    if (reader.peek() != static_cast<unsigned char>(bracket))
        return reader_fail_here(reader);
    ++ReaderAccess::pos(reader);
    return {};
}

// The cursor stands on an opening quote. Scans to the closing quote, a backslash
// skipping the byte after it.
JsonResult<JsonRawStr> scan_string_fast(JsonReader& reader)
{
    std::string_view text = reader.text();
    size_t& pos = ReaderAccess::pos(reader);
    const size_t start = pos + 1;
    bool has_backslash = false;
    size_t end = scan::string_end(text, start, has_backslash);
    if (end >= text.size()) {
        pos = text.size();
        return reader_fail(JsonErrorKind::UnexpectedEnd, text.size());
    }
    pos = end + 1;
    return JsonRawStr{text.substr(start, end - start), has_backslash};
}

// Checks the literal at the cursor; the cursor moves past it on success.
bool take_literal(JsonReader& reader, std::string_view literal)
{
    if (reader.text().substr(reader.position(), literal.size()) != literal)
        return false;
    ReaderAccess::pos(reader) += literal.size();
    return true;
}

} // namespace

std::string_view json_error_kind_name(JsonErrorKind kind)
{
    switch (kind) {
    case JsonErrorKind::UnexpectedByte:
        return "UnexpectedByte";
    case JsonErrorKind::UnexpectedEnd:
        return "UnexpectedEnd";
    case JsonErrorKind::InvalidNumber:
        return "InvalidNumber";
    case JsonErrorKind::InvalidEscape:
        return "InvalidEscape";
    case JsonErrorKind::DepthLimit:
        return "DepthLimit";
    }
    return "UnexpectedByte";
}

std::string json_error_text_at_byte(JsonError error)
{
    std::string text(json_error_kind_name(error.kind));
    text += " at byte ";
    text += std::to_string(error.offset);
    return text;
}

std::string json_error_text(JsonError error)
{
    std::string text(json_error_kind_name(error.kind));
    text += " at position ";
    text += std::to_string(error.offset);
    return text;
}

JsonResult<void> json_begin_object(JsonReader& reader) { return consume_opening(reader, '{'); }
JsonResult<void> json_begin_array(JsonReader& reader) { return consume_opening(reader, '['); }

namespace {

// Every spelling of the key step: white space, escapes, long keys.
JsonResult<std::optional<JsonRawStr>> next_key_general(JsonReader& reader)
{
    size_t& pos = ReaderAccess::pos(reader);
    int c = reader.peek();
    if (c < 0)
        return reader_fail_here(reader);
    if (c == ',') {
        ++pos;
    } else if (c == '}') {
        ++pos;
        return std::optional<JsonRawStr>{};
    }
    if (reader.peek() != '"')
        return reader_fail_here(reader);
    JsonRawStr key = QUARNEL_TRY(scan_string_fast(reader));
    if (reader.peek() != ':')
        return reader_fail_here(reader);
    ++pos;
    return key;
}

} // namespace

// Record readers take this step for every member, and nearly every key a program writes stands
// compactly (`"name":` or `,"name":`, short, with no escape): that case is told in a few loads
// and compares; any other goes the general way from the same place, so both give the same
// answer, error and position.
JsonResult<std::optional<JsonRawStr>> json_next_key(JsonReader& reader)
{
    const std::string_view text = reader.text();
    const char* const data = text.data();
    const size_t n = text.size();
    size_t i = reader.position();
    if (i < n && data[i] == '}') {
        ReaderAccess::pos(reader) = i + 1;
        return std::optional<JsonRawStr>{};
    }
    if (i < n && data[i] == ',')
        ++i;
    if (i >= n || data[i] != '"')
        return next_key_general(reader);
    const size_t start = ++i;
#if QUARNEL_JSON_SCAN_SSE2
    // One block holds the key and its closing quote.
    if (n - start < 16)
        return next_key_general(reader);
    const uint32_t flags = scan::quote_or_backslash_mask(scan::load16(data + start));
    i = start + static_cast<size_t>(std::countr_zero(flags | 0x10000u));
    // A key of 16 bytes or more, an escape, white space or no colon: the general step tells which.
    if (i + 1 >= n || data[i] != '"' || data[i + 1] != ':')
        return next_key_general(reader);
#else
    constexpr size_t KEY_SHORT = 32;
    const size_t limit = n - start > KEY_SHORT ? start + KEY_SHORT : n;
    while (i < limit && data[i] != '"' && data[i] != '\\')
        ++i;
    // A long key, an escape, white space or no colon: the general step tells which.
    if (i + 1 >= limit || data[i] != '"' || data[i + 1] != ':')
        return next_key_general(reader);
#endif
    ReaderAccess::pos(reader) = i + 2;
    return std::optional<JsonRawStr>{JsonRawStr{std::string_view(data + start, i - start), false}};
}

JsonResult<bool> json_array_has_next(JsonReader& reader)
{
    size_t& pos = ReaderAccess::pos(reader);
    int c = reader.peek();
    if (c < 0)
        return reader_fail_here(reader);
    if (c == ',') {
        ++pos;
        return reader.peek() != ']';
    }
    if (c == ']') {
        ++pos;
        return false;
    }
    return true;
}

JsonResult<JsonRawStr> json_read_string(JsonReader& reader)
{
    if (reader.peek() != '"')
        return reader_fail_here(reader);
    std::string_view text = reader.text();
    size_t& pos = ReaderAccess::pos(reader);
    const size_t start = pos + 1;
    bool has_backslash = false;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] == '"') {
            pos = i + 1;
            return JsonRawStr{text.substr(start, i - start), has_backslash};
        }
        if (text[i] == '\\') {
            has_backslash = true;
            ++i;
        }
    }
    pos = text.size();
    return reader_fail(JsonErrorKind::UnexpectedEnd, text.size());
}

JsonResult<JsonRawStr> json_read_string_fast(JsonReader& reader)
{
    if (reader.peek() != '"')
        return reader_fail_here(reader);
    return scan_string_fast(reader);
}

JsonResult<bool> json_read_bool(JsonReader& reader)
{
    int c = reader.peek();
    if (c < 0)
        return reader_fail_here(reader);
    if (c == 't' && take_literal(reader, "true"))
        return true;
    if (c == 'f' && take_literal(reader, "false"))
        return false;
    return reader_fail(JsonErrorKind::UnexpectedByte, reader.position());
}

JsonResult<void> json_read_null(JsonReader& reader)
{
    int c = reader.peek();
    if (c < 0)
        return reader_fail_here(reader);
    if (c == 'n' && take_literal(reader, "null"))
        return {};
    return reader_fail(JsonErrorKind::UnexpectedByte, reader.position());
}

namespace {

// What a byte starts, for the skipper's one dispatch per token.
enum class SkipClass : uint8_t { Bad, Space, Separator, Quote, Open, Close, Number, True, False, Null };

constexpr std::array<SkipClass, 256> SKIP_CLASSES = [] {
    std::array<SkipClass, 256> classes{};
    for (const char c : {' ', '\n', '\r', '\t'})
        classes[static_cast<unsigned char>(c)] = SkipClass::Space;
    classes[','] = classes[':'] = SkipClass::Separator;
    classes['"'] = SkipClass::Quote;
    classes['{'] = classes['['] = SkipClass::Open;
    classes['}'] = classes[']'] = SkipClass::Close;
    classes['-'] = SkipClass::Number;
    for (char c = '0'; c <= '9'; ++c)
        classes[static_cast<unsigned char>(c)] = SkipClass::Number;
    classes['t'] = SkipClass::True;
    classes['f'] = SkipClass::False;
    classes['n'] = SkipClass::Null;
    return classes;
}();

bool literal_at(const char* data, size_t n, size_t i, std::string_view literal)
{
    return n - i >= literal.size() && std::memcmp(data + i, literal.data(), literal.size()) == 0;
}

} // namespace

ScanForm scan_form_widest()
{
#if QUARNEL_JSON_SCAN_AVX2
    if (scan::HAS_AVX2)
        return ScanForm::Avx2;
#endif
#if QUARNEL_JSON_SCAN_SSE2
    return ScanForm::Sse2;
#else
    return ScanForm::Bytes;
#endif
}

namespace {

// The hottest step of all: a tight loop over a local cursor, written back at the end. Each way out
// returns at once: an answer kept in a variable and copied out at the end costs a stalled load (the
// flag written as one byte, read back as part of a wider word). Inside a container the block walk
// takes over from a token's start while 32 bytes are left (in a text of 64 or more, as it reads
// whole blocks), and hands back what it does not pass, from a token's start too.
[[gnu::always_inline]] inline JsonResult<void> skip_value(JsonReader& reader, ScanForm form)
{
    const std::string_view text = reader.text();
    const char* const data = text.data();
    const size_t n = text.size();
    size_t i = reader.position();
    uint32_t depth = 0;
    size_t walk_from = form == ScanForm::Bytes ? SIZE_MAX : 0;
    const auto fail_at = [&](JsonErrorKind kind, size_t offset) {
        ReaderAccess::pos(reader) = i;
        return reader_fail(kind, offset);
    };
    // Tried after a bracket opens and after each token inside a container, never at depth 0, where
    // a value is nearly always one short token. True when the value ended within the walk.
    const auto walk_on = [&] {
#if QUARNEL_JSON_SCAN_SSE2
        if (i < walk_from || n < 64 || n - i < 32)
            return false;
        scan::WalkPlace place{i, depth, 0};
#if QUARNEL_JSON_SCAN_AVX2
        const bool ended = form == ScanForm::Avx2 ? scan::skip_walk_avx2(data, n, place) : scan::skip_walk_sse2(data, n, place);
#else
        const bool ended = scan::skip_walk_sse2(data, n, place);
#endif
        i = place.i;
        depth = place.depth;
        walk_from = place.walk_again_from;
        return ended;
#else
        return false;
#endif
    };
    for (;;) {
        if (i >= n)
            return fail_at(JsonErrorKind::UnexpectedEnd, n);
        switch (SKIP_CLASSES[static_cast<unsigned char>(data[i])]) {
        case SkipClass::Space:
            ++i;
            continue;
        case SkipClass::Quote: {
            bool has_backslash = false;
            const size_t end = scan::string_end(text, i + 1, has_backslash);
            if (end >= n) {
                i = n;
                return fail_at(JsonErrorKind::UnexpectedEnd, n);
            }
            i = end + 1;
            break;
        }
        case SkipClass::Open:
            ++i;
            if (++depth > JSON_MAX_DEPTH)
                return fail_at(JsonErrorKind::DepthLimit, i);
            if (walk_on()) {
                ReaderAccess::pos(reader) = i;
                return {};
            }
            continue;
        case SkipClass::Close:
            ++i;
            if (depth == 0)
                return fail_at(JsonErrorKind::UnexpectedByte, i);
            --depth;
            break;
        case SkipClass::Separator:
            ++i;
            break;
        case SkipClass::Number: {
            // Integers, nearly every number a record holds, end at their last digit.
            size_t digits_end = i + (data[i] == '-' ? 1 : 0);
            const size_t digits_from = digits_end;
            while (digits_end < n && text::is_ascii_digit(data[digits_end]))
                ++digits_end;
            if (digits_end > digits_from && (digits_end == n || !is_number_byte(data[digits_end]))) {
                i = digits_end;
                break;
            }
            const size_t end = number_run_end(text, i);
            if (!number_run_valid(text.substr(i, end - i)))
                return fail_at(JsonErrorKind::InvalidNumber, i);
            i = end;
            break;
        }
        case SkipClass::True:
        case SkipClass::False:
        case SkipClass::Null: {
            const SkipClass kind = SKIP_CLASSES[static_cast<unsigned char>(data[i])];
            const std::string_view literal = kind == SkipClass::True ? "true" : kind == SkipClass::False ? "false" : "null";
            if (!literal_at(data, n, i, literal))
                return fail_at(JsonErrorKind::UnexpectedByte, i);
            i += literal.size();
            break;
        }
        case SkipClass::Bad:
            return fail_at(JsonErrorKind::UnexpectedByte, i);
        }
        if (depth == 0) {
            ReaderAccess::pos(reader) = i;
            return {};
        }
        // Inside a value, the comma or colon after a value is passed here, without a dispatch of its
        // own (what its case would do: one byte on, the depth unchanged).
        if (i < n && (data[i] == ',' || data[i] == ':'))
            ++i;
        if (walk_on()) {
            ReaderAccess::pos(reader) = i;
            return {};
        }
    }
}

} // namespace

JsonResult<void> json_skip_value(JsonReader& reader)
{
    static const ScanForm widest = scan_form_widest();
    return skip_value(reader, std::min(widest, scan_form_limit));
}

JsonResult<std::string_view> json_read_raw_value(JsonReader& reader)
{
    reader.skip_whitespace();
    const size_t start = reader.position();
    QUARNEL_TRY(json_skip_value(reader));
    return reader.text().substr(start, reader.position() - start);
}

} // namespace quarnel::json
