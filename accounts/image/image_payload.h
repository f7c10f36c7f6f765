// accounts/image/image_payload.h: the small conversions of image exchanges: Base64 both ways
// and a dollar amount to units of 1e-12 dollar; pure functions, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::accounts {

inline constexpr std::string_view TEXT_BASE64_PADDING = "invalid base64 padding";
inline constexpr std::string_view TEXT_BASE64_CHARACTER = "invalid base64 character";

// Standard Base64, padded: input images travel this way.
std::string image_base64_encode(std::string_view bytes);

// Lenient about the alphabet (standard and URL-safe, even mixed) and white space, strict about
// padding: after the first "=" only white space and "=" may follow, at most two in all. Left-over
// bits are dropped; the length need not be a multiple of 4.
std::expected<std::string, std::string_view> image_base64_decode(std::string_view text);

// A non-negative decimal amount ("0.04", ".5", "1e-3") in units of 1e-12 dollar: the first 12
// fraction digits count; an exponent form is rounded half away from zero. Nothing for a sign,
// anything that is not a number, or an amount past 64 bits.
std::optional<uint64_t> cost_dollars_to_picos(std::string_view text);

} // namespace quarnel::accounts
