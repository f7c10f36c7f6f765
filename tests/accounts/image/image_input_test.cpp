// Image recognition by first bytes, and input files for a provider.
#include "accounts/image/image_input.h"
#include "accounts/image/image_payload.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::accounts {
namespace {

namespace fs = std::filesystem;

// Most significant byte first, as PNG stores its numbers: 640 becomes 00 00 02 80.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string png_header(uint32_t w, uint32_t h)
{
    // The explicit length 16 is needed because the literal contains zero bytes. It covers the
    // 8-byte signature, the chunk length 13 and the name IHDR; the 13 bytes are width, height and
    // the five zeros.
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + be32(w) + be32(h) + std::string(5, '\0');
}

TEST(ImageSniff, KindsAndSizes)
{
    using Info = std::optional<ImageInfo>;
    // The segment length 0x10 counts its own two bytes, "JFIF" with its zero and the nine zeros,
    // so the next marker starts exactly at the end.
    const std::string app0 = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0", 11) + std::string(9, '\0');
    // Height comes before width: 01 E0 is 480 and 02 80 is 640.
    const std::string sof0 = std::string("\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80\x03", 10) + std::string(9, '\0');
    // Sizes are three bytes, lowest first, stored less one: 7F 02 00 is 639, so the width is 640.
    const std::string webp_x = "RIFF" + std::string(4, '\0') + "WEBPVP8X" + std::string(8, '\0') + std::string("\x7F\x02\x00\xDF\x01\x00", 6);
    struct Case {
        std::string name;
        std::string bytes;
        Info info;
    };
    // A PNG one byte short of its full height is not recognised at all, while a JPEG or WebP whose
    // size cannot be read keeps its kind without a size. GIF sizes are lowest byte first: 20 03 is
    // 800.
    const std::vector<Case> cases = {
        {"png", png_header(640, 480), ImageInfo{640, 480, "png", "image/png"}},
        {"short png", png_header(640, 480).substr(0, 23), std::nullopt},
        {"jpeg frame after app0", app0 + sof0, ImageInfo{640, 480, "jpg", "image/jpeg"}},
        {"jpeg cut in its first segment", app0.substr(0, 8), ImageInfo{std::nullopt, std::nullopt, "jpg", "image/jpeg"}},
        {"jpeg fill bytes", std::string("\xFF\xD8\xFF\xFF", 4) + sof0.substr(1), ImageInfo{640, 480, "jpg", "image/jpeg"}},
        {"gif", std::string("GIF89a\x20\x03\x58\x02", 10), ImageInfo{800, 600, "gif", "image/gif"}},
        {"webp short", "RIFF" + std::string(4, '\0') + "WEBP" + std::string(8, '\0'),
         ImageInfo{std::nullopt, std::nullopt, "webp", "image/webp"}},
        {"webp extended", webp_x, ImageInfo{640, 480, "webp", "image/webp"}},
        {"svg after bom", "\xEF\xBB\xBF\n\n<svg xmlns='http://www.w3.org/2000/svg'/>",
         ImageInfo{std::nullopt, std::nullopt, "svg", "image/svg+xml"}},
        {"xml svg", "<?xml version='1.0'?><svg/>", ImageInfo{std::nullopt, std::nullopt, "svg", "image/svg+xml"}},
        {"xml html", "<?xml version='1.0'?><html></html>", std::nullopt},
        {"text", "hello there", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(image_sniff(c.bytes), c.info) << c.name;
}

TEST(ImageInputRead, ChecksTheFileAndEncodesIt)
{
    const quarnel::test::TempDir tmp;
    const fs::path dir = tmp.path();
    const std::string png = png_header(2, 2) + std::string(64, 'x');
    std::ofstream(dir / "in.png", std::ios::binary) << png;
    // Padded to exactly the limit, which is still accepted; the next file is one byte longer, the
    // 5242881 bytes in its error.
    std::ofstream(dir / "edge.png", std::ios::binary) << png + std::string(IMAGE_INPUT_LIMIT - png.size(), '\0');
    std::ofstream(dir / "over.png", std::ios::binary) << png + std::string(IMAGE_INPUT_LIMIT - png.size() + 1, '\0');
    std::ofstream(dir / "pic.svg") << "<svg/>";
    fs::create_directory(dir / "folder");

    const std::expected<ImageInput, std::string> read = image_input_read(dir, "in.png");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->mime_type, "image/png");
    EXPECT_EQ(image_base64_decode(read->base64).value(), png);
    // An absolute path is used as it stands, whatever the directory given with it.
    EXPECT_TRUE(image_input_read("/elsewhere", (dir / "edge.png").string()));

    // Errors quote the path as the caller wrote it, not joined to the directory. The SVG is
    // refused here although image_sniff recognises that kind.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"over.png", "image input `over.png` exceeds the 5 MiB limit (5242881 bytes)"},
        {"pic.svg", "image input `pic.svg` is not a supported raster image (png/jpeg/webp/gif)"},
        {"folder", "image input `folder` is not a regular file"},
        {"missing.png", "image input `missing.png`: cannot stat (No such file or directory)"},
    };
    for (const auto& [path, error] : failures) {
        const std::expected<ImageInput, std::string> failed = image_input_read(dir, path);
        ASSERT_FALSE(failed) << path;
        EXPECT_EQ(failed.error(), error);
    }
}

} // namespace
} // namespace quarnel::accounts
