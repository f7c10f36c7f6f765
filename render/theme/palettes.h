// render/theme/palettes.h: the 29 named palettes of the theme (their text and background colours
// and their role escapes, authored in 24-bit colour) and the two 16-colour base rows; static,
// read-only tables, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "render/theme/sgr_colour.h"

namespace quarnel::render {

inline constexpr size_t THEME_ROLE_COUNT = 18;
inline constexpr size_t PALETTE_COUNT = 29;
// PALETTE_ESCAPES rows beyond the named palettes: the 16-colour bases for dark and for light.
inline constexpr size_t PALETTE_ROW_ANSI_DARK = 29;
inline constexpr size_t PALETTE_ROW_ANSI_LIGHT = 30;
inline constexpr size_t PALETTE_ESCAPE_ROWS = 31;

// One palette: its name and one packed word: bytes 0-2 the text colour (red, green, blue),
// bytes 3-5 the background, byte 6 its index (its row of escapes), byte 7 1 for a light one.
// The two colours are never written: contrasts are measured and colours mixed against them.
struct PaletteRow {
    std::string_view name;
    uint64_t packed = 0;

    Rgb fg() const { return {uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16)}; }
    Rgb bg() const { return {uint8_t(packed >> 24), uint8_t(packed >> 32), uint8_t(packed >> 40)}; }
    uint8_t index() const { return uint8_t(packed >> 48); }
    bool light() const { return uint8_t(packed >> 56) == 1; }
};

// In the order the theme picker lists them.
extern const std::array<PaletteRow, PALETTE_COUNT> THEME_PALETTES;

// The row whose name equals `name` exactly (byte-wise, case-sensitive).
std::optional<PaletteRow> palette_find(std::string_view name);

// The 18 role escapes of a PALETTE_ESCAPES row (0..30), slices of one static text.
std::array<std::string_view, THEME_ROLE_COUNT> palette_role_escapes(size_t row);

} // namespace quarnel::render
