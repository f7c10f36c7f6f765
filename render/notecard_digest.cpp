/*
 * Turns one DigestInput into a note card, into a prompt for rewriting that card, or into a strip
 * of SVG charts. note_digest_build passes the answer through note_answer_filter and
 * dg_scan_answer, picks the title first because the brief must differ from it, and then fills the
 * body under byte and line limits. The Markdown is cleaned before the charts are attached, and the
 * size of the charts is taken out of the room left for text. note_card_brief works from the
 * filtered answer and calls card_svg_render just to learn whether charts will be drawn. Nothing is
 * stored between calls; beyond the input, the result depends on the interface language.
 */
#include "render/notecard_digest.h"

#include <algorithm>
#include <cmath>

#include "render/notecard_chart.h"
#include "render/squash_whitespace.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::render {

namespace {

// Byte limits for the body. Answer lines stop at the soft limit, but a table already under way may
// run on to the table limit so that it is not cut at an arbitrary row. The files and checks blocks
// are then fitted under the capped limit.
constexpr size_t DIGEST_BODY_SOFT = 2653;
constexpr size_t DIGEST_BODY_TABLE = 3073;
constexpr size_t DIGEST_BODY_CAPPED = 3072;
// Bounds the whole card, charts included; the text gives way and the charts are kept whole.
constexpr size_t DIGEST_CARD_MOST = 131070;
// Counts lines that are not table rows; rows are limited by bytes alone.
constexpr size_t DIGEST_BODY_LINES_MOST = 12;

bool digest_blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

bool blank_or_none(const std::optional<std::string>& text) { return !text || digest_blank(std::string_view(*text)); }

bool digest_table_row(std::string_view line)
{
    const std::string_view t = text::trim_unicode_white_space(line);
    return t.size() >= 3 && t.front() == '|' && t.back() == '|';
}


// Cuts on a UTF-8 character boundary, so the result may be a few bytes shorter than `most` but
// does not end in half a character.
std::string digest_cut_bytes(std::string_view text, size_t most)
{
    if (text.size() <= most)
        return std::string(text);
    return std::string(text.substr(0, text::utf8_floor_boundary(text, most)));
}

// Decides the language of the body labels and of the prompt. A Russian interface settles it;
// otherwise Russian text in the answer, the goal or the focus is enough.
bool dg_card_in_russian(const DigestInput& input, std::string_view filtered)
{
    return state::lang_translates_now() || digest_reads_russian(filtered) || (input.goal && digest_reads_russian(*input.goal)) ||
           (input.focus && digest_reads_russian(*input.focus));
}

// An explicit kind wins even when the input carries an error.
NoteKind dg_kind_of(const DigestInput& input)
{
    return input.kind.value_or(input.error ? NoteKind::Incident : NoteKind::Summary);
}

std::string_view dg_kind_word(NoteKind kind)
{
    switch (kind) {
    case NoteKind::Summary: return "summary";
    case NoteKind::Decision: return "decision";
    case NoteKind::Plan: return "plan";
    case NoteKind::Incident: return "incident";
    case NoteKind::Reference: return "reference";
    }
    // Reached only by a value outside the enumerators; it falls back to the same word as Summary.
    return "summary";
}

// The answer's lines without fenced blocks and pictures, and the first mermaid block kept apart.
struct DigestScanned {
    std::string text;
    std::optional<std::string> mermaid;
};

DigestScanned dg_scan_answer(std::string_view filtered)
{
    DigestScanned out;
    const std::vector<std::string_view> lines = text::split_lines_trim_cr(filtered);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view t = text::trim_unicode_white_space(lines[i]);
        // An opening fence swallows lines up to the next line that starts with three backticks.
        // Without a closing fence `j` runs to the end, so the rest of the answer is left out of
        // the text.
        if (t.starts_with("```")) {
            std::string_view info = text::trim_unicode_white_space(t.substr(3));
            // Keeps the first word of the info string; when it has no blank, find_first_of gives
            // npos and substr keeps it whole.
            info = info.substr(0, info.find_first_of(" \t"));
            std::vector<std::string> block;
            size_t j = i + 1;
            for (; j < lines.size() && !text::trim_unicode_white_space(lines[j]).starts_with("```"); ++j)
                if (!digest_blank(lines[j]))
                    block.emplace_back(lines[j]);
            if (text::ascii_equal_nocase(info, "mermaid") && !out.mermaid)
                out.mermaid = notecard_tidy_mermaid(block);
            // Leaves `i` on the closing fence, which the loop's own increment then steps over.
            i = j;
            continue;
        }
        if (markdown_image_target(t))
            continue;
        out.text += lines[i];
        out.text += '\n';
    }
    return out;
}

// Folds the case of ASCII letters only, so Cyrillic texts that differ in case count as different.
bool dg_same_words(std::string_view a, std::string_view b) { return text::ascii_equal_nocase(a, b); }

// Appends as much of the block as fits under the cap. A body already at or over the cap, which a
// long run of table rows or long head lines can bring near, is left as it is.
void dg_append_capped(std::string& body, std::string_view block)
{
    if (body.size() >= DIGEST_BODY_CAPPED)
        return;
    if (body.size() + block.size() <= DIGEST_BODY_CAPPED) {
        body += block;
        return;
    }
    body += digest_cut_bytes(block, DIGEST_BODY_CAPPED - body.size());
}

// ---- charts ----

std::string dg_num(int64_t n) { return std::to_string(n); }

// Opens the svg element and a group that sets the default font and text colour. Both stay open
// until DIGEST_TAIL closes them, so each chart must end with that tail and balance any group of
// its own. The frame is inset by one unit so that its stroke is not clipped by the view box.
std::string dg_head(int width, int height, const CardPalette& p)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + dg_num(width) + " " + dg_num(height) + "\" width=\"" +
           dg_num(width) + "\" height=\"" + dg_num(height) + "\"><rect x=\"1\" y=\"1\" width=\"" + dg_num(width - 2) +
           "\" height=\"" + dg_num(height - 2) + "\" rx=\"6\" fill=\"" + std::string(p.background) + "\" stroke=\"" +
           std::string(p.border) + "\"/><g font-family=\"monospace\" font-size=\"10\" fill=\"" + std::string(p.text) +
           "\">";
}

// Labels come from file names and check lines, where a raw "<" or "&" would break the SVG, so they
// are escaped here.
void dg_text_piece(std::string& svg, int x, int y, std::string_view words)
{
    svg += "<text x=\"" + dg_num(x) + "\" y=\"" + dg_num(y) + "\">";
    svg_escape_text(svg, words);
    svg += "</text>";
}

// The fixed y and height centre the bar in the 22-unit progress picture: 7 above, 8 of bar, 7
// below.
std::string dg_bar(int x, int width, std::string_view colour)
{
    return "<rect x=\"" + dg_num(x) + "\" y=\"7\" width=\"" + dg_num(width) + "\" height=\"8\" rx=\"4\" fill=\"" +
           std::string(colour) + "\"/>";
}

// Carries no fill of its own; the colour is inherited from the enclosing group, which keeps the
// picture small.
std::string dg_box(int x, int y, int width, int height)
{
    return "<rect x=\"" + dg_num(x) + "\" y=\"" + dg_num(y) + "\" width=\"" + dg_num(width) + "\" height=\"" + dg_num(height) + "\"/>";
}

// Maps a share to a length from 1 to `room`. A tiny part stays visible: 1 of 1000 in a room of 264
// rounds to 0 and becomes 1. A zero part would also become 1, so callers skip it, and `whole` must
// not be zero.
int dg_scaled(uint64_t part, uint64_t whole, int room)
{
    return int(std::clamp<int64_t>(std::llround(double(part) / double(whole) * room), 1, room));
}

constexpr int DIGEST_WIDTH = 360;
constexpr std::string_view DIGEST_TAIL = "</g></svg>";

std::string dg_progress_chart(const DigestInput& input, const CardPalette& p)
{
    const std::string label = std::string(state::lang_translates_now() ? "\u043f\u043b\u0430\u043d " : "todo ") +
                              std::to_string(input.todo_done) + "/" + std::to_string(input.todo_total);
    // The bar starts at 88 and is 264 long, ending at 352, which leaves the same margin of 8 on
    // the right as the label has on the left.
    std::string svg = dg_head(DIGEST_WIDTH, 22, p);
    dg_text_piece(svg, 8, 15, label);
    svg += dg_bar(88, 264, p.track);
    // The label shows the counts as given, while the bar limits done to the total so that the fill
    // cannot outgrow its track.
    if (const uint64_t done = std::min(input.todo_done, input.todo_total); done > 0)
        svg += dg_bar(88, dg_scaled(done, input.todo_total, 264), p.good);
    svg += DIGEST_TAIL;
    return svg_image_markdown(label, svg);
}

std::string dg_checks_chart(const DigestInput& input, const CardPalette& p)
{
    struct Check {
        bool passed;
        std::string text;
    };
    std::vector<Check> checks;
    size_t passed = 0;
    for (const std::string& line : input.checks) {
        std::string_view rest = text::trim_unicode_white_space(line);
        // The tick and the cross each take three bytes in UTF-8, hence the fixed cuts of 3. A line
        // with neither mark counts as failed.
        if (rest.starts_with("\u2713")) {
            checks.push_back({true, std::string(text::trim_unicode_white_space(rest.substr(3)))});
            ++passed;
            continue;
        }
        while (rest.starts_with("\u2717"))
            rest.remove_prefix(3);
        checks.push_back({false, std::string(text::trim_unicode_white_space(rest))});
    }
    const std::string alt = "\u2713 " + std::to_string(passed) + " \u2717 " + std::to_string(checks.size() - passed);
    // Draws the last six checks, while the alt text counts all of them.
    const std::vector<Check> drawn(checks.end() - std::ptrdiff_t(std::min<size_t>(checks.size(), 6)), checks.end());
    // Three checks to a row, rounded up: four checks give (4 + 2) / 3 = 2 rows and a height of 38.
    const int rows = std::max(1, int((drawn.size() + 2) / 3));
    std::string svg = dg_head(DIGEST_WIDTH, rows * 16 + 6, p);
    // Index `i` sits in column i % 3 and row i / 3. Check 4, for example, goes to column 1, row 1,
    // with its text at x 139, y 30. The circles and marks below use the same grid.
    for (size_t i = 0; i < drawn.size(); ++i)
        dg_text_piece(svg, 23 + 116 * int(i % 3), 16 * int(i / 3) + 14, text_clip_chars_ellipsis(drawn[i].text, 16));
    // Circles are grouped by result so that each colour is written once rather than on every
    // circle.
    for (const bool pass : {true, false}) {
        svg += "<g fill=\"" + std::string(pass ? p.good : p.bad) + "\">";
        for (size_t i = 0; i < drawn.size(); ++i)
            if (drawn[i].passed == pass)
                svg += "<circle cx=\"" + dg_num(14 + 116 * int(i % 3)) + "\" cy=\"" + dg_num(16 * int(i / 3) + 11) +
                       "\" r=\"5\"/>";
        svg += "</g>";
    }
    // The marks are strokes in the background colour, which look cut out of the circles. They must
    // come after the circles because SVG paints in document order.
    svg += "<g fill=\"none\" stroke=\"" + std::string(p.background) + "\" stroke-width=\"1.5\">";
    for (size_t i = 0; i < drawn.size(); ++i) {
        const int c = int(i % 3), r = int(i / 3);
        if (drawn[i].passed)
            svg += "<path d=\"M" + dg_num(11 + 116 * c) + " " + dg_num(16 * r + 11) + "l2 2 3-4\"/>";
        else
            svg += "<path d=\"M" + dg_num(12 + 116 * c) + " " + dg_num(16 * r + 9) + "l4 4m-4 0l4-4\"/>";
    }
    svg += "</g>";
    svg += DIGEST_TAIL;
    return svg_image_markdown(alt, svg);
}

std::string dg_files_chart(const DigestInput& input, const CardPalette& p)
{
    const size_t files = input.edited_files.size();
    // diff_stats may be shorter than edited_files; a file without an entry counts as 0 added and 0
    // removed.
    const auto stat = [&](size_t i) {
        return i < input.diff_stats.size() ? input.diff_stats[i] : std::pair<uint32_t, uint32_t>{0, 0};
    };
    uint64_t added = 0, removed = 0;
    for (size_t i = 0; i < files; ++i) {
        added += stat(i).first;
        removed += stat(i).second;
    }
    const std::string alt = std::to_string(files) + " \xC2\xB7 +" + std::to_string(added) + " \u2212" + std::to_string(removed);
    const size_t shown = std::min<size_t>(files, 5);
    const int rows = int(shown) + (files > 5 ? 1 : 0);
    // The largest total of added and removed lines among the files shown sets the scale, so that
    // file's bar spans about the full 136 units. It stays 0 when none of them has line counts, and
    // the bars are then skipped.
    uint64_t scale = 0;
    for (size_t i = 0; i < shown; ++i)
        scale = std::max<uint64_t>(scale, uint64_t(stat(i).first) + stat(i).second);
    std::string svg = dg_head(DIGEST_WIDTH, rows * 14 + 8, p);
    for (size_t i = 0; i < shown; ++i) {
        std::string_view name = input.edited_files[i];
        // Accepts both separators, so Windows paths are also reduced to the file name.
        if (const size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos)
            name.remove_prefix(slash + 1);
        dg_text_piece(svg, 8, 15 + 14 * int(i), text_clip_chars_ellipsis(name, 22));
    }
    svg += "<g fill=\"" + std::string(p.good) + "\">";
    for (size_t i = 0; i < shown; ++i)
        if (stat(i).first != 0 && scale > 0)
            svg += dg_box(146, 8 + 14 * int(i), dg_scaled(stat(i).first, scale, 136), 7);
    svg += "</g><g fill=\"" + std::string(p.bad) + "\">";
    for (size_t i = 0; i < shown; ++i) {
        const auto [a, r] = stat(i);
        if (r == 0 || scale == 0)
            continue;
        const int red = dg_scaled(r, scale, 136);
        int x = 146, width = red;
        if (a != 0) {
            // The red part starts where the green one ends, and both stay within x 146 to 282.
            // With 1 added and 15 removed at scale 16, green is 8.5 rounded to 9 and red is 127.5
            // rounded to 128; red starts at 155 and is held to 127. When green rounds to 0 it is
            // still drawn one unit wide, so red starts at 147. When green rounds to the full 136,
            // red gets no box and only the figures at the right show the removals.
            const int64_t g = std::llround(double(a) / double(scale) * 136);
            x = g == 0 ? 147 : g < 136 ? 146 + int(g) : 282;
            width = g == 0 ? std::min(red, 135) : g < 136 ? std::min(red, 136 - int(g)) : 0;
        }
        if (width > 0)
            svg += dg_box(x, 8 + 14 * int(i), width, 7);
    }
    // With text-anchor "end", x 352 is the right edge of the counts, so they line up on the right.
    svg += "</g><g fill=\"" + std::string(p.muted) + "\" text-anchor=\"end\">";
    for (size_t i = 0; i < shown; ++i)
        dg_text_piece(svg, 352, 15 + 14 * int(i),
                   "+" + std::to_string(stat(i).first) + " \u2212" + std::to_string(stat(i).second));
    svg += "</g>";
    // The sixth row, at 15 + 14 * 5 = 85, tells how many files are not drawn; `rows` already made
    // room for it.
    if (files > 5) {
        svg += "<g fill=\"" + std::string(p.muted) + "\">";
        dg_text_piece(svg, 8, 85, "+" + std::to_string(files - 5));
        svg += "</g>";
    }
    svg += DIGEST_TAIL;
    return svg_image_markdown(alt, svg);
}

} // namespace

bool digest_reads_russian(std::string_view text)
{
    size_t count = 0;
    for (size_t pos = 0; pos < text.size();) {
        // Covers the whole Cyrillic block, so other languages written in Cyrillic pass as well.
        // Stops at the third hit without reading the rest.
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (step.code_point >= 0x400 && step.code_point <= 0x4FF && ++count >= 3)
            return true;
        pos += step.length;
    }
    return false;
}

std::string note_answer_filter(std::string_view answer)
{
    std::string out;
    for (const std::string_view raw : text::split_lines_trim_cr(answer)) {
        // Lines are kept in trimmed form, so indentation is already gone for later steps. The
        // marker words are matched at the start of the line and with exact case.
        const std::string_view line = text::trim_unicode_white_space(raw);
        if (line.starts_with("<quarnel-follow-ups>") || line.starts_with("HYPOTHESIS:") || line.starts_with("RESULT:") ||
            line.starts_with("GOAL:") || line.starts_with("ULTRA:"))
            continue;
        std::string_view rest = line;
        const bool quoted = rest.starts_with('>');
        while (rest.starts_with('>')) {
            rest.remove_prefix(1);
            rest = text::trim_unicode_white_space_start(rest);
        }
        while (!rest.empty() && (rest.front() == '_' || rest.front() == '*'))
            rest.remove_prefix(1);
        // Looks for an alert marker behind quote signs and emphasis: "[!", at least one ASCII
        // letter, "]". "> **[!NOTE]** Build done" becomes "Build done". A line that is no alert is
        // written with its quote signs and emphasis intact.
        const size_t close = rest.find(']');
        const bool alert = rest.starts_with("[!") && close != std::string_view::npos && close > 2 &&
                           std::all_of(rest.begin() + 2, rest.begin() + std::ptrdiff_t(close),
                                       text::is_ascii_letter);
        if (!alert) {
            out += line;
            out += '\n';
            continue;
        }
        std::string_view after = rest.substr(close + 1);
        while (!after.empty() && std::string_view(" \t:*_").find(after.front()) != std::string_view::npos)
            after.remove_prefix(1);
        // A quoted marker alone on its line vanishes; an unquoted one leaves an empty line.
        if (after.empty() && quoted)
            continue;
        out += after;
        out += '\n';
    }
    return out;
}

std::optional<DigestCard> note_digest_build(const DigestInput& input)
{
    const std::string filtered = note_answer_filter(input.answer);
    if (digest_blank(filtered) && input.edited_files.empty() && blank_or_none(input.focus) && input.checks.empty() &&
        blank_or_none(input.goal_recap))
        return std::nullopt;
    const bool russian = dg_card_in_russian(input, filtered);
    // Kept apart from `russian`: the generated brief follows the interface, while the body labels
    // follow the card's language. An English interface with a Russian answer thus gets Russian
    // labels and English count words.
    const bool ui_russian = state::lang_translates_now();
    const DigestScanned scanned = dg_scan_answer(filtered);

    std::string title;
    if (!blank_or_none(input.focus))
        title = squash_whitespace(notecard_clean_line(*input.focus), NOTECARD_TITLE_CHARS);
    // Also reached when a focus was given but cleaning left nothing of it.
    if (title.empty())
        title = notecard_pick_title(scanned.text, input.goal ? std::optional<std::string_view>(*input.goal) : std::nullopt);

    std::string brief;
    // The brief is the first line that is neither a table row nor a repeat of the title.
    for (const std::string_view line : text::split_lines_trim_cr(scanned.text)) {
        if (digest_table_row(line))
            continue;
        const std::string cleaned = notecard_clean_line(line);
        if (!cleaned.empty() && !dg_same_words(cleaned, title)) {
            brief = squash_whitespace(cleaned, NOTECARD_BRIEF_CHARS);
            break;
        }
    }
    const std::string_view fallback_brief = ui_russian ? "\u041a\u0440\u0430\u0442\u043a\u0430\u044f \u0441\u0432\u043e\u0434\u043a\u0430 \u0437\u0430\u0434\u0430\u0447\u0438" : "Compact task digest";
    // With no usable line the brief is put together from counts, such as "3 file(s) edited · 2
    // check(s)", and the fixed phrase serves when there are no counts either.
    if (brief.empty()) {
        std::string words;
        const auto word = [&](std::string piece) { words += (words.empty() ? "" : " \xC2\xB7 ") + piece; };
        if (!input.edited_files.empty())
            word(ui_russian ? "\u043f\u0440\u0430\u0432\u043e\u043a: " + std::to_string(input.edited_files.size())
                            : std::to_string(input.edited_files.size()) + " file(s) edited");
        if (!input.checks.empty())
            word(ui_russian ? "\u043f\u0440\u043e\u0432\u0435\u0440\u043e\u043a: " + std::to_string(input.checks.size())
                            : std::to_string(input.checks.size()) + " check(s)");
        if (input.steps != 0)
            word(ui_russian ? "\u0448\u0430\u0433\u043e\u0432: " + std::to_string(input.steps)
                            : std::to_string(input.steps) + " steps");
        if (input.error)
            word(ui_russian ? "\u0435\u0441\u0442\u044c \u043e\u0448\u0438\u0431\u043a\u0430" : "error encountered");
        brief = words.empty() ? std::string(fallback_brief) : squash_whitespace(words, NOTECARD_BRIEF_CHARS);
    }

    std::string body;
    // The fixed phrase says nothing about the task, so the callout at the top shows the title in
    // its place. Changing the phrase means changing it here as well as in fallback_brief.
    const bool fallback = brief == "Compact task digest" ||
                          brief == "\u041a\u0440\u0430\u0442\u043a\u0430\u044f \u0441\u0432\u043e\u0434\u043a\u0430 \u0437\u0430\u0434\u0430\u0447\u0438";
    if (const std::string& shown = fallback ? title : brief; !shown.empty())
        body += "> **" + std::string(note_kind_label(dg_kind_of(input), russian)) + ":** " + shown + "\n\n";
    // Left out when the title already is the focus; it appears when cleaning or shortening made
    // the two differ.
    if (!blank_or_none(input.focus) && !dg_same_words(text::trim_unicode_white_space(*input.focus), title))
        body += std::string(russian ? "**\u0424\u043e\u043a\u0443\u0441:** " : "**Focus:** ") +
                squash_whitespace(*input.focus, 180) + "\n\n";
    if (!blank_or_none(input.goal_recap))
        body += std::string(russian ? "**\u0421\u0432\u043e\u0434\u043a\u0430 \u0446\u0435\u043b\u0438:** " : "**Goal recap:** ") +
                squash_whitespace(*input.goal_recap, 240) + "\n\n";

    bool added_any = false;
    bool title_skipped = false;
    bool last_was_row = false;
    bool gap = false; // a blank line since the last added line
    size_t prose = 0;
    for (const std::string_view raw : text::split_lines_trim_cr(scanned.text)) {
        const std::string_view line = text::trim_unicode_white_space(raw);
        if (line.empty()) {
            // Runs of blank lines shrink to one, and blanks before the first prose line are not
            // copied. `gap` remembers them in either case.
            if (prose > 0 && !body.ends_with("\n\n"))
                body += '\n';
            gap = true;
            continue;
        }
        const bool row = digest_table_row(line);
        // Drops the first line that repeats the title; a later repeat is kept.
        if (!row && !title_skipped && dg_same_words(notecard_clean_line(line), title)) {
            title_skipped = true;
            continue;
        }
        // The 2 leaves room for line feeds. Past the soft limit a row is taken only if it directly
        // continues the table above it; other lines end the copying.
        if (body.size() + line.size() + 2 >= DIGEST_BODY_SOFT) {
            if (row && last_was_row && !gap && body.size() + line.size() + 2 < DIGEST_BODY_TABLE) {
                body += line;
                body += '\n';
                continue;
            }
            break;
        }
        if (!row) {
            // The thirteenth prose line ends the loop, so a table after it is not copied either.
            if (prose >= DIGEST_BODY_LINES_MOST)
                break;
            // A table needs a blank line before it, or Markdown may read its first row as part of
            // the paragraph above. Rows that follow one another directly get none, as that would
            // split the table.
            ++prose;
        } else if ((!last_was_row || gap) && !body.empty() && !body.ends_with("\n\n")) {
            body += '\n';
        }
        body += line;
        body += '\n';
        added_any = true;
        last_was_row = row;
        gap = false;
    }
    // Keeps the card from lacking its title when no answer line was taken and the callout shows
    // only the brief.
    if (!added_any && body.find(title) == std::string::npos)
        body += title + "\n";
    if (!input.edited_files.empty()) {
        std::string block = std::string("\n") + (russian ? "**\u0424\u0430\u0439\u043b\u044b:** " : "**Files:** ");
        for (size_t i = 0; i < input.edited_files.size() && i < 6; ++i)
            block += (i ? ", `" : "`") + input.edited_files[i] + "`";
        // With eight files, six are named and " (+2)" follows.
        if (input.edited_files.size() > 6)
            block += " (+" + std::to_string(input.edited_files.size() - 6) + ")";
        block += '\n';
        dg_append_capped(body, block);
    }
    if (!input.checks.empty()) {
        std::string block = std::string("\n") + (russian ? "**\u041f\u0440\u043e\u0432\u0435\u0440\u043a\u0438:**" : "**Checks:**") + "\n";
        // Lists the first four checks, whereas the picture draws the last six.
        for (size_t i = 0; i < input.checks.size() && i < 4; ++i)
            block += "- " + squash_whitespace(input.checks[i], 120) + "\n";
        dg_append_capped(body, block);
    }
    // Appended whole, outside dg_append_capped, since a diagram cut in the middle would no longer
    // parse. It goes after the capped blocks, so its size does not take room from them.
    if (scanned.mermaid) {
        while (!body.empty() && !body.ends_with("\n\n"))
            body += '\n';
        body += *scanned.mermaid;
    }
    // Runs before the charts are added, so their image lines do not go through
    // notecard_clean_markdown.
    std::string text = notecard_clean_markdown(body);
    if (const std::string charts = card_svg_render(input); !charts.empty()) {
        // The 2 is the blank line joining text and charts. Charts that fill the limit alone leave
        // a room of 0, which avoids an unsigned wrap.
        const size_t room = DIGEST_CARD_MOST > charts.size() + 2 ? DIGEST_CARD_MOST - charts.size() - 2 : 0;
        if (text.size() > room) {
            text = digest_cut_bytes(text, room);
            // Steps back to the last full line so that the cut does not leave half a row or half a
            // link.
            if (const size_t feed = text.rfind('\n'); feed != std::string::npos)
                text.resize(feed);
            while (!text.empty() && text::is_ascii_white_space(text.back()))
                text.pop_back();
        }
        text += "\n\n" + charts;
    }
    if (digest_blank(text))
        return std::nullopt;
    return DigestCard{std::move(title), std::move(brief), std::move(text), input.routine};
}

std::string note_card_brief(const DigestInput& input)
{
    const std::string filtered = note_answer_filter(input.answer);
    std::string out;
    out.reserve(2048);
    out += "Language: ";
    out += dg_card_in_russian(input, filtered) ? "Russian\n" : "English\n";
    out += input.light ? "Theme: light\n" : "Theme: dark\n";
    // Only an explicit kind is named; the automatic choice of dg_kind_of is not passed on.
    if (input.kind) {
        out += "Kind: ";
        out += dg_kind_word(*input.kind);
        out += '\n';
    }
    if (!blank_or_none(input.focus))
        out += "Focus: " + squash_whitespace(*input.focus, 180) + "\n";
    if (!blank_or_none(input.goal))
        out += "goal: " + squash_whitespace(*input.goal, 180) + "\n";
    if (!blank_or_none(input.goal_recap))
        out += "goal_recap: " + squash_whitespace(*input.goal_recap, 260) + "\n";
    out += "stats: steps=" + std::to_string(input.steps) + ", elapsed=" + std::to_string(input.elapsed_s) +
           "s, milestone=" + (input.milestone ? "true" : "false") + ", error=" + (input.error ? "true" : "false") + "\n";
    if (!input.edited_files.empty()) {
        out += "edited_files: ";
        // The prompt has wider limits than the card, 12 files and 6 checks against 6 and 4, so the
        // model sees more than the card made by code shows.
        for (size_t i = 0; i < input.edited_files.size() && i < 12; ++i)
            out += (i ? ", " : "") + input.edited_files[i];
        out += '\n';
    }
    if (!input.checks.empty()) {
        out += "checks:\n";
        for (size_t i = 0; i < input.checks.size() && i < 6; ++i)
            out += "- " + squash_whitespace(input.checks[i], 160) + "\n";
    }
    // Draws the whole strip just to test whether it is empty, so this line follows the same
    // conditions as the card.
    if (!card_svg_render(input).empty())
        out += "strip: the todo bar, the checks and the files' lines are drawn under the card by code; do not chart them "
               "again\n";
    // Takes the filtered answer rather than the scanned text, so fenced blocks and pictures are
    // included, up to 5120 bytes.
    if (!digest_blank(filtered))
        out += "answer:\n" + digest_cut_bytes(filtered, 5120);
    return out;
}

std::string card_svg_render(const DigestInput& input)
{
    const bool todo = input.todo_present && input.todo_total > 0;
    if (!todo && input.checks.empty() && input.edited_files.size() < 2)
        return {};
    const CardPalette& palette = card_palette(input.light);
    std::vector<std::string> charts;
    if (todo)
        charts.push_back(dg_progress_chart(input, palette));
    if (!input.checks.empty())
        charts.push_back(dg_checks_chart(input, palette));
    if (!input.edited_files.empty())
        charts.push_back(dg_files_chart(input, palette));
    std::string out;
    for (const std::string& chart : charts)
        out += (out.empty() ? "" : "\n\n") + chart;
    return out;
}

} // namespace quarnel::render
