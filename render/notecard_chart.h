// render/notecard_chart.h: a note card's chart fence drawn as one small SVG picture (bar,
// progress, compare, timeline) in the card palette, and the pieces the card and todo pictures
// share: SVG text escaping, character clipping with "…" and the inline image line. Pure, any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/cards/note_card.h"

namespace quarnel::render {

// The eight colours of a card picture, in role order.
struct CardPalette {
    std::string_view background;
    std::string_view border;
    std::string_view text;
    std::string_view muted;
    std::string_view good;
    std::string_view bad;
    std::string_view accent;
    std::string_view track;
};
// Index 0 dark, 1 light (the theme's palette row is light).
extern const CardPalette CARD_PALETTES[2];
const CardPalette& card_palette(bool light);

// The largest picture a chart may become.
inline constexpr size_t CHART_SVG_MOST = 2048;

// Appends `text` for an SVG text node or attribute: "&", "<", ">" as entities, the characters
// that could start markup or an address (" ' ( : = @ \) as decimal references, control
// characters as one space.
void svg_escape_text(std::string& out, std::string_view text);
// The text whole when it has at most `chars` characters, else its first chars − 1 and "…".
std::string text_clip_chars_ellipsis(std::string_view text, size_t chars);
// "![alt](data:image/svg+xml;base64,…)", the alt text without brackets, parentheses and
// control characters.
std::string svg_image_markdown(std::string_view alt, std::string_view svg);

// "bar", "progress", "compare", "timeline".
std::string_view chart_kind_word(tools::ChartKind kind);

// The chart's picture with every label cut to `label_chars` and the title to `label_chars` + 24.
// It keeps to tools::check_svg_vocabulary, the vocabulary a model's picture on a card keeps to.
std::string chart_svg_draw(const tools::ChartCard& chart, size_t label_chars, const CardPalette& palette);
// The first picture of the four label limits that fits CHART_SVG_MOST bytes; none when none does
// (it does not fit 2 KiB: shorten the labels).
std::optional<std::string> chart_svg_fitted(const tools::ChartCard& chart, const CardPalette& palette);
// A chart fence's lines as the card shows them: the image line, or the table of its rows when
// they do not parse or the picture does not fit.
std::string chart_fence_markdown(const std::vector<std::string>& body, bool light);

} // namespace quarnel::render
