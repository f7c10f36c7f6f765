/*
 * Reads a note as plain lines and ``` fences, parses chart fences into typed rows, and reports
 * what will not be drawn. split_fence_blocks cuts the note, fence_info_word tells what a fence
 * holds, and parse_chart_card passes each row to card_read_row, which uses the number and state
 * parsers. Parsing failures travel up as message strings in place of a value, and each level adds
 * its context, ending in the list that notecard_problems returns. The fallback text works straight
 * from the fence's lines and does not need them to parse. Nothing is kept between calls.
 */
#include "tools/cards/note_card.h"

#include "text/lines.h"
#include "text/packed_rows.h"
#include "tools/cards/svg_check.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cctype>

namespace quarnel::tools {

namespace {

// The row limit is also spelled out in the "more than 8 rows" message, so the two must be changed
// together.
constexpr size_t CARD_CHART_ROWS_MOST = 8;
// In bytes. The message in notecard_problems gives the same limit as 32 KiB.
constexpr size_t CARD_MERMAID_MOST = 32768;

std::string_view card_trim(std::string_view text) { return text::trim_unicode_white_space(text); }

// The one test serves for opening and closing lines. Indented fences count, and inside an open
// fence a line such as "```chart" closes it rather than starting another.
bool card_opens_fence(std::string_view line)
{
    const std::string_view trimmed = card_trim(line);
    return trimmed.size() >= 3 && trimmed.starts_with("```");
}

// Only A to Z are folded; other bytes, including those of non-ASCII letters, must match exactly.
bool card_equals_ascii_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The fields of a row: leading and trailing bars removed, split at every bar, each trimmed.
std::vector<std::string> card_row_fields(std::string_view row)
{
    // Outer bars are optional, so "| a | 1 |" and "a | 1" give the same two fields.
    while (row.starts_with('|'))
        row.remove_prefix(1);
    while (row.ends_with('|'))
        row.remove_suffix(1);
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t bar = row.find('|', start);
        // On the last field `bar` is npos, and the oversized length is clamped by substr to the
        // rest of the row. At least one field is always returned, even for an empty row, which
        // lets card_read_row look at the front without a check.
        fields.emplace_back(card_trim(row.substr(start, bar - start)));
        if (bar == std::string_view::npos)
            return fields;
        start = bar + 1;
    }
}

std::string card_number_error(std::string_view field)
{
    // The quoted field is cut to 16 characters so that a long one cannot swamp the message.
    return "`" + clean_cut(field, 16) + "` is not a number (write 12, 3.5, 40% or 120ms; no sign, no comma)";
}

using card_RowResult = std::variant<ChartRow, std::string>;

// Returns the row or the reason it was refused. The reason carries no row number; parse_chart_card
// puts that in front.
card_RowResult card_read_row(ChartKind kind, std::string_view line)
{
    const std::vector<std::string> fields = card_row_fields(line);
    ChartRow row;
    if (fields.front().empty())
        return std::string("the label is empty");
    row.label = clean_cut(fields.front(), 48);
    // The number of fields after the label, which selects the accepted form for each kind.
    const size_t further = fields.size() - 1;
    // Returns a message on failure and nothing on success, so a set optional means that the caller
    // must stop.
    const auto number = [](std::string_view text, double& into) -> std::optional<std::string> {
        std::variant<double, std::string> read = parse_card_number(text);
        if (std::string* error = std::get_if<std::string>(&read))
            return *error;
        into = std::get<double>(read);
        return std::nullopt;
    };
    switch (kind) {
    case ChartKind::Bar:
        if (further != 1)
            return std::string("expected `label | number`");
        if (std::optional<std::string> error = number(fields[1], row.first))
            return *error;
        // Keeps the text as written, unit included, while row.first holds just the value: "120ms"
        // is stored as 120 and shown as "120ms".
        row.shown = clean_cut(fields[1], 12);
        return row;
    // Three spellings end up as a part in row.first and a whole in row.second. "3/5" gives 3 and
    // 5, "40%" gives 40 and 100, and separate part and whole fields are taken as they are.
    case ChartKind::Progress: {
        if (further == 1) {
            const std::string& field = fields[1];
            const size_t slash = field.find('/');
            // The slash is looked for before the percent sign, so "40%/80%" is read as part 40 of
            // whole 80.
            if (slash != std::string::npos) {
                const std::string_view part = card_trim(std::string_view(field).substr(0, slash));
                const std::string_view whole = card_trim(std::string_view(field).substr(slash + 1));
                if (std::optional<std::string> error = number(part, row.first))
                    return *error;
                if (std::optional<std::string> error = number(whole, row.second))
                    return *error;
                row.shown = clean_cut(part, 6) + "/" + clean_cut(whole, 6);
            } else if (field.ends_with('%')) {
                if (std::optional<std::string> error = number(field, row.first))
                    return *error;
                row.second = 100;
                row.shown = clean_cut(field, 12);
            } else {
                return "`" + clean_cut(field, 16) + "` is neither `3/5` nor `40%`";
            }
        } else if (further == 2) {
            if (std::optional<std::string> error = number(fields[1], row.first))
                return *error;
            if (std::optional<std::string> error = number(fields[2], row.second))
                return *error;
            row.shown = clean_cut(fields[1], 6) + "/" + clean_cut(fields[2], 6);
        } else {
            return std::string("expected `label | 3/5`, `label | 40%` or `label | part | whole`");
        }
        // Checked once for all three spellings. A part of zero or one equal to the whole is
        // accepted; a whole of zero is refused, so a share can be computed by division.
        if (!(row.second > 0) || row.first > row.second)
            return std::string("the part must not exceed a whole above zero");
        return row;
    }
    case ChartKind::Compare:
        if (further != 2)
            return std::string("expected `label | before | after`");
        if (std::optional<std::string> error = number(fields[1], row.first))
            return *error;
        if (std::optional<std::string> error = number(fields[2], row.second))
            return *error;
        // Neither value is checked against the other, so a fall is as valid as a rise.
        row.shown = clean_cut(fields[1], 8) + " → " + clean_cut(fields[2], 8);
        return row;
    case ChartKind::Timeline:
        // A label alone is a complete entry and keeps the default state of the row.
        if (further == 0)
            return row;
        if (further == 1) {
            // A single extra field is tried as a state first and becomes the note if it is not
            // one. "build | done" sets the state, and "build | 3 days" sets the note. A note that
            // is itself a state word needs the three-field form.
            if (const std::optional<TimelineState> state = parse_timeline_state(fields[1]))
                row.state = *state;
            else
                row.shown = clean_cut(fields[1], 24);
            return row;
        }
        if (further == 2) {
            row.shown = clean_cut(fields[1], 24);
            const std::optional<TimelineState> state = parse_timeline_state(fields[2]);
            if (!state)
                return "unknown state `" + clean_cut(fields[2], 16) + "`: done, now, todo or fail";
            row.state = *state;
            return row;
        }
        return std::string("expected `label`, `label | note` or `label | note | done/now/todo/fail`");
    }
    return std::string("expected `label | number`");
}

} // namespace

// Makes text fit for display: at most `chars` characters, without control characters, and with
// malformed bytes replaced by U+FFFD.
std::string clean_cut(std::string_view text, size_t chars)
{
    std::string kept;
    size_t count = 0;
    size_t at = 0;
    while (at < text.size() && count < chars) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        // Moves on by at least one byte, so that the loop ends whatever the decoder reports.
        const size_t length = std::max<size_t>(1, step.length);
        const char32_t cp = step.valid ? step.code_point : U'\uFFFD';
        at += length;
        // Dropped characters do not count towards the limit and leave no gap: a tab between "a"
        // and "b" gives "ab".
        if (cp < 32 || (cp >= 127 && cp <= 159))
            continue;
        text::utf8_push(kept, cp);
        ++count;
    }
    // Trimming comes after the cut, so spaces at the front use up the limit: two spaces and "abc"
    // cut to 3 gives "a".
    return std::string(card_trim(kept));
}

std::vector<MarkdownBlock> split_fence_blocks(std::string_view text)
{
    const std::vector<std::string_view> lines = text::split_crlf_lines(text);
    std::vector<MarkdownBlock> blocks;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!card_opens_fence(lines[i])) {
            // Each line outside a fence becomes a block of its own, which lets the image check
            // look at one line at a time.
            blocks.emplace_back(std::string(lines[i]));
            continue;
        }
        MarkdownFence fence;
        fence.opening = std::string(lines[i]);
        size_t j = i + 1;
        // Without a closing line the fence runs to the end of the text and its `closing` is not
        // set.
        for (; j < lines.size(); ++j) {
            if (card_opens_fence(lines[j])) {
                fence.closing = std::string(lines[j]);
                break;
            }
            fence.body.emplace_back(lines[j]);
        }
        blocks.emplace_back(std::move(fence));
        // Continues after the closing line. For an unclosed fence `j` equals the line count, so
        // the outer loop ends as well.
        i = j;
    }
    return blocks;
}

std::string fence_info_word(std::string_view opening)
{
    // Takes the first word after the backticks, so "```chart" and "``` chart" both give "chart".
    std::string_view rest = card_trim(opening);
    while (rest.starts_with('`'))
        rest.remove_prefix(1);
    return std::string(text::split_first_unicode_word(card_trim(rest)).word);
}

std::variant<double, std::string> parse_card_number(std::string_view text)
{
    // The leading run holds digits and the marks allowed between them; whatever follows is the
    // unit. "1 200ms" splits into "1 200" and "ms" and gives 1200.
    size_t run = 0;
    while (run < text.size() && (std::isdigit(static_cast<unsigned char>(text[run])) || text[run] == ' ' ||
                                 text[run] == '.' || text[run] == '_'))
        ++run;
    const std::string_view unit = text.substr(run);
    // A digit or comma in the unit means that the text was not one plain number. "1,200" would
    // otherwise be read as 1 with the unit ",200", and "5m30s" as 5.
    for (const char c : unit)
        if (std::isdigit(static_cast<unsigned char>(c)) || c == ',')
            return card_number_error(text);
    std::string digits;
    for (const char c : text.substr(0, run))
        if (c != ' ' && c != '_')
            digits += c;
    // The first and last dot differ when there are two or more, as in "1.2.3". A text that starts
    // with a sign has an empty run and is refused here at the latest.
    if (digits.empty() || digits == "." || digits.find('.') != digits.rfind('.'))
        return card_number_error(text);
    double value = 0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole run must be consumed, and a value too large for a double is refused rather than
    // passed on.
    if (error != std::errc() || stop != digits.data() + digits.size() || !std::isfinite(value))
        return card_number_error(text);
    return value;
}

std::optional<TimelineState> parse_timeline_state(std::string_view text)
{
    // The word is compared whole and is not trimmed here; card_read_row passes fields that already
    // are.
    const std::string lower = text::unicode_lowercase(text);
    static constexpr auto each_words_text = [](auto& row, auto&& text) { text(row.first); };
    static constexpr auto WORDS_PACKED = text::pack_rows(
        [] {
            return std::to_array<std::pair<std::string_view, TimelineState>>({{"x", TimelineState::Done},
                                                                              {"ok", TimelineState::Done},
                                                                              {"✓", TimelineState::Done},
                                                                              {"done", TimelineState::Done},
                                                                              {"готово", TimelineState::Done},
                                                                              {"✗", TimelineState::Fail},
                                                                              {"fail", TimelineState::Fail},
                                                                              {"error", TimelineState::Fail},
                                                                              {"failed", TimelineState::Fail},
                                                                              {"сбой", TimelineState::Fail},
                                                                              {"now", TimelineState::Now},
                                                                              {"doing", TimelineState::Now},
                                                                              {"active", TimelineState::Now},
                                                                              {"сейчас", TimelineState::Now},
                                                                              {"", TimelineState::Todo},
                                                                              {"todo", TimelineState::Todo},
                                                                              {"next", TimelineState::Todo},
                                                                              {"later", TimelineState::Todo},
                                                                              {"дальше", TimelineState::Todo}});
        },
        each_words_text);
    static constexpr text::RowsView<text::packed_rows<WORDS_PACKED, decltype(each_words_text)>> WORDS{};
    for (const auto& [word, state] : WORDS)
        if (lower == word)
            return state;
    // No match is not an error in itself; card_read_row decides whether the text may stand as a
    // note.
    return std::nullopt;
}

std::variant<ChartCard, std::string> parse_chart_card(std::string_view body)
{
    const std::vector<std::string_view> lines = text::split_crlf_lines(body);
    size_t at = 0;
    // Blank lines before the kind line are skipped, so the first line with text names the kind.
    while (at < lines.size() && card_trim(lines[at]).empty())
        ++at;
    if (at == lines.size())
        return std::string("the fence is empty");
    const std::string_view kind_line = card_trim(lines[at]);
    size_t separator = 0;
    // Finds the end of the kind word: the first colon or white space, decoded because a space may
    // take several bytes.
    while (separator < kind_line.size()) {
        const text::Utf8Step step = text::utf8_decode_at(kind_line, separator);
        if (kind_line[separator] == ':' || (step.valid && text::is_unicode_white_space(step.code_point)))
            break;
        separator += std::max<size_t>(1, step.length);
    }
    const std::string_view word = kind_line.substr(0, separator);
    ChartCard card;
    if (card_equals_ascii_nocase(word, "bar"))
        card.kind = ChartKind::Bar;
    else if (card_equals_ascii_nocase(word, "progress"))
        card.kind = ChartKind::Progress;
    else if (card_equals_ascii_nocase(word, "compare"))
        card.kind = ChartKind::Compare;
    else if (card_equals_ascii_nocase(word, "timeline"))
        card.kind = ChartKind::Timeline;
    else
        return "unknown kind `" + clean_cut(word, 24) +
               "`: the first line is `bar`, `progress`, `compare` or `timeline`, then an optional title";
    // If the line ended with the kind word there is no separator to step over, and the title keeps
    // its default.
    if (separator < kind_line.size()) {
        std::string_view title = kind_line.substr(separator + text::utf8_decode_at(kind_line, separator).length);
        // Handles a colon set off by a space. In "bar : Speed" the space is the separator, so the
        // colon is still in front of the title.
        while (title.starts_with(':'))
            title.remove_prefix(1);
        card.title = clean_cut(card_trim(title), 48);
    }
    size_t number = 0;
    for (size_t i = at + 1; i < lines.size(); ++i) {
        const std::string_view line = card_trim(lines[i]);
        if (line.empty())
            continue;
        // Blank lines are not counted, so the number in a message is the position among the rows
        // with text, not the line in the fence.
        ++number;
        // A ninth row refuses the whole card instead of being cut off, and so does the first row
        // that cannot be read.
        if (number > CARD_CHART_ROWS_MOST)
            return std::string("more than 8 rows");
        card_RowResult row = card_read_row(card.kind, line);
        if (std::string* error = std::get_if<std::string>(&row))
            return "row " + std::to_string(number) + ": " + *error;
        card.rows.push_back(std::get<ChartRow>(std::move(row)));
    }
    if (card.rows.empty())
        return std::string("no rows under the first line");
    return card;
}

// Builds Markdown for a chart that is not drawn: a table if the rows line up, otherwise a plain
// text fence with the lines that are not blank.
std::string chart_fallback_text(const std::vector<std::string>& body)
{
    std::vector<std::string> lines;
    for (const std::string& line : body) {
        const std::string_view trimmed = card_trim(line);
        if (!trimmed.empty())
            lines.emplace_back(trimmed);
    }
    std::vector<std::string> rows;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view row = lines[i];
        while (row.starts_with('|'))
            row.remove_prefix(1);
        while (row.ends_with('|'))
            row.remove_suffix(1);
        rows.emplace_back(card_trim(row));
    }
    const auto bars = [](std::string_view text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '|')); };
    const size_t columns = rows.empty() ? 0 : bars(rows.front()) + 1;
    // A table needs at least two columns and the same number of bars in every row. With no rows
    // `columns` is 0, so lines.front() below is not reached for an empty body.
    bool table = columns >= 2;
    for (const std::string& row : rows)
        table = table && bars(row) + 1 == columns;
    if (table) {
        std::string kind = lines.front();
        // A bar in the heading would open another column. For "bar Speed", "a | 1" and "b | 2" the
        // heading row is "| bar Speed | |", filled up with one empty cell to match the two
        // columns.
        std::replace(kind.begin(), kind.end(), '|', '/');
        std::string text = "| " + kind + " |";
        for (size_t i = 1; i < columns; ++i)
            text += " |";
        text += "\n";
        for (size_t i = 0; i < columns; ++i)
            text += "|---";
        text += "|";
        for (const std::string& row : rows)
            text += "\n| " + row + " |";
        return text;
    }
    std::string text = "```text\n";
    for (const std::string& line : lines)
        text += line + "\n";
    return text + "```";
}

// Goes over the blocks twice, so chart problems come first in the list, followed by those of
// images and diagrams in note order.
std::vector<std::string> notecard_problems(std::string_view text)
{
    std::vector<std::string> problems;
    const std::vector<MarkdownBlock> blocks = split_fence_blocks(text);
    size_t charts = 0;
    for (const MarkdownBlock& block : blocks) {
        const MarkdownFence* fence = std::get_if<MarkdownFence>(&block);
        if (!fence || !card_equals_ascii_nocase(fence_info_word(fence->opening), "chart"))
            continue;
        // Good charts are counted too, so the number in a message is the chart's position in the
        // note. Images and diagrams are numbered the same way.
        ++charts;
        std::string body;
        // The lines are joined again with newlines because parse_chart_card splits its body
        // itself.
        for (size_t i = 0; i < fence->body.size(); ++i)
            body += (i > 0 ? "\n" : "") + fence->body[i];
        std::variant<ChartCard, std::string> parsed = parse_chart_card(body);
        if (const std::string* error = std::get_if<std::string>(&parsed))
            problems.push_back("chart " + std::to_string(charts) + " is not drawn (" + *error +
                               "); it stays as a table");
    }
    size_t images = 0;
    size_t diagrams = 0;
    for (const MarkdownBlock& block : blocks) {
        if (const std::string* line = std::get_if<std::string>(&block)) {
            const std::string_view trimmed = card_trim(*line);
            // An image counts only when it fills the whole line, apart from white space around it.
            if (!trimmed.starts_with("![") || !trimmed.ends_with(')'))
                continue;
            const size_t open = trimmed.find("](", 2);
            if (open == std::string_view::npos || open + 2 > trimmed.size() - 1)
                continue;
            // Takes what lies between "](" and the final bracket. In "![a](b)" `open` is 3 and the
            // size 7, so the target is the one character at 5.
            const std::string_view target = card_trim(trimmed.substr(open + 2, trimmed.size() - 1 - open - 2));
            // An image without a target is passed over before the counter moves, so it does not
            // take a number.
            if (target.empty())
                continue;
            ++images;
            if (const std::optional<SvgProblem> problem = card_image_problem(target))
                problems.push_back("image " + std::to_string(images) + " is dropped: " + svg_problem_text(*problem));
            continue;
        }
        const MarkdownFence& fence = std::get<MarkdownFence>(block);
        if (!card_equals_ascii_nocase(fence_info_word(fence.opening), "mermaid"))
            continue;
        ++diagrams;
        // The size starts at 14, and each line with text adds its length without trailing white
        // space plus 1. A body of just "graph TD" comes to 14 + 8 + 1 = 23.
        size_t size = 11 + 3;
        bool any = false;
        for (const std::string& line : fence.body) {
            if (card_trim(line).empty())
                continue;
            any = true;
            std::string_view kept = line;
            while (!kept.empty()) {
                // Trailing white space is not drawn.
                size_t last = kept.size() - 1;
                // Steps back over UTF-8 continuation bytes to the start of the last character, so
                // that wide white space is recognised and removed whole.
                while (last > 0 && (static_cast<unsigned char>(kept[last]) & 0xC0) == 0x80)
                    --last;
                const text::Utf8Step step = text::utf8_decode_at(kept, last);
                // A malformed ending counts as content and stops the trimming.
                if (!step.valid || !text::is_unicode_white_space(step.code_point))
                    break;
                kept = kept.substr(0, last);
            }
            size += kept.size() + 1;
        }
        // A body of blank lines is reported as empty. Otherwise the size decides, and exactly
        // 32768 still passes.
        if (!any)
            problems.push_back("mermaid " + std::to_string(diagrams) + " is dropped: it is empty");
        else if (size > CARD_MERMAID_MOST)
            problems.push_back("mermaid " + std::to_string(diagrams) + " is dropped: over 32 KiB");
    }
    return problems;
}

} // namespace quarnel::tools
