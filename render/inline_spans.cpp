// render/inline_spans.cpp: the inline scan: plain runs, emphasis and code, math, links.

#include "render/inline_spans.h"

#include "render/math_unicode.h"
#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/terminal_safe.h"
#include "text/unicode_alnum.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::render {
namespace {

// Turns a stretch of markdown into styled terminal text appended to the caller's string. The main
// loop copies plain bytes in bulk and, at any other byte, tries an emphasis or code span, then a
// formula, then a link; when none forms, it writes that one character through the sanitizer. An
// attempt writes nothing until its checks have passed and answers 0 on refusal, so the next can
// start from the same position. Emphasis calls back into the main loop for its content, and the
// restore string carries the surrounding style across resets.
constexpr uint8_t MAX_DEPTH = 2;
// How far a formula's closing dollar is looked for, and how long a formula may be.
constexpr size_t MATH_SCAN_LIMIT = 513;
constexpr size_t MATH_MAX_BYTES = 512;

// Must be false for every byte that a span, formula or link can start on, since bytes in a plain
// run are never offered to those attempts. Control and non-ASCII bytes are refused too, so that
// they reach the decoder and the sanitizer.
constexpr bool is_plain_byte(unsigned char c)
{
    return c >= 0x20 && c < 0x7F && c != '!' && c != '$' && c != '*' && c != '[' && c != '\\' && c != '`' &&
           c != '~';
}

bool white_space_at(std::string_view text, size_t pos)
{
    // A position past the end, like an invalid sequence below, counts as not white space, so a
    // caller that needs a character there has to check the length itself.
    if (pos >= text.size())
        return false;
    const text::Utf8Step step = text::utf8_decode_at(text, pos);
    return step.valid && text::is_unicode_white_space(step.code_point);
}

// Whether the character that ends just before `pos` is white space.
bool white_space_before(std::string_view text, size_t pos)
{
    if (pos == 0)
        return false;
    return white_space_at(text, text::utf8_floor_boundary(text, pos - 1));
}

enum class SpanKind : uint8_t { BoldItalic, Bold, Strike, Code, Italic };

struct Opener {
    std::string_view delimiter;
    SpanKind kind;
};

constexpr auto each_openers_text = [](auto& row, auto&& text) { text(row.delimiter); };
constexpr auto OPENERS_PACKED = text::pack_rows(
    [] {
        // The first match wins, so longer delimiters stand before their own prefixes. With "*"
        // ahead of "**", the text "**a**" would be tried as italic, find its close at once and be
        // refused as empty.
        return std::to_array<Opener>({
            {"***", SpanKind::BoldItalic},
            {"**", SpanKind::Bold},
            {"~~", SpanKind::Strike},
            {"`", SpanKind::Code},
            {"*", SpanKind::Italic},
        });
    },
    each_openers_text);
constexpr text::RowsView<text::packed_rows<OPENERS_PACKED, decltype(each_openers_text)>> OPENERS{};

// Step 2: an emphasis or code span at `pos`. Answers the position after it, or 0 when none formed.
size_t try_span(std::string_view text, size_t pos, const StyleRoles& roles, std::string& out,
                std::string_view restore, uint8_t depth)
{
    const std::string_view at = text.substr(pos);
    const Opener* opener = nullptr;
    for (const Opener& candidate : OPENERS) {
        if (at.starts_with(candidate.delimiter)) {
            opener = &candidate;
            break;
        }
    }
    if (opener == nullptr)
        return 0;
    const size_t open_end = pos + opener->delimiter.size();
    // An opener needs text right after it, which keeps the stars of "2 * 3 * 4" literal.
    if (open_end >= text.size() || white_space_at(text, open_end))
        return 0;
    // The nearest equal delimiter closes the span. In "**a*" there is no second "**", so the first
    // star is written as text and the next pass forms italic from "*a*".
    const size_t close = text.find(opener->delimiter, open_end);
    if (close == std::string_view::npos || close == open_end || white_space_before(text, close))
        return 0;
    const std::string_view content = text.substr(open_end, close - open_end);

    std::string_view inner_restore;
    switch (opener->kind) {
    case SpanKind::BoldItalic:
        out += roles.bold();
        out += roles.italic();
        inner_restore = restore;
        break;
    case SpanKind::Bold:
        out += roles.bold();
        inner_restore = roles.bold();
        break;
    case SpanKind::Strike:
        out += roles.strike();
        inner_restore = roles.strike();
        break;
    case SpanKind::Code:
        out += roles.code;
        break;
    case SpanKind::Italic:
        out += roles.italic();
        inner_restore = roles.italic();
        break;
    }
    // Code content is not parsed, so stars inside backticks stay stars. Counting from depth 0,
    // emphasis at depths 0 and 1 has its content parsed; a span formed at depth 2 writes its
    // content as text, which bounds the recursion.
    if (opener->kind != SpanKind::Code && depth < MAX_DEPTH)
        markdown_render_inline(content, roles, out, inner_restore, static_cast<uint8_t>(depth + 1));
    else
        text::push_sanitized_text(content, out);
    // The reset drops the outer style along with this one, so the restore has to follow it: in
    // "**a `b` c**" bold is switched on again before " c".
    out += roles.reset;
    out += restore;
    return close + opener->delimiter.size();
}

// Step 3: a formula between one or two dollars. Answers the position after it, or 0.
size_t try_math(std::string_view text, size_t pos, const StyleRoles& roles, std::string& out,
                std::string_view restore)
{
    const std::string_view at = text.substr(pos);
    std::string_view opener;
    if (at.starts_with("$$")) {
        if (at.size() <= 2)
            return 0;
        opener = "$$";
    } else if (at.starts_with("$")) {
        if (at.size() <= 1)
            return 0;
        opener = "$";
    } else {
        return 0;
    }
    const size_t start = pos + opener.size();
    if (white_space_at(text, start))
        return 0;
    size_t close = std::string_view::npos;
    // The limit is exclusive and one more than the longest formula, so the dollar that closes 512
    // bytes of content, at start + 512, is still seen.
    const size_t limit = std::min(text.size(), start + MATH_SCAN_LIMIT);
    for (size_t i = start; i < limit;) {
        // An escaped character is stepped over whole, so the dollar of "\$" cannot close the
        // formula.
        if (text[i] == '\\') {
            i += 2;
        } else if (text[i] == '$' && text.substr(i).starts_with(opener)) {
            close = i;
            break;
        } else {
            ++i;
        }
    }
    // In "$5 and $6" the second dollar has a space before it, so the prices stay text.
    if (close == std::string_view::npos || close == start || white_space_before(text, close))
        return 0;
    const std::string_view content = text.substr(start, close - start);
    // Single dollars also occur in prose and shell text, so they need stronger evidence: a caret,
    // a backslash, or an underscore followed by a digit or brace. "$HOME_DIR$" has none of these
    // and is refused, while between double dollars a bare underscore is enough.
    const bool looks_like_math = opener.size() == 2
                                     ? contains_any_char(content, {'\\', '^', '_', '{'})
                                     : content.find_first_of("^\\") != std::string_view::npos ||
                                           has_subscript_group(content);
    if (!looks_like_math)
        return 0;
    const size_t after = close + opener.size();
    // A closing dollar that runs straight into a letter, digit, opening brace or slash is not
    // taken as a close, so "$x_1$/bin" forms no formula.
    if (after < text.size()) {
        const char next = text[after];
        const text::Utf8Step step = text::utf8_decode_at(text, after);
        if (next == '{' || next == '/' || (step.valid && text::unicode_is_alphanumeric(step.code_point)))
            return 0;
    }
    if (content.size() > MATH_MAX_BYTES)
        return 0;
    math_render(content, roles, out);
    out += restore;
    return after;
}

// Only addresses a terminal can open safely become hyperlinks.
// Whether the label names the file at `path` (a file address without its scheme): the whole
// path, or its last components after a "/".
bool label_names_file(std::string_view label, std::string_view path)
{
    if (label.empty() || label.front() == '/' || path.size() < label.size())
        return label == path;
    if (!path.ends_with(label))
        return false;
    // The equal-size test comes first because the index would wrap below zero without it. For the
    // path "/src/main.cpp", the label "main.cpp" follows a slash and passes; "ain.cpp" follows "m"
    // and fails.
    return path.size() == label.size() || path[path.size() - label.size() - 1] == '/';
}

bool hyperlink_allowed(std::string_view address)
{
    // The address is written raw inside the OSC sequence: printable ASCII only, so that nothing
    // in it can read as a control to a terminal (a C1 string terminator such as U+009C, say).
    for (char c : address)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    const size_t colon = address.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view scheme = address.substr(0, colon);
    const std::string_view after = address.substr(colon + 1);
    // Schemes match in either case, and something must follow the "//". A refused address costs
    // only the hyperlink; try_link still draws the label.
    if (text::ascii_equal_nocase(scheme, "file") || text::ascii_equal_nocase(scheme, "http") ||
        text::ascii_equal_nocase(scheme, "https"))
        return after.size() > 2 && after.starts_with("//");
    if (text::ascii_equal_nocase(scheme, "mailto"))
        return !after.empty();
    return false;
}

// An empty address ends the hyperlink. A style reset does not end it, so every opened link has to
// write this as well.
constexpr std::string_view OSC8_CLOSE = "\x1b]8;;\x1b\\";

// Step 4: a link or an image. Answers the position after it, or 0.
size_t try_link(std::string_view text, size_t pos, const StyleRoles& roles, std::string& out,
                std::string_view restore)
{
    size_t bracket = pos;
    if (text[pos] == '!') {
        if (pos + 1 >= text.size() || text[pos + 1] != '[')
            return 0;
        bracket = pos + 1;
    } else if (text[pos] != '[') {
        return 0;
    }
    const size_t label_start = bracket + 1;
    // A label may not cross a newline or another opening bracket: in "[a[b](c)" the first bracket
    // is written as text and the link forms from the second.
    size_t range_end = text.find_first_of("[\n", label_start);
    if (range_end == std::string_view::npos)
        range_end = text.size();
    const size_t label_end = text.substr(0, range_end).find("](", label_start);
    if (label_end == std::string_view::npos)
        return 0;
    const size_t address_start = label_end + 2;
    size_t address_end = address_start;
    // Only a closing parenthesis completes the link, so "[a](b c)" stops at the space and stays
    // text. Stepping by whole characters keeps the white space test on character starts.
    while (address_end < text.size()) {
        const char c = text[address_end];
        if (c == ' ' || c == ')' || c == '[' || white_space_at(text, address_end))
            break;
        address_end += text::utf8_decode_at(text, address_end).length;
    }
    if (address_end >= text.size() || text[address_end] != ')')
        return 0;
    const std::string_view label = text.substr(label_start, label_end - label_start);
    const std::string_view address = text.substr(address_start, address_end - address_start);
    if (label.empty() || address.empty())
        return 0;

    const bool linked = roles.colours_on() && hyperlink_allowed(address);
    if (linked) {
        out += "\x1b]8;;";
        out += address;
        out += "\x1b\\";
    }
    // One pair of backticks around the whole label, with none inside. They are dropped for the
    // comparison with the file's path and when that label is shown alone; the other branch draws
    // them as they stand.
    const bool code_label = label.size() >= 3 && label.front() == '`' && label.back() == '`' &&
                            label.substr(1, label.size() - 2).find('`') == std::string_view::npos;
    // A file link shows its label alone only when the label names that file; any other label
    // could pass the link off as something it is not, so its address shows beside it.
    if (address.size() > 6 && address.starts_with("file://") &&
        label_names_file(code_label ? label.substr(1, label.size() - 2) : label, address.substr(7))) {
        if (code_label) {
            out += roles.code;
            text::push_sanitized_text(label.substr(1, label.size() - 2), out);
        } else {
            out += roles.underline();
            text::push_sanitized_text(label, out);
        }
        out += roles.reset;
        if (linked)
            out += OSC8_CLOSE;
    } else {
        out += roles.underline();
        text::push_sanitized_text(label, out);
        out += roles.reset;
        if (linked)
            out += OSC8_CLOSE;
        // The hyperlink is already closed, so the address in parentheses lies outside it. A label
        // equal to its address is not shown twice.
        if (label != address) {
            out += roles.dim;
            out += " (";
            text::push_sanitized_text(address, out);
            out += ')';
            out += roles.reset;
        }
    }
    out += restore;
    return address_end + 1;
}

} // namespace

bool contains_any_char(std::string_view text, const char (&set)[4])
{
    // The array holds four characters and no terminator, so the length has to be given.
    return text.find_first_of(std::string_view(set, 4)) != std::string_view::npos;
}

bool has_subscript_group(std::string_view text)
{
    for (size_t pos = text.find('_'); pos != std::string_view::npos; pos = text.find('_', pos + 1)) {
        // "x_1" and "x_{ij}" qualify, "snake_case" does not, and the length test covers an
        // underscore at the very end.
        if (pos + 1 < text.size() && (text[pos + 1] == '{' || (text[pos + 1] >= '0' && text[pos + 1] <= '9')))
            return true;
    }
    return false;
}

// The text must not be a view into `out`, whose buffer can move as it grows. `restore` should be
// the style already in force at the call, because it is written again after each span, formula or
// link.
void markdown_render_inline(std::string_view text, const StyleRoles& roles, std::string& out,
                            std::string_view restore, uint8_t depth)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t run = pos;
        while (run < text.size() && is_plain_byte(static_cast<unsigned char>(text[run])))
            ++run;
        out.append(text.substr(pos, run - pos));
        pos = run;
        if (pos >= text.size())
            break;
        size_t next = try_span(text, pos, roles, out, restore, depth);
        if (next == 0)
            next = try_math(text, pos, roles, out, restore);
        if (next == 0)
            next = try_link(text, pos, roles, out, restore);
        if (next == 0) {
            // Taking a single character lets the next byte be tried as an opener of its own. The
            // loop ends only because each step moves forward, so the decoded length must be at
            // least 1.
            const text::Utf8Step step = text::utf8_decode_at(text, pos);
            text::push_sanitized_char(step.code_point, out);
            next = pos + step.length;
        }
        pos = next;
    }
}

} // namespace quarnel::render
