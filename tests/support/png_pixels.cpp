/*
 * Turns pixels into PNG bytes and back, with zlib doing the compression and the checksums. Writing
 * passes each chunk through one helper that adds the length and CRC. Reading walks the chunks,
 * joins the IDAT data, inflates it once and then undoes the row filters from the top down, since a
 * row may be predicted from the one above it. The writer emits filter 0 only, while the reader
 * takes filters 0 to 4.
 */
#include "tests/support/png_pixels.h"

#include <cstdlib>
#include <vector>

#include <zlib.h>

namespace quarnel::test {

namespace {

constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";

void put_be32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xff));
}

// The caller makes sure that four bytes lie at `at`. The cast to uint8_t keeps a byte of 0x80 or
// more from being sign-extended over the bytes already shifted in.
uint32_t be32(std::string_view bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | uint8_t(bytes[at + i]);
    return value;
}

void chunk_put(std::string& out, std::string_view type, std::string_view data)
{
    // The length counts the data alone, while the CRC runs over type and data, so those two are
    // joined first.
    put_be32(out, uint32_t(data.size()));
    const std::string body = std::string(type) + std::string(data);
    out += body;
    put_be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// Picks whichever of left, above and upper left lies nearest to a + b - c; ties go to a, then b.
// With a = 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b wins.
int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

} // namespace

std::string png_write(const PngPixels& pixels)
{
    const size_t stride = size_t(pixels.width) * (pixels.alpha ? 4 : 3);
    std::string raw;
    raw.reserve((stride + 1) * pixels.height);
    for (uint32_t y = 0; y < pixels.height; ++y) {
        raw.push_back('\0');
        raw.append(pixels.data, size_t(y) * stride, stride);
    }
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                 uLong(raw.size())) != Z_OK)
        std::abort();
    packed.resize(packed_size);
    std::string header;
    put_be32(header, pixels.width);
    put_be32(header, pixels.height);
    header += std::string{char(8), char(pixels.alpha ? 6 : 2), '\0', '\0', '\0'};
    std::string png(SIGNATURE);
    chunk_put(png, "IHDR", header);
    chunk_put(png, "IDAT", packed);
    chunk_put(png, "IEND", "");
    return png;
}

std::optional<PngPixels> png_read(std::string_view png)
{
    if (!png.starts_with(SIGNATURE))
        return std::nullopt;
    PngPixels pixels;
    std::string packed;
    bool header_seen = false;
    // A chunk takes 12 bytes besides its data, so this bound also keeps the subtraction in the
    // length check from wrapping.
    for (size_t at = SIGNATURE.size(); at + 12 <= png.size();) {
        const uint32_t length = be32(png, at);
        if (length > png.size() - at - 12)
            return std::nullopt;
        const std::string_view type = png.substr(at + 4, 4);
        const std::string_view data = png.substr(at + 8, length);
        if (crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), uInt(length + 4)) != be32(png, at + 8 + length))
            return std::nullopt;
        if (type == "IHDR") {
            if (length != 13 || data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[12] != 0)
                return std::nullopt;
            pixels.width = be32(data, 0);
            pixels.height = be32(data, 4);
            pixels.alpha = data[9] == 6;
            header_seen = true;
        } else if (type == "IDAT") {
            packed += data;
        } else if (type == "IEND") {
            break;
        }
        at += 12 + length;
    }
    if (!header_seen)
        return std::nullopt;
    const size_t bpp = pixels.alpha ? 4 : 3;
    const size_t stride = size_t(pixels.width) * bpp;
    // Each row has one filter byte ahead of its pixels: 2x3 RGB gives a stride of 6 and 21 raw
    // bytes. Data that inflates to another size is refused.
    uLongf raw_size = uLongf((stride + 1) * pixels.height);
    std::string raw(raw_size, '\0');
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(packed.data()),
                   uLong(packed.size())) != Z_OK ||
        raw_size != raw.size())
        return std::nullopt;
    pixels.data.assign(stride * pixels.height, '\0');
    std::vector<uint8_t> previous(stride, 0);
    for (uint32_t y = 0; y < pixels.height; ++y) {
        const uint8_t filter = uint8_t(raw[size_t(y) * (stride + 1)]);
        if (filter > 4)
            return std::nullopt;
        uint8_t* row = reinterpret_cast<uint8_t*>(pixels.data.data()) + size_t(y) * stride;
        const char* line = raw.data() + size_t(y) * (stride + 1) + 1;
        for (size_t i = 0; i < stride; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = previous[i];
            const int c = i >= bpp ? previous[i - bpp] : 0;
            const int predicted = filter == 0 ? 0 : filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : paeth(a, b, c);
            // The sum wraps modulo 256, as the filters require: 250 with a prediction of 10 gives
            // 4.
            row[i] = uint8_t(uint8_t(line[i]) + predicted);
        }
        previous.assign(row, row + stride);
    }
    return pixels;
}

} // namespace quarnel::test
