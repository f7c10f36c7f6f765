// render/diff_render.cpp: edits → ops → hunks → lines. The budget of changed lines is one count for
// the whole call; context lines never take from it.

#include "render/diff_render.h"

#include <algorithm>

#include "console/width.h"
#include "json/tool_args.h"
#include "render/diff_ops.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"
#include "text/unicode_alnum.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/files/write_edit_tools.h"

namespace quarnel::render {

namespace {

// Draws the changes of a write or edit call as styled terminal lines. diff_edits_from_call reads
// old and new texts from the call's arguments and diff_start_line the first line number from its
// result; diff_render then goes edit by edit: split, ops, hunks with context, sanitized copies,
// matching of alike lines, and diff_push_line for what the budget lets through. Positions into a
// line's text refer to the sanitized copy, while line indexes are those of the split texts.
// Separators and the closing count of left-out lines run across the edits of one call.
constexpr std::string_view SEPARATOR = "\xC2\xB7\xC2\xB7\xC2\xB7"; // "···"
constexpr size_t CONTEXT_LINES = 2;
// Twice CONTEXT_LINES: with a smaller gap, two hunks could show the same equal line, once after
// one run and once before the next.
constexpr size_t MERGE_GAP = 4;   // equal ops at most between two runs of one hunk
constexpr size_t PAIR_TRIES = 8;  // inserted lines tried for each deleted one

// ---- hunks ----

struct ChangeBlock {
    std::vector<uint32_t> deleted; // old indexes
    std::vector<uint32_t> inserted; // new indexes
};
// Either one context line or one unbroken group of changes; context tells which of the other
// fields counts.
struct Block {
    bool context = false;
    uint32_t context_index = 0; // new index of a context line
    ChangeBlock change;
};
struct DiffHunk {
    std::vector<Block> blocks;
    uint64_t changed = 0;
};

std::vector<DiffHunk> diff_hunks(const std::vector<DiffOp>& ops, const std::vector<std::string_view>& new_lines)
{
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < ops.size();) {
        if (ops[i].kind == DiffOpKind::Equal) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < ops.size() && ops[end].kind != DiffOpKind::Equal)
            ++end;
        // second is one past the run. If a run ends at 5, a change at op 9 joins it, as four equal
        // ops lie between; one at 10 starts a new run.
        if (!runs.empty() && i <= runs.back().second + MERGE_GAP)
            runs.back().second = end;
        else
            runs.emplace_back(i, end);
        i = end;
    }
    std::vector<DiffHunk> hunks;
    for (const auto& [start, end] : runs) {
        const size_t first = start > CONTEXT_LINES ? start - CONTEXT_LINES : 0;
        size_t last = std::min(end + CONTEXT_LINES, ops.size());
        // The empty line after a final line feed is not worth showing as context.
        if (last == ops.size() && last > end && ops[last - 1].kind == DiffOpKind::Equal
            && new_lines[ops[last - 1].new_index].empty())
            --last;
        DiffHunk hunk;
        for (size_t i = first; i < last; ++i) {
            const DiffOp& op = ops[i];
            if (op.kind == DiffOpKind::Equal) {
                hunk.blocks.push_back({true, op.new_index, {}});
                continue;
            }
            // Deletes and inserts in a row share one block, which pairing depends on; equal lines
            // inside a merged run split it.
            if (hunk.blocks.empty() || hunk.blocks.back().context)
                hunk.blocks.push_back({});
            ChangeBlock& change = hunk.blocks.back().change;
            if (op.kind == DiffOpKind::Delete)
                change.deleted.push_back(op.old_index);
            else
                change.inserted.push_back(op.new_index);
            ++hunk.changed;
        }
        hunks.push_back(std::move(hunk));
    }
    return hunks;
}

// ---- word emphasis ----

bool is_word_char(char32_t c) { return c == U'_' || text::unicode_is_alphanumeric(c); }

// The character that starts at `pos`, if any.
std::optional<char32_t> char_at(std::string_view text, size_t pos)
{
    if (pos >= text.size())
        return std::nullopt;
    return text::utf8_decode_at(text, pos).code_point;
}

// The character that ends at `pos`, if any.
std::optional<char32_t> char_before(std::string_view text, size_t pos)
{
    if (pos == 0 || pos > text.size())
        return std::nullopt;
    // Steps back over UTF-8 continuation bytes (10xxxxxx), four bytes at most, so that malformed
    // text cannot send it far.
    size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && pos - start < 4)
        --start;
    return text::utf8_decode_at(text, start).code_point;
}

size_t char_start_before(std::string_view text, size_t pos)
{
    size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && pos - start < 4)
        --start;
    return start;
}

// No character counts as no word, so a line's edge is a word boundary.
bool word_at(std::optional<char32_t> c) { return c && is_word_char(*c); }

size_t trimmed_size(std::string_view text) { return text::trim_unicode_white_space(text).size(); }

// The emphasised ranges of a removed and an added line, when the two are alike enough.
std::optional<std::pair<std::pair<size_t, size_t>, std::pair<size_t, size_t>>> pair_lines(std::string_view old_line,
                                                                                         std::string_view new_line)
{
    // Example: size = 10; and size = 12; share 8 bytes, but that cuts the number, so the prefix
    // goes back to 7. The suffix is the semicolon, so bytes 7 to 9 are marked in both lines, the
    // end not included. The shared parts come to 6 + 1 trimmed bytes, and 14 is not below 10, so
    // the lines are a pair.
    size_t prefix = 0;
    while (prefix < old_line.size() && prefix < new_line.size()) {
        const text::Utf8Step a = text::utf8_decode_at(old_line, prefix);
        const text::Utf8Step b = text::utf8_decode_at(new_line, prefix);
        if (a.length != b.length || old_line.substr(prefix, a.length) != new_line.substr(prefix, b.length))
            break;
        prefix += a.length;
    }
    // The shared part may not end inside a word.
    while (prefix > 0 && word_at(char_before(old_line, prefix))) {
        const std::optional<char32_t> next = prefix < old_line.size() ? char_at(old_line, prefix) : char_at(new_line, prefix);
        if (!word_at(next))
            break;
        prefix = char_start_before(old_line, prefix);
    }
    const std::string_view old_rest = old_line.substr(prefix);
    const std::string_view new_rest = new_line.substr(prefix);
    // Measured on what the prefix left over, so the two shared parts cannot overlap in the shorter
    // line.
    size_t suffix = 0;
    while (suffix < old_rest.size() && suffix < new_rest.size()) {
        const size_t a_start = char_start_before(old_rest, old_rest.size() - suffix);
        const size_t b_start = char_start_before(new_rest, new_rest.size() - suffix);
        const std::string_view a = old_rest.substr(a_start, old_rest.size() - suffix - a_start);
        const std::string_view b = new_rest.substr(b_start, new_rest.size() - suffix - b_start);
        if (a != b)
            break;
        suffix += a.size();
    }
    // Nor may it begin inside one.
    while (suffix > 0) {
        const size_t old_start = old_line.size() - suffix;
        if (!word_at(char_at(old_line, old_start)))
            break;
        // When the suffix reaches the start of the old line, the new line tells what stands before
        // it: for cat and tomcat that is the m, so the suffix shrinks until nothing is shared.
        const std::optional<char32_t> before =
            old_start > 0 ? char_before(old_line, old_start) : char_before(new_line, new_line.size() - suffix);
        if (!word_at(before))
            break;
        const text::Utf8Step first = text::utf8_decode_at(old_line, old_start);
        suffix -= std::min(suffix, first.length);
    }
    // Trimmed sizes keep indentation from making two lines look alike. At least half of the longer
    // line must be shared.
    const size_t shared = trimmed_size(old_line.substr(0, prefix)) + trimmed_size(old_line.substr(old_line.size() - suffix));
    if (shared == 0 || 2 * shared < std::max(trimmed_size(old_line), trimmed_size(new_line)))
        return std::nullopt;
    return std::pair{std::pair{prefix, old_line.size() - suffix}, std::pair{prefix, new_line.size() - suffix}};
}

using Highlight = std::optional<std::pair<size_t, size_t>>;

void pair_block(const std::vector<std::string_view>& deleted, const std::vector<std::string_view>& inserted,
                std::vector<Highlight>& deleted_marks, std::vector<Highlight>& inserted_marks)
{
    deleted_marks.assign(deleted.size(), std::nullopt);
    inserted_marks.assign(inserted.size(), std::nullopt);
    // cursor moves past a matched insert, so pairs keep their order and an insert is used once. A
    // delete without a match leaves it where it is. If delete 0 matches insert 2, inserts 0 and 1
    // stay unmarked and delete 1 starts at 3.
    size_t cursor = 0;
    for (size_t d = 0; d < deleted.size(); ++d) {
        const size_t stop = std::min(inserted.size(), cursor + PAIR_TRIES);
        for (size_t i = cursor; i < stop; ++i) {
            if (auto marks = pair_lines(deleted[d], inserted[i])) {
                deleted_marks[d] = marks->first;
                inserted_marks[i] = marks->second;
                cursor = i + 1;
                break;
            }
        }
    }
}

uint64_t decimal_width(uint64_t value)
{
    uint64_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// One edit's pieces, its display texts made terminal-safe.
struct EditLines {
    std::vector<std::string> old_safe;
    std::vector<std::string> new_safe;
    std::vector<DiffOp> ops;
};

std::vector<std::string> safe_lines(const std::vector<std::string_view>& lines)
{
    std::vector<std::string> safe;
    safe.reserve(lines.size());
    // The lines are copied one for one, so an index into the split lines also fits here.
    for (std::string_view line : lines)
        safe.emplace_back(text::display_safe_text(line).view());
    return safe;
}

} // namespace

std::vector<DiffEdit> diff_edits_from_call(std::string_view tool, std::string_view arguments)
{
    std::vector<DiffEdit> edits;
    if (tool == "write") {
        // The old text is empty, so the whole content shows as added. Without a content argument
        // the list stays empty.
        if (std::optional<std::string> content = json::tool_args_get_string(arguments, "content"))
            edits.push_back({std::string(), std::move(*content)});
        return edits;
    }
    if (tool != "edit")
        return edits;
    const std::string_view trimmed = text::trim_unicode_white_space(arguments);
    if (trimmed.empty())
        return edits;
    auto args = json::tool_args_parse_text(trimmed);
    if (!args)
        return edits;
    // The keys the edit tool itself takes (`old_string` and the like too), so that what is shown is
    // what the call will change.
    auto [old_text, new_text] = tools::edit_pair_args(*args);
    // The pair at the top level goes first, then the array's items in order; the first edit is the
    // one diff_render numbers. A pair with one half absent is skipped.
    if (old_text && new_text)
        edits.push_back({std::move(*old_text), std::move(*new_text)});
    for (const json::ToolArgs& item : tools::edits_argument(*args)) {
        auto [item_old, item_new] = tools::edit_pair_args(item);
        if (item_old && item_new)
            edits.push_back({std::move(*item_old), std::move(*item_new)});
    }
    return edits;
}

std::optional<uint64_t> diff_start_line(std::string_view tool, std::string_view result)
{
    if (tool == "write")
        return 1;
    if (tool != "edit")
        return std::nullopt;
    std::string_view first = result.substr(0, result.find('\n'));
    if (first.ends_with('\r'))
        first.remove_suffix(1);
    constexpr std::string_view MARK = "from line ";
    const size_t at = first.find(MARK);
    if (at == std::string_view::npos)
        return std::nullopt;
    size_t pos = at + MARK.size();
    if (pos >= first.size() || first[pos] < '0' || first[pos] > '9')
        return std::nullopt;
    uint64_t value = 0;
    for (; pos < first.size() && first[pos] >= '0' && first[pos] <= '9'; ++pos) {
        const auto digit = static_cast<uint64_t>(first[pos] - '0');
        // Stops before the value would wrap: 1844674407370955161 can still take a 5, which gives
        // UINT64_MAX, but a 6 answers nothing.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string diff_more_lines_text(bool russian, uint64_t count)
{
    std::string text = russian ? "\xE2\x80\xA6 \xD0\xB5\xD1\x89\xD1\x91 " : "\xE2\x80\xA6 "; // "… ещё "
    if (!russian) {
        if (count == 1)
            return text + "1 more changed line";
        text::push_decimal(count, text);
        return text + " more changed lines";
    }
    text::push_decimal(count, text);
    // The adjective has to agree with the noun, so the noun lines_word picks is compared byte for
    // byte; a spelling other than the two tested takes the last form.
    const std::string_view word = text::lines_word(true, count);
    if (word == "\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xBA\xD0\xB0") // строка
        text += " изменённая строка";
    else if (word == "\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xBA\xD0\xB8") // строки
        text += " изменённые строки";
    else
        text += " изменённых строк";
    return text;
}

void diff_push_line_text(std::string& out, const DiffLine& line, bool cut, uint64_t width, const DiffStyles& styles)
{
    std::string_view kept = line.text;
    bool ellipsis = false;
    if (cut) {
        kept = text_fit_width(line.text, width);
        if (kept.size() < line.text.size()) {
            // Fitted again with one cell less, to make room for the ellipsis: at width 10 a longer
            // text keeps up to 9 cells. At width 0 the ellipsis is left out.
            kept = text_fit_width(line.text, width > 0 ? width - 1 : 0);
            ellipsis = true;
        }
    }
    const uint8_t emphasis_style = line.style == DIFF_STYLE_ADDED     ? DIFF_STYLE_ADDED_EMPHASIS
                                   : line.style == DIFF_STYLE_REMOVED ? DIFF_STYLE_REMOVED_EMPHASIS
                                                                      : 0;
    const std::string_view emphasis = emphasis_style != 0 ? styles.style(emphasis_style) : std::string_view();
    // The mark's offsets are applied to kept, so kept must be a leading part of the text. A mark
    // that begins beyond the cut, or is empty because the other line has the extra text, is not
    // drawn.
    if (line.highlight && !emphasis.empty() && line.highlight->first < kept.size()
        && line.highlight->first < line.highlight->second) {
        const size_t start = line.highlight->first;
        const size_t end = std::min(line.highlight->second, kept.size());
        out += kept.substr(0, start);
        out += emphasis;
        out += kept.substr(start, end - start);
        out += styles.reset;
        // The reset also ended the line's own colour, which has to be set again if text or the
        // ellipsis follows.
        if (end < kept.size() || ellipsis) {
            out += styles.style(line.style);
            out += kept.substr(end);
        }
    } else {
        out += kept;
    }
    if (ellipsis && width != 0)
        out += text::ELLIPSIS;
}

void diff_push_line(std::string& out, const DiffLine& line, const DiffLayout& layout, bool cut)
{
    uint64_t number_cells = 0;
    if (layout.start_line) {
        out += layout.styles.style(DIFF_STYLE_DIM);
        const uint64_t number = *layout.start_line + line.index;
        for (uint64_t pad = decimal_width(number); pad < layout.number_width; ++pad)
            out += ' ';
        text::push_decimal(number, out);
        out += ' ';
        out += layout.styles.reset;
        number_cells = layout.number_width + 1;
    }
    out += layout.styles.style(line.style);
    out += line.prefix;
    // The caller has put the indent into out, so its cells count too. With width 80, indent 4,
    // number width 3 and a two-cell prefix, 4 + 4 + 2 leaves 70; the subtraction stops at 0.
    const uint64_t taken = layout.indent_width + number_cells + console::styled_text_width(line.prefix);
    diff_push_line_text(out, line, cut, layout.width > taken ? layout.width - taken : 0, layout.styles);
    out += layout.styles.reset;
}

DiffRendered diff_render(std::span<const DiffEdit> edits, const DiffRenderOptions& options)
{
    DiffRendered result;
    // A copy, spent across the edits; without a value nothing is left out.
    std::optional<uint64_t> budget = options.budget;
    const uint64_t indent_width = console::styled_text_width(options.indent);
    bool drawn_before = false;
    auto push_plain = [&](std::string_view text, std::string_view suffix) {
        std::string line(options.indent);
        line += options.styles.style(DIFF_STYLE_DIM);
        line += text;
        line += suffix;
        line += options.styles.reset;
        result.lines.emplace_back(DIFF_STYLE_DIM, std::move(line));
    };

    for (size_t e = 0; e < edits.size(); ++e) {
        const auto [old_lines, new_lines] = diff_split_lines(edits[e].old_text, edits[e].new_text);
        const std::vector<DiffOp> ops = diff_line_ops(old_lines, new_lines);
        const std::vector<DiffHunk> hunks = diff_hunks(ops, new_lines);
        if (hunks.empty())
            continue;
        const std::vector<std::string> old_safe = safe_lines(old_lines);
        const std::vector<std::string> new_safe = safe_lines(new_lines);
        DiffLayout layout{options.styles, std::nullopt, 0, options.width, indent_width};
        // The start line belongs to the first edit; the others go without numbers. The width is
        // taken from a number past the last line: 98 with 5 lines gives 103, so three digits, and
        // 98 gets one space before it.
        if (e == 0 && options.start_line) {
            layout.start_line = options.start_line;
            layout.number_width = decimal_width(*options.start_line + std::max(old_lines.size(), new_lines.size()));
        }
        auto push_line = [&](const DiffLine& line) {
            std::string out(options.indent);
            diff_push_line(out, line, layout, options.cut);
            result.lines.emplace_back(line.style, std::move(out));
        };

        for (size_t h = 0; h < hunks.size(); ++h) {
            const DiffHunk& hunk = hunks[h];
            // An exhausted budget skips the hunk whole, without a separator, but its changes still
            // count for the note.
            if (budget && *budget == 0) {
                result.left_out += hunk.changed;
                continue;
            }
            if (drawn_before)
                push_plain(SEPARATOR, "");
            drawn_before = true;
            bool left_out_here = false;
            for (const Block& block : hunk.blocks) {
                if (block.context) {
                    // After left-out lines the context no longer joins what stands above it, so
                    // the rest of the hunk's context is dropped.
                    if (!left_out_here)
                        push_line({"  ", new_safe[block.context_index], std::nullopt, block.context_index, DIFF_STYLE_DIM});
                    continue;
                }
                const ChangeBlock& change = block.change;
                const uint64_t d = change.deleted.size();
                const uint64_t i = change.inserted.size();
                uint64_t shown_deleted = d;
                uint64_t shown_inserted = i;
                if (budget) {
                    // Half goes to inserts, and what one side cannot use goes to the other, so t
                    // lines are shown in the end. With 1 deleted, 10 inserted and 6 left: t 6, u
                    // 3, then 1 deleted and 5 inserted.
                    const uint64_t t = std::min(d + i, *budget);
                    const uint64_t u = std::min(t / 2, i);
                    shown_deleted = std::min(t - u, d);
                    shown_inserted = std::min(t - shown_deleted, i);
                    *budget -= shown_deleted + shown_inserted;
                }
                const uint64_t left = d + i - shown_deleted - shown_inserted;
                if (left > 0) {
                    result.left_out += left;
                    left_out_here = true;
                }
                if (shown_deleted + shown_inserted == 0)
                    continue;
                std::vector<std::string_view> deleted_text;
                std::vector<std::string_view> inserted_text;
                for (uint32_t index : change.deleted)
                    deleted_text.emplace_back(old_safe[index]);
                for (uint32_t index : change.inserted)
                    inserted_text.emplace_back(new_safe[index]);
                std::vector<Highlight> deleted_marks;
                std::vector<Highlight> inserted_marks;
                // Pairs the full lists, shown or not, so a line's marks do not depend on the
                // budget.
                pair_block(deleted_text, inserted_text, deleted_marks, inserted_marks);
                for (size_t k = 0; k < shown_deleted; ++k)
                    push_line({"- ", deleted_text[k], deleted_marks[k], change.deleted[k], DIFF_STYLE_REMOVED});
                for (size_t k = 0; k < shown_inserted; ++k)
                    push_line({"+ ", inserted_text[k], inserted_marks[k], change.inserted[k], DIFF_STYLE_ADDED});
            }
        }
    }
    if (result.left_out > 0) {
        push_plain(diff_more_lines_text(state::lang_translates_now(), result.left_out), options.note_suffix);
    }
    return result;
}

} // namespace quarnel::render
