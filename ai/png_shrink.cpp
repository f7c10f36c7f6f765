// ai/png_shrink.cpp: the PNG chunk walk, unfiltering, box scaling and the run-length encoder.
#include "ai/png_shrink.h"

#include "ai/deflate.h"
#include "ai/gzip.h"

#include <algorithm>
#include <cstdlib>

namespace quarnel::ai {

namespace {

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";
constexpr size_t INFLATE_RESERVE_MAX = 1048576;
constexpr size_t MAX_RUN = 259;

uint32_t be32(std::string_view b, size_t at)
{
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8)
           | uint32_t(uint8_t(b[at + 3]));
}

void put_be32(std::string& out, uint32_t value)
{
    out.push_back(char(value >> 24));
    out.push_back(char(value >> 16));
    out.push_back(char(value >> 8));
    out.push_back(char(value));
}

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t colour = 0;
};

// What the chunk walk gathered.
struct PngChunks {
    std::optional<PngHeader> header; // none when the last IHDR seen is not one the decoder takes
    std::string compressed;
    std::string palette;
    std::string transparency;
    bool has_transparency = false;
};

std::optional<PngHeader> header_read(std::string_view data)
{
    if (data.size() != 13)
        return std::nullopt;
    PngHeader header{be32(data, 0), be32(data, 4), uint8_t(data[9])};
    const bool colour_known = header.colour == 0 || header.colour == 2 || header.colour == 3 || header.colour == 4
                              || header.colour == 6;
    if (header.width == 0 || header.height == 0 || uint8_t(data[8]) != 8 || data[10] != 0 || data[11] != 0
        || data[12] != 0 || !colour_known)
        return std::nullopt;
    return header;
}

std::optional<PngChunks> chunks_walk(std::string_view png)
{
    PngChunks chunks;
    size_t at = PNG_SIGNATURE.size();
    for (;;) {
        if (png.size() - at < 12)
            return std::nullopt;
        const uint64_t length = be32(png, at);
        if (length + 12 > png.size() - at)
            return std::nullopt;
        const std::string_view type = png.substr(at + 4, 4);
        const std::string_view data = png.substr(at + 8, size_t(length));
        if (type == "IHDR")
            chunks.header = header_read(data);
        else if (type == "IDAT")
            chunks.compressed.append(data);
        else if (type == "PLTE")
            chunks.palette.append(data);
        else if (type == "tRNS") {
            chunks.transparency.append(data);
            chunks.has_transparency = true;
        } else if (type == "IEND")
            return chunks;
        at += size_t(length) + 12;
    }
}

unsigned source_bytes_per_pixel(uint8_t colour)
{
    switch (colour) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

uint8_t paeth(int left, int up, int up_left)
{
    const int p = left + up - up_left;
    const int pa = std::abs(p - left);
    const int pb = std::abs(p - up);
    const int pc = std::abs(p - up_left);
    if (pa <= pb && pa <= pc)
        return uint8_t(left);
    if (pb <= pc)
        return uint8_t(up);
    return uint8_t(up_left);
}

// Reverses the row filters in place and drops the filter bytes; false on an unknown filter.
bool rows_unfilter(std::string& raw, uint32_t width, uint32_t height, unsigned bpp, std::string& out)
{
    const size_t stride = size_t(width) * bpp;
    out.assign(stride * height, '\0');
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t filter = uint8_t(raw[y * (stride + 1)]);
        const auto* in = reinterpret_cast<const uint8_t*>(raw.data() + y * (stride + 1) + 1);
        auto* row = reinterpret_cast<uint8_t*>(out.data() + y * stride);
        const uint8_t* above = y > 0 ? row - stride : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            const int up = above ? above[i] : 0;
            const int up_left = above && i >= bpp ? above[i - bpp] : 0;
            switch (filter) {
            case 0: row[i] = in[i]; break;
            case 1: row[i] = uint8_t(in[i] + left); break;
            case 2: row[i] = uint8_t(in[i] + up); break;
            case 3: row[i] = uint8_t(in[i] + (left + up) / 2); break;
            case 4: row[i] = uint8_t(in[i] + paeth(left, up, up_left)); break;
            default: return false;
            }
        }
    }
    return true;
}

std::optional<PngPixels> pixels_convert(const PngChunks& chunks, const std::string& samples)
{
    const PngHeader& header = *chunks.header;
    PngPixels pixels;
    pixels.width = header.width;
    pixels.height = header.height;
    const size_t count = size_t(header.width) * header.height;
    switch (header.colour) {
    case 2: pixels.data = samples; return pixels;
    case 6: pixels.alpha = true; pixels.data = samples; return pixels;
    case 0:
        pixels.data.resize(count * 3);
        for (size_t i = 0; i < count; ++i)
            pixels.data[i * 3] = pixels.data[i * 3 + 1] = pixels.data[i * 3 + 2] = samples[i];
        return pixels;
    case 4:
        pixels.alpha = true;
        pixels.data.resize(count * 4);
        for (size_t i = 0; i < count; ++i) {
            pixels.data[i * 4] = pixels.data[i * 4 + 1] = pixels.data[i * 4 + 2] = samples[i * 2];
            pixels.data[i * 4 + 3] = samples[i * 2 + 1];
        }
        return pixels;
    case 3: {
        pixels.alpha = chunks.has_transparency;
        const size_t out_bpp = pixels.alpha ? 4 : 3;
        pixels.data.resize(count * out_bpp);
        for (size_t i = 0; i < count; ++i) {
            const size_t index = uint8_t(samples[i]);
            if (index * 3 + 3 > chunks.palette.size())
                return std::nullopt;
            pixels.data.replace(i * out_bpp, 3, chunks.palette, index * 3, 3);
            if (pixels.alpha)
                pixels.data[i * 4 + 3] = index < chunks.transparency.size() ? chunks.transparency[index] : char(0xFF);
        }
        return pixels;
    }
    default: return std::nullopt;
    }
}

uint32_t adler32(std::string_view bytes)
{
    constexpr uint32_t MOD = 65521;
    constexpr size_t BLOCK = 5552; // the longest stretch whose sums cannot overflow 32 bits
    uint32_t a = 1;
    uint32_t b = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = std::min(bytes.size(), at + BLOCK);
        for (; at < end; ++at) {
            a += uint8_t(bytes[at]);
            b += a;
        }
        a %= MOD;
        b %= MOD;
    }
    return (b << 16) | a;
}

void chunk_write(std::string& out, std::string_view type, std::string_view data)
{
    put_be32(out, uint32_t(data.size()));
    const size_t type_at = out.size();
    out.append(type);
    out.append(data);
    put_be32(out, crc32(std::string_view(out).substr(type_at)));
}

void match_write(DeflateBitWriter& writer, size_t length)
{
    size_t code = DEFLATE_LENGTH_BASE.size() - 1;
    while (DEFLATE_LENGTH_BASE[code] > length)
        --code;
    deflate_fixed_write_symbol(writer, uint16_t(257 + code));
    deflate_write_bits(writer, uint32_t(length - DEFLATE_LENGTH_BASE[code]), DEFLATE_LENGTH_EXTRA[code]);
    deflate_write_bits(writer, 0, 5); // distance code 0: one byte back
}

} // namespace

std::optional<PngPixels> png_decode_rgb(std::string_view png)
{
    if (png.size() < 20 || !png.starts_with(PNG_SIGNATURE))
        return std::nullopt;
    std::optional<PngChunks> chunks = chunks_walk(png);
    if (!chunks || !chunks->header || chunks->compressed.size() <= 5)
        return std::nullopt;
    const PngHeader& header = *chunks->header;
    const uint64_t pixel_count = uint64_t(header.width) * header.height;
    if (pixel_count < 1 || pixel_count > PNG_SHRINK_MAX_PIXELS)
        return std::nullopt;
    const unsigned bpp = source_bytes_per_pixel(header.colour);
    // Both factors are below 2^35 and 2^32, so the product cannot overflow 64 bits.
    const uint64_t raw_size = uint64_t(header.height) * (uint64_t(header.width) * bpp + 1);
    if (raw_size > PNG_SHRINK_MAX_RAW_BYTES)
        return std::nullopt;

    const std::string_view stream = chunks->compressed;
    const uint8_t cmf = uint8_t(stream[0]);
    const uint8_t flg = uint8_t(stream[1]);
    if ((cmf & 0x0F) != 8 || (flg & 0x20) != 0 || (cmf * 256u + flg) % 31 != 0)
        return std::nullopt;
    std::string raw;
    raw.reserve(std::min<size_t>(raw_size, INFLATE_RESERVE_MAX));
    if (!inflate_raw(stream.substr(2), raw, size_t(raw_size)) || raw.size() != raw_size)
        return std::nullopt;
    std::string samples;
    if (!rows_unfilter(raw, header.width, header.height, bpp, samples))
        return std::nullopt;
    return pixels_convert(*chunks, samples);
}

PngPixels png_box_scale(const PngPixels& source, uint32_t width, uint32_t height)
{
    const unsigned bpp = source.alpha ? 4 : 3;
    PngPixels out;
    out.width = width;
    out.height = height;
    out.alpha = source.alpha;
    out.data.resize(size_t(width) * height * bpp);
    const uint64_t sw = source.width;
    const uint64_t sh = source.height;
    auto span_of = [](uint64_t i, uint64_t from, uint64_t to) {
        const uint64_t start = i * from / to;
        const uint64_t end = std::min(from, std::max((i + 1) * from / to, start + 1));
        return std::pair{start, end};
    };
    for (uint32_t y = 0; y < height; ++y) {
        const auto [y0, y1] = span_of(y, sh, height);
        for (uint32_t x = 0; x < width; ++x) {
            const auto [x0, x1] = span_of(x, sw, width);
            uint64_t sums[4] = {0, 0, 0, 0};
            for (uint64_t sy = y0; sy < y1; ++sy) {
                const auto* row = reinterpret_cast<const uint8_t*>(source.data.data() + sy * sw * bpp);
                for (uint64_t sx = x0; sx < x1; ++sx)
                    for (unsigned c = 0; c < bpp; ++c)
                        sums[c] += row[sx * bpp + c];
            }
            const uint64_t n = (y1 - y0) * (x1 - x0);
            char* pixel = out.data.data() + (size_t(y) * width + x) * bpp;
            for (unsigned c = 0; c < bpp; ++c)
                pixel[c] = char((sums[c] + n / 2) / n);
        }
    }
    return out;
}

std::string png_zlib_runs(std::string_view bytes)
{
    DeflateBitWriter writer;
    writer.output.reserve(bytes.size() / 2 + 64);
    writer.output.push_back(char(0x78));
    writer.output.push_back(char(0x01));
    deflate_write_bits(writer, 1, 1); // the final block
    deflate_write_bits(writer, 1, 2); // fixed Huffman codes
    for (size_t at = 0; at < bytes.size();) {
        size_t run = 1;
        while (run < MAX_RUN && at + run < bytes.size() && bytes[at + run] == bytes[at])
            ++run;
        deflate_fixed_write_symbol(writer, uint8_t(bytes[at]));
        if (run < 4) {
            at += 1;
            continue;
        }
        match_write(writer, run - 1);
        at += run;
    }
    deflate_fixed_write_symbol(writer, 256);
    deflate_write_flush(writer);
    put_be32(writer.output, adler32(bytes));
    return std::move(writer.output);
}

std::string png_encode_rgb(const PngPixels& pixels)
{
    const unsigned bpp = pixels.alpha ? 4 : 3;
    const size_t stride = size_t(pixels.width) * bpp;
    std::string filtered;
    filtered.resize((stride + 1) * pixels.height);
    for (uint32_t y = 0; y < pixels.height; ++y) {
        const char* row = pixels.data.data() + y * stride;
        char* out = filtered.data() + y * (stride + 1);
        out[0] = 1; // Sub
        for (size_t i = 0; i < stride; ++i)
            out[i + 1] = char(uint8_t(row[i]) - (i >= bpp ? uint8_t(row[i - bpp]) : 0));
    }
    std::string header;
    put_be32(header, pixels.width);
    put_be32(header, pixels.height);
    header += {char(8), char(pixels.alpha ? 6 : 2), char(0), char(0), char(0)};
    std::string png(PNG_SIGNATURE);
    chunk_write(png, "IHDR", header);
    chunk_write(png, "IDAT", png_zlib_runs(filtered));
    chunk_write(png, "IEND", {});
    return png;
}

std::optional<ShrunkPng> png_shrink_to_fit(std::string_view png, uint32_t max_side, uint64_t max_bytes)
{
    if (max_side == 0)
        return std::nullopt;
    std::optional<PngPixels> source = png_decode_rgb(png);
    if (!source)
        return std::nullopt;
    const uint64_t w = source->width;
    const uint64_t h = source->height;
    if (std::max(w, h) <= max_side)
        return std::nullopt;
    uint64_t target = max_side;
    for (int attempt = 0; attempt < PNG_SHRINK_ATTEMPTS; ++attempt) {
        uint64_t new_w = target;
        uint64_t new_h = target;
        if (w < h)
            new_w = (target * w + h / 2) / h;
        else
            new_h = (target * h + w / 2) / w;
        new_w = std::max<uint64_t>(new_w, 1);
        new_h = std::max<uint64_t>(new_h, 1);
        const PngPixels scaled = png_box_scale(*source, uint32_t(new_w), uint32_t(new_h));
        std::string encoded = png_encode_rgb(scaled);
        if (target < PNG_SHRINK_FLOOR_SIDE + 1 || encoded.size() <= max_bytes)
            return ShrunkPng{std::move(encoded), uint32_t(new_w), uint32_t(new_h)};
        target = std::max<uint64_t>(target * 3 / 4, PNG_SHRINK_FLOOR_SIDE);
    }
    return std::nullopt;
}

} // namespace quarnel::ai
