// tests/support/png_pixels.h: a PNG writer and reader of the tests' own, over zlib, that stand
// outside the program's codec: pictures the tests hand the program and read back from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::test {

// 8-bit pixels, rows top to bottom: RGB, or RGBA with `alpha`.
struct PngPixels {
    uint32_t width = 0;
    uint32_t height = 0;
    bool alpha = false;
    std::string data;
    bool operator==(const PngPixels&) const = default;
};

// A whole PNG of the pixels: IHDR (8-bit, colour type 2 or 6), one zlib-compressed IDAT whose
// rows carry no filter, IEND; every chunk with its CRC.
std::string png_write(const PngPixels& pixels);

// The pixels of an 8-bit, non-interlaced RGB or RGBA PNG with any row filters; nothing for any
// other form or for damaged data.
std::optional<PngPixels> png_read(std::string_view png);

} // namespace quarnel::test
