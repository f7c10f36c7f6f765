/*
 * Builds the escapes that coloured text is drawn with. theme_build picks a palette, copies its
 * role escapes, lays the configured overrides over them and has the result adapted to the
 * terminal's colour depth; the effort levels and the emphasis escapes are then derived from both
 * the authored and the adapted forms. The fingerprint is worked out last, over the finished
 * strings. The functions keep no state between calls.
 */
#include "render/theme/theme.h"

#include "platform/error.h"
#include "render/theme/depth_adapt.h"
#include "state/hash/siphash.h"

namespace quarnel::render {

namespace {

// Indexed by ThemeRole value, so the order must match the enum: index 5 is both "error" and
// ThemeRole::Error.
constexpr std::array<std::string_view, THEME_ROLE_COUNT> ROLE_NAMES = {
    "text",    "heading", "code",    "prompt",  "status", "error", "dim",  "selected", "added",
    "removed", "keyword", "literal", "comment", "advisor", "warn", "peer", "effort",   "override",
};

} // namespace

std::optional<ThemeRole> theme_role_from_name(std::string_view name)
{
    for (size_t i = 0; i < ROLE_NAMES.size(); ++i)
        if (ROLE_NAMES[i] == name)
            return ThemeRole(i);
    return std::nullopt;
}

PaletteRow theme_palette_resolve(const ThemeConfig& config)
{
    if (config.name == "auto")
        return THEME_PALETTES[config.light_background ? 1 : 0];
    return palette_find(config.name).value_or(THEME_PALETTES[0]);
}

uint64_t theme_fingerprint(const Theme& theme)
{
    state::SipHash13 hash;
    for (const std::string& style : theme.styles) {
        hash.update(style);
        // The closing byte marks where a string ends: without it "ab", "c" and "a", "bc" would
        // hash alike.
        hash.update_byte(0xFF);
    }
    hash.update(theme.reset);
    hash.update_byte(0xFF);
    return hash.digest();
}

Theme theme_build(const ThemeConfig& config)
{
    Theme theme;
    if (config.no_colour) {
        // A new Theme starts with SGR_RESET here and colour_on() tests this string, so it has to
        // be emptied explicitly.
        theme.reset.clear();
        theme.fingerprint = theme_fingerprint(theme);
        return theme;
    }
    const PaletteRow palette = theme_palette_resolve(config);
    RoleEscapes authored;
    const auto row = palette_role_escapes(palette.index());
    for (size_t i = 0; i < THEME_ROLE_COUNT; ++i)
        authored[i] = std::string(row[i]);
    for (const auto& [role, escape] : config.overrides) {
        if (size_t(role) >= THEME_ROLE_COUNT)
            fatal("theme override role out of bounds");
        // Applied in list order, so the last override for a role wins.
        authored[size_t(role)] = escape;
    }
    const RoleEscapes adapted = adapt_roles(authored, config.colour_depth, palette);
    for (size_t i = 0; i < THEME_ROLE_COUNT; ++i)
        theme.styles[i] = adapted[i];
    const size_t effort = size_t(ThemeRole::Effort);
    const auto levels = effort_ramp_build(authored[effort], adapted[effort], config.colour_depth, palette);
    for (size_t i = 0; i < EFFORT_LEVEL_COUNT; ++i)
        theme.styles[STYLE_EFFORT_FIRST + i] = levels[i];
    const size_t added = size_t(ThemeRole::Added);
    const size_t removed = size_t(ThemeRole::Removed);
    theme.styles[STYLE_EMPHASIS_ADDED] =
        emphasis_build(authored[added], adapted[added], config.colour_depth, palette);
    theme.styles[STYLE_EMPHASIS_REMOVED] =
        emphasis_build(authored[removed], adapted[removed], config.colour_depth, palette);
    theme.reset = std::string(SGR_RESET);
    theme.fingerprint = theme_fingerprint(theme);
    return theme;
}

} // namespace quarnel::render
