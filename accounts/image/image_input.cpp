// accounts/image/image_input.cpp: image type recognition and input files.
#include "accounts/image/image_input.h"

#include "accounts/image/image_payload.h"
#include "text/byte_order_mark.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <fstream>
#include <system_error>

namespace quarnel::accounts {

namespace {

namespace fs = std::filesystem;

// Recognises an image by its leading bytes and turns an input file into the base64 form kept in an
// ImageInput. The small number readers do not check bounds, so their callers establish the length
// first. image_sniff tests the binary signatures, has the JPEG and WebP helpers look for
// dimensions, and tries SVG text last. image_input_read loads a file under the size limit and
// takes its type from image_sniff, not from the file name.
uint32_t be16(std::string_view b, size_t at) { return (uint32_t(uint8_t(b[at])) << 8) | uint8_t(b[at + 1]); }
uint32_t be32(std::string_view b, size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
uint32_t le16(std::string_view b, size_t at) { return uint8_t(b[at]) | (uint32_t(uint8_t(b[at + 1])) << 8); }
uint32_t le24(std::string_view b, size_t at) { return le16(b, at) | (uint32_t(uint8_t(b[at + 2])) << 16); }

void jpeg_size(std::string_view b, ImageInfo& info)
{
    // Skips the start marker. The caller has seen at least three bytes, and each later step stays
    // within the data, so the subtraction in the loop condition cannot wrap.
    size_t at = 2;
    while (b.size() - at >= 4 && uint8_t(b[at]) == 0xFF) {
        // Any number of 0xFF fill bytes may stand before a marker.
        while (at < b.size() && uint8_t(b[at]) == 0xFF)
            ++at;
        if (at >= b.size())
            return;
        const uint8_t marker = uint8_t(b[at]);
        // No frame header can follow the end of the image or the start of the scan data, so the
        // size stays unset.
        if (marker == 0xD9 || marker == 0xDA || b.size() - at < 3)
            return;
        const uint32_t length = be16(b, at + 1);
        if (length < 2)
            return;
        // The length counts its own two bytes but not the marker. With the marker at 3 and a
        // length of 16, the next segment begins at 20.
        const size_t next = at + 1 + length;
        if (next > b.size())
            return;
        // C4, C8 and CC lie in the range of the frame markers but do not start a frame.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // A length of at least 7 guarantees that the bytes up to at + 7, the last one read for the
        // width, are inside the segment.
        if (frame && length > 6) {
            info.height = be16(b, at + 4);
            info.width = be16(b, at + 6);
            return;
        }
        at = next;
    }
}

void webp_size(std::string_view b, ImageInfo& info)
{
    // 30 bytes cover the furthest read below, the three bytes from 27 in the extended form.
    if (b.size() < 30 || b.substr(12, 3) != "VP8")
        return;
    switch (b[15]) {
    case ' ':
        if (b.substr(23, 3) == "\x9D\x01\x2A") {
            // The size takes the low 14 bits; the upper two hold a scaling hint.
            info.width = le16(b, 26) & 0x3FFF;
            info.height = le16(b, 28) & 0x3FFF;
        }
        return;
    case 'L':
        if (uint8_t(b[20]) == 0x2F) {
            const uint32_t b21 = uint8_t(b[21]), b22 = uint8_t(b[22]), b23 = uint8_t(b[23]), b24 = uint8_t(b[24]);
            // Both sizes are stored less one, in 14 bits each, packed across four bytes. FF C0 00
            // 00 gives a width of 255 + 0 + 1 = 256 and a height of 3 + 0 + 0 + 1 = 4.
            info.width = b21 + (b22 & 0x3F) * 256 + 1;
            info.height = (b22 >> 6) + b23 * 4 + (b24 & 0x0F) * 1024 + 1;
        }
        return;
    case 'X':
        info.width = le24(b, 24) + 1;
        info.height = le24(b, 27) + 1;
        return;
    default: return;
    }
}

bool svg_text(std::string_view bytes)
{
    const std::string_view head = bytes.substr(0, 512);
    if (!text::utf8_is_valid(head))
        return false;
    std::string_view rest = head;
    while (rest.starts_with(text::UTF8_BYTE_ORDER_MARK))
        rest.remove_prefix(3);
    rest = text::trim_unicode_white_space_start(rest);
    if (rest.size() <= 3)
        return false;
    const bool has_svg = head.find("<svg") != std::string_view::npos;
    // An XML declaration alone does not prove an SVG, so the tag must also appear within the first
    // 512 bytes.
    return rest.starts_with("<svg") || (rest.starts_with("<?xml") && has_svg) || (rest.starts_with("<!DOCTYPE svg") && has_svg);
}

std::string error_text(const std::error_code& error) { return error.message(); }

} // namespace

std::optional<ImageInfo> image_sniff(std::string_view b)
{
    if (b.size() >= 8 && b.starts_with("\x89PNG\r\n\x1a\n")) {
        // A PNG signature without this header chunk falls through to the SVG test, which fails
        // because 0x89 cannot begin UTF-8 text, so the result is nothing.
        if (b.size() >= 24 && b.substr(12, 4) == "IHDR")
            return ImageInfo{be32(b, 16), be32(b, 20), "png", "image/png"};
    } else if (b.size() >= 3 && b.starts_with("\xFF\xD8\xFF")) {
        ImageInfo info{std::nullopt, std::nullopt, "jpg", "image/jpeg"};
        // The type stands even when no size is found; width and height then stay empty.
        jpeg_size(b, info);
        return info;
    } else if (b.size() >= 10 && (b.starts_with("GIF87a") || b.starts_with("GIF89a"))) {
        return ImageInfo{le16(b, 6), le16(b, 8), "gif", "image/gif"};
    } else if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") {
        ImageInfo info{std::nullopt, std::nullopt, "webp", "image/webp"};
        webp_size(b, info);
        return info;
    }
    if (svg_text(b))
        return ImageInfo{std::nullopt, std::nullopt, "svg", "image/svg+xml"};
    return std::nullopt;
}

std::expected<ImageInput, std::string> image_input_read(const fs::path& working_dir, std::string_view path)
{
    const std::string shown(path);
    const fs::path given{std::string(path)};
    const fs::path full = given.is_absolute() ? given : working_dir / given;
    std::error_code error;
    const fs::file_status status = fs::status(full, error);
    if (error)
        return std::unexpected("image input `" + shown + "`: cannot stat (" + error_text(error) + ")");
    if (!fs::is_regular_file(status))
        return std::unexpected("image input `" + shown + "` is not a regular file");
    const uint64_t size = fs::file_size(full, error);
    if (error)
        return std::unexpected("image input `" + shown + "`: cannot stat (" + error_text(error) + ")");
    if (size > IMAGE_INPUT_LIMIT)
        return std::unexpected("image input `" + shown + "` exceeds the 5 MiB limit (" + std::to_string(size) + " bytes)");
    std::ifstream in(full, std::ios::binary);
    if (!in)
        return std::unexpected("image input `" + shown + "`: cannot read (" + std::generic_category().message(errno) + ")");
    // One byte past the limit tells a file that grew since its size was read.
    std::string bytes(IMAGE_INPUT_LIMIT + 1, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // A file within the limit is shorter than the buffer, so reaching its end sets the fail bit in
    // the normal case. Only the bad bit tells a real read error.
    if (in.bad())
        return std::unexpected("image input `" + shown + "`: cannot read (" + std::generic_category().message(EIO) + ")");
    bytes.resize(size_t(in.gcount()));
    if (bytes.size() > IMAGE_INPUT_LIMIT)
        return std::unexpected("image input `" + shown + "` exceeds the 5 MiB limit");
    const std::optional<ImageInfo> info = image_sniff(bytes);
    // SVG is recognised but refused as an input. An empty file ends here too, as it matches no
    // signature.
    if (!info || info->extension == "svg")
        return std::unexpected("image input `" + shown + "` is not a supported raster image (png/jpeg/webp/gif)");
    return ImageInput{image_base64_encode(bytes), std::string(info->mime_type)};
}

} // namespace quarnel::accounts
