/*
 * Fits the escapes of a theme's roles to the colours a terminal can show, and derives effort
 * levels and emphasis styles from them. adapt_roles passes true colour through, swaps extended
 * colours for a base row's escapes at 16 colours, and searches the 256-colour palette otherwise.
 * The other two entry points take an authored escape together with its adapted form: the authored
 * one supplies the intended colours, the adapted one the style to build on or fall back to.
 * Candidates are judged by contrast against the palette's background or the style's own, and where
 * no colour qualifies, attributes such as bold and underline carry the difference. Nothing is kept
 * between calls.
 */
#include "render/theme/depth_adapt.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace quarnel::render {

namespace {

constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb BLACK{0, 0, 0};
// Bounds the retries in adapt_one_256 to nine tries in all. It also ends the loop for a foreground
// authored as an index, which exclusions do not change.
constexpr size_t MAX_EXCLUSIONS = 8;

// Strict, so equal luminance counts as not darker; the `(lp > lc) == side` tests below follow the
// same rule.
bool darker(Rgb colour, Rgb than) { return relative_luminance(than) > relative_luminance(colour); }

// The first acceptable index of 16..255, then a strictly nearer acceptable one to `wanted`.
template <class Acceptable>
std::optional<uint8_t> nearest_acceptable(Rgb wanted, Acceptable acceptable)
{
    std::optional<uint8_t> kept;
    uint32_t kept_distance = UINT32_MAX;
    // Indexes 0 to 15 are left out because terminals commonly let users redefine them, so their
    // real colour is unknown.
    for (unsigned index = 16; index <= 255; ++index) {
        const Rgb colour = palette_rgb(uint8_t(index));
        // One no nearer than the kept one changes nothing: it is not judged.
        const uint32_t distance = redmean_distance(colour, wanted);
        if (kept && distance >= kept_distance)
            continue;
        if (!acceptable(uint8_t(index), colour))
            continue;
        kept = uint8_t(index);
        kept_distance = distance;
    }
    return kept;
}

// The palette index for a role's 24-bit background: it keeps its stand-off from the palette's
// background, its side (darker or lighter) and its hue; `selected` also keeps the text readable.
uint8_t background_index(Rgb wanted, ThemeRole role, const PaletteRow& palette)
{
    const Rgb p = palette.bg();
    const bool is_selected = role == ThemeRole::Selected;
    // The minimum keeps the demand within what the authored colour has itself: a background at
    // contrast 1.03 needs only 1.03, one at 1.4 needs 1.05, or 1.1 for Selected.
    const double stand_off = std::min(contrast_ratio(wanted, p), is_selected ? 1.1 : 1.05);
    const bool side = darker(wanted, p);
    const HueSignature signature = hue_signature(wanted, p);
    // A selected background may lose a tenth of the text's contrast: 10 authored asks for at least
    // 9. For other roles 0 lets every candidate pass this test.
    const double readable = is_selected ? 0.9 * contrast_ratio(palette.fg(), wanted) : 0.0;
    const double lp = relative_luminance(p);
    const double lf = relative_luminance(palette.fg());
    const std::optional<uint8_t> found = nearest_acceptable(wanted, [&](uint8_t index, Rgb c) {
        const double lc = palette_luminance(index);
        return contrast_of_luminances(lc, lp) >= stand_off && (lp > lc) == side &&
               hue_signature_accepts(signature, hue_signature(c, p)) && contrast_of_luminances(lf, lc) >= readable;
    });
    if (found)
        return *found;
    // No entry met all the conditions at once, so the colour is quantised like a foreground,
    // asking for the contrast it had against the palette's background.
    return quantise_fg(wanted, p, contrast_ratio(wanted, p), {});
}

// Maps the background first, because the foreground's required contrast depends on the background
// it will really stand on. `earlier` holds the results of the roles before this one; when the new
// escape equals one of them, its foreground index is excluded and the mapping runs again, so that
// differently authored roles stay apart where possible.
std::string adapt_one_256(std::string_view authored, ThemeRole role, const PaletteRow& palette,
                          std::span<const std::string> earlier)
{
    const std::optional<SgrStyle> parsed = sgr_parse(authored);
    // Escapes that do not parse, or that hold no extended colour, are passed through byte for
    // byte.
    if (!parsed || (!parsed->fg.extended() && !parsed->bg.extended()))
        return std::string(authored);
    const Rgb p = palette.bg();
    std::vector<uint8_t> excluded;
    std::string result;
    for (;;) {
        SgrStyle style = *parsed;
        std::optional<Rgb> first_background;
        if (style.bg.kind == SgrColourKind::Rgb) {
            first_background = style.bg.rgb;
            style.bg = SgrColour::indexed(background_index(style.bg.rgb, role, palette));
        }
        const Rgb background_used = sgr_colour_rgb(style.bg).value_or(p);
        if (!first_background)
            first_background = background_used;
        if (style.fg.kind == SgrColourKind::Rgb) {
            const Rgb g = style.fg.rgb;
            // The stricter of the two contrasts is required, so a background shifted by quantising
            // cannot lower the goal: 6.0 on the authored background and 5.6 on the mapped one asks
            // for 6.0.
            const double required = std::max(contrast_ratio(g, *first_background), contrast_ratio(g, background_used));
            style.fg = SgrColour::indexed(quantise_fg(g, background_used, required, excluded));
        }
        result = sgr_format(style);
        const bool taken = std::ranges::find(earlier, result) != earlier.end();
        if (style.fg.kind != SgrColourKind::Indexed || !taken || excluded.size() >= MAX_EXCLUSIONS)
            return result;
        excluded.push_back(style.fg.index);
    }
}

SgrStyle with_bold_underline(SgrStyle style)
{
    style.add(SGR_BOLD);
    style.add(SGR_UNDERLINE);
    return style;
}

// Bisects the share of `toward` mixed into `from` that first reaches `target` against `against`,
// in seven probes; 1 when even the whole share falls short.
double smallest_share(Rgb from, Rgb toward, Rgb against, double target)
{
    // `high` is either 1 or a share that was probed and reached the target, so returning it errs
    // towards enough contrast, by at most 1/128 if contrast rises with the share. If 0.3 is just
    // enough, the probes end at 0.3046875.
    double low = 0.0;
    double high = 1.0;
    for (int probe = 0; probe < 7; ++probe) {
        const double middle = (low + high) / 2;
        if (contrast_ratio(mix(from, toward, middle), against) < target)
            low = middle;
        else
            high = middle;
    }
    return high;
}

std::optional<std::string> emphasis_true_colour(const SgrStyle& adapted, std::string_view adapted_text, Rgb fg,
                                                Rgb bg, double threshold)
{
    // First choice: keep the foreground and tint the background with it, strongest tint first,
    // until one leaves the text readable.
    for (double share : {0.30, 0.24, 0.18, 0.14}) {
        const Rgb candidate = mix(bg, fg, share);
        if (candidate == bg || contrast_ratio(fg, candidate) < threshold)
            continue;
        SgrStyle style = adapted;
        style.bg = SgrColour::of(candidate);
        std::string text = sgr_format(style);
        if (text != adapted_text)
            return text;
    }
    // Second choice: fix the tint at 22% and move the foreground towards white on a dark tint or
    // black on a light one, only as far as the threshold needs. If pure white or black falls
    // short, the search is pointless and the caller's fallback is used.
    const Rgb b2 = mix(bg, fg, 0.22);
    const Rgb direction = relative_luminance(b2) <= 0.2 ? WHITE : BLACK;
    if (contrast_ratio(direction, b2) < threshold)
        return std::nullopt;
    const Rgb moved = mix(fg, direction, smallest_share(fg, direction, b2, threshold));
    if (b2 == bg || contrast_ratio(moved, b2) < threshold)
        return std::nullopt;
    SgrStyle style = adapted;
    style.fg = SgrColour::of(moved);
    style.bg = SgrColour::of(b2);
    std::string text = sgr_format(style);
    if (text == adapted_text)
        return std::nullopt;
    return text;
}

std::optional<std::string> emphasis_256(const SgrStyle& adapted, std::string_view adapted_text,
                                        const std::optional<SgrStyle>& authored, Rgb fg, Rgb bg, double threshold,
                                        const PaletteRow& palette)
{
    const Rgb p = palette.bg();
    std::optional<Rgb> original_fg = authored ? sgr_colour_rgb(authored->fg) : std::nullopt;
    std::optional<Rgb> original_bg = authored ? sgr_colour_rgb(authored->bg) : std::nullopt;
    // Mixed from the authored colours where they are known, so the rounding of the first
    // adaptation is not carried into the second.
    const Rgb target = mix(original_bg.value_or(p), original_fg.value_or(fg), 0.28);
    const bool side = darker(target, p);
    const double stand_off = contrast_ratio(bg, p);
    const HueSignature signature = hue_signature(target, p);
    // The role's own background index is ruled out as a candidate. When empty it compares unequal
    // to every index and excludes nothing.
    const std::optional<uint8_t> own_index =
        adapted.bg.kind == SgrColourKind::Indexed ? std::optional<uint8_t>(adapted.bg.index) : std::nullopt;
    const double lp = relative_luminance(p);
    const double lf = relative_luminance(fg);
    // The new background must stand further from the palette's than the role's own does. A role
    // without a background starts at contrast 1, so candidates need more than 1.05.
    const std::optional<uint8_t> found = nearest_acceptable(target, [&](uint8_t index, Rgb c) {
        const double lc = palette_luminance(index);
        return index != own_index && (lp > lc) == side && hue_signature_accepts(signature, hue_signature(c, p)) &&
               contrast_of_luminances(lc, lp) > stand_off + 0.05 && contrast_of_luminances(lf, lc) >= threshold;
    });
    if (!found)
        return std::nullopt;
    SgrStyle style = adapted;
    style.bg = SgrColour::indexed(*found);
    std::string text = sgr_format(style);
    if (text == adapted_text)
        return std::nullopt;
    return text;
}

} // namespace

RoleEscapes adapt_roles(const RoleEscapes& authored, ColourDepth depth, const PaletteRow& palette)
{
    switch (depth) {
    case ColourDepth::TrueColour:
        return authored;
    case ColourDepth::Ansi16: {
        // Only roles using an extended colour are replaced by the light or dark base row; the
        // rest, and any that do not parse, stay as authored.
        const auto base = palette_role_escapes(palette.light() ? PALETTE_ROW_ANSI_LIGHT : PALETTE_ROW_ANSI_DARK);
        RoleEscapes adapted = authored;
        for (size_t i = 0; i < THEME_ROLE_COUNT; ++i) {
            const std::optional<SgrStyle> style = sgr_parse(authored[i]);
            if (style && (style->fg.extended() || style->bg.extended()))
                adapted[i] = std::string(base[i]);
        }
        return adapted;
    }
    case ColourDepth::Palette256: {
        RoleEscapes adapted;
        for (size_t i = 0; i < THEME_ROLE_COUNT; ++i) {
            // Roles authored alike share the first one's result. Without this the collision check
            // in adapt_one_256 would take the copy for a clash and try to pull them apart.
            // Ascending order matters, since both the copy and the span read results already
            // stored.
            const auto same = std::find(authored.begin(), authored.begin() + i, authored[i]);
            if (same != authored.begin() + i)
                adapted[i] = adapted[size_t(same - authored.begin())];
            else
                adapted[i] = adapt_one_256(authored[i], ThemeRole(i), palette, std::span(adapted.data(), i));
        }
        return adapted;
    }
    }
    return authored;
}

std::array<std::string, EFFORT_LEVEL_COUNT> effort_ramp_build(std::string_view authored, std::string_view adapted,
                                                              ColourDepth depth, const PaletteRow& palette)
{
    const Rgb p = palette.bg();
    const std::optional<SgrStyle> authored_style = sgr_parse(authored);
    const std::optional<Rgb> e = authored_style ? sgr_colour_rgb(authored_style->fg) : std::nullopt;
    std::array<std::string, EFFORT_LEVEL_COUNT> levels;
    if (e && depth != ColourDepth::Ansi16) {
        const bool dark = relative_luminance(p) < 0.2;
        const Rgb green = dark ? Rgb{95, 235, 130} : Rgb{20, 115, 45};
        const Rgb amber = dark ? Rgb{255, 186, 95} : Rgb{175, 68, 0};
        const Rgb red = dark ? Rgb{255, 118, 118} : Rgb{175, 18, 30};
        const std::array<Rgb, EFFORT_LEVEL_COUNT> sources = {*e, mix(*e, green, 0.5), green, amber, red};
        // The weakest source's contrast caps the whole ramp, so every source can reach its target.
        // At 3 or below there is no room for a climb, and the attribute ramp at the end is used.
        double h = contrast_ratio(sources[0], p);
        for (const Rgb& source : sources)
            h = std::min(h, contrast_ratio(source, p));
        if (h > 3) {
            constexpr std::array<double, EFFORT_LEVEL_COUNT> STEPS = {0, 0.25, 0.5, 0.75, 1.0};
            double previous = 0;
            for (size_t i = 0; i < EFFORT_LEVEL_COUNT; ++i) {
                // Targets rise evenly from 3 to h: with h at 7 they are 3, 4, 5, 6 and 7. The
                // bisection then fades each source into the background until it just meets its
                // target.
                const double target = 3 + (h - 3) * STEPS[i];
                double low = 0;
                double high = 1;
                for (int step = 0; step < 20; ++step) {
                    const double middle = (low + high) / 2;
                    if (contrast_ratio(mix(p, sources[i], middle), p) < target)
                        low = middle;
                    else
                        high = middle;
                }
                const Rgb colour = mix(p, sources[i], high);
                SgrStyle style;
                if (depth == ColourDepth::Palette256) {
                    // Rounding to the palette could flatten neighbouring levels, so each asks for
                    // at least 0.05 more contrast than the level before really got.
                    const uint8_t index =
                        quantise_fg(colour, p, std::max(previous + 0.05, contrast_ratio(colour, p)), {});
                    previous = contrast_ratio(palette_rgb(index), p);
                    style.fg = SgrColour::indexed(index);
                } else {
                    style.fg = SgrColour::of(colour);
                }
                if (i == EFFORT_LEVEL_COUNT - 1)
                    style.add(SGR_BOLD);
                levels[i] = sgr_format(style);
            }
            return levels;
        }
    }
    const std::optional<SgrStyle> adapted_style = sgr_parse(adapted);
    const SgrColour fg = adapted_style ? adapted_style->fg : SgrColour{};
    // Here all levels share the adapted foreground and attributes alone show the order: dim for
    // the first two, then plain, bold, and bold with underline.
    constexpr std::array<uint16_t, EFFORT_LEVEL_COUNT> ATTRIBUTES = {
        1u << SGR_DIM, 1u << SGR_DIM, 0, 1u << SGR_BOLD, (1u << SGR_BOLD) | (1u << SGR_UNDERLINE)};
    for (size_t i = 0; i < EFFORT_LEVEL_COUNT; ++i)
        levels[i] = sgr_format(SgrStyle{fg, {}, ATTRIBUTES[i]});
    return levels;
}

std::string emphasis_build(std::string_view authored, std::string_view adapted, ColourDepth depth,
                           const PaletteRow& palette)
{
    if (adapted.empty())
        return {};
    const std::optional<SgrStyle> style = sgr_parse(adapted);
    if (!style)
        return "\x1b[1;4m";
    // Built up front because it serves several ways out: 16 colours, a foreground with no known
    // colour to measure, and a search that finds nothing.
    const std::string fallback = sgr_format(with_bold_underline(*style));
    const std::optional<Rgb> fg = sgr_colour_rgb(style->fg);
    if (depth == ColourDepth::Ansi16 || !fg)
        return fallback;
    const Rgb bg = sgr_colour_rgb(style->bg).value_or(palette.bg());
    const double c = contrast_ratio(*fg, bg);
    // Emphasis may cost some contrast but never asks for more than the role has: 9 needs 7, 5
    // needs 4.5, and 3.2 needs 3.2.
    const double threshold = c >= 7 ? 7.0 : std::min(c, 4.5);
    std::optional<std::string> found;
    if (depth == ColourDepth::TrueColour)
        found = emphasis_true_colour(*style, adapted, *fg, bg, threshold);
    else
        found = emphasis_256(*style, adapted, sgr_parse(authored), *fg, bg, threshold, palette);
    return found.value_or(fallback);
}

} // namespace quarnel::render
