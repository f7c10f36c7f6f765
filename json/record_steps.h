// json/record_steps.h: the reader's steps that a record reader takes for every member of every
// line, written out inline for the readers that walk many lines (the journal's). Each settles the
// compact spelling a program writes in place and otherwise takes the reader's own step from the
// same place, so both give the same answer, error and position. Any thread.
#pragma once

#include "json/number_token.h"
#include "json/reader.h"
#include "json/scan.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <string_view>

namespace quarnel::json {

// `json_next_key`: a short key without escape standing as `"name":` or `,"name":`.
inline JsonResult<std::optional<JsonRawStr>> json_next_key_inline(JsonReader& reader)
{
#if QUARNEL_JSON_SCAN_SSE2
    const std::string_view text = reader.text();
    const char* const data = text.data();
    const size_t n = text.size();
    size_t i = reader.position();
    if (i < n && data[i] == ',')
        ++i;
    // The block is the 16 bytes after the quote; the closing quote and the colon after it may
    // stand one and two bytes past it, so each is looked at only inside the text.
    if (i + 17 <= n && data[i] == '"') {
        const size_t start = i + 1;
        const uint32_t flags = scan::quote_or_backslash_mask(scan::load16(data + start));
        const size_t end = start + static_cast<size_t>(std::countr_zero(flags | 0x10000u));
        if (end + 1 < n && data[end] == '"' && data[end + 1] == ':') {
            ReaderAccess::pos(reader) = end + 2;
            return std::optional<JsonRawStr>{JsonRawStr{std::string_view(data + start, end - start), false}};
        }
    }
#endif
    return json_next_key(reader);
}

// `json_read_string_fast`: a string whose closing quote comes in the 16 bytes after its opening one,
// with no backslash before it, is settled by one look; any other string standing right at the
// cursor is searched for its end at once (no white space to pass first).
inline JsonResult<JsonRawStr> json_read_string_inline(JsonReader& reader)
{
    const std::string_view text = reader.text();
    const char* const data = text.data();
    const size_t i = reader.position();
    size_t from = i + 1; // where the search for the closing quote goes on
#if QUARNEL_JSON_SCAN_SSE2
    if (i + 17 <= text.size() && data[i] == '"') {
        if (const uint32_t flags = scan::quote_or_backslash_mask(scan::load16(data + i + 1)); flags != 0) {
            const size_t end = i + 1 + static_cast<size_t>(std::countr_zero(flags));
            if (data[end] == '"') {
                ReaderAccess::pos(reader) = end + 1;
                return JsonRawStr{std::string_view(data + i + 1, end - i - 1), false};
            }
        } else {
            from = i + 17; // 16 plain bytes: no quote, and nothing escaped past them
        }
    }
#endif
    if (i < text.size() && data[i] == '"') {
        bool has_backslash = false;
        const size_t end = scan::string_end(text, from, has_backslash);
        if (end >= text.size()) {
            ReaderAccess::pos(reader) = text.size();
            return std::unexpected(JsonError{JsonErrorKind::UnexpectedEnd, text.size()});
        }
        ReaderAccess::pos(reader) = end + 1;
        return JsonRawStr{std::string_view(data + i + 1, end - i - 1), has_backslash};
    }
    return json_read_string_fast(reader);
}

// A short plain string right at the cursor: its bytes when its closing quote comes within the 32
// bytes after its opening one with no backslash before it (the cursor then past it), else none with
// nothing consumed. What it answers, `json_read_string` answers too.
inline std::optional<std::string_view> json_take_short_string(JsonReader& reader)
{
    const std::string_view text = reader.text();
    const char* const data = text.data();
    const size_t i = reader.position();
    if (i >= text.size() || data[i] != '"')
        return std::nullopt;
    size_t end = i + 1;
#if QUARNEL_JSON_SCAN_SSE2
    if (i + 33 <= text.size()) {
        uint32_t flags = scan::quote_or_backslash_mask(scan::load16(data + i + 1));
        if (flags == 0) {
            flags = scan::quote_or_backslash_mask(scan::load16(data + i + 17));
            if (flags == 0)
                return std::nullopt;
            end += 16;
        }
        end += static_cast<size_t>(std::countr_zero(flags));
    } else
#endif
    {
        const size_t limit = std::min(text.size(), i + 33);
        while (end < limit && data[end] != '"' && data[end] != '\\')
            ++end;
        if (end >= limit)
            return std::nullopt;
    }
    if (data[end] != '"')
        return std::nullopt;
    ReaderAccess::pos(reader) = end + 1;
    return std::string_view(data + i + 1, end - i - 1);
}

// `json_read_i64`: a non-negative integer of up to 15 digits right at the cursor, followed in the
// same block by a byte that ends it.
inline JsonResult<int64_t> json_read_i64_inline(JsonReader& reader)
{
#if QUARNEL_JSON_SCAN_SSE2
    const std::string_view text = reader.text();
    const size_t i = reader.position();
    if (i + 16 <= text.size()) {
        const char* const p = text.data() + i;
        const scan::DigitRun run = scan::digit_run16(p);
        if (run.count != 0 && run.count < 16 && (run.count == 1 || p[0] != '0') && p[run.count] != '.' &&
            (p[run.count] | 0x20) != 'e') {
            ReaderAccess::pos(reader) = i + run.count;
            return static_cast<int64_t>(run.value);
        }
    }
#endif
    return json_read_i64(reader);
}

// `json_read_i64` for a non-negative integer of at most 18 digits right at the cursor, read byte by
// byte: the record numbers and counts of a journal line are a few digits, and the last count of a
// line stands too near its end for a block look. The value, the cursor past it; none, nothing
// consumed, for any other spelling (the general step then gives its own answer).
inline std::optional<uint64_t> json_take_short_integer(JsonReader& reader)
{
    const std::string_view text = reader.text();
    const char* const data = text.data();
    const size_t n = text.size();
    const size_t start = reader.position();
    const size_t limit = std::min(n, start + 19);
    size_t i = start;
    uint64_t value = 0;
    for (; i < limit; ++i) {
        const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(data[i])) - '0';
        if (digit > 9)
            break;
        value = value * 10 + digit;
    }
    const size_t digits = i - start;
    if (digits == 0 || digits > 18 || (digits > 1 && data[start] == '0'))
        return std::nullopt;
    if (i < n && (data[i] == '.' || data[i] == 'e' || data[i] == 'E'))
        return std::nullopt;
    ReaderAccess::pos(reader) = i;
    return value;
}

// Passes over a non-negative integer of up to 15 digits right at the cursor that the text's end or
// a byte ending its number run follows in the same block, as `json_skip_value` would; false, with
// nothing consumed, for anything else. Near the end the text's last block is read again.
inline bool json_skip_integer_inline(JsonReader& reader)
{
#if QUARNEL_JSON_SCAN_SSE2
    const std::string_view text = reader.text();
    const size_t n = text.size();
    const size_t i = reader.position();
    if (n >= 16 && i < n) {
        const uint32_t digits = i + 16 <= n ? scan::digit_mask(scan::load16(text.data() + i))
                                            : scan::digit_mask(scan::load16(text.data() + n - 16)) >> (i - (n - 16));
        const size_t end = i + static_cast<size_t>(std::countr_zero(~digits));
        if (end != i && end < i + 16 && (end == n || !is_number_byte(text[end]))) {
            ReaderAccess::pos(reader) = end;
            return true;
        }
    }
#endif
    return false;
}

// Takes the bytes of `literal` when they stand right at the cursor (a member's key as a writer puts
// it, with the comma before it): true, the cursor past them; false, nothing consumed. Compared eight
// bytes at a time (the last eight overlapping), with no call.
template <size_t N>
inline bool json_take_literal(JsonReader& reader, const char (&literal)[N])
{
    constexpr size_t LENGTH = N - 1;
    const std::string_view text = reader.text();
    const size_t at = reader.position();
    if (text.size() - at < LENGTH)
        return false;
    const char* const p = text.data() + at;
    if constexpr (LENGTH < 8) {
        if (__builtin_memcmp(p, literal, LENGTH) != 0)
            return false;
    } else {
        auto word = [](const char* bytes) {
            uint64_t value;
            __builtin_memcpy(&value, bytes, 8);
            return value;
        };
        uint64_t differ = word(p + LENGTH - 8) ^ word(literal + LENGTH - 8);
        for (size_t i = 0; i + 8 < LENGTH; i += 8)
            differ |= word(p + i) ^ word(literal + i);
        if (differ != 0)
            return false;
    }
    ReaderAccess::pos(reader) = at + LENGTH;
    return true;
}

// Moves the cursor `count` bytes on, over bytes the caller has already matched.
inline void json_advance(JsonReader& reader, size_t count) { ReaderAccess::pos(reader) += count; }

// `json_begin_object` / `json_begin_array` with the bracket right at the cursor.
inline JsonResult<void> json_begin_inline(JsonReader& reader, char bracket)
{
    const std::string_view text = reader.text();
    const size_t i = reader.position();
    if (i < text.size() && text[i] == bracket) {
        ReaderAccess::pos(reader) = i + 1;
        return {};
    }
    return bracket == '{' ? json_begin_object(reader) : json_begin_array(reader);
}

// `json_array_has_next` with no white space about: a comma before an element, the closing
// bracket, or an element right at the cursor.
inline JsonResult<bool> json_array_has_next_inline(JsonReader& reader)
{
    const std::string_view text = reader.text();
    const size_t i = reader.position();
    if (i + 1 < text.size()) {
        const char c = text[i];
        if (c == ']') {
            ReaderAccess::pos(reader) = i + 1;
            return false;
        }
        if (c == ',' && text[i + 1] != ']' && !json_is_whitespace(text[i + 1])) {
            ReaderAccess::pos(reader) = i + 1;
            return true;
        }
        if (c != ',' && !json_is_whitespace(c))
            return true;
    }
    return json_array_has_next(reader);
}

// `json_each_member` over the steps above.
template <class Visit>
JsonResult<void> json_each_member_inline(JsonReader& reader, Visit&& visit)
{
    if (JsonResult<void> begun = json_begin_inline(reader, '{'); !begun)
        return begun;
    for (;;) {
        auto key = json_next_key_inline(reader);
        if (!key)
            return std::unexpected(key.error());
        if (!*key)
            return {};
        if (JsonResult<void> step = visit(**key); !step)
            return step;
    }
}

} // namespace quarnel::json
