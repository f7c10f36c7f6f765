// text/base64.h: standard Base64 (RFC 4648 alphabet, "=" padding); pure functions, any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::text {

// Length of the Base64 of n bytes: 4 * ceil(n / 3).
constexpr size_t base64_encoded_size(size_t n) { return (n + 2) / 3 * 4; }

// Appends the Base64 of the bytes, reserving the exact size once.
void base64_encode(std::string& out, std::string_view bytes);

// The bytes of a strict Base64 text: a length that is a multiple of 4, one or two trailing '='
// at most, nothing outside the alphabet (an inner '=' included); bits left over at the end are
// dropped unchecked. None for anything else; the empty text gives no bytes.
std::optional<std::string> base64_decode_strict(std::string_view text);

// Why a lenient text is no Base64.
enum class Base64Fault { Character, Padding };

// Which of the two alphabets' last digits a text may use: "+/" or the URL's "-_".
enum class Base64Digits { either, url_only };

// The bytes of a Base64 text as other programs write it: padding optional but at most two '='
// and only at the end, ASCII white space skipped, bits left over at the end dropped.
std::expected<std::string, Base64Fault> base64_decode_lenient(std::string_view text,
                                                              Base64Digits digits = Base64Digits::either);

// Appends the URL-safe Base64 of the bytes ("-" and "_" for 62 and 63) without "=" padding: a
// final group of one byte gives two characters, of two bytes three.
void b64url_encode(std::string& out, std::string_view bytes);

// The bytes of a Base64 text from a terminal's side channel: every trailing "=" is stripped, a
// length of 1 modulo 4 is refused, "+" or "-" is 62 and "/" or "_" is 63, any other character
// (white space included) is refused; the spare low bits of a final group are not checked.
std::optional<std::string> b64_decode_lenient(std::string_view text);

} // namespace quarnel::text
