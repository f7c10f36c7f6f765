// render/markdown_rows.cpp: a rendered markdown line folded onto screen rows, its continuation rows
// opening under a list item's text or with the bars of a code line or a quote again.

#include <algorithm>
#include <span>

#include "console/escape_bytes.h"
#include "console/fold.h"
#include "console/width.h"
#include "render/markdown.h"

namespace quarnel::render {
namespace {

constexpr std::string_view BAR[] = {"\u2502 "};
constexpr std::string_view BULLETS[] = {"\u2022 ", "\u25E6 ", "\u25AA "};
constexpr std::string_view BOXES[] = {"\u25CB ", "\u25CF "};

// Past the escape sequences that stand at `pos`.
size_t skip_escapes(std::string_view line, size_t pos)
{
    while (pos < line.size() && line[pos] == console::ESC)
        pos += console::escape_extent(line, pos, console::EscapeRule::Letter);
    return pos;
}

// The glyph of `glyphs` at `pos`, after any escape sequences; `pos` moves past it when found.
bool take_glyph(std::string_view line, size_t& pos, std::span<const std::string_view> glyphs)
{
    const size_t at = skip_escapes(line, pos);
    for (const std::string_view glyph : glyphs)
        if (line.substr(at).starts_with(glyph)) {
            pos = at + glyph.size();
            return true;
        }
    return false;
}

} // namespace

LineHang markdown_line_hang(std::string_view line, const StyleRoles& roles)
{
    LineHang hang;
    size_t pos = skip_escapes(line, 0);
    uint64_t indent = 0;
    while (pos < line.size() && line[pos] == ' ') {
        ++indent;
        pos = skip_escapes(line, pos + 1);
    }
    // Code lines and quotes: the bars again, as they were drawn.
    size_t bars_end = pos;
    uint64_t bars = 0;
    while (take_glyph(line, bars_end, BAR))
        ++bars;
    if (bars != 0) {
        hang.prefix.assign(line.substr(0, bars_end));
        if (hang.prefix.find(console::ESC) != std::string::npos)
            hang.prefix += roles.reset;
        hang.width = indent + 2 * bars;
        return hang;
    }
    // A list item: under the first letter of its text, past the bullet and a box.
    if (!take_glyph(line, pos, BULLETS))
        return hang;
    uint64_t width = indent + 2;
    if (take_glyph(line, pos, BOXES))
        width += 2;
    hang.prefix.assign(width, ' ');
    hang.width = width;
    return hang;
}

std::vector<std::string> markdown_line_rows(std::string_view line, const StyleRoles& roles, uint64_t width)
{
    const LineHang hang = markdown_line_hang(line, roles);
    return console::fold_line_rows_hanging(line, std::max<uint64_t>(width, 1), hang.prefix, hang.width);
}

} // namespace quarnel::render
