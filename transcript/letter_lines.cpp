// transcript/letter_lines.cpp: every piece is cut against the cells still free on its line, so no
// line is wider than the transcript.

#include "transcript/letter_lines.h"

#include <algorithm>

#include "agent/turn_event.h"
#include "app/notices.h"
#include "console/fold.h"
#include "json/reader.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "transcript/stream_lines.h"

namespace quarnel::transcript {

namespace {

// Lays out letters, notices and previews as transcript lines that fit the content width. Callers
// choose between a header built from parts, a body folded to a fixed number of rows, a preview of
// the first lines, a single cut line and full wrapping; the functions that draw do so by pushing
// finished lines into the state. Verdict summaries are shortened and translated, then go out as
// notices instead. A small JSON lookup reads one string field from an object.
constexpr std::string_view BOLD = "\x1b[1m";
constexpr size_t LETTER_FOLD_ROWS = 12;
// Counts the lines after the summary's first, which is kept in any case.
constexpr size_t LEAN_DETAIL_LINES = 6;

uint64_t width_of(const app::AppState& state) { return state.content_width; }

// Leaves two cells for what stands before the text: 80 gives 78. The floor of 8 keeps the wrap
// width above zero on a very narrow or unset width.
uint64_t wrap_width(const app::AppState& state)
{
    const uint64_t width = width_of(state);
    return std::max<uint64_t>(width > 2 ? width - 2 : 0, 8);
}


std::string_view style_of(const app::AppState& state, uint8_t style) { return state.theme.styles[style]; }

// An empty reset marks a theme without colours. BOLD is a raw escape outside the theme, so its
// users ask here first; otherwise it would be written with no reset to end it.
bool colours_on(const app::AppState& state) { return !state.theme.reset.empty(); }

} // namespace

std::string letter_header_line(const app::AppState& state, std::string_view label, std::string_view arrow,
                               std::string_view text)
{
    std::string line;
    // One budget of cells runs through the three pieces in order, so a long label leaves less for
    // the arrow and the text, which is cut first.
    uint64_t free = width_of(state);
    if (!label.empty()) {
        line += style_of(state, STYLE_PERSON);
        push_within(line, label, free);
        line += state.theme.reset;
    }
    line += style_of(state, STYLE_LETTERS);
    if (colours_on(state))
        line += BOLD;
    push_within(line, arrow, free);
    line += state.theme.reset;
    // The reset that ends the arrow's bold also ends its colour, so the colour is set again for
    // the text.
    line += style_of(state, STYLE_LETTERS);
    push_within(line, text, free);
    line += state.theme.reset;
    return line;
}

std::string letter_to_label(bool russian, std::string_view names)
{
    std::string label = russian ? "кому " : "to ";
    label += text::display_safe_text(names).view();
    return label;
}

// The line feed is added even when a side is empty: an empty a and "x" give "\nx".
std::string text_join_line(std::string_view a, std::string_view b)
{
    std::string joined;
    joined.reserve(a.size() + 1 + b.size());
    joined += a;
    joined += '\n';
    joined += b;
    return joined;
}

// Walks the whole body but keeps only the first LETTER_FOLD_ROWS rows; total goes on counting
// wrapped rows so that the last line can say how many are left. An empty body still draws one bar
// row.
void letter_body_fold(app::AppState& state, bool russian, std::string_view body, const LetterPrefixes& prefixes)
{
    const uint64_t wrap = wrap_width(state);
    std::vector<std::string> pieces;
    size_t total = 0;
    size_t start = 0;
    for (;;) {
        const size_t feed = body.find('\n', start);
        std::string_view raw = body.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        while (raw.ends_with('\r'))
            raw.remove_suffix(1);
        // Cleaned line by line after the split, so the body's own line feeds still decide the
        // rows. line is a view into safe, which must live as long.
        const text::MaybeOwnedText safe = text::display_safe_text(raw);
        const std::string_view line = safe.view();
        // An empty line takes one row, since the wrapping loop below does not run for it. A body
        // ending in a line feed therefore ends in an empty row.
        if (line.empty()) {
            if (pieces.size() < LETTER_FOLD_ROWS)
                pieces.emplace_back();
            ++total;
        }
        for (size_t at = 0; at < line.size();) {
            // The piece ends at cut.end and the next starts at cut.next; bytes between the two are
            // not drawn.
            const console::FoldBreak cut = console::fold_find_break(line, at, wrap);
            if (pieces.size() < LETTER_FOLD_ROWS)
                pieces.emplace_back(line.substr(at, cut.end - at));
            ++total;
            // A break that does not move forward would repeat for ever, so the rest of this line
            // is given up.
            if (cut.next <= at)
                break;
            at = cut.next;
        }
        if (feed == std::string_view::npos)
            break;
        start = feed + 1;
    }
    const std::string_view letters = style_of(state, STYLE_LETTERS);
    for (const std::string& piece : pieces) {
        std::string line(letters);
        // An empty row takes the bar prefix and a row with text takes next. The reset after it
        // keeps the letter colour off the body.
        line += piece.empty() ? prefixes.bar : prefixes.next;
        line += state.theme.reset;
        line += piece;
        transcript_push_line(state, std::move(line));
    }
    // Rows are counted after wrapping, not lines of the letter: 15 rows draw 12 and then report 3
    // more.
    if (total > LETTER_FOLD_ROWS) {
        const uint64_t more = total - LETTER_FOLD_ROWS;
        std::string line(letters);
        line += prefixes.next;
        line += state.theme.reset;
        line += style_of(state, STYLE_DIM);
        line += russian ? "\xE2\x80\xA6 ещё " : "\xE2\x80\xA6 ";
        text::push_decimal(more, line);
        line += russian ? " " : " more ";
        line += text::lines_word(russian, more);
        line += " \xC2\xB7 Ctrl+O";
        line += state.theme.reset;
        transcript_push_line(state, std::move(line));
    }
}

std::string diamond_line(const app::AppState& state, std::string_view text)
{
    const uint64_t width = width_of(state);
    std::string line(style_of(state, STYLE_DIAMOND));
    if (colours_on(state))
        line += BOLD;
    // used is the width the diamond took, and the text gets what remains, so both together stay
    // within the line.
    const uint64_t used = render::push_text_ellipsized(line, DIAMOND, width);
    line += state.theme.reset;
    line += style_of(state, STYLE_DIAMOND);
    render::push_text_ellipsized(line, text, width > used ? width - used : 0);
    line += state.theme.reset;
    return line;
}

void first_lines_preview(app::AppState& state, std::string_view text)
{
    size_t count = 0;
    size_t start = 0;
    // A final line feed adds no line here, unlike in letter_body_fold, and an empty text draws
    // nothing.
    while (start < text.size()) {
        const size_t feed = text.find('\n', start);
        std::string_view raw = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        if (feed != std::string_view::npos && raw.ends_with('\r'))
            raw.remove_suffix(1);
        if (count < PREVIEW_LINES) {
            std::string line;
            // The indent is part of the text being cut, so its four cells count against the width.
            render::push_text_ellipsized(line, "    " + std::string(text::display_safe_text(raw).view()), width_of(state));
            transcript_push_line(state, std::move(line));
        }
        // Counting goes on past the last drawn line, so the closing line can give the exact number
        // left out.
        ++count;
        if (feed == std::string_view::npos)
            break;
        start = feed + 1;
    }
    if (count > PREVIEW_LINES) {
        const bool russian = state::lang_translates_now();
        std::string line = russian ? "    \xE2\x80\xA6 строк: " : "    \xE2\x80\xA6 lines: ";
        text::push_decimal(count - PREVIEW_LINES, line);
        line += " \xC2\xB7 Ctrl+O";
        transcript_push_fitted(state, line);
    }
}

// Takes one line whatever the length: text too wide loses its end to an ellipsis, where
// transcript_push_wrapped would go on to another row.
void transcript_push_fitted(app::AppState& state, std::string_view text)
{
    std::string line;
    render::push_text_ellipsized(line, text, width_of(state));
    transcript_push_line(state, std::move(line));
}

void transcript_push_wrapped(app::AppState& state, std::string_view text, uint8_t style)
{
    const uint64_t wrap = wrap_width(state);
    const text::MaybeOwnedText safe = text::display_safe_text(text);
    std::string_view rest = safe.view();
    while (!rest.empty()) {
        std::string_view row = render::text_fit_width(rest, wrap);
        if (row.empty()) // a character wider than the row still takes one
            row = rest.substr(0, text::utf8_decode_at(rest, 0).length);
        // Each row is a transcript line of its own, so each sets the style and resets it. The two
        // spaces are the cells wrap_width left free.
        std::string line(style_of(state, style));
        line += "  ";
        line += row;
        line += state.theme.reset;
        transcript_push_line(state, std::move(line));
        // row holds at least one character by now, so rest shrinks on each pass and the loop ends.
        rest.remove_prefix(row.size());
    }
}

void lean_verdict_notice(app::AppState& state, const agent::LeanVerdictPayload& verdict)
{
    // A verdict without a record counts as clean; with one, a single nonzero count among the three
    // is enough to make it not clean and bring in the detail lines.
    const bool clean = !verdict.record
                       || (verdict.record->sorry == 0 && verdict.record->custom_axiom == 0 && verdict.record->fail == 0);
    lean_verdict_notice(state, verdict.summary, clean);
}

// A clean summary is cut to its first line. Otherwise up to LEAN_DETAIL_LINES more follow, each
// indented by two spaces: a summary of 10 lines gives 7, and the last 3 are left out without a
// mark.
std::string lean_verdict_notice_text(std::string_view summary, bool clean)
{
    const size_t first_feed = summary.find('\n');
    std::string text(summary.substr(0, first_feed));
    if (!clean && first_feed != std::string_view::npos) {
        size_t start = first_feed + 1;
        for (size_t added = 0; added < LEAN_DETAIL_LINES && start <= summary.size(); ++added) {
            const size_t feed = summary.find('\n', start);
            text += "\n  ";
            text += summary.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
            if (feed == std::string_view::npos)
                break;
            start = feed + 1;
        }
    }
    return text;
}

void lean_verdict_notice(app::AppState& state, std::string_view summary, bool clean)
{
    // Shortened before translation, so the translator is given the first line and its details as
    // one text.
    const std::string text = lean_verdict_notice_text(summary, clean);
    const std::string shown(state::translate_message(state::lang_translates_now(), text));
    app::NoticeStyle style;
    style.style = STYLE_DIM;
    app::app_push_notice(state, shown, style, 0);
}

void lean_verdict_show(app::AppState& state, std::string_view summary)
{
    // With only the text at hand, a leading check mark (the three bytes compared here) decides
    // clean. A summary of nothing but white space shows no notice.
    if (!text::trim_unicode_white_space(summary).empty())
        lean_verdict_notice(state, summary, summary.starts_with("\xE2\x9C\x93"));
}

// Looks only at the keys of the outermost object, as other values are skipped whole: for key k,
// {"a":{"k":"x"},"k":"y"} gives "y". Reading stops at the first match, so what follows it is not
// checked.
std::optional<std::string> json_string_field(std::string_view json_text, std::string_view key)
{
    json::JsonReader reader(json_text);
    if (reader.peek() != '{')
        return std::nullopt;
    if (!json::json_begin_object(reader))
        return std::nullopt;
    for (;;) {
        auto next = json::json_next_key(reader);
        // Covers both a reading error and an object that ended without the key; the caller cannot
        // tell them apart.
        if (!next || !*next)
            return std::nullopt;
        if (!json::json_key_equals(**next, key)) {
            if (!json::json_skip_value(reader))
                return std::nullopt;
            continue;
        }
        // The first match decides: a number, null or object under the key gives nothing, even if
        // the key comes again later with a string.
        if (reader.peek() != '"')
            return std::nullopt;
        auto raw = json::json_read_string(reader);
        if (!raw)
            return std::nullopt;
        std::string decoded;
        if (!json::json_unescape_into(raw->bytes, decoded))
            return std::nullopt;
        // Bytes that are not valid UTF-8 are replaced, so the caller gets text it can measure and
        // cut.
        return text::utf8_lossy(decoded);
    }
}

} // namespace quarnel::transcript
