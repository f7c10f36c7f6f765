// render/theme/theme.h: the built theme every coloured text is drawn with (one escape per role,
// the effort levels, the diff emphasis, the reset and a fingerprint) and what it is built from;
// values, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/theme/palettes.h"

namespace quarnel::render {

// The roles in slot order; a role's name is its key in theme.toml.
enum class ThemeRole : uint8_t {
    Text = 0,
    Heading = 1,
    Code = 2,
    Prompt = 3,
    Status = 4,
    Error = 5,
    Dim = 6,
    Selected = 7,
    Added = 8,
    Removed = 9,
    Keyword = 10,
    Literal = 11,
    Comment = 12,
    Advisor = 13,
    Warn = 14,
    Peer = 15,
    Effort = 16,
    Override = 17,
};

// The role with exactly this (lower-case) name: "text", "heading", ... "override".
std::optional<ThemeRole> theme_role_from_name(std::string_view name);

// What the terminal shows, decided once at start.
enum class ColourDepth : uint8_t { TrueColour = 0, Palette256 = 1, Ansi16 = 2 };

inline constexpr size_t EFFORT_LEVEL_COUNT = 5;
// The style numbers after the roles: the effort levels, weakest first, then the emphasis of
// changed words inside added and inside removed lines.
inline constexpr size_t STYLE_EFFORT_FIRST = THEME_ROLE_COUNT;
inline constexpr size_t STYLE_EMPHASIS_ADDED = STYLE_EFFORT_FIRST + EFFORT_LEVEL_COUNT;
inline constexpr size_t STYLE_EMPHASIS_REMOVED = STYLE_EMPHASIS_ADDED + 1;
inline constexpr size_t THEME_STYLE_COUNT = STYLE_EMPHASIS_REMOVED + 1;

inline constexpr std::string_view SGR_RESET = "\x1b[0m";

// A built theme. `styles` holds, by style number, the 18 role escapes in slot order, the 5
// effort levels and the 2 emphasis escapes: the numbering transcript lines and notices keep.
// Drawing code writes a style's escape before a run of text and `reset` after it; with colour off
// every escape and `reset` are empty, so the same code draws plain text. A built theme is a value:
// copied and compared whole, never changed in place (tests may set escapes by hand).
struct Theme {
    std::array<std::string, THEME_STYLE_COUNT> styles;
    std::string reset = std::string(SGR_RESET);
    uint64_t fingerprint = 0;

    const std::string& role(ThemeRole which) const { return styles[size_t(which)]; }
    // Level 0 (weakest) to 4.
    const std::string& effort_level(size_t level) const { return styles[STYLE_EFFORT_FIRST + level]; }
    bool colour_on() const { return !reset.empty(); }
    bool operator==(const Theme&) const = default;
};

// Everything a theme is built from; the app state keeps a copy to build other palettes later.
struct ThemeConfig {
    std::vector<std::pair<ThemeRole, std::string>> overrides; // theme.toml, in line order
    std::string name = "auto";                                // "auto" or a palette name
    bool light_background = false;                            // what "auto" means
    bool no_colour = false;
    ColourDepth colour_depth = ColourDepth::TrueColour;
    bool operator==(const ThemeConfig&) const = default;
};

// "auto" gives light or dark by the background; an unknown name gives dark.
PaletteRow theme_palette_resolve(const ThemeConfig& config);

// Never fails. An override naming a role out of range is an internal fault and ends the program.
Theme theme_build(const ThemeConfig& config);

// SipHash-1-3 with zero keys over the role, effort and emphasis escapes and the reset, each
// followed by one 0xFF byte.
uint64_t theme_fingerprint(const Theme& theme);

} // namespace quarnel::render
