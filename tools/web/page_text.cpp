// tools/web/page_text.cpp: references, white space and links of page text.
#include "tools/web/page_text.h"

#include "text/hex.h"
#include "text/packed_rows.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>

namespace quarnel::tools::web {
namespace {

// Turns raw page bytes into UTF-8 text one character at a time, and makes links absolute.
// web_text_append cuts a run into character references and plain characters and hands each one to
// web_char_push, which decides what becomes of white space and control characters. The tail of the
// buffer is the only state carried between calls: it tells web_char_push whether a space is due
// and web_text_blank_line how many line feeds are needed. web_link_resolve decodes its target
// through the same path before judging it.
constexpr size_t REFERENCE_REACH = 30; // bytes after "&" in which the ";" must stand
constexpr size_t LINK_MAX_BYTES = 4096;

struct NamedReference {
    std::string_view name;
    char32_t c;
};

constexpr auto each_named_references_text = [](auto& row, auto&& text) { text(row.name); };
constexpr auto NAMED_REFERENCES_PACKED = text::pack_rows(
    [] {
        return std::array<NamedReference, 15>{{
            {"lt", U'<'},
            {"gt", U'>'},
            {"amp", U'&'},
            {"quot", U'"'},
            {"apos", U'\''},
            {"nbsp", U' '},
            {"copy", U'\u00A9'},
            {"reg", U'\u00AE'},
            {"hellip", U'\u2026'},
            {"mdash", U'\u2014'},
            {"ndash", U'\u2013'},
            {"lsquo", U'\u2018'},
            {"rsquo", U'\u2019'},
            {"ldquo", U'\u201C'},
            {"rdquo", U'\u201D'},
        }};
    },
    each_named_references_text);
constexpr text::RowsView<text::packed_rows<NAMED_REFERENCES_PACKED, decltype(each_named_references_text)>>
    NAMED_REFERENCES{};

// Tab and line feed count as controls here, so a caller that allows them has to exempt them
// itself, as web_char_push does.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The character a reference's name (between "&" and ";") stands for, or none.
std::optional<char32_t> reference_value(std::string_view name)
{
    for (const NamedReference& ref : NAMED_REFERENCES)
        if (ref.name == name)
            return ref.c;
    // At least two bytes are required, so a byte is still there to look at once the "#" is
    // removed.
    if (name.size() < 2 || name[0] != '#')
        return std::nullopt;
    name.remove_prefix(1);
    unsigned base = 10;
    if (name[0] == 'x' || name[0] == 'X') {
        base = 16;
        name.remove_prefix(1);
    }
    // One plus sign is accepted before the digits, so "#+65" and "#x+41" both give "A".
    if (!name.empty() && name[0] == '+')
        name.remove_prefix(1);
    if (name.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char ch : name) {
        const int digit = base == 16 ? text::hex_digit_value(ch) : (ch >= '0' && ch <= '9' ? ch - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
        // Checked after each digit, this keeps the value within 32 bits, so the next
        // multiplication by 10 or 16 cannot overflow 64 bits however many digits follow.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    // Surrogates and values above U+10FFFF are not characters and have no valid UTF-8 form.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    const auto c = static_cast<char32_t>(value);
    if (is_control(c) && c != U'\t' && c != U'\n')
        return std::nullopt;
    return c;
}

} // namespace

void web_char_push(std::string& buffer, char32_t c, Preformatted pre)
{
    if (pre == Preformatted::No && text::is_unicode_white_space(c)) {
        // Looking at the buffer rather than at the previous input collapses white space across
        // calls too: "a " followed by " b" gives "a b".
        if (!buffer.empty() && buffer.back() != ' ' && buffer.back() != '\n')
            buffer.push_back(' ');
        return;
    }
    if (c == U'\t' || c == U'\n' || !is_control(c))
        text::utf8_push(buffer, c);
}

void web_text_append(std::string& buffer, std::string_view piece, Preformatted pre)
{
    size_t i = 0;
    while (i < piece.size()) {
        if (piece[i] == '&') {
            const size_t reach = std::min(piece.size(), i + 1 + REFERENCE_REACH);
            // The search covers at most 30 bytes after the "&", which keeps text full of bare
            // ampersands from being scanned to its end each time.
            const size_t semi = piece.substr(0, reach).find(';', i + 1);
            if (semi != std::string_view::npos) {
                if (const std::optional<char32_t> c = reference_value(piece.substr(i + 1, semi - i - 1))) {
                    web_char_push(buffer, *c, pre);
                    // Resuming after the ";" means decoded output is not decoded again: "&amp;lt;"
                    // becomes "&lt;", not "<".
                    i = semi + 1;
                    continue;
                }
            }
            web_char_push(buffer, U'&', pre);
            ++i;
            continue;
        }
        const text::Utf8Step step = text::utf8_decode_at(piece, i);
        web_char_push(buffer, step.code_point, pre);
        i += step.length;
    }
}

void web_text_blank_line(std::string& buffer)
{
    while (!buffer.empty() && buffer.back() == ' ')
        buffer.pop_back();
    if (buffer.empty() || buffer.ends_with("\n\n"))
        return;
    // "a" needs two line feeds, while "a\n" needs just one more.
    const bool had_line_feed = buffer.back() == '\n';
    buffer.push_back('\n');
    if (!had_line_feed)
        buffer.push_back('\n');
}

std::optional<std::string> web_link_resolve(std::string_view href, std::string_view page_url)
{
    if (href.size() > LINK_MAX_BYTES || page_url.size() > LINK_MAX_BYTES)
        return std::nullopt;
    std::string decoded;
    // Preformatted mode keeps an inner tab or line feed as it is, so the control check below can
    // reject the target; collapsing would turn it into a space.
    web_text_append(decoded, href, Preformatted::Yes);
    const std::string_view target = text::trim_unicode_white_space(decoded);
    if (target.empty())
        return std::nullopt;
    for (size_t i = 0; i < target.size();) {
        const text::Utf8Step step = text::utf8_decode_at(target, i);
        if (is_control(step.code_point))
            return std::nullopt;
        i += step.length;
    }
    if (target.starts_with("https://") || target.starts_with("http://"))
        return std::string(target);
    const size_t split = page_url.find("://");
    if (split == std::string_view::npos)
        return std::nullopt;
    const std::string_view scheme = page_url.substr(0, split);
    // The authority and path: a "/" in the query or fragment belongs to neither.
    std::string_view rest = page_url.substr(split + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::string_view authority = rest.substr(0, rest.find('/'));
    // Must come before the test for a single "/", which would match this form as well and put the
    // page's host in front of another host.
    if (target.starts_with("//"))
        return std::string(scheme) + ":" + std::string(target);
    if (target.starts_with("/"))
        return std::string(scheme) + "://" + std::string(authority) + std::string(target);
    // A colon before the first slash marks a scheme: "mailto:a@b" is refused, while "a/b:c" is a
    // relative path.
    if (target.substr(0, target.find('/')).find(':') != std::string_view::npos)
        return std::nullopt;
    if (target.starts_with("#") || target.starts_with("?")) {
        // A fragment stays on the page its query names; only a new query replaces it.
        std::string_view page = page_url.substr(0, page_url.find('#'));
        if (target.starts_with("?"))
            page = page.substr(0, page.find('?'));
        return std::string(page) + std::string(target);
    }
    const size_t slash = rest.find('/');
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    const size_t last = path.rfind('/');
    const std::string_view dir = last == std::string_view::npos ? std::string_view() : path.substr(0, last);
    std::string out = std::string(scheme) + "://" + std::string(authority) + "/" + std::string(dir);
    if (!dir.empty())
        out.push_back('/');
    out.append(target);
    return out;
}

} // namespace quarnel::tools::web
