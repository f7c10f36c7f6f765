// accounts/image/image_input.h: recognising an image by its first bytes, and reading an input
// image file for a provider; any thread.
#pragma once

#include "accounts/image/image_providers.h"

#include <expected>
#include <filesystem>

namespace quarnel::accounts {

inline constexpr uint64_t IMAGE_INPUT_LIMIT = 5242880; // 5 MiB

struct ImageInfo {
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
    std::string_view extension; // png, jpg, gif, webp, svg
    std::string_view mime_type;
    bool operator==(const ImageInfo&) const = default;
};

// PNG, JPEG, GIF, WebP (with their sizes where the header holds them) or SVG; nothing else.
std::optional<ImageInfo> image_sniff(std::string_view bytes);

// The file at `path` (joined to `working_dir` unless absolute) as a provider input: a regular
// file of at most 5 MiB holding a PNG, JPEG, GIF or WebP image. The error texts name the path
// as given.
std::expected<ImageInput, std::string> image_input_read(const std::filesystem::path& working_dir, std::string_view path);

} // namespace quarnel::accounts
