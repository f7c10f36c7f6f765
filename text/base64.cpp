/*
 * Converts between bytes and Base64 text. The encoders join three bytes into a 24-bit group and
 * cut it into four 6-bit alphabet indexes, with a shorter last group for one or two leftover
 * bytes. The decoders run the other way, shifting six bits per digit into an accumulator and
 * emitting a byte once eight bits wait. They differ in how they treat padding, white space and the
 * two alphabets; the lenient two share one digit lookup.
 */
#include "text/base64.h"

#include <cstdint>

namespace quarnel::text {

void base64_encode(std::string& out, std::string_view bytes)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t start = out.size();
    // Sized before `dst` is taken, since growing may move the buffer; the writes below fill
    // exactly these characters.
    out.resize(start + base64_encoded_size(bytes.size()));
    char* dst = out.data() + start;
    // Goes through unsigned char because a signed 0xFF would widen to 0xFFFFFFFF and spoil the
    // rest of the group.
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4D616E, cut into 19, 22, 5 and 46: "TWFu".
        uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        *dst++ = ALPHABET[group >> 18];
        *dst++ = ALPHABET[(group >> 12) & 63];
        *dst++ = ALPHABET[(group >> 6) & 63];
        *dst++ = ALPHABET[group & 63];
    }
    size_t left = bytes.size() - i;
    if (left == 0)
        return;
    // Absent bytes count as zero bits: "M" gives 19 and 16, "TQ==", and "Ma" gives "TWE=".
    uint32_t group = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
    *dst++ = ALPHABET[group >> 18];
    *dst++ = ALPHABET[(group >> 12) & 63];
    *dst++ = left == 2 ? ALPHABET[(group >> 6) & 63] : '=';
    *dst++ = '=';
}

std::optional<std::string> base64_decode_strict(std::string_view text)
{
    // Checked before the padding goes, so an accepted text never ends in a lone digit, whose six
    // bits make no byte.
    if (text.size() % 4 != 0)
        return std::nullopt;
    if (text.ends_with("=="))
        text.remove_suffix(2);
    else if (text.ends_with('='))
        text.remove_suffix(1);
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t pending = 0;
    int bits = 0;
    for (char c : text) {
        uint32_t value;
        if (c >= 'A' && c <= 'Z')
            value = uint32_t(c - 'A');
        else if (c >= 'a' && c <= 'z')
            value = uint32_t(c - 'a' + 26);
        else if (c >= '0' && c <= '9')
            value = uint32_t(c - '0' + 52);
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else
            return std::nullopt;
        // Old bits are never cleared: they shift out at the top, and the mask below keeps just the
        // byte wanted. `bits` never exceeds 12.
        pending = (pending << 6) | value;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((pending >> bits) & 0xFF);
        }
    }
    return out;
}

namespace {

// Gives 0 to 63, or -1 for any other character, '=' included. `url_only` refuses "+" and "/"; "-"
// and "_" are taken in both modes.
int base64_either_digit(char c, Base64Digits digits)
{
    if (digits == Base64Digits::url_only && (c == '+' || c == '/'))
        return -1;
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

bool base64_white_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

} // namespace

std::expected<std::string, Base64Fault> base64_decode_lenient(std::string_view text, Base64Digits digits)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t pending = 0;
    int bits = 0;
    int padding = 0;
    for (const char c : text) {
        if (base64_white_space(c))
            continue;
        if (c == '=') {
            if (++padding > 2)
                return std::unexpected(Base64Fault::Padding);
            continue;
        }
        // The character is judged before its place: after a '=', a valid digit is a Padding fault
        // but '*' is a Character fault.
        const int value = base64_either_digit(c, digits);
        if (value < 0)
            return std::unexpected(Base64Fault::Character);
        if (padding > 0)
            return std::unexpected(Base64Fault::Padding);
        pending = (pending << 6) | uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((pending >> bits) & 0xFF);
        }
    }
    // The digit count is not checked: a lone "T" gives an empty result, not a fault.
    return out;
}

void b64url_encode(std::string& out, std::string_view bytes)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // Rounds 4n/3 up, the exact length without padding: 1 byte gives 2, 2 give 3, 3 give 4.
    out.reserve(out.size() + (bytes.size() * 4 + 2) / 3);
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += ALPHABET[group >> 18];
        out += ALPHABET[(group >> 12) & 63];
        out += ALPHABET[(group >> 6) & 63];
        out += ALPHABET[group & 63];
    }
    const size_t left = bytes.size() - i;
    if (left == 0)
        return;
    const uint32_t group = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
    out += ALPHABET[group >> 18];
    out += ALPHABET[(group >> 12) & 63];
    if (left == 2)
        out += ALPHABET[(group >> 6) & 63];
}

std::optional<std::string> b64_decode_lenient(std::string_view text)
{
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // Counts digits only, as the padding is already gone; one digit over a multiple of 4 holds too
    // few bits for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t pending = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = base64_either_digit(c, Base64Digits::either);
        if (value < 0)
            return std::nullopt;
        pending = (pending << 6) | uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((pending >> bits) & 0xFF);
        }
    }
    return out;
}

} // namespace quarnel::text
