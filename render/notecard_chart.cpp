// render/notecard_chart.cpp: the chart pictures and their shared SVG pieces.

#include "render/notecard_chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "text/base64.h"
#include "text/utf8.h"

namespace quarnel::render {

// Draws a chart fence as an SVG picture and returns it as one Markdown image line with the picture
// inside it in base64. chart_fence_markdown joins and parses the lines, chart_svg_fitted draws the
// chart with shorter and shorter labels until the SVG is small enough, and svg_image_markdown
// wraps the result. If parsing fails or even the shortest labels are too big, the lines come back
// as fallback text. The only shared data are constant palettes and limits, and the drawing steps
// append to a string that the caller owns.
constinit const CardPalette CARD_PALETTES[2] = {
    {"#1e222a", "#3a404d", "#d8dee9", "#8b949e", "#3fb950", "#f85149", "#58a6ff", "#30363d"},
    {"#f6f8fa", "#d0d7de", "#1f2328", "#656d76", "#1a7f37", "#cf222e", "#0969da", "#d8dee4"},
};

// The dark palette is row 0 and the light one row 1. The rows are filled by position, so their
// colours must stay in the field order of CardPalette.
const CardPalette& card_palette(bool light)
{
    return CARD_PALETTES[light ? 1 : 0];
}

namespace {

constexpr std::string_view CHART_SVG_NAMESPACE = "http://www.w3.org/2000/svg";
// Label lengths in characters, tried from left to right, so each list must run from longest to
// shortest.
constexpr std::array<size_t, 4> CHART_LABEL_LIMITS = {20, 14, 9, 5};
constexpr std::array<size_t, 4> TIMELINE_LABEL_LIMITS = {28, 20, 12, 6};

bool chart_is_control(char32_t c)
{
    // Tab and line feed count as control characters here, since labels and alt text have to stay
    // on one line.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

void chart_put(std::string& out, int64_t number)
{
    out += std::to_string(number);
}

// One bar: round(value ÷ most × full), held between 1 and full; none unless both are above 0.
void chart_bar_push(std::string& out, double value, double most, int64_t full, int64_t y, int64_t height)
{
    // Written as negated comparisons so that NaN, which fails every comparison, also draws
    // nothing.
    if (!(value > 0) || !(most > 0))
        return;
    // A value of 5 with a largest of 8 and a full width of 132 gives 82.5, rounded to 83.
    double width = std::round(value / most * double(full));
    // A tiny value still shows: 1 of 1000 rounds to 0 and is raised to 1. The negated test also
    // catches NaN, as from infinity divided by infinity, before the cast to an integer.
    if (!(width >= 1))
        width = 1;
    // A value above the largest stops at the full width: progress of 15 out of 10 would be 198 and
    // becomes 132.
    if (!(width <= double(full)))
        width = double(full);
    out += "<rect x=\"136\" y=\"";
    chart_put(out, y);
    out += "\" width=\"";
    chart_put(out, int64_t(width));
    out += "\" height=\"";
    chart_put(out, height);
    out += "\"/>";
}

// The largest of the numbers that are numbers; 0 when there is none.
double chart_most_of(const tools::ChartCard& chart, bool with_second)
{
    double most = 0;
    bool any = false;
    for (const tools::ChartRow& row : chart.rows) {
        // When the second column is not wanted, NaN stands in for it and is skipped below like a
        // missing number.
        for (double value : {row.first, with_second ? row.second : std::nan("")}) {
            if (std::isnan(value))
                continue;
            // The first number replaces the starting 0, so a chart of -3 and -1 gives -1; no bar
            // is drawn for a largest value that is not above 0.
            most = any ? std::max(most, value) : value;
            any = true;
        }
    }
    return most;
}

// The caller has to write the matching closing tag.
void chart_group_open(std::string& out, std::string_view fill)
{
    out += "<g fill=\"";
    out += fill;
    out += "\">";
}

} // namespace

void svg_escape_text(std::string& out, std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        const char32_t c = step.valid ? step.code_point : U'\uFFFD';
        at += std::max<size_t>(1, step.length);
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        // Written as numeric references, "(" as "&#40;" for example, which an XML reader shows as
        // the same character.
        case '"': case '\'': case '(': case ':': case '=': case '@': case '\\':
            out += "&#";
            out += std::to_string(uint32_t(c));
            out += ';';
            // Continues the loop over the text, not the switch, and so passes over the plain
            // output below.
            continue;
        default: break;
        }
        // A space rather than nothing, so words parted by a tab stay apart; most control
        // characters are not allowed in XML 1.0.
        if (chart_is_control(c))
            out += ' ';
        else
            text::utf8_push(out, c);
    }
}

std::string text_clip_chars_ellipsis(std::string_view text, size_t chars)
{
    if (text::utf8_char_count(text) <= chars)
        return std::string(text);
    std::string out;
    size_t kept = 0;
    // One character is held back for the ellipsis: "timeline" with a limit of 5 becomes "time" and
    // the ellipsis. Adding 1 to the count avoids chars - 1, which would wrap at 0; a longer text
    // with limit 0 or 1 gives the ellipsis alone.
    for (size_t at = 0; at < text.size() && kept + 1 < chars; ++kept) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        const size_t length = std::max<size_t>(1, step.length);
        out.append(text.substr(at, length));
        at += length;
    }
    out += "\u2026";
    return out;
}

std::string svg_image_markdown(std::string_view alt, std::string_view svg)
{
    std::string out = "![";
    for (size_t at = 0; at < alt.size();) {
        const text::Utf8Step step = text::utf8_decode_at(alt, at);
        const char32_t c = step.valid ? step.code_point : U'\uFFFD';
        at += std::max<size_t>(1, step.length);
        // Brackets and parentheses are dropped so the alt text cannot contain the "](" that ends
        // it, and line feeds so the image stays on one line, as markdown_image_target expects.
        if (c == '[' || c == ']' || c == '(' || c == ')' || chart_is_control(c))
            continue;
        text::utf8_push(out, c);
    }
    out += "](data:image/svg+xml;base64,";
    // The base64 alphabet has no parenthesis, so the one added below is the only one that can end
    // the target.
    text::base64_encode(out, svg);
    out += ')';
    return out;
}

std::string_view chart_kind_word(tools::ChartKind kind)
{
    switch (kind) {
    case tools::ChartKind::Bar: return "bar";
    case tools::ChartKind::Progress: return "progress";
    case tools::ChartKind::Compare: return "compare";
    case tools::ChartKind::Timeline: return "timeline";
    }
    // Reached only by a value outside the enum.
    return "bar";
}

std::string chart_svg_draw(const tools::ChartCard& chart, size_t label_chars, const CardPalette& palette)
{
    using tools::ChartKind;
    const bool titled = !chart.title.empty();
    const int64_t rows = int64_t(chart.rows.size());
    const int64_t top = titled ? 18 : 4;
    // Each row takes 12 units. With a title and 3 rows the picture is 60 high and the label
    // baselines are 27, 39 and 51; untitled with one row it is 22 high with the baseline at 13.
    const int64_t height = 12 * rows + (titled ? 24 : 10);
    std::string out;
    out.reserve(1024);
    out += "<svg xmlns=\"";
    out += CHART_SVG_NAMESPACE;
    out += "\" viewBox=\"0 0 360 ";
    chart_put(out, height);
    out += "\" width=\"360\" height=\"";
    chart_put(out, height);
    // The frame is inset by one unit on each side so that its stroke stays inside the view box.
    out += "\"><rect x=\"1\" y=\"1\" width=\"358\" height=\"";
    chart_put(out, height - 2);
    out += "\" rx=\"6\" fill=\"";
    out += palette.background;
    out += "\" stroke=\"";
    out += palette.border;
    out += "\"/><g font-family=\"monospace\" font-size=\"10\" fill=\"";
    out += palette.text;
    out += "\">";
    if (titled) {
        out += "<text x=\"8\" y=\"13\" font-weight=\"bold\">";
        // Clipped before escaping, so an entity counts as one character and is never cut in half.
        // The title shrinks along with the labels: a label limit of 20 allows it 44 characters, a
        // limit of 5 allows 29.
        svg_escape_text(out, text_clip_chars_ellipsis(chart.title, label_chars + 24));
        out += "</text>";
    }
    // Timeline labels start further right to clear the state circles, which reach from x 9 to 17.
    const int64_t label_x = chart.kind == ChartKind::Timeline ? 24 : 8;
    for (int64_t i = 0; i < rows; ++i) {
        out += "<text x=\"";
        chart_put(out, label_x);
        out += "\" y=\"";
        chart_put(out, top + 9 + 12 * i);
        out += "\">";
        svg_escape_text(out, text_clip_chars_ellipsis(chart.rows[size_t(i)].label, label_chars));
        out += "</text>";
    }
    switch (chart.kind) {
    case ChartKind::Bar: {
        const double most = chart_most_of(chart, false);
        chart_group_open(out, palette.accent);
        for (int64_t i = 0; i < rows; ++i)
            chart_bar_push(out, chart.rows[size_t(i)].first, most, 132, top + 2 + 12 * i, 7);
        out += "</g>";
        break;
    }
    case ChartKind::Progress:
        // The full-width tracks come first because SVG paints in document order and the progress
        // bars must lie on top of them.
        chart_group_open(out, palette.track);
        for (int64_t i = 0; i < rows; ++i)
            chart_bar_push(out, 1, 1, 132, top + 2 + 12 * i, 7);
        out += "</g>";
        chart_group_open(out, palette.good);
        for (int64_t i = 0; i < rows; ++i) {
            const tools::ChartRow& row = chart.rows[size_t(i)];
            // A row without both numbers above 0 shows its empty track only. Otherwise the first
            // is measured against the second: 3 of 4 fills 99 of 132.
            if (row.first > 0 && row.second > 0)
                chart_bar_push(out, row.first, row.second, 132, top + 2 + 12 * i, 7);
        }
        out += "</g>";
        break;
    case ChartKind::Compare: {
        // One scale for both columns, so the two bars of a row can be compared: with 60 the
        // largest number, 30 draws 48 wide and 60 draws 96.
        const double most = chart_most_of(chart, true);
        chart_group_open(out, palette.muted);
        for (int64_t i = 0; i < rows; ++i)
            chart_bar_push(out, chart.rows[size_t(i)].first, most, 96, top + 1 + 12 * i, 3);
        out += "</g>";
        chart_group_open(out, palette.accent);
        // Starts one unit below the end of the first bar, so the pair fits in the row without
        // touching.
        for (int64_t i = 0; i < rows; ++i)
            chart_bar_push(out, chart.rows[size_t(i)].second, most, 96, top + 5 + 12 * i, 3);
        out += "</g>";
        break;
    }
    case ChartKind::Timeline: {
        const int64_t y1 = top + 6;
        // The line runs from the first circle's centre to the last one's, 24 to 48 for a titled
        // chart of 3 rows. With no rows it shrinks to a point instead of running upward.
        const int64_t y2 = rows > 0 ? y1 + 12 * (rows - 1) : y1;
        out += "<line x1=\"13\" y1=\"";
        chart_put(out, y1);
        out += "\" x2=\"13\" y2=\"";
        chart_put(out, y2);
        out += "\" stroke=\"";
        out += palette.border;
        out += "\"/>";
        for (int64_t i = 0; i < rows; ++i) {
            const tools::TimelineState state = chart.rows[size_t(i)].state;
            std::string_view fill = palette.background;
            switch (state) {
            case tools::TimelineState::Done: fill = palette.good; break;
            case tools::TimelineState::Fail: fill = palette.bad; break;
            case tools::TimelineState::Now: fill = palette.accent; break;
            case tools::TimelineState::Todo: fill = palette.background; break;
            }
            out += "<circle cx=\"13\" cy=\"";
            chart_put(out, top + 6 + 12 * i);
            out += "\" r=\"4\" fill=\"";
            out += fill;
            out += '"';
            // An open step is a hollow circle: the background fill hides the line behind it, and
            // only this outline makes it visible.
            if (state == tools::TimelineState::Todo) {
                out += " stroke=\"";
                out += palette.muted;
                out += '"';
            }
            out += "/>";
        }
        break;
    }
    }
    // Notes end at x 352 and grow to the left. They are not shortened by the label limit, so a
    // smaller limit saves bytes in title and labels alone.
    out += "<g fill=\"";
    out += palette.muted;
    out += "\" text-anchor=\"end\">";
    for (int64_t i = 0; i < rows; ++i) {
        const std::string& note = chart.rows[size_t(i)].shown;
        if (note.empty())
            continue;
        out += "<text x=\"352\" y=\"";
        chart_put(out, top + 9 + 12 * i);
        out += "\">";
        svg_escape_text(out, note);
        out += "</text>";
    }
    // Closes the notes group and then the outer group that sets the font.
    out += "</g></g></svg>";
    return out;
}

std::optional<std::string> chart_svg_fitted(const tools::ChartCard& chart, const CardPalette& palette)
{
    const std::array<size_t, 4>& limits =
        chart.kind == tools::ChartKind::Timeline ? TIMELINE_LABEL_LIMITS : CHART_LABEL_LIMITS;
    for (size_t limit : limits) {
        std::string svg = chart_svg_draw(chart, limit, palette);
        // Measured on the plain SVG; base64 makes the image line about a third longer, 3000 bytes
        // becoming 4000.
        if (svg.size() <= CHART_SVG_MOST)
            return svg;
    }
    return std::nullopt;
}

std::string chart_fence_markdown(const std::vector<std::string>& body, bool light)
{
    std::string joined;
    for (size_t i = 0; i < body.size(); ++i) {
        if (i > 0)
            joined += '\n';
        joined += body[i];
    }
    // The parser's other result, a string, is not used; the fallback is made from the original
    // lines.
    std::variant<tools::ChartCard, std::string> parsed = tools::parse_chart_card(joined);
    if (const tools::ChartCard* chart = std::get_if<tools::ChartCard>(&parsed))
        if (std::optional<std::string> svg = chart_svg_fitted(*chart, card_palette(light)))
            return svg_image_markdown(chart->title.empty() ? chart_kind_word(chart->kind) : chart->title, *svg);
    return tools::chart_fallback_text(body);
}

} // namespace quarnel::render
