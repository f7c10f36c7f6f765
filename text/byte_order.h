// text/byte_order.h: whole numbers stored big-endian in a byte string (the fields of file
// formats such as PNG and JPEG); the caller checks that the bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarnel::text {

inline uint32_t be16_at(std::string_view bytes, size_t at)
{
    return (uint32_t(uint8_t(bytes[at])) << 8) | uint32_t(uint8_t(bytes[at + 1]));
}

inline uint32_t be32_at(std::string_view bytes, size_t at) { return (be16_at(bytes, at) << 16) | be16_at(bytes, at + 2); }

} // namespace quarnel::text
