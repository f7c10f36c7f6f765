/*
 * Turns a table of authored 24-bit colours into finished terminal escapes while compiling, so a
 * lookup only cuts slices out of a static text. build_escapes writes one escape per role for each
 * palette, then appends the two 16-colour rows. The checked result is split into a tightly sized
 * text and an offset array, which palette_role_escapes reads by row and role. palette_rows packs
 * each palette's text and background colours beside its name, and palette_find searches those
 * rows. A palette's position in PALETTE_SOURCES ties the halves together: it is both the index
 * packed into its row and the number of its row of escapes.
 */
#include "render/theme/palettes.h"

#include "platform/error.h"

namespace quarnel::render {

namespace {

// The authored colours of one palette, 0xRRGGBB. Every role escape is made from them in the
// role's fixed form (see role_escape); `status` and `dim` share one colour.
struct PaletteColours {
    // The table fills these fields by position and they all share one type, so the compiler can't
    // notice two swapped values. A reordered or inserted field needs the same change in every row
    // of PALETTE_SOURCES.
    uint32_t heading, code, prompt, status, error, selected;
    uint32_t added_fg, added_bg, removed_fg, removed_bg;
    uint32_t keyword, literal, comment, advisor, warn, peer, effort;
    uint32_t override_fg, override_bg; // override_bg only on light palettes
};

// Has bits above the low 24, so it can't equal an authored colour, not even white (0xFFFFFF).
constexpr uint32_t NO_BG = 0xFFFFFFFF;

// One row of the source table. Its place in the table becomes the palette's index, so moving a row
// moves its packed index and its escapes together.
struct PaletteSource {
    std::string_view name;
    // fg and bg reach only the packed PaletteRow. build_escapes reads nothing but `colours`, so
    // changing these two alters what is measured against them and no escape.
    uint32_t fg;
    uint32_t bg;
    bool light;
    PaletteColours colours;
};

// clang-format off
constexpr PaletteSource PALETTE_SOURCES[PALETTE_COUNT] = {
    {"dark", 0xe6edf3, 0x0f1117, false, {0x58a6ff, 0x56d4dd, 0x3fb950, 0x8b949e, 0xf85149, 0x242933, 0x56d364, 0x183024, 0xff7b72, 0x361a1f, 0xd2a8ff, 0xffa657, 0x8b949e, 0xa371f7, 0xd29922, 0x5fd7af, 0x79c0ff, 0xf5d76e, NO_BG}},
    {"light", 0x1f2328, 0xffffff, true, {0x0969da, 0x0f766e, 0x1a7f37, 0x6e7781, 0xcf222e, 0xeaeef2, 0x116329, 0xdafbe1, 0x82071e, 0xffebe9, 0x8250df, 0x9a6700, 0x6e7781, 0x6639ba, 0x9c5c00, 0xbf3989, 0x2c5cc5, 0x1f2328, 0xfff8c5}},
    {"ayu-dark", 0xbfbdb6, 0x0b0e14, false, {0x59c2ff, 0x95e6cb, 0xaad94c, 0x6c7380, 0xf26d78, 0x1b2733, 0x7fd962, 0x1a2b17, 0xf26d78, 0x2d1619, 0xff8f40, 0xd2a6ff, 0x6c7380, 0xc792ea, 0xe6b450, 0x73d0a8, 0x7cb8ff, 0xffd173, NO_BG}},
    {"dracula", 0xf8f8f2, 0x282a36, false, {0xbd93f9, 0x8be9fd, 0x50fa7b, 0x8b92b8, 0xff5555, 0x44475a, 0x50fa7b, 0x1f3a2b, 0xff6e6e, 0x4a2129, 0xff79c6, 0xf1fa8c, 0x7a83b3, 0xcaa9fa, 0xffb86c, 0x69ffd0, 0x9ad7ff, 0xf1e05a, NO_BG}},
    {"everforest", 0xd3c6aa, 0x2d353b, false, {0x7fbbb3, 0x83c092, 0xa7c080, 0x93a094, 0xe67e80, 0x3d484d, 0xa7c080, 0x3c4841, 0xe67e80, 0x4c3743, 0xd699b6, 0xe69875, 0x93a094, 0xc8a2e0, 0xdbbc7f, 0x9fd9b8, 0x8fc5e8, 0xeed49a, NO_BG}},
    {"flexoki-dark", 0xcecdc3, 0x100f0f, false, {0x4385be, 0x3aa99f, 0x879a39, 0x878580, 0xd14d41, 0x282726, 0x879a39, 0x1f2412, 0xd14d41, 0x2f1612, 0xce5d97, 0xda702c, 0x878580, 0x8b7ec8, 0xd0a215, 0x66b3a9, 0x66a0c8, 0xecc94b, NO_BG}},
    {"github-dark", 0xe6edf3, 0x0d1117, false, {0x58a6ff, 0xa5d6ff, 0x7ee787, 0x8b949e, 0xff7b72, 0x21262d, 0x7ee787, 0x12261e, 0xffa198, 0x25171c, 0xd2a8ff, 0xffa657, 0x8b949e, 0xbc8cff, 0xd29922, 0x56d4dd, 0x79c0ff, 0xe3b341, NO_BG}},
    {"gruvbox", 0xebdbb2, 0x282828, false, {0x83a598, 0x8ec07c, 0xb8bb26, 0xa89984, 0xfb4934, 0x3c3836, 0xb8bb26, 0x32361a, 0xfb4934, 0x3c1f1e, 0xd3869b, 0xfe8019, 0x928374, 0xc47eb5, 0xfabd2f, 0x7fc4a8, 0x76b4c4, 0xffd75f, NO_BG}},
    {"high-contrast-dark", 0xf0f3f6, 0x0a0c10, false, {0x71b7ff, 0x7ee0e6, 0x26cd4d, 0x9ea7b3, 0xff9492, 0x272b33, 0x26cd4d, 0x0f3a1f, 0xff9492, 0x4a1518, 0xdbb7ff, 0xffb757, 0x9ea7b3, 0xcb9eff, 0xf0b72f, 0x4ae0b0, 0x91cbff, 0xfbd669, NO_BG}},
    {"kanagawa", 0xdcd7ba, 0x1f1f28, false, {0x7e9cd8, 0x7fb4ca, 0x98bb6c, 0x8a8980, 0xe46876, 0x2d4f67, 0x98bb6c, 0x2b3328, 0xe46876, 0x43242b, 0x957fb8, 0xffa066, 0x8a8980, 0xa292a3, 0xe6c384, 0x6a9589, 0x9cabca, 0xf0c674, NO_BG}},
    {"mocha", 0xcdd6f4, 0x1e1e2e, false, {0x89b4fa, 0x94e2d5, 0xa6e3a1, 0x9399b2, 0xf38ba8, 0x313244, 0xa6e3a1, 0x2a3b32, 0xf38ba8, 0x3f2a36, 0xcba6f7, 0xfab387, 0x9399b2, 0xb4befe, 0xf9e2af, 0x89dceb, 0x74c7ec, 0xf2cdcd, NO_BG}},
    {"nord", 0xd8dee9, 0x2e3440, false, {0x88c0d0, 0x8fbcbb, 0xa3be8c, 0x9199ab, 0xbf616a, 0x3b4252, 0xa3be8c, 0x394437, 0xd08770, 0x4a3a42, 0xb48ead, 0xd08770, 0x9199ab, 0xc895bf, 0xebcb8b, 0x7fd1b9, 0x81a1c1, 0xf0d399, NO_BG}},
    {"one-dark", 0xabb2bf, 0x282c34, false, {0x61afef, 0x56b6c2, 0x98c379, 0x7f848e, 0xe06c75, 0x3e4451, 0x98c379, 0x2b3a2c, 0xe06c75, 0x45282d, 0xc678dd, 0xd19a66, 0x7f848e, 0xa682e0, 0xe5c07b, 0x4fc1a8, 0x7cc0f5, 0xf0d58a, NO_BG}},
    {"rose-pine", 0xe0def4, 0x191724, false, {0x9ccfd8, 0xebbcba, 0x3e8fb0, 0x908caa, 0xeb6f92, 0x26233a, 0x8fc9a8, 0x1f2b2a, 0xeb6f92, 0x3a1f2d, 0xc4a7e7, 0xf6c177, 0x908caa, 0xb09de0, 0xf2a26d, 0xe5a6c5, 0x7fb8d8, 0xf6d38f, NO_BG}},
    {"solarized-dark", 0x839496, 0x002b36, false, {0x268bd2, 0x2aa198, 0x859900, 0x6f8489, 0xdc322f, 0x073642, 0x859900, 0x173d2a, 0xdc322f, 0x3b2030, 0x6c71c4, 0xcb4b16, 0x6f8489, 0xd33682, 0xb58900, 0x35b9ab, 0x5fa8e0, 0xe0c25c, NO_BG}},
    {"tokyonight", 0xc0caf5, 0x1a1b26, false, {0x7aa2f7, 0x7dcfff, 0x9ece6a, 0x737aa2, 0xf7768e, 0x283457, 0x9ece6a, 0x2a3a2c, 0xf7768e, 0x3f2330, 0xbb9af7, 0xff9e64, 0x737aa2, 0x9d7cd8, 0xe0af68, 0x73daca, 0x2ac3de, 0xffdb69, NO_BG}},
    {"ayu-light", 0x5c6166, 0xfafafa, true, {0x2a7ab8, 0x3a8c76, 0x5c7f00, 0x7d8187, 0xd64545, 0xe9edf1, 0x4c7a00, 0xe7f4d6, 0xc53b3b, 0xfbe3e3, 0xc76200, 0x9a6bc6, 0x7d8187, 0x8a5cc4, 0xa87400, 0xb84d8c, 0x2f6fb5, 0x3b3f44, 0xffeeb0}},
    {"everforest-light", 0x5c6a72, 0xfdf6e3, true, {0x2f7ea8, 0x2d8a66, 0x6c7c00, 0x7a877a, 0xd83f3c, 0xece5cf, 0x5c7200, 0xe9f0d2, 0xc53e3b, 0xfbe0db, 0xb8509a, 0xc4611a, 0x7a877a, 0x8e6bb8, 0xa17a00, 0x2f8f8a, 0x3a7bb8, 0x4a4e48, 0xf6e6a8}},
    {"flexoki-light", 0x100f0f, 0xfffcf0, true, {0x205ea6, 0x24837b, 0x66800b, 0x6f6e69, 0xaf3029, 0xf2f0e5, 0x66800b, 0xedeecf, 0xaf3029, 0xffe1d5, 0xa02f6f, 0xbc5215, 0x6f6e69, 0x5e409d, 0xad8301, 0x3c8a7f, 0x4385be, 0x100f0f, 0xfceeb8}},
    {"github-light", 0x1f2328, 0xffffff, true, {0x0550ae, 0x0a3069, 0x116329, 0x59636e, 0xcf222e, 0xf6f8fa, 0x116329, 0xe6ffec, 0x82071e, 0xffebe9, 0x8250df, 0x953800, 0x59636e, 0x6639ba, 0x9a6700, 0xbf3989, 0x0969da, 0x1f2328, 0xfff8c5}},
    {"gruvbox-light", 0x3c3836, 0xfbf1c7, true, {0x076678, 0x427b58, 0x79740e, 0x7c6f64, 0x9d0006, 0xebdbb2, 0x79740e, 0xe5e5b5, 0x9d0006, 0xf9d6c4, 0x8f3f71, 0xaf3a03, 0x7c6f64, 0x7a3b8f, 0xb57614, 0x2f7f6f, 0x3a6e9e, 0x3c3836, 0xfabd2f}},
    {"high-contrast-light", 0x0e1116, 0xffffff, true, {0x0349b4, 0x0b5e6e, 0x055d20, 0x4b535d, 0xa0111f, 0xe7ecf0, 0x055d20, 0xd2fedb, 0x86061d, 0xfff0ee, 0x622cbc, 0x702c00, 0x4b535d, 0x7d3cc1, 0x744500, 0x971368, 0x1168e3, 0x0e1116, 0xfcefb0}},
    {"kanagawa-lotus", 0x545464, 0xf2ecbc, true, {0x4d699b, 0x597b75, 0x6f894e, 0x77766e, 0xc84053, 0xe4d794, 0x5a7440, 0xdfe3b0, 0xc84053, 0xf0d0c0, 0x624c83, 0xb35b00, 0x77766e, 0x766b90, 0x8f6700, 0xb35b79, 0x3f7a91, 0x545464, 0xe8c85a}},
    {"latte", 0x4c4f69, 0xeff1f5, true, {0x1e66f5, 0x179299, 0x388c26, 0x7c7f93, 0xd20f39, 0xdce0e8, 0x33801f, 0xdcf0d8, 0xd20f39, 0xf7d7dd, 0x8839ef, 0xca5a0c, 0x7c7f93, 0x7c4ee6, 0xb37212, 0xc2509e, 0x1b7fa0, 0x4c4f69, 0xf9e2af}},
    {"nord-light", 0x2e3440, 0xeceff4, true, {0x4b6a95, 0x36788a, 0x5f7a3c, 0x6c7689, 0xb34550, 0xd8dee9, 0x5f7a3c, 0xdce8d0, 0xb34550, 0xf3d9dc, 0x8c5f8a, 0xa8562d, 0x6c7689, 0x7350a0, 0x946b00, 0x2f7f7a, 0x3b6ea8, 0x2e3440, 0xf2dc9b}},
    {"one-light", 0x383a42, 0xfafafa, true, {0x4078f2, 0x0184bc, 0x3f8a3e, 0x696c77, 0xe45649, 0xe5e5e6, 0x3f8a3e, 0xe0f0dc, 0xca1243, 0xfbe0df, 0xa626a4, 0x986801, 0x696c77, 0x7a4fc7, 0x9d6a00, 0xc0306f, 0x2f6fd8, 0x383a42, 0xfcebb0}},
    {"rose-pine-dawn", 0x575279, 0xfaf4ed, true, {0x286983, 0x56949f, 0x3a7d5b, 0x797593, 0xb4637a, 0xf2e9e1, 0x3a7d5b, 0xe3efe0, 0xb4637a, 0xf6dde3, 0x907aa9, 0xb8701a, 0x797593, 0x7a5fa6, 0x9f6c00, 0xb5625a, 0x3b6f9a, 0x575279, 0xf4dba8}},
    {"solarized-light", 0x657b83, 0xfdf6e3, true, {0x268bd2, 0x1c8a80, 0x6b7a00, 0x708286, 0xdc322f, 0xeee8d5, 0x6b7a00, 0xecebc5, 0xc0271f, 0xfadcd3, 0x6c71c4, 0xcb4b16, 0x708286, 0xd33682, 0x9a7400, 0x1e7f9a, 0x3f74b8, 0x586e75, 0xf6e3a6}},
    {"tokyonight-day", 0x343b58, 0xe1e2e7, true, {0x2e7de9, 0x007197, 0x587539, 0x6172b0, 0xf52a65, 0xc4c8da, 0x587539, 0xd5e2c8, 0xc64343, 0xf0d0d5, 0x9854f1, 0xb15c00, 0x6172b0, 0x7847bd, 0x8c6c3e, 0x118c74, 0x2e5fc9, 0x343b58, 0xf5d98c}},
};

// The 16-colour bases: the standard colours, bright yellow, dim and italic, indices below 16.
constexpr std::string_view ANSI_BASE_ROWS[2][THEME_ROLE_COUNT] = {
    {"", "\x1b[1;34m", "\x1b[36m", "\x1b[32m", "\x1b[2m", "\x1b[31m", "\x1b[2m", "\x1b[44m", "\x1b[38;5;2m",
     "\x1b[38;5;1m", "\x1b[35m", "\x1b[33m", "\x1b[2;3m", "\x1b[1;35m", "\x1b[38;5;3m", "\x1b[1;36m",
     "\x1b[38;5;6m", "\x1b[93m"},
    {"", "\x1b[1;34m", "\x1b[36m", "\x1b[32m", "\x1b[2m", "\x1b[31m", "\x1b[2m", "\x1b[47m", "\x1b[38;5;2m",
     "\x1b[38;5;1m", "\x1b[35m", "\x1b[34m", "\x1b[2;3m", "\x1b[1;35m", "\x1b[38;5;5m", "\x1b[1;36m",
     "\x1b[38;5;4m", "\x1b[30;43m"},
};
// clang-format on

constexpr size_t ESCAPE_COUNT = PALETTE_ESCAPE_ROWS * THEME_ROLE_COUNT;
// A bound for the builder alone; the text that lookups read is cut to the length really used.
constexpr size_t ESCAPE_CAPACITY = ESCAPE_COUNT * 40; // the longest form is 38 bytes

// Append-only buffer that holds the escapes end to end. Escape i occupies text[offsets[i]] up to,
// but not including, text[offsets[i + 1]]; offsets[0] stays 0 and the extra last entry closes the
// final escape. An empty escape is two equal offsets, so it still takes its slot.
struct EscapeText {
    std::array<char, ESCAPE_CAPACITY> text{};
    std::array<uint16_t, ESCAPE_COUNT + 1> offsets{};
    size_t length = 0;
    size_t escapes = 0;

    // Has no bounds check of its own. The builder runs in constant evaluation, where a write past
    // the capacity stops the build.
    constexpr void put(std::string_view part)
    {
        for (char c : part)
            text[length++] = c;
    }
    // Decimal without leading zeros, for values up to 999; colour channels stay within 255. The
    // middle digit is tested against the whole value, so an inner zero survives: 205 gives 2, then
    // 20 % 10 = 0, then 5, while 88 skips the hundreds and 7 writes one digit.
    constexpr void put_number(unsigned value)
    {
        if (value >= 100)
            text[length++] = char('0' + value / 100);
        if (value >= 10)
            text[length++] = char('0' + value / 10 % 10);
        text[length++] = char('0' + value % 10);
    }
    // 38;2;R;G;B for base 38, 48;2;R;G;B for base 48.
    constexpr void put_colour(unsigned base, uint32_t rgb)
    {
        put_number(base);
        put(";2;");
        put_number((rgb >> 16) & 0xFF);
        put(";");
        put_number((rgb >> 8) & 0xFF);
        put(";");
        put_number(rgb & 0xFF);
    }
    // Closes the escape being written by recording where the next one starts. The cast to 16 bits
    // would wrap silently past 65535, which is why escapes_well_formed checks the final length.
    constexpr void end_escape() { offsets[++escapes] = uint16_t(length); }
};

// The shapes a role's escape can take. The role fixes the shape and the palette supplies only the
// colours, except for the last role, whose shape depends on whether the palette has an override
// background.
enum class Form : uint8_t { Empty, Fg, BoldFg, ItalicFg, Bg, FgBg };

// Appends exactly one escape and closes it, whatever the form. Colours the form doesn't use are
// ignored, so callers pass 0 for them. FgBg with 0x56d364 on 0x183024 writes the parameters
// 38;2;86;211;100;48;2;24;48;36 in a single sequence.
constexpr void put_escape(EscapeText& out, Form form, uint32_t fg, uint32_t bg)
{
    if (form != Form::Empty) {
        out.put("\x1b[");
        if (form == Form::BoldFg)
            out.put("1;");
        if (form == Form::ItalicFg)
            out.put("3;");
        if (form != Form::Bg)
            out.put_colour(38, fg);
        if (form == Form::FgBg || form == Form::Bg) {
            // The separator belongs only between two colours; a lone background follows the
            // opening bracket directly.
            if (form == Form::FgBg)
                out.put(";");
            out.put_colour(48, bg);
        }
        out.put("m");
    }
    // Outside the test above, so Form::Empty also claims a slot. Skipping it would shift every
    // later role by one.
    out.end_escape();
}

// Writes the escapes in exactly the order palette_role_escapes computes positions: palette by
// palette, 18 roles in each, then the base rows. The sequence of calls below is the role numbering
// and has to match the columns of ANSI_BASE_ROWS. A missing call is caught by the count in
// escapes_well_formed, but two swapped calls are not.
constexpr EscapeText build_escapes()
{
    EscapeText out;
    for (const PaletteSource& source : PALETTE_SOURCES) {
        const PaletteColours& c = source.colours;
        put_escape(out, Form::Empty, 0, 0);
        put_escape(out, Form::BoldFg, c.heading, 0);
        put_escape(out, Form::Fg, c.code, 0);
        put_escape(out, Form::Fg, c.prompt, 0);
        put_escape(out, Form::Fg, c.status, 0);
        put_escape(out, Form::Fg, c.error, 0);
        put_escape(out, Form::Fg, c.status, 0); // dim: the status colour in every palette
        put_escape(out, Form::Bg, 0, c.selected);
        put_escape(out, Form::FgBg, c.added_fg, c.added_bg);
        put_escape(out, Form::FgBg, c.removed_fg, c.removed_bg);
        put_escape(out, Form::Fg, c.keyword, 0);
        put_escape(out, Form::Fg, c.literal, 0);
        put_escape(out, Form::ItalicFg, c.comment, 0);
        put_escape(out, Form::Fg, c.advisor, 0);
        put_escape(out, Form::Fg, c.warn, 0);
        put_escape(out, Form::Fg, c.peer, 0);
        put_escape(out, Form::Fg, c.effort, 0);
        // NO_BG must not reach put_colour: its low three bytes would come out as 48;2;255;255;255,
        // a white background.
        if (c.override_bg == NO_BG)
            put_escape(out, Form::Fg, c.override_fg, 0);
        else
            put_escape(out, Form::FgBg, c.override_fg, c.override_bg);
    }
    // After 29 palettes these land on rows 29 and 30, the values of PALETTE_ROW_ANSI_DARK and
    // PALETTE_ROW_ANSI_LIGHT, so the dark row has to stay first.
    for (const auto& row : ANSI_BASE_ROWS)
        for (std::string_view escape : row) {
            out.put(escape);
            out.end_escape();
        }
    return out;
}

// Being constexpr, the whole build happens in the compiler, and its length can serve as an array
// size below.
constexpr EscapeText BUILT = build_escapes();

// Checks what the slicing relies on: 31 * 18 = 558 escapes were closed, each offset fits in 16
// bits, and no slice has a negative length.
constexpr bool escapes_well_formed()
{
    if (BUILT.escapes != ESCAPE_COUNT || BUILT.length > UINT16_MAX)
        return false;
    for (size_t i = 0; i < ESCAPE_COUNT; ++i)
        if (BUILT.offsets[i] > BUILT.offsets[i + 1])
            return false;
    // The cast matters where char is signed: a byte above 0x7F would be negative there and pass
    // the comparison.
    for (size_t i = 0; i < BUILT.length; ++i)
        if (static_cast<unsigned char>(BUILT.text[i]) > 0x7F)
            return false;
    return true;
}
static_assert(escapes_well_formed(), "ASCII SGR: the palette escapes are ASCII, their offsets ascending");

// The escapes back to back, without the builder's spare room.
constexpr auto PALETTE_ESCAPE_TEXT = [] {
    std::array<char, BUILT.length> text{};
    for (size_t i = 0; i < BUILT.length; ++i)
        text[i] = BUILT.text[i];
    return text;
}();
// Still valid for the trimmed text, because trimming removes only bytes after the last offset.
constexpr std::array<uint16_t, ESCAPE_COUNT + 1> PALETTE_ESCAPE_OFFSETS = BUILT.offsets;

// Builds the word that PaletteRow's accessors take apart. Widening to 64 bits comes before the
// shifts, since the background, index and light flag lie partly or wholly above bit 31. For
// "light", index 1, text 0x1f2328 on 0xffffff gives 0x0101FFFFFF28231F. The index has one byte, so
// it must stay below 256 or it would spill into the light flag.
constexpr uint64_t pack(uint32_t fg, uint32_t bg, size_t index, bool light)
{
    // Reverses the byte order: red moves from the top of 0xRRGGBB to the lowest byte, so 0xe6edf3
    // becomes 0xf3ede6.
    auto rgb_bytes = [](uint32_t rgb) {
        return uint64_t((rgb >> 16) & 0xFF) | uint64_t((rgb >> 8) & 0xFF) << 8 | uint64_t(rgb & 0xFF) << 16;
    };
    return rgb_bytes(fg) | rgb_bytes(bg) << 24 | uint64_t(index) << 48 | uint64_t(light ? 1 : 0) << 56;
}

constexpr std::array<PaletteRow, PALETTE_COUNT> palette_rows()
{
    std::array<PaletteRow, PALETTE_COUNT> rows{};
    for (size_t i = 0; i < PALETTE_COUNT; ++i) {
        const PaletteSource& s = PALETTE_SOURCES[i];
        // The loop counter is stored as the index, which keeps a row's position and its escape row
        // equal without a second table to maintain.
        rows[i] = {s.name, pack(s.fg, s.bg, i, s.light)};
    }
    return rows;
}

} // namespace

// constinit makes the build fail if this ever needed start-up code, so other static initialisers
// can read the table whatever order they run in.
constinit const std::array<PaletteRow, PALETTE_COUNT> THEME_PALETTES = palette_rows();

// A linear scan over the 29 rows. The result is a copy of the row whose name still views static
// text, so it may be kept for the life of the program. An unknown name gives nullopt, and the
// choice of a fallback is left to the caller.
std::optional<PaletteRow> palette_find(std::string_view name)
{
    for (const PaletteRow& row : THEME_PALETTES)
        if (row.name == name)
            return row;
    return std::nullopt;
}

// Slices the shared text for one row without copying characters; the views stay valid for the
// whole run. In row 0 the first role is empty (offsets 0 and 0) and the second is the 20 bytes
// from 0 to 20, the bold 38;2;88;166;255.
std::array<std::string_view, THEME_ROLE_COUNT> palette_role_escapes(size_t row)
{
    // Has to come before the offsets are read, because the indexing below is unchecked.
    if (row >= PALETTE_ESCAPE_ROWS)
        fatal("palette row out of range");
    std::array<std::string_view, THEME_ROLE_COUNT> escapes;
    const std::string_view text(PALETTE_ESCAPE_TEXT.data(), PALETTE_ESCAPE_TEXT.size());
    for (size_t i = 0; i < THEME_ROLE_COUNT; ++i) {
        // The highest value is 30 * 18 + 17 = 557, so at + 1 reaches 558, the closing offset that
        // the array's extra entry provides.
        const size_t at = row * THEME_ROLE_COUNT + i;
        escapes[i] = text.substr(PALETTE_ESCAPE_OFFSETS[at], PALETTE_ESCAPE_OFFSETS[at + 1] - PALETTE_ESCAPE_OFFSETS[at]);
    }
    return escapes;
}

} // namespace quarnel::render
