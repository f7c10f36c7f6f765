/*
 * Runs the search bar, the selection and the clicks of the full-screen view over rows of styled
 * text. A change of the query refills the list of matching history lines, picks the last one, and
 * rebuilds the bar text with a new `find_generation`; the list belongs to one history generation,
 * and a step through the matches refills it when the history has moved on. The row helpers share
 * one walk that skips escape sequences and counts cells, which ties a screen column to the bytes
 * drawn there. The selection is painted into `composed_rows`, while copying and clicking read
 * `rows_written`. A click resolves to a word, which may run over a row edge, and then to a link or
 * a file.
 */
#include "console/fullscreen_find.h"

#include "console/escape_bytes.h"
#include "console/width.h"
#include "state/lang/lang.h"
#include "text/base64.h"
#include "text/char_class.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <tuple>
#include <algorithm>

namespace quarnel::console {

namespace {

// One character of a row's plain text: where its bytes are and which columns it takes.
struct PlainChar {
    size_t offset;
    size_t length;
    char32_t cp;
    // Counted in cells from the row's start, 0-based; escape sequences add nothing to it.
    uint64_t col;
    unsigned width;
};

// Calls `take(PlainChar)` for each character outside escape sequences (final-byte rule) until
// it answers false.
template <class Take>
uint64_t walk_plain(std::string_view row, Take take)
{
    // The result is the column where the walk ended: that of the character `take` refused, or the
    // row's full width when it took them all. Callers use it as either.
    uint64_t col = 0;
    size_t i = 0;
    while (i < row.size()) {
        if (row[i] == ESC) {
            i += escape_extent(row, i, EscapeRule::FinalByte);
            continue;
        }
        const text::Utf8Step step = text::utf8_decode_at(row, i);
        const PlainChar c{i, step.length, step.code_point, col, char_display_width(step.code_point)};
        if (!take(c))
            return col;
        col += c.width;
        i += step.length;
    }
    return col;
}

// A zero-width character (a combining mark, a joiner) is drawn in the cell of the character
// before it, so it goes wherever that one goes: a range that ends on "e" of a decomposed "é"
// takes the accent too, and one that starts after it does not begin with a lone accent.
struct MarkOwner {
    // Whether the last character that decided took cells. It stays false while a row opens with
    // zero-width characters, so each of those decides for itself.
    bool based = false;
    // True when `c` decides for itself (it takes cells, or nothing came before it).
    bool decides(const PlainChar& c)
    {
        if (c.width == 0 && based)
            return false;
        based = c.width > 0;
        return true;
    }
};

// Joins the text runs without their styling, so a match may span a change of style.
std::string plain_text(std::string_view line)
{
    std::string out;
    StyledTextSegments segments(line);
    for (std::string_view run; segments.next(run);)
        out += run;
    return out;
}

bool translates() { return state::lang_translates_now(); }

// The bar text is built from the state, query, matches and current index, so this comes after all
// of them are set.
void find_changed(FullscreenView& v)
{
    find_bar_build(v);
    v.find_generation += 1;
}

void scroll_to_current(FullscreenView& v, size_t fallback_rows)
{
    if (v.find_matches.empty())
        return;
    // `find_current` must be a valid index here; only the empty list is caught above.
    history_scroll_to_line(v.history, v.find_matches[v.find_current], fallback_rows);
    // Read after the scroll, so a generation that the scroll itself moves on does not count as new
    // history at the next step.
    v.find_matches_generation = v.history.generation;
}

// The bar writes the query as it stands, so a typed control character has to be kept out of it or
// it would reach the terminal as a command.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Half-open: `start` is the first column inside and `end` the first one after.
struct ColumnSpan {
    uint64_t start;
    uint64_t end;
};

} // namespace

// Collects line indices in rising order, one for each matching line however often the needle
// occurs in it. Every call lowercases the whole history. `find_current` is left alone, so the
// caller must bring it back into range.
void find_matches_compute(FullscreenView& v)
{
    v.find_matches.clear();
    // Recorded even for an empty needle, so a later step does not search again for nothing.
    v.find_matches_generation = v.history.generation;
    if (v.find_needle.empty())
        return;
    const size_t lines = history_line_count(v.history);
    for (size_t j = 0; j < lines; ++j)
        if (text::unicode_lowercase(plain_text(history_line(v.history, j))).find(v.find_needle) != std::string::npos)
            v.find_matches.push_back(j);
}

void find_bar_build(FullscreenView& v)
{
    // Shown 1-based, with 0 kept for no match: `find_current` 2 among 5 matches reads "3/5", an
    // empty list "0/0".
    const size_t current = v.find_matches.empty() ? 0 : v.find_current + 1;
    const std::string numbers = std::to_string(current) + "/" + std::to_string(v.find_matches.size());
    const bool russian = translates();
    v.find_bar = "\x1b[7m";
    if (v.find_state == FindState::Typing) {
        v.find_bar += russian ? " \xd0\xbf\xd0\xbe\xd0\xb8\xd1\x81\xd0\xba: " : " find: ";
        v.find_bar += v.find_query;
        v.find_bar += "\xe2\x96\x8f (" + numbers;
        v.find_bar += russian ? ") \xc2\xb7 Enter \xe2\x80\x94 \xd0\xb4\xd0\xb0\xd0\xbb\xd0\xb5\xd0\xb5 \xc2\xb7 Esc \xe2\x80\x94 \xd0\xb7\xd0\xb0\xd0\xba\xd1\x80\xd1\x8b\xd1\x82\xd1\x8c "
                              : ") \xc2\xb7 Enter \xe2\x80\x94 next \xc2\xb7 Esc \xe2\x80\x94 close ";
    } else {
        v.find_bar += russian ? " \xd0\xbf\xd0\xbe\xd0\xb8\xd1\x81\xd0\xba \xc2\xab" : " find \xc2\xab";
        v.find_bar += v.find_query;
        v.find_bar += "\xc2\xbb " + numbers;
        v.find_bar += russian ? " \xc2\xb7 n/N/Enter \xe2\x80\x94 \xd1\x81\xd0\xbb\xd0\xb5\xd0\xb4./\xd0\xbf\xd1\x80\xd0\xb5\xd0\xb4. \xc2\xb7 / \xe2\x80\x94 \xd0\xb8\xd0\xb7\xd0\xbc\xd0\xb5\xd0\xbd\xd0\xb8\xd1\x82\xd1\x8c \xc2\xb7 Esc \xe2\x80\x94 \xd0\xb7\xd0\xb0\xd0\xba\xd1\x80\xd1\x8b\xd1\x82\xd1\x8c "
                              : " \xc2\xb7 n/N/Enter \xe2\x80\x94 next/prev \xc2\xb7 / \xe2\x80\x94 edit \xc2\xb7 Esc \xe2\x80\x94 close ";
    }
    // Ends reverse video only; a whole reset would also drop other styles in force around the bar.
    v.find_bar += "\x1b[27m";
}

void find_query_changed(FullscreenView& v)
{
    v.find_needle.clear();
    // Lowercased one character at a time, as `find_highlight_row` does with the row, so a
    // character gives the same bytes on both sides.
    for (size_t i = 0; i < v.find_query.size();) {
        const text::Utf8Step step = text::utf8_decode_at(v.find_query, i);
        v.find_needle += text::unicode_lowercase(std::string_view(v.find_query).substr(i, step.length));
        i += step.length;
    }
    find_matches_compute(v);
    // The search starts at the match furthest down the history; the first step forward then wraps
    // to the topmost one.
    v.find_current = v.find_matches.empty() ? 0 : v.find_matches.size() - 1;
    scroll_to_current(v, v.history.viewport_rows);
    find_changed(v);
}

// A text given up front goes straight to browsing its matches, while an empty one opens the bar
// for typing. Unlike an edit of the query, opening does not scroll.
void find_open(FullscreenView& v, std::string_view text)
{
    v.find_query = text;
    v.find_needle = text::unicode_lowercase(text);
    v.find_state = text.empty() ? FindState::Typing : FindState::Browsing;
    find_matches_compute(v);
    v.find_current = v.find_matches.empty() ? 0 : v.find_matches.size() - 1;
    find_changed(v);
}

void find_close(FullscreenView& v)
{
    v.find_state = FindState::Off;
    v.find_matches.clear();
    v.find_current = 0;
    v.find_bar.clear();
    // Bumped by hand, because `find_changed` would build the bar text that was just cleared. The
    // query and needle keep their values until the next opening or edit.
    v.find_generation += 1;
}

void find_step(FullscreenView& v, FindDirection direction, size_t fallback_rows)
{
    if (v.find_matches_generation != v.history.generation) {
        find_matches_compute(v);
        // The index is kept as a place in the list, not as a line. With 5 matches and index 4, a
        // refill that finds 3 clamps it to 2, and a step forward then gives 0.
        if (v.find_current >= v.find_matches.size())
            v.find_current = v.find_matches.empty() ? 0 : v.find_matches.size() - 1;
    }
    const size_t count = v.find_matches.size();
    if (count == 0)
        return;
    // Wraps both ways. Going back adds `count` - 1 instead of subtracting 1, which would underflow
    // at index 0: with 3 matches, (0 + 2) % 3 = 2.
    v.find_current = direction == FindDirection::Forward ? (v.find_current + 1) % count : (v.find_current + count - 1) % count;
    scroll_to_current(v, fallback_rows);
    find_changed(v);
}

// True means the key is used up. While typing, that holds for every key, even one that does
// nothing, so none reaches the view's other bindings; while browsing, unlisted keys go back to the
// caller.
bool find_handle_key(FullscreenView& v, const KeyEvent& key, size_t fallback_rows)
{
    const KeyTag tag = key.code.tag();
    switch (v.find_state) {
    case FindState::Off:
        return false;
    case FindState::Typing:
        if (tag == KeyTag::Char && (key.mods == MOD_NONE || key.mods == MOD_SHIFT)) {
            if (!is_control(key.code.ch())) {
                text::utf8_push(v.find_query, key.code.ch());
                find_query_changed(v);
            }
        } else if (tag == KeyTag::Char && key.mods == MOD_CTRL && key.code.ch() == 'u') {
            v.find_query.clear();
            find_query_changed(v);
        } else if (tag == KeyTag::Enter && key.mods == MOD_NONE) {
            if (v.find_query.empty()) {
                find_close(v);
            } else {
                v.find_state = FindState::Browsing;
                scroll_to_current(v, fallback_rows);
                find_changed(v);
            }
        } else if (tag == KeyTag::Backspace && key.mods == MOD_NONE) {
            if (!v.find_query.empty()) {
                // Steps back to the start of the last code point, so no half character stays: "aé"
                // is 3 bytes, the boundary at or before index 2 is 1, and "a" remains.
                v.find_query.resize(text::utf8_floor_boundary(v.find_query, v.find_query.size() - 1));
            }
            find_query_changed(v);
        } else if (tag == KeyTag::Esc) {
            find_close(v);
        }
        return true;
    case FindState::Browsing:
        if ((tag == KeyTag::Char && key.code.ch() == 'n' && key.mods == MOD_NONE) || (tag == KeyTag::Enter && key.mods == MOD_NONE)) {
            find_step(v, FindDirection::Forward, fallback_rows);
            return true;
        }
        // A capital is accepted with or without the Shift flag, since terminals differ in whether
        // they report it.
        if (tag == KeyTag::Char && key.code.ch() == 'N' && (key.mods == MOD_NONE || key.mods == MOD_SHIFT)) {
            find_step(v, FindDirection::Backward, fallback_rows);
            return true;
        }
        if (tag == KeyTag::Char && key.code.ch() == '/' && (key.mods == MOD_NONE || key.mods == MOD_ALT)) {
            // The query stays, so typing goes on from where it was.
            v.find_state = FindState::Typing;
            find_changed(v);
            return true;
        }
        if (tag == KeyTag::Esc) {
            find_close(v);
            return true;
        }
        return false;
    }
    return false;
}

// Lowercases the visible characters into one string, turns each hit there into a span of columns,
// then copies the row with the highlight switched on and off at the span borders. A row without a
// hit is left untouched.
void find_highlight_row(std::string& row, std::string_view needle, uint64_t width, bool current)
{
    if (needle.empty() || width == 0)
        return;
    struct Entry {
        // Where the character's lowercase form starts in `lowered`. That form can differ in length
        // from the original, so offsets into the row would not do.
        size_t lower_offset;
        uint64_t start;
        uint64_t end;
    };
    std::vector<Entry> entries;
    std::string lowered;
    walk_plain(row, [&](const PlainChar& c) {
        if (c.col >= width)
            return false;
        entries.push_back({lowered.size(), c.col, c.col + c.width});
        lowered += text::unicode_lowercase(std::string_view(row).substr(c.offset, c.length));
        return true;
    });
    std::vector<ColumnSpan> spans;
    // Resumes after the whole hit, so spans never overlap: "aa" in "aaaa" is found at 0 and 2. The
    // empty needle, turned away above, would never advance.
    for (size_t at = lowered.find(needle); at != std::string::npos; at = lowered.find(needle, at + needle.size())) {
        const size_t end = at + needle.size();
        auto first = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.lower_offset >= at; });
        auto last = std::find_if(entries.rbegin(), entries.rend(), [&](const Entry& e) { return e.lower_offset < end; });
        // A hit wholly inside the lowercase form of one character has no character of its own. If
        // that form fills bytes 0 to 2 and the hit is bytes 1 to 2, `first` is entry 1 and `last`
        // entry 0, and the hit is dropped.
        if (first == entries.end() || last == entries.rend() || first > last.base() - 1)
            continue;
        // Columns come from the entries, not from byte counts: in two 3-byte characters of two
        // cells each, a hit on the second is bytes 3 to 6 and gives columns 2 to 4.
        spans.push_back({first->start, (last.base() - 1)->end});
    }
    if (spans.empty())
        return;
    const std::string_view on = current ? "\x1b[1;7m" : "\x1b[7m";
    // 22 ends bold and 27 ends reverse video; the row's own colours go on.
    const std::string_view off = current ? "\x1b[22;27m" : "\x1b[27m";
    std::string out;
    // 16 bytes cover one pair of switches: the longer pair takes 6 + 8 = 14.
    out.reserve(row.size() + spans.size() * 16);
    bool lit = false;
    size_t span = 0;
    uint64_t col = 0;
    for (size_t i = 0; i < row.size();) {
        if (row[i] == ESC) {
            const size_t extent = escape_extent(row, i, EscapeRule::FinalByte);
            out.append(row, i, extent);
            i += extent;
            continue;
        }
        // Spans rise and do not overlap, so one index moving forward serves the whole row.
        while (span < spans.size() && col >= spans[span].end)
            ++span;
        const bool inside = span < spans.size() && col >= spans[span].start;
        if (inside && !lit) {
            out += on;
            lit = true;
        } else if (!inside && lit) {
            out += off;
            lit = false;
        }
        const text::Utf8Step step = text::utf8_decode_at(row, i);
        out.append(row, i, step.length);
        col += char_display_width(step.code_point);
        i += step.length;
    }
    if (lit)
        out += off;
    row = std::move(out);
}

// Rewrites the row as plain text: the walk passes over escape sequences and they are not copied,
// so the whole row loses its styling, not just the selected part. With columns 1 to 5 on "abc",
// the result is "a", the switch on, "bc", two spaces, the switch off.
void selection_highlight_row(std::string& row, uint64_t start, uint64_t end)
{
    std::string out;
    bool lit = false;
    MarkOwner owner;
    const uint64_t total = walk_plain(row, [&](const PlainChar& c) {
        const bool inside = c.col >= start && c.col < end;
        if (owner.decides(c) && inside != lit) {
            out += inside ? "\x1b[7m" : "\x1b[27m";
            lit = inside;
        }
        out.append(row, c.offset, c.length);
        return true;
    });
    // Pads a row shorter than the selection so that the highlight reaches `end`. Blanks before
    // `start` stay unlit: 3 cells of text with columns 5 to 7 get two plain spaces, then two lit
    // ones.
    if (total < end) {
        uint64_t col = total;
        for (; col < end; ++col) {
            if (!lit && col >= start) {
                out += "\x1b[7m";
                lit = true;
            }
            out += ' ';
        }
    }
    if (lit)
        out += "\x1b[27m";
    row = std::move(out);
}

// Finds the first column past a left margin of bars, each followed by a space: "│ text" gives 2
// and "│ │ x" gives 4. Plain indentation without a bar does not move the start, so "  text" gives
// 0. -1 means that the row has nothing to select.
int64_t row_selectable_start(std::string_view row, uint64_t limit)
{
    constexpr char32_t BAR = 0x2502;
    std::optional<char32_t> first, last;
    bool margin = true, bar_just = false;
    uint64_t result = 0;
    const uint64_t stopped = walk_plain(row, [&](const PlainChar& c) {
        if (c.col >= limit)
            return false;
        const bool space = text::is_unicode_white_space(c.cp);
        if (!space) {
            if (!first)
                first = c.cp;
            last = c.cp;
        }
        if (margin) {
            // Spaces with no bar just before them keep the margin open without moving `result`, so
            // a bar further on still counts as margin.
            if (c.cp == ' ' && !bar_just) {
            } else if (c.cp == BAR && !bar_just) {
                bar_just = true;
            } else if (c.cp == ' ' && bar_just) {
                result = c.col + 1;
                bar_just = false;
            } else if (space) {
            } else {
                margin = false;
            }
        }
        return true;
    });
    // A frame's edge line, from a box-drawing corner to a horizontal stroke, is no text.
    if (last == char32_t(0x2500) && (first == char32_t(0x256D) || first == char32_t(0x2570)))
        return -1;
    if (first == BAR && last == BAR) {
        // A row framed by bars on both sides with text between them is selectable from column 0,
        // bars included.
        if (!margin)
            return 0;
        // Only bars and blanks: the start goes past the last bar. For a bar, four spaces and a bar
        // it is 6, the end of the row, so nothing of the frame is taken.
        return int64_t(bar_just ? stopped : result);
    }
    return int64_t(result);
}

void row_plain_text_range(std::string_view row, uint64_t start, uint64_t end, std::string& out)
{
    MarkOwner owner;
    bool taken = false;
    walk_plain(row, [&](const PlainChar& c) {
        // A character belongs to the range by its first column: a two-cell one at column 3 is left
        // out of a range that starts at 4. Marks keep the answer of their base.
        if (owner.decides(c))
            taken = c.col >= start && c.col < end;
        if (taken)
            out.append(row.substr(c.offset, c.length));
        return true;
    });
}

void row_plain_cells(std::string_view row, uint64_t limit, std::vector<PlainCell>& out)
{
    out.clear();
    walk_plain(row, [&](const PlainChar& c) {
        // The limit is held against the first column only, so a two-cell character that starts
        // just before it is still given whole.
        if (c.col >= limit)
            return false;
        out.push_back({c.cp, c.col, c.width});
        return true;
    });
}

namespace {

// The selection's rows and column ranges over the rows given: calls `take(row, start, end)`.
template <class Take>
void for_selected_rows(const FullscreenView& v, const std::vector<std::string>& rows, Take take)
{
    ViewPoint start = v.selection_anchor, end = v.selection_head;
    // The head may stand before the anchor when the selection was drawn backwards; rows compare
    // first, then columns.
    if (std::tie(end.row, end.col) < std::tie(start.row, start.col))
        std::swap(start, end);
    const uint64_t width = v.history_width;
    for (size_t r = start.row; r <= end.row && r < rows.size() && r < v.area_rows; ++r) {
        const int64_t s = row_selectable_start(rows[r], width);
        // Frame edges are skipped altogether, so they add not even an empty line to the copied
        // text.
        if (s < 0)
            continue;
        uint64_t from = r == start.row ? std::max<uint64_t>(start.col, uint64_t(s)) : uint64_t(s);
        // The last column is inclusive, hence + 1. With width 80, a selection from row 2, column 5
        // to row 4, column 3 gives 5 to 80, then the full selectable row, then up to 4.
        const uint64_t to = r == end.row ? std::min<uint64_t>(width, end.col + 1) : width;
        // A selection that ends inside the margin would have `from` past `to`: with a margin of 2
        // and last column 0, 2 is pulled down to 1, an empty range that still counts as a row.
        from = std::min(from, to);
        take(r, from, to);
    }
}

} // namespace

void selection_highlight_rows(FullscreenView& v)
{
    // Gathered first, so no row is rewritten while the walk still reads them.
    std::vector<std::pair<size_t, std::pair<uint64_t, uint64_t>>> ranges;
    for_selected_rows(v, v.composed_rows, [&](size_t r, uint64_t from, uint64_t to) { ranges.push_back({r, {from, to}}); });
    for (const auto& [r, range] : ranges)
        selection_highlight_row(v.composed_rows[r], range.first, range.second);
}

std::string selection_copy_text(const FullscreenView& v)
{
    std::string text;
    bool first = true;
    for_selected_rows(v, v.rows_written, [&](size_t r, uint64_t from, uint64_t to) {
        std::string piece;
        row_plain_text_range(v.rows_written[r], from, to, piece);
        const std::string_view kept = text::trim_unicode_white_space(piece);
        // Only trailing white space goes and indentation stays: for "  ab  " the trimmed part
        // starts at 2 and is 2 long, so 4 bytes are kept. An all-blank piece is handled apart and
        // gives an empty line.
        const size_t keep_end = kept.empty() ? 0 : size_t(kept.data() - piece.data()) + kept.size();
        // A flag instead of a test for empty text, because a first row that came out empty still
        // needs its line break.
        if (!first)
            text += '\n';
        text.append(piece, 0, keep_end);
        first = false;
    });
    return text;
}

// Appends the terminal's set-clipboard sequence. Base64 holds no control bytes, so the text cannot
// end the sequence early.
void osc52_base64(std::string_view text, std::string& out)
{
    out += "\x1b]52;c;";
    text::base64_encode(out, text);
    out += BEL;
}

// Gathers characters and starts afresh at each white space before `column`; the first one at or
// after it ends the word. In "go to x" with column 3, the space at 2 drops "go" and the one at 5
// stops with "to". The flags say whether the word starts at column 0 and whether it reaches
// `width`, which is what joining it over row edges needs.
WordFlags word_at_column(std::string_view row, uint64_t column, uint64_t width, std::string& out)
{
    out.clear();
    uint64_t word_start = 0;
    std::optional<WordFlags> stopped;
    const uint64_t end = walk_plain(row, [&](const PlainChar& c) {
        if (c.col >= width) {
            stopped = WordFlags{word_start == 0, true};
            return false;
        }
        if (text::is_unicode_white_space(c.cp)) {
            if (c.col >= column) {
                // A column on white space itself gives no word, not the one before it.
                if (c.col == column)
                    out.clear();
                stopped = WordFlags{word_start == 0, false};
                return false;
            }
            out.clear();
            word_start = c.col + 1;
            return true;
        }
        out.append(row.substr(c.offset, c.length));
        return true;
    });
    if (stopped)
        return *stopped;
    // A column past the row's text gives no word either.
    if (column >= end)
        out.clear();
    return WordFlags{word_start == 0, end >= width};
}

namespace {

// A line or column part: decimal, optionally after '+', within 64 bits.
std::optional<uint64_t> position_number(std::string_view part)
{
    if (part.starts_with('+'))
        part.remove_prefix(1);
    // The largest 64-bit value has 20 digits; a longer part is refused, leading zeros or not.
    if (part.empty() || part.size() > 20)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = uint64_t(c - '0');
        // Tested before multiplying, since the product could wrap. With 1844674407370955161 read
        // so far, a next digit 5 just fits and a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<FileReference> file_reference_parse(std::string_view word)
{
    if (word.find("://") != std::string_view::npos)
        return std::nullopt;
    auto lead_ok = [](char c) { return text::is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~'; };
    // Unlike the front, the end may not keep a dot: it closes a sentence there, while "./a" and
    // ".config/x" need theirs.
    auto tail_ok = [](char c) { return text::is_ascii_alnum(c) || c == '-' || c == '/' || c == '_' || c == '~'; };
    while (!word.empty() && !lead_ok(word.front()))
        word.remove_prefix(1);
    while (!word.empty() && !tail_ok(word.back()))
        word.remove_suffix(1);
    if (word.empty())
        return std::nullopt;
    for (char c : word)
        if (!text::is_ascii_alnum(c) && c != '-' && c != '.' && c != '/' && c != ':' && c != '_' && c != '~')
            return std::nullopt;
    const size_t colon = word.find(':');
    const std::string_view path = word.substr(0, colon);
    if (path.empty())
        return std::nullopt;
    uint64_t line = 0;
    bool has_line = false;
    if (colon != std::string_view::npos) {
        std::string_view rest = word.substr(colon + 1);
        const size_t second = rest.find(':');
        const auto number = position_number(rest.substr(0, second));
        if (!number || *number == 0)
            return std::nullopt;
        line = *number;
        has_line = true;
        if (second != std::string_view::npos) {
            std::string_view column = rest.substr(second + 1);
            column = column.substr(0, column.find(':'));
            if (!position_number(column))
                return std::nullopt;
        }
    }
    // Without a letter it is more likely a date or a fraction, such as "12/05"; `| 0x20` folds the
    // case of ASCII letters. A trailing slash names a directory.
    if (std::none_of(path.begin(), path.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }) || path.ends_with('/'))
        return std::nullopt;
    const bool has_slash = path.find('/') != std::string_view::npos;
    const std::string_view component = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    const size_t dot = component.rfind('.');
    size_t extension = 0;
    // A leading dot marks a hidden file, not an extension, so ".profile" has none.
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < component.size()) {
        const std::string_view ext = component.substr(dot + 1);
        if (std::all_of(ext.begin(), ext.end(), text::is_ascii_alnum))
            extension = ext.size();
    }
    if (!has_slash && extension == 0)
        return std::nullopt;
    // With neither slash nor line, a one-letter extension is too weak a sign: "e.g" is refused,
    // and so is "a.c", but "a.c:3" passes.
    if (!has_slash && !has_line && extension < 2)
        return std::nullopt;
    return FileReference{std::string(path), line};
}

ClickTarget fullscreen_open_link(FullscreenView& v)
{
    if (!v.click_pending)
        return {};
    // Cleared before any way out, so one click is answered once, even when it hits nothing.
    v.click_pending = false;
    const uint64_t width = v.history_width;
    const size_t row = v.click_row;
    const uint64_t col = v.click_col;
    if (v.columns >= 120 && width < v.columns && col > width + 1)
        return ClickTarget{ClickKind::SidePanel, row, 0, 0};
    if (row < v.area_rows) {
        // The overlay covers the last `overlay_rows` rows of the area and is tried before the text
        // under it. Its row counts from its own top: with 30 area rows and 5 of overlay, row 27
        // becomes 2. `overlay_rows` must not exceed `area_rows`, or the unsigned difference wraps.
        if (row >= v.area_rows - v.overlay_rows && v.overlay_column <= col && col < width)
            return ClickTarget{ClickKind::Overlay, row - (v.area_rows - v.overlay_rows), col, 0};
        if (col >= width || row >= v.rows_written.size())
            return {};
        std::string word;
        const WordFlags flags = word_at_column(v.rows_written[row], col, width, word);
        if (word.empty())
            return {};
        // A word that touches a row edge may be a wrapped link or path, so it is joined with its
        // neighbour, one row each way at most. The row above counts only if its last word reaches
        // the edge too.
        if (flags.at_start && row > 0) {
            std::string before;
            if (word_at_column(v.rows_written[row - 1], width - 1, width, before).at_edge)
                word = before + word;
        }
        if (flags.at_edge && row + 1 < v.area_rows && row + 1 < v.rows_written.size()) {
            std::string after;
            // A next row that opens with white space gives an empty `after`, so the word stays as
            // it is.
            word_at_column(v.rows_written[row + 1], 0, width, after);
            word += after;
        }
        size_t scheme = word.find("https://");
        if (scheme == std::string::npos)
            scheme = word.find("http://");
        if (scheme != std::string::npos) {
            std::string_view link = std::string_view(word).substr(scheme);
            constexpr std::string_view TRAILING = ",.!?)]}>\"':;`";
            // Punctuation that follows a link in prose is peeled off one mark at a time; the
            // two-byte mark goes whole, so no half character is left.
            while (!link.empty() && (TRAILING.find(link.back()) != std::string_view::npos || link.ends_with("\xc2\xbb")))
                link.remove_suffix(link.ends_with("\xc2\xbb") ? 2 : 1);
            // "://" is still there after the peeling, because a slash is not among the trailing
            // marks. A bare scheme with nothing after it is no target.
            const size_t after = link.find("://") + 3;
            if (after < link.size()) {
                v.link_text = link;
                v.status_text = state::translate_message(translates(), "opening the link");
                return ClickTarget{ClickKind::Link, 0, 0, 0};
            }
            return {};
        }
        if (auto file = file_reference_parse(word)) {
            v.link_text = file->path;
            v.status_text = state::translate_message(translates(), "opening the file");
            return ClickTarget{ClickKind::File, 0, 0, file->line};
        }
        return {};
    }
    if (row < v.rows && col < width)
        return ClickTarget{ClickKind::LiveArea, row - v.area_rows + v.live_hidden, col, 0};
    return {};
}

} // namespace quarnel::console
