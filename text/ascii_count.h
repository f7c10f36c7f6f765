// text/ascii_count.h: the count of ASCII bytes in a text, by which streamed text is weighed for
// a token estimate (ASCII bytes and the others); pure, any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel::text {

constexpr uint64_t ascii_byte_count(std::string_view text)
{
    uint64_t count = 0;
    for (const char c : text)
        count += static_cast<unsigned char>(c) < 0x80 ? 1 : 0;
    return count;
}

} // namespace quarnel::text
