// The escape-decoding steps of the pull reader.
#include "json/reader.h"
#include "json/text.h"
#include "json/scan.h"
#include "json/unescape_blocks.h"
#include "platform/error.h"
#include "text/hex.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace quarnel::json {

namespace {

std::unexpected<JsonError> fail_escape(size_t offset) { return std::unexpected(JsonError{JsonErrorKind::InvalidEscape, offset}); }

bool is_high_surrogate(uint32_t v) { return v >= 0xD800 && v <= 0xDBFF; }
bool is_low_surrogate(uint32_t v) { return v >= 0xDC00 && v <= 0xDFFF; }

// Short bodies are searched byte by byte; the block-wide search pays off from 16 bytes.
size_t next_backslash(std::string_view body, size_t from)
{
    if (body.size() >= 16)
        return scan::find_backslash(body, from);
    for (size_t i = from; i < body.size(); ++i)
        if (body[i] == '\\')
            return i;
    return body.size();
}

// The byte each one-letter escape stands for, by its letter; 0 for the rest.
constexpr std::array<char, 256> SHORT_ESCAPES = [] {
    std::array<char, 256> bytes{};
    bytes['"'] = '"';
    bytes['\\'] = '\\';
    bytes['/'] = '/';
    bytes['b'] = 0x08;
    bytes['f'] = 0x0C;
    bytes['n'] = 0x0A;
    bytes['r'] = 0x0D;
    bytes['t'] = 0x09;
    return bytes;
}();

#if QUARNEL_JSON_SCAN_SSE2
// A block of W bytes (16, or 32 read as two halves) at a time.
template <unsigned W>
struct Block {
    static uint32_t backslashes(const char* p)
    {
        if constexpr (W == 16)
            return scan::backslash_mask(scan::load16(p));
        else
            return scan::backslash_mask(scan::load16(p)) | scan::backslash_mask(scan::load16(p + 16)) << 16;
    }
    static void copy(char* to, const char* from)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), scan::load16(from));
        if constexpr (W == 32)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), scan::load16(from + 16));
    }
};

// One block from `i` on, `W` bytes standing there: copied whole as it stands, then every
// one-letter escape in it decoded from the same flags, the rest of the block copied again after
// each from where it stands in the body (W bytes read there). No store passes the room: the text
// written so far is no longer than what was read, and the bytes stored stand in the body. Answers
// the place of a backslash the caller decodes (an escape that ends past the block, or a longer
// one), `at` standing where it goes; or the body's size when the block is done, `i` and `at` then
// past it.
template <unsigned W>
size_t unescape_block(const char* const data, const size_t n, size_t& i, char*& at)
{
    Block<W>::copy(at, data + i);
    uint32_t flags = Block<W>::backslashes(data + i);
    if (flags == 0) {
        i += W;
        at += W;
        return n;
    }
    unsigned done = 0; // the block's bytes before this one are in place
    for (;;) {
        const unsigned place = static_cast<unsigned>(std::countr_zero(flags));
        at += place - done;
        const size_t backslash = i + place;
        const char byte = place + 1 < W ? SHORT_ESCAPES[static_cast<unsigned char>(data[backslash + 1])] : 0;
        if (byte == 0)
            return backslash;
        *at++ = byte;
        done = place + 2;
        if (backslash + 2 + W > n) { // the rest cannot be copied whole: the caller goes on from it
            i = backslash + 2;
            return n;
        }
        Block<W>::copy(at, data + backslash + 2);
        flags &= done < 32 ? ~uint32_t{0} << done : 0;
        if (flags == 0) {
            at += W - done;
            i += W;
            return n;
        }
    }
}
#endif

JsonResult<void> unescape(std::string_view body, std::string& out, EscapeMode mode, ScanForm form)
{
    // The decoded text is never longer than the body (no escape decodes to more bytes than it is
    // written in), so it is written in place into room made once (not filled first), and the room
    // cut to what it took.
    const char* const data = body.data();
    const size_t n = body.size();
    const size_t base = out.size();
    bool failed = false;
    JsonError failure{};
    out.resize_and_overwrite(base + n, [&](char* const buffer, size_t) {
        char* const start = buffer + base;
        char* at = start;
        size_t i = 0;
        for (;;) {
            size_t backslash;
#if QUARNEL_JSON_SCAN_AVX2
            if (form == ScanForm::Avx2)
                scan::unescape_chunks_avx2(data, n, i, at);
#endif
#if QUARNEL_JSON_SCAN_SSE2
            if (form != ScanForm::Bytes && i + 16 <= n) {
                backslash = i + 32 <= n ? unescape_block<32>(data, n, i, at) : unescape_block<16>(data, n, i, at);
                if (backslash == n)
                    continue;
            } else
#endif
            {
                backslash = next_backslash(body, i);
                std::memcpy(at, data + i, backslash - i);
                at += backslash - i;
                if (backslash == n)
                    break;
            }
            // The one-letter escapes, nearly all there are, are written here without a decoding call.
            if (backslash + 1 < n) {
                if (const char byte = SHORT_ESCAPES[static_cast<unsigned char>(data[backslash + 1])]) {
                    *at++ = byte;
                    i = backslash + 2;
                    continue;
                }
            }
            const JsonResult<DecodedEscape> escape = json_decode_escape(body, backslash, mode);
            if (!escape) {
                failed = true; // what came before the bad escape is kept
                failure = escape.error();
                break;
            }
            const char32_t code_point =
                (escape->code_point >= 0xD800 && escape->code_point <= 0xDFFF) || escape->code_point > 0x10FFFF
                    ? text::REPLACEMENT_CHARACTER
                    : escape->code_point;
            at += text::utf8_encode(at, code_point);
            i = escape->next;
        }
        return base + static_cast<size_t>(at - start);
    });
    if (failed)
        return std::unexpected(failure);
    return {};
}

} // namespace

JsonResult<uint16_t> json_parse_hex4(std::string_view body, size_t offset)
{
    if (offset > body.size() || body.size() - offset < 4)
        return fail_escape(offset);
    uint16_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        int digit = text::hex_digit_value(body[offset + i]);
        if (digit < 0)
            return fail_escape(offset);
        value = static_cast<uint16_t>(value << 4 | digit);
    }
    return value;
}

JsonResult<DecodedEscape> json_decode_escape(std::string_view body, size_t offset, EscapeMode mode)
{
    if (offset + 1 >= body.size())
        return fail_escape(offset);
    switch (body[offset + 1]) {
    case '"':
        return DecodedEscape{'"', offset + 2};
    case '\\':
        return DecodedEscape{'\\', offset + 2};
    case '/':
        return DecodedEscape{'/', offset + 2};
    case 'b':
        return DecodedEscape{0x08, offset + 2};
    case 'f':
        return DecodedEscape{0x0C, offset + 2};
    case 'n':
        return DecodedEscape{0x0A, offset + 2};
    case 'r':
        return DecodedEscape{0x0D, offset + 2};
    case 't':
        return DecodedEscape{0x09, offset + 2};
    case 'u':
        break;
    default:
        return fail_escape(offset);
    }
    uint16_t high = QUARNEL_TRY(json_parse_hex4(body, offset + 2));
    if (!is_high_surrogate(high) && !is_low_surrogate(high))
        return DecodedEscape{high, offset + 6};
    if (is_high_surrogate(high) && offset + 7 < body.size() && body[offset + 6] == '\\' && body[offset + 7] == 'u') {
        uint16_t low = QUARNEL_TRY(json_parse_hex4(body, offset + 8));
        if (is_low_surrogate(low))
            return DecodedEscape{0x10000 + (char32_t(high) - 0xD800) * 0x400 + (char32_t(low) - 0xDC00), offset + 12};
    }
    if (mode == EscapeMode::Strict)
        return fail_escape(offset);
    return DecodedEscape{text::REPLACEMENT_CHARACTER, offset + 6};
}

JsonResult<void> json_unescape_into(std::string_view body, std::string& out)
{
    static const ScanForm widest = scan_form_widest();
    return unescape(body, out, EscapeMode::Lenient, std::min(widest, scan_form_limit));
}

std::expected<void, JsonErrorKind> json_unescape_strict_into(std::string_view body, std::string& out)
{
    static const ScanForm widest = scan_form_widest();
    auto result = unescape(body, out, EscapeMode::Strict, std::min(widest, scan_form_limit));
    if (!result)
        return std::unexpected(result.error().kind);
    return {};
}

bool json_key_equals_escaped(std::string_view body, std::string_view key)
{
    size_t i = 0, matched = 0;
    for (;;) {
        size_t backslash = next_backslash(body, i);
        std::string_view run = body.substr(i, backslash - i);
        if (key.substr(matched, run.size()) != run)
            return false;
        matched += run.size();
        if (backslash == body.size())
            return matched == key.size();
        auto escape = json_decode_escape(body, backslash, EscapeMode::Lenient);
        if (!escape)
            return false;
        char encoded[4];
        size_t length = text::utf8_encode(encoded, escape->code_point);
        if (key.substr(matched, length) != std::string_view(encoded, length))
            return false;
        matched += length;
        i = escape->next;
    }
}

} // namespace quarnel::json
