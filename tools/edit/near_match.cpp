/*
 * Finds where an edit's `old` stands in a file's text when the two differ in small ways, and
 * builds the replacement fitted to that place. near_match cuts both texts into lines and slides
 * the old lines over the file, first as given, then without copied line numbers, loosening the
 * comparison level by level. One hit becomes a NearLoose, several a NearAmbiguous; with none,
 * bigram similarity picks the closest place. near_report reuses the same steps to show a place
 * instead of changing it. The lines are views into the caller's text, so that text must outlive
 * them.
 */
#include "tools/edit/near_match.h"

#include "text/lines.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

namespace quarnel::tools {

namespace {

struct FileLine {
    std::string_view text;
    uint64_t start = 0;
    bool crlf = false;
};

enum class Form { Plain, Numbered };

// Cut after every line feed; the line end (and a carriage return before it, or at the very end
// of a last piece) is not part of the text.
std::vector<FileLine> cut_file_lines(std::string_view text)
{
    std::vector<FileLine> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        FileLine line{text.substr(at, end - at), at, false};
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.remove_suffix(1);
            line.crlf = true;
        }
        lines.push_back(line);
        at = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    return lines;
}

// Removes one trailing line feed and a carriage return right before it; answers whether it did.
bool drop_line_end(std::string_view& text)
{
    if (!text.ends_with('\n'))
        return false;
    text.remove_suffix(1);
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    return true;
}

bool is_blank(std::string_view text) { return text::trim_unicode_white_space_start(text).empty(); }

std::string_view leading_white_space(std::string_view text)
{
    return text.substr(0, text.size() - text::trim_unicode_white_space_start(text).size());
}

// Maps one code point to one code point, so folding never changes how many characters a line has.
char32_t fold(char32_t c)
{
    switch (c) {
    case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032:
        return U'\'';
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033:
        return U'"';
    case 0x00A0: case 0x2007: case 0x202F:
        return U' ';
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212:
        return U'-';
    default:
        return c;
    }
}

// Walks by code point with separate indexes because folded partners differ in byte length: U+2019
// takes three bytes, the plain apostrophe one.
bool folded_equal(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        auto x = text::utf8_decode_at(a, i);
        auto y = text::utf8_decode_at(b, j);
        if (fold(x.code_point) != fold(y.code_point))
            return false;
        i += x.length;
        j += y.length;
    }
    // Both must be used up, otherwise a line would equal any longer line that starts with it.
    return i == a.size() && j == b.size();
}

// Each level accepts all that the level before it accepts, which near_match relies on when it
// stops at the first level with a hit.
bool lines_match_at(int level, std::string_view file_line, std::string_view old_line)
{
    switch (level) {
    case 1:
        return text::trim_unicode_white_space_end(file_line) == text::trim_unicode_white_space_end(old_line);
    case 2:
        return text::trim_unicode_white_space(file_line) == text::trim_unicode_white_space(old_line);
    default:
        return folded_equal(text::trim_unicode_white_space(file_line), text::trim_unicode_white_space(old_line));
    }
}

// The old lines without their line-number prefixes; none unless every non-blank line has one.
std::optional<std::vector<std::string_view>> strip_line_numbers(const std::vector<std::string_view>& lines)
{
    // The first fitting separator wins, so " | " must come before " |": "12 | x" gives "x", not "
    // x". The shorter one still serves an empty line whose trailing space was lost.
    static constexpr auto SEPARATORS = text::pack_texts([] {
        return std::to_array<std::string_view>({":", " | ", " |", "\t", "\xE2\x86\x92", "|"});
    });
    std::vector<std::string_view> out;
    out.reserve(lines.size());
    for (std::string_view line : lines) {
        // Blank lines pass unchanged, as a copied listing may have lost the number there.
        if (is_blank(line)) {
            out.push_back(line);
            continue;
        }
        size_t at = 0;
        while (at < line.size() && line[at] == ' ')
            ++at;
        size_t digits = at;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9')
            ++at;
        // A line with no digits, or with nothing after them, has no prefix; one such line rejects
        // the whole text, so ordinary code is not cut by halves.
        if (at == digits || at == line.size())
            return std::nullopt;
        std::string_view rest = line.substr(at);
        bool found = false;
        for (std::string_view separator : SEPARATORS) {
            if (rest.starts_with(separator)) {
                out.push_back(rest.substr(separator.size()));
                found = true;
                break;
            }
        }
        if (!found)
            return std::nullopt;
    }
    return out;
}

// Bigrams as 16-bit values (first byte low), sorted.
void bigrams_of(std::string_view text, std::vector<uint16_t>& out)
{
    out.clear();
    for (size_t i = 1; i < text.size(); ++i)
        out.push_back(uint16_t(uint8_t(text[i - 1]) | uint16_t(uint8_t(text[i])) << 8));
    std::sort(out.begin(), out.end());
}

// Counts shared bigrams in one merge pass, which needs both inputs sorted; a repeated bigram
// counts as often as both sides have it. "abab" has three bigrams and "ab" one, with one in
// common: 2 * 1 / (3 + 1) = 0.5.
float dice(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b)
{
    // Lines of at most one byte have no bigrams, so two of them score 1 even when they differ,
    // like "{" and "}".
    if (a.empty() && b.empty())
        return 1.0f;
    if (a.empty() || b.empty())
        return 0.0f;
    size_t i = 0, j = 0, common = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j])
            ++i;
        else if (b[j] < a[i])
            ++j;
        else {
            ++common;
            ++i;
            ++j;
        }
    }
    return 2.0f * float(common) / float(a.size() + b.size());
}

// Keeps both buffers between calls so that comparing many lines does not allocate each time; one
// object must therefore not be shared between threads.
struct Similarity {
    std::vector<uint16_t> left, right;
    float operator()(std::string_view a, std::string_view b)
    {
        bigrams_of(text::trim_unicode_white_space(a), left);
        bigrams_of(text::trim_unicode_white_space(b), right);
        return dice(left, right);
    }
};

size_t digits_of(uint64_t value) { return std::to_string(value).size(); }

// `from` is zero-based and `to` exclusive, so `to` is also the last number printed and sets the
// width: 8 to 10 prints " 9 | " and "10 | ".
std::string numbered_snippet(const std::vector<FileLine>& lines, size_t from, size_t to)
{
    std::string out;
    const size_t width = digits_of(to);
    for (size_t i = from; i < to; ++i) {
        std::string number = std::to_string(i + 1);
        out.append(width > number.size() ? width - number.size() : 0, ' ');
        out += number;
        out += " | ";
        out += lines[i].text;
        out += '\n';
    }
    return out;
}

// A line for a message: cut after 160 characters with "…".
std::string message_line(std::string_view text)
{
    // Counts code points, not bytes, so the cut never splits a character.
    size_t at = 0, chars = 0;
    while (at < text.size() && chars < 160) {
        at += text::utf8_decode_at(text, at).length;
        ++chars;
    }
    std::string out(text.substr(0, at));
    if (at < text.size())
        out += "\xE2\x80\xA6";
    return out;
}

// Old lines that fall past the end of the file add nothing but still count in the divisor: four
// old lines with only two left in the file, both identical, score 2 / 4 = 0.5.
float window_score(Similarity& similarity, const std::vector<FileLine>& file, const std::vector<std::string_view>& old,
                   size_t start)
{
    float sum = 0;
    for (size_t j = 0; j < old.size(); ++j)
        if (start + j < file.size())
            sum += similarity(old[j], file[start + j].text);
    return sum / float(old.size());
}

// Scoring the whole window at each file line would be costly, so a few old lines serve as anchors:
// each is compared with every file line, and only windows around its three best hits are scored in
// full.
std::optional<NearReport> near_closest_place(const std::vector<FileLine>& file, const std::vector<std::string_view>& old)
{
    const size_t n = file.size(), m = old.size();
    if (n == 0 || m == 0)
        return std::nullopt;
    std::vector<size_t> anchors;
    size_t longest = 0;
    // With >= the last of equally long lines becomes the anchor.
    for (size_t j = 0; j < m; ++j)
        if (text::trim_unicode_white_space(old[j]).size() >= text::trim_unicode_white_space(old[longest]).size())
            longest = j;
    anchors.push_back(longest);
    std::optional<size_t> first_nonblank, last_nonblank;
    for (size_t j = 0; j < m; ++j)
        if (!is_blank(old[j])) {
            if (!first_nonblank)
                first_nonblank = j;
            last_nonblank = j;
        }
    // The checks keep one old line from being scanned twice as an anchor.
    if (first_nonblank && *first_nonblank != longest)
        anchors.push_back(*first_nonblank);
    if (last_nonblank && *last_nonblank != longest && *last_nonblank != first_nonblank.value_or(longest))
        anchors.push_back(*last_nonblank);

    Similarity similarity;
    bool have_best = false;
    size_t best_start = 0;
    float best_score = 0;
    for (size_t a : anchors) {
        // The three best file lines for this anchor, best first; ties keep the earlier line.
        std::array<std::pair<float, size_t>, 3> top{};
        size_t count = 0;
        for (size_t i = 0; i < n; ++i) {
            float score = similarity(file[i].text, old[a]);
            if (count == 3 && !(score > top[2].first))
                continue;
            // Takes a free slot while there is one, else overwrites the third; the loop below then
            // moves better scores ahead of it.
            size_t at = count < 3 ? count++ : 2;
            while (at > 0 && score > top[at - 1].first) {
                top[at] = top[at - 1];
                --at;
            }
            top[at] = {score, i};
        }
        bool have_window = false;
        size_t window_start = 0;
        float window_best = 0;
        for (size_t t = 0; t < count; ++t) {
            size_t line = top[t].second;
            size_t start = line >= a ? line - a : 0;
            float score = window_score(similarity, file, old, start);
            if (!have_window || score >= window_best) {
                have_window = true;
                window_best = score;
                window_start = start;
            }
        }
        if (!have_best || window_best > best_score) {
            have_best = true;
            best_score = window_best;
            best_start = window_start;
        }
        // The same threshold as `close` below: a good enough window spares the scan for the
        // remaining anchors.
        if (best_score >= 0.5f)
            break;
    }

    const size_t w = best_start;
    size_t from = w;
    // A long `old` shows only 18 of its lines, placed so that the first difference is visible with
    // six lines before it. With m = 40 and the difference at j = 30, e is 24, capped to 40 - 18 =
    // 22, so the snippet starts at w + 22.
    if (m > 18) {
        size_t e = 0;
        for (size_t j = 0; w + j < n && j < m; ++j) {
            if (text::trim_unicode_white_space(file[w + j].text) != text::trim_unicode_white_space(old[j])) {
                e = j >= 6 ? j - 6 : 0;
                break;
            }
        }
        from = w + std::min(e, m - 18);
    }
    // Three lines of context follow a multi-line `old`; a single line is shown alone.
    size_t to = std::min(n, from + std::min<size_t>(m, 18) + (m > 1 ? 3 : 0));
    from = std::min(from, to);

    std::string message;
    bool differs = false;
    for (size_t j = 0; j < m; ++j) {
        // Must come before the comparison, which would otherwise index past the last file line.
        if (w + j >= n) {
            message = "the file ends at line " + std::to_string(n) + ", `old` goes on with `" + message_line(old[j]) + "`";
            differs = true;
            break;
        }
        if (!lines_match_at(3, file[w + j].text, old[j])) {
            message = "line " + std::to_string(w + j + 1) + " is `" + message_line(file[w + j].text) + "`, `old` has `" +
                      message_line(old[j]) + "`";
            differs = true;
            break;
        }
    }
    // Reached only after near_report got an ambiguous result; near_match comes here when no window
    // matches even at level 3.
    if (!differs)
        message = "the lines from " + std::to_string(w + 1) + " match loosely, as others do";

    NearReport report;
    report.snippet = numbered_snippet(file, from, to);
    report.message = std::move(message);
    report.first_line = from + 1;
    report.close = best_score >= 0.5f;
    report.located = false;
    return report;
}

std::string_view strategy_text(Form form, int level)
{
    if (form == Form::Numbered)
        return "after taking the line numbers off `old`";
    switch (level) {
    case 1:
        return "ignoring trailing spaces and line ends";
    case 2:
        return "ignoring indentation";
    default:
        return "ignoring indentation and the kind of quotes and dashes";
    }
}

NearLoose make_loose(std::string_view text, const std::vector<FileLine>& file, const std::vector<std::string_view>& old,
                     size_t k, Form form, int level, std::string_view new_text, bool extend)
{
    std::string base(new_text);
    if (form == Form::Numbered) {
        // The new text loses its numbers only when every non-blank line of it has one; otherwise
        // it goes in as written.
        if (auto stripped = strip_line_numbers(text::split_at(new_text, '\n'))) {
            base.clear();
            for (size_t i = 0; i < stripped->size(); ++i) {
                if (i > 0)
                    base += '\n';
                base += (*stripped)[i];
            }
        }
    }
    const size_t m = old.size();
    NearLoose loose;
    loose.strategy = std::string(strategy_text(form, level));
    loose.start = file[k].start;
    // The text of a line excludes its line end, so the range stops before it and the file keeps
    // its own.
    loose.end = file[k + m - 1].start + file[k + m - 1].text.size();
    if (extend) {
        size_t lf = text.find('\n', loose.end);
        loose.end = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    // The first non-blank old line and its file partner give the indentation to swap. With two
    // spaces in `old` and four in the file, a new line indented by four comes out with six, so
    // nesting inside the new text survives.
    std::string_view old_indent, file_indent;
    for (size_t j = 0; j < m; ++j) {
        if (!is_blank(old[j])) {
            old_indent = leading_white_space(old[j]);
            file_indent = leading_white_space(file[k + j].text);
            break;
        }
    }
    // The first matched line decides the line end for all joins in the replacement.
    const std::string_view line_end = file[k].crlf ? "\r\n" : "\n";
    bool first = true;
    for (std::string_view piece : text::split_at(base, '\n')) {
        if (!first)
            loose.replacement += line_end;
        first = false;
        // Dropped so that a new text written with CRLF does not double the carriage return.
        if (piece.ends_with('\r'))
            piece.remove_suffix(1);
        // A line indented less than `old` has nothing to swap and is kept as it is.
        if (!is_blank(piece) && piece.starts_with(old_indent)) {
            loose.replacement += file_indent;
            loose.replacement += piece.substr(old_indent.size());
        } else {
            loose.replacement += piece;
        }
    }
    return loose;
}

size_t line_index_of(std::string_view text, uint64_t offset)
{
    return size_t(std::count(text.begin(), text.begin() + std::min<size_t>(offset, text.size()), '\n'));
}

} // namespace

NearMatch near_match(std::string_view text, std::string_view old, std::string_view new_text)
{
    const std::vector<FileLine> file = cut_file_lines(text);
    // Without this the final line feed of `old` would become one more empty line that the file has
    // to match.
    const bool old_had_end = drop_line_end(old);
    const std::vector<std::string_view> old_lines = text::split_at(old, '\n');
    if (std::all_of(old_lines.begin(), old_lines.end(), is_blank))
        return NearNone{};
    // Read before the drop below changes new_text.
    const bool new_ended = new_text.ends_with('\n');
    if (old_had_end)
        drop_line_end(new_text);
    // When only `old` ended in a line feed, the range takes in the file's line end too: replacing
    // "a\n" by "" removes the line instead of leaving an empty one.
    const bool extend = old_had_end && !new_ended;
    const std::optional<std::vector<std::string_view>> numbered = strip_line_numbers(old_lines);

    const size_t n = file.size();
    // The plain form goes through all levels first, so file text that itself begins with digits
    // and a colon is matched as it stands.
    for (Form form : {Form::Plain, Form::Numbered}) {
        if (form == Form::Numbered && !numbered)
            continue;
        const std::vector<std::string_view>& lines = form == Form::Plain ? old_lines : *numbered;
        const size_t m = lines.size();
        if (m > n)
            continue;
        for (int level = 1; level <= 3; ++level) {
            std::vector<uint64_t> found;
            uint64_t count = 0;
            size_t first = 0;
            // Advances one line at a time, so overlapping hits count: two "x" lines in a file of
            // three give a count of 2.
            for (size_t k = 0; k + m <= n; ++k) {
                bool all = true;
                for (size_t j = 0; j < m && all; ++j)
                    all = lines_match_at(level, file[k + j].text, lines[j]);
                if (!all)
                    continue;
                if (count == 0)
                    first = k;
                ++count;
                if (found.size() < 8)
                    found.push_back(k + 1);
            }
            if (count == 1)
                return make_loose(text, file, lines, first, form, level, new_text, extend);
            // A looser level would find these places again, so going on could not make the match
            // unique.
            if (count > 1)
                return NearAmbiguous{std::move(found), count};
        }
    }
    // The stripped lines are preferred here, since number prefixes would lower every similarity.
    if (auto report = near_closest_place(file, numbered ? *numbered : old_lines))
        return NearClosest{std::move(*report)};
    return NearNone{};
}

std::optional<NearReport> near_report(std::string_view text, std::string_view old)
{
    const std::vector<FileLine> file = cut_file_lines(text);
    const size_t n = file.size();
    auto located = [&](size_t i, size_t last) {
        NearReport report;
        const size_t from = i >= 3 ? i - 3 : 0;
        report.snippet = numbered_snippet(file, std::min(from, n), std::min(n, last + 4));
        report.first_line = from + 1;
        report.close = true;
        report.located = true;
        return report;
    };
    if (!old.empty()) {
        if (size_t at = text.find(old); at != std::string_view::npos) {
            const size_t i = line_index_of(text, at);
            // Trailing line feeds must not count, or the range would reach into the line after the
            // match: "a\nb\n" spans two lines, so b is 1.
            std::string_view trimmed = old;
            while (trimmed.ends_with('\n'))
                trimmed.remove_suffix(1);
            const size_t b = size_t(std::count(trimmed.begin(), trimmed.end(), '\n'));
            return located(i, i + b);
        }
    }
    // `old` doubles as the new text because only the range matters here; both end alike, so the
    // range is never extended over the line end.
    NearMatch match = near_match(text, old, old);
    if (auto* loose = std::get_if<NearLoose>(&match)) {
        const size_t i = line_index_of(text, loose->start);
        // `end` is exclusive, hence the last byte before it.
        const size_t j = loose->end > loose->start ? line_index_of(text, loose->end - 1) : i;
        return located(i, j);
    }
    // An ambiguous result carries only line numbers, so the report is built from the most similar
    // window.
    if (std::holds_alternative<NearAmbiguous>(match)) {
        std::string_view plain = old;
        drop_line_end(plain);
        return near_closest_place(file, text::split_at(plain, '\n'));
    }
    if (auto* closest = std::get_if<NearClosest>(&match))
        return std::move(closest->report);
    return std::nullopt;
}

std::string splice_at_offsets(std::string_view text, std::span<const uint64_t> offsets, uint64_t removed,
                              std::string_view insert)
{
    std::string out;
    // Exact: the caller guarantees the removed ranges lie inside the text.
    out.reserve(text.size() - offsets.size() * removed + offsets.size() * insert.size());
    // The end of the last removed range. The subtraction below is unsigned, which is why offsets
    // must ascend without overlap. "aXbX" with offsets 1 and 3, one byte removed and "yy" inserted
    // gives "ayybyy".
    uint64_t at = 0;
    for (uint64_t offset : offsets) {
        out.append(text.substr(at, offset - at));
        out.append(insert);
        at = offset + removed;
    }
    out.append(text.substr(at));
    return out;
}

} // namespace quarnel::tools
