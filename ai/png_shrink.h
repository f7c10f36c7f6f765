// ai/png_shrink.h: scaling an over-large PNG down to a side and byte limit: a decoder of the
// common PNG forms, a box filter and an encoder with real compression; pure functions, any
// thread.
//
// The decoder takes 8-bit samples without interlacing (grey, RGB, palette, grey with alpha,
// RGBA); anything else gives nothing and the caller keeps the file as it was. The image is
// inflated once and unfiltered in place; each size attempt scales its rows straight from there
// into the encoder, which picks each row's filter by the smallest sum of residuals and
// compresses with ai/deflate's hash-chain matcher and dynamic codes, so a photograph shrinks
// too, not only flat panels. An attempt stops as soon as its output is over the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::ai {

// Bounds checked before anything is inflated: the decoded rows are the one large buffer (the
// scaled image is never held whole), so a photograph of 9000 x 6000 fits.
inline constexpr uint64_t PNG_SHRINK_MAX_PIXELS = 64000000;
inline constexpr uint64_t PNG_SHRINK_MAX_RAW_BYTES = 268435456;
// The size attempts stop scaling below this side: an attempt at a target under it is kept.
inline constexpr uint32_t PNG_SHRINK_FLOOR_SIDE = 1024;
inline constexpr int PNG_SHRINK_ATTEMPTS = 4;

struct ShrunkPng {
    std::string bytes;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The PNG scaled so that its longer side is at most `max_side`, then further (three quarters
// at a time, not below 1024 pixels, four attempts in all) while it is over `max_bytes`.
// Nothing when it needs no change, cannot be decoded, or stays over the bytes.
std::optional<ShrunkPng> png_shrink_to_fit(std::string_view png, uint32_t max_side, uint64_t max_bytes);

} // namespace quarnel::ai
