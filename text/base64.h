// text/base64.h: standard Base64 (RFC 4648 alphabet, "=" padding); pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::text {

// Length of the Base64 of n bytes: 4 * ceil(n / 3).
constexpr size_t base64_encoded_size(size_t n) { return (n + 2) / 3 * 4; }

// Appends the Base64 of the bytes, reserving the exact size once.
void base64_encode(std::string& out, std::string_view bytes);

} // namespace quarnel::text
