// ai/png_shrink.cpp: the PNG chunk walk, unfiltering, the streamed box scaling and the encoder.
#include "ai/png_shrink.h"

#include "ai/deflate.h"
#include "ai/gzip.h"
#include "text/byte_order.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

namespace quarnel::ai {

namespace {

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";
constexpr size_t INFLATE_RESERVE_MAX = 1048576;

using text::be16_at;
using text::be32_at;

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

// What the chunk walk gathered: the image data as the places of its IDAT chunks, so that the
// bounds are checked before anything is copied.
struct PngChunks {
    std::optional<PngHeader> header; // none when the last IHDR seen is not one the decoder takes
    std::vector<std::string_view> data_parts;
    size_t data_size = 0;
    std::string palette;
    std::string transparency;
    bool has_transparency = false;
};

std::optional<PngHeader> header_read(std::string_view data)
{
    if (data.size() != 13)
        return std::nullopt;
    PngHeader header{be32_at(data, 0), be32_at(data, 4), uint8_t(data[9])};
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
        const uint64_t length = be32_at(png, at);
        if (length + 12 > png.size() - at)
            return std::nullopt;
        const std::string_view type = png.substr(at + 4, 4);
        const std::string_view data = png.substr(at + 8, size_t(length));
        if (type == "IHDR")
            chunks.header = header_read(data);
        else if (type == "IDAT") {
            chunks.data_parts.push_back(data);
            chunks.data_size += data.size();
        } else if (type == "PLTE")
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

int paeth(int left, int up, int up_left)
{
    const int p = left + up - up_left;
    const int pa = std::abs(p - left);
    const int pb = std::abs(p - up);
    const int pc = std::abs(p - up_left);
    // Selects rather than branches, so a row's loop can run many bytes at once.
    const int up_or_corner = pb <= pc ? up : up_left;
    return pa <= pb && pa <= pc ? left : up_or_corner;
}

// A decoded image: each row of `raw` is its filter byte (left as it was) and its samples,
// unfiltered in place.
struct PngRaw {
    PngHeader header;
    unsigned bpp = 0;
    std::string raw;
    std::string palette;
    std::string transparency;
    bool has_transparency = false;

    size_t stride() const { return size_t(header.width) * bpp; }
    const uint8_t* row(uint32_t y) const
    {
        return reinterpret_cast<const uint8_t*>(raw.data()) + size_t(y) * (stride() + 1) + 1;
    }
    // Grey and RGB name one transparent colour in tRNS (two bytes a sample); another length is
    // no key at all.
    bool colour_key() const
    {
        return (header.colour == 0 && transparency.size() == 2) || (header.colour == 2 && transparency.size() == 6);
    }
    bool alpha() const
    {
        return header.colour == 4 || header.colour == 6 || (header.colour == 3 && has_transparency) || colour_key();
    }
};

// Reverses the row filters in place; false on an unknown filter.
bool rows_unfilter(PngRaw& image)
{
    const size_t stride = image.stride();
    const unsigned bpp = image.bpp;
    for (uint32_t y = 0; y < image.header.height; ++y) {
        auto* line = reinterpret_cast<uint8_t*>(image.raw.data()) + size_t(y) * (stride + 1);
        const uint8_t filter = line[0];
        uint8_t* row = line + 1;
        const uint8_t* above = y > 0 ? row - (stride + 1) : nullptr;
        switch (filter) {
        case 0: break;
        case 1:
            for (size_t i = bpp; i < stride; ++i)
                row[i] = uint8_t(row[i] + row[i - bpp]);
            break;
        case 2:
            if (above)
                for (size_t i = 0; i < stride; ++i)
                    row[i] = uint8_t(row[i] + above[i]);
            break;
        case 3:
            for (size_t i = 0; i < stride; ++i) {
                const int left = i >= bpp ? row[i - bpp] : 0;
                const int up = above ? above[i] : 0;
                row[i] = uint8_t(row[i] + (left + up) / 2);
            }
            break;
        case 4:
            for (size_t i = 0; i < stride; ++i) {
                const int left = i >= bpp ? row[i - bpp] : 0;
                const int up = above ? above[i] : 0;
                const int up_left = above && i >= bpp ? above[i - bpp] : 0;
                row[i] = uint8_t(row[i] + paeth(left, up, up_left));
            }
            break;
        default: return false;
        }
    }
    return true;
}

// The decoded image; nothing, before anything is inflated, when its longer side is not over
// `side_over` (0 takes every size).
std::optional<PngRaw> png_decode_raw(std::string_view png, uint32_t side_over = 0)
{
    if (png.size() < 20 || !png.starts_with(PNG_SIGNATURE))
        return std::nullopt;
    std::optional<PngChunks> chunks = chunks_walk(png);
    if (!chunks || !chunks->header || chunks->data_size <= 5)
        return std::nullopt;
    const PngHeader& header = *chunks->header;
    if (std::max(header.width, header.height) <= side_over)
        return std::nullopt;
    const uint64_t pixel_count = uint64_t(header.width) * header.height;
    if (pixel_count < 1 || pixel_count > PNG_SHRINK_MAX_PIXELS)
        return std::nullopt;
    const unsigned bpp = source_bytes_per_pixel(header.colour);
    // Both factors are below 2^35 and 2^32, so the product cannot overflow 64 bits.
    const uint64_t raw_size = uint64_t(header.height) * (uint64_t(header.width) * bpp + 1);
    // Scaling keeps, beside the rows, a column map and one converted row: up to eight bytes a
    // source column, which for a very wide strip outweigh the rows themselves.
    const uint64_t column_bytes = uint64_t(header.width) * (sizeof(uint32_t) + 4);
    if (raw_size + column_bytes > PNG_SHRINK_MAX_RAW_BYTES)
        return std::nullopt;

    std::string stream;
    stream.reserve(chunks->data_size);
    for (std::string_view part : chunks->data_parts)
        stream.append(part);
    const uint8_t cmf = uint8_t(stream[0]);
    const uint8_t flg = uint8_t(stream[1]);
    if ((cmf & 0x0F) != 8 || (flg & 0x20) != 0 || (cmf * 256u + flg) % 31 != 0)
        return std::nullopt;
    PngRaw image;
    image.header = header;
    image.bpp = bpp;
    image.raw.reserve(std::min<size_t>(raw_size, INFLATE_RESERVE_MAX));
    if (!inflate_raw(std::string_view(stream).substr(2), image.raw, size_t(raw_size)) || image.raw.size() != raw_size)
        return std::nullopt;
    std::string().swap(stream);
    if (!rows_unfilter(image))
        return std::nullopt;
    if (header.colour == 3) {
        // Every index must name a palette entry.
        const size_t entries = chunks->palette.size() / 3;
        for (uint32_t y = 0; y < header.height; ++y) {
            const uint8_t* row = image.row(y);
            for (uint32_t x = 0; x < header.width; ++x)
                if (row[x] >= entries)
                    return std::nullopt;
        }
    }
    image.palette = std::move(chunks->palette);
    image.transparency = std::move(chunks->transparency);
    image.has_transparency = chunks->has_transparency;
    return image;
}

// Source row `y` as 8-bit RGB or RGBA (the image's `alpha()`), into `out`.
void row_convert(const PngRaw& image, uint32_t y, uint8_t* out)
{
    const uint8_t* row = image.row(y);
    const uint32_t width = image.header.width;
    switch (image.header.colour) {
    case 2:
        if (image.colour_key()) {
            // A key above 255 matches no 8-bit sample.
            const std::string_view key = image.transparency;
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* pixel = row + size_t(x) * 3;
                std::copy_n(pixel, 3, out + size_t(x) * 4);
                const bool keyed = be16_at(key, 0) == pixel[0] && be16_at(key, 2) == pixel[1] && be16_at(key, 4) == pixel[2];
                out[size_t(x) * 4 + 3] = keyed ? 0 : 0xFF;
            }
            return;
        }
        std::copy_n(row, size_t(width) * 3, out);
        return;
    case 6: std::copy_n(row, size_t(width) * 4, out); return;
    case 0:
        if (image.colour_key()) {
            const uint32_t key = be16_at(image.transparency, 0);
            for (uint32_t x = 0; x < width; ++x) {
                out[x * 4] = out[x * 4 + 1] = out[x * 4 + 2] = row[x];
                out[x * 4 + 3] = row[x] == key ? 0 : 0xFF;
            }
            return;
        }
        for (uint32_t x = 0; x < width; ++x)
            out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = row[x];
        return;
    case 4:
        for (uint32_t x = 0; x < width; ++x) {
            out[x * 4] = out[x * 4 + 1] = out[x * 4 + 2] = row[x * 2];
            out[x * 4 + 3] = row[x * 2 + 1];
        }
        return;
    case 3: {
        const auto* palette = reinterpret_cast<const uint8_t*>(image.palette.data());
        const bool alpha = image.has_transparency;
        const size_t out_bpp = alpha ? 4 : 3;
        for (uint32_t x = 0; x < width; ++x) {
            const size_t index = row[x];
            uint8_t* pixel = out + x * out_bpp;
            std::copy_n(palette + index * 3, 3, pixel);
            if (alpha)
                pixel[3] = index < image.transparency.size() ? uint8_t(image.transparency[index]) : uint8_t(0xFF);
        }
        return;
    }
    default: return;
    }
}

uint32_t adler32_update(uint32_t adler, std::string_view bytes)
{
    constexpr uint32_t MOD = 65521;
    constexpr size_t BLOCK = 5552; // the longest stretch whose sums cannot overflow 32 bits
    uint32_t a = adler & 0xffff;
    uint32_t b = adler >> 16;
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

// The PNG written a row at a time: each row gets the filter whose residuals, taken as signed
// bytes, sum smallest (the usual choice for photographs and screens alike), and goes straight
// into the compressor.
class PngRowEncoder {
public:
    PngRowEncoder(uint32_t width, uint32_t height, bool alpha)
        : m_width(width), m_height(height), m_alpha(alpha), m_bpp(alpha ? 4 : 3),
          m_previous(size_t(width) * m_bpp, 0), m_line(size_t(width) * m_bpp + 1, '\0')
    {
        m_zlib.output().append("\x78\x9c", 2);
    }

    void row(const uint8_t* pixels)
    {
        const size_t stride = m_previous.size();
        const uint8_t* up = m_previous.data();
        // One plain loop per filter, so that each runs many bytes at once.
        std::array<uint64_t, 5> cost{};
        const unsigned bpp = m_bpp;
        for (size_t i = 0; i < stride; ++i)
            cost[0] += residual_cost(pixels[i]);
        for (size_t i = 0; i < std::min<size_t>(bpp, stride); ++i) {
            cost[1] += residual_cost(pixels[i]);
            cost[3] += residual_cost(pixels[i] - up[i] / 2);
            cost[4] += residual_cost(pixels[i] - up[i]);
        }
        for (size_t i = bpp; i < stride; ++i)
            cost[1] += residual_cost(pixels[i] - pixels[i - bpp]);
        for (size_t i = 0; i < stride; ++i)
            cost[2] += residual_cost(pixels[i] - up[i]);
        for (size_t i = bpp; i < stride; ++i)
            cost[3] += residual_cost(pixels[i] - (pixels[i - bpp] + up[i]) / 2);
        for (size_t i = bpp; i < stride; ++i)
            cost[4] += residual_cost(pixels[i] - paeth(pixels[i - bpp], up[i], up[i - bpp]));
        const auto filter = uint8_t(std::min_element(cost.begin(), cost.end()) - cost.begin());
        auto* out = reinterpret_cast<uint8_t*>(m_line.data());
        out[0] = filter;
        uint8_t* residuals = out + 1;
        const size_t first = std::min<size_t>(bpp, stride);
        switch (filter) {
        case 0: std::copy_n(pixels, stride, residuals); break;
        case 1:
            std::copy_n(pixels, first, residuals);
            for (size_t i = bpp; i < stride; ++i)
                residuals[i] = uint8_t(pixels[i] - pixels[i - bpp]);
            break;
        case 2:
            for (size_t i = 0; i < stride; ++i)
                residuals[i] = uint8_t(pixels[i] - up[i]);
            break;
        case 3:
            for (size_t i = 0; i < first; ++i)
                residuals[i] = uint8_t(pixels[i] - up[i] / 2);
            for (size_t i = bpp; i < stride; ++i)
                residuals[i] = uint8_t(pixels[i] - (pixels[i - bpp] + up[i]) / 2);
            break;
        default:
            for (size_t i = 0; i < first; ++i)
                residuals[i] = uint8_t(pixels[i] - up[i]);
            for (size_t i = bpp; i < stride; ++i)
                residuals[i] = uint8_t(pixels[i] - paeth(pixels[i - bpp], up[i], up[i - bpp]));
            break;
        }
        std::copy_n(pixels, stride, m_previous.data());
        m_adler = adler32_update(m_adler, m_line);
        m_zlib.write(m_line);
    }

    // The compressed bytes so far: the finished PNG is longer by its fixed parts only.
    size_t compressed_size() { return m_zlib.output().size(); }

    std::string finish()
    {
        m_zlib.finish();
        std::string& stream = m_zlib.output();
        put_be32(stream, m_adler);
        std::string header;
        put_be32(header, m_width);
        put_be32(header, m_height);
        header += {char(8), char(m_alpha ? 6 : 2), char(0), char(0), char(0)};
        std::string png(PNG_SIGNATURE);
        png.reserve(stream.size() + 64);
        chunk_write(png, "IHDR", header);
        chunk_write(png, "IDAT", stream);
        chunk_write(png, "IEND", {});
        return png;
    }

private:
    static unsigned residual_cost(int difference)
    {
        const int value = int8_t(uint8_t(difference));
        return unsigned(value < 0 ? -value : value);
    }

    uint32_t m_width;
    uint32_t m_height;
    bool m_alpha;
    unsigned m_bpp;
    std::vector<uint8_t> m_previous;
    std::string m_line;
    uint32_t m_adler = 1;
    DeflateCompressor m_zlib;
};

// The box filter's span of output index `i` over `from` source indices scaled to `to`.
std::pair<uint64_t, uint64_t> span_of(uint64_t i, uint64_t from, uint64_t to)
{
    const uint64_t start = i * from / to;
    const uint64_t end = std::min(from, std::max((i + 1) * from / to, start + 1));
    return {start, end};
}

// Division by one number many times over: (sum + n / 2) / n by a multiplication where the
// dividend fits 32 bits (exact there: the reciprocal has 64 bits), by a division elsewhere.
class Divisor {
public:
    Divisor() = default;
    explicit Divisor(uint64_t n)
        : m_n(n), m_half(n / 2), m_reciprocal(n > 1 && n <= UINT32_MAX ? UINT64_MAX / n + 1 : 0)
    {
    }
    uint64_t rounded_quotient(uint64_t sum) const
    {
        if (m_n == 1)
            return sum;
        const uint64_t dividend = sum + m_half;
        if (m_reciprocal != 0 && dividend <= UINT32_MAX)
            return uint64_t((static_cast<unsigned __int128>(m_reciprocal) * dividend) >> 64);
        return dividend / m_n;
    }

private:
    uint64_t m_n = 1;
    uint64_t m_half = 0;
    uint64_t m_reciprocal = 0;
};

// The image box-filtered to `width` x `height` and encoded, a row at a time; nothing once the
// compressed data passes `give_up_over` bytes.
std::optional<std::string> scaled_encode(const PngRaw& image, uint32_t width, uint32_t height, uint64_t give_up_over)
{
    const bool alpha = image.alpha();
    const unsigned bpp = alpha ? 4 : 3;
    const uint64_t sw = image.header.width;
    const uint64_t sh = image.header.height;
    // Each source column adds into one output column (the spans cover the source once when
    // scaling down, and when a side stays as it is).
    std::vector<uint32_t> column_of(sw, 0);
    // The few widths the columns' spans have, and which one each column has: a row's divisors
    // are these times its span of rows, so a reciprocal for each serves the whole row.
    std::vector<uint64_t> widths;
    std::vector<uint8_t> width_of(width, 0);
    for (uint32_t x = 0; x < width; ++x) {
        const auto [x0, x1] = span_of(x, sw, width);
        for (uint64_t sx = x0; sx < x1; ++sx)
            column_of[sx] = x;
        auto known = std::find(widths.begin(), widths.end(), x1 - x0);
        if (known == widths.end()) {
            widths.push_back(x1 - x0);
            known = widths.end() - 1;
        }
        width_of[x] = uint8_t(known - widths.begin());
    }
    // The spans of one side differ by one at most, so there are two widths at most.
    std::vector<Divisor> divisors(widths.size());
    std::vector<uint8_t> source_row(size_t(sw) * bpp);
    std::vector<uint64_t> sums(size_t(width) * bpp);
    std::vector<uint8_t> out_row(size_t(width) * bpp);
    PngRowEncoder encoder(width, height, alpha);
    for (uint32_t y = 0; y < height; ++y) {
        const auto [y0, y1] = span_of(y, sh, height);
        std::fill(sums.begin(), sums.end(), 0);
        for (uint64_t sy = y0; sy < y1; ++sy) {
            row_convert(image, uint32_t(sy), source_row.data());
            for (uint64_t sx = 0; sx < sw; ++sx) {
                uint64_t* into = sums.data() + size_t(column_of[sx]) * bpp;
                const uint8_t* from = source_row.data() + sx * bpp;
                for (unsigned c = 0; c < bpp; ++c)
                    into[c] += from[c];
            }
        }
        for (size_t k = 0; k < widths.size(); ++k)
            divisors[k] = Divisor((y1 - y0) * widths[k]);
        for (uint32_t x = 0; x < width; ++x) {
            const Divisor& n = divisors[width_of[x]];
            for (unsigned c = 0; c < bpp; ++c) {
                const size_t i = size_t(x) * bpp + c;
                out_row[i] = uint8_t(n.rounded_quotient(sums[i]));
            }
        }
        encoder.row(out_row.data());
        if (encoder.compressed_size() > give_up_over)
            return std::nullopt;
    }
    return encoder.finish();
}

} // namespace

std::optional<ShrunkPng> png_shrink_to_fit(std::string_view png, uint32_t max_side, uint64_t max_bytes)
{
    if (max_side == 0)
        return std::nullopt;
    // An image that needs no change is known by its header: it is not inflated for nothing.
    std::optional<PngRaw> source = png_decode_raw(png, max_side);
    if (!source)
        return std::nullopt;
    const uint64_t w = source->header.width;
    const uint64_t h = source->header.height;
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
        // Below the floor the attempt is kept whatever its size, so it runs to its end.
        const bool kept_anyway = target < PNG_SHRINK_FLOOR_SIDE + 1;
        std::optional<std::string> encoded =
            scaled_encode(*source, uint32_t(new_w), uint32_t(new_h), kept_anyway ? UINT64_MAX : max_bytes);
        if (encoded && (kept_anyway || encoded->size() <= max_bytes))
            return ShrunkPng{std::move(*encoded), uint32_t(new_w), uint32_t(new_h)};
        target = std::max<uint64_t>(target * 3 / 4, PNG_SHRINK_FLOOR_SIDE);
    }
    return std::nullopt;
}

} // namespace quarnel::ai
