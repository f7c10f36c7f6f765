// tools/web/html_text.cpp: the scanner of html_to_text.
#include "tools/web/html_text.h"

#include "text/char_class.h"
#include "text/packed_texts.h"
#include "tools/web/page_text.h"
#include "text/ascii.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace quarnel::tools::web {
namespace {

// The header quotes both messages word for word, so a change to either has to be made there too.
constexpr std::string_view INPUT_TOO_LARGE = "HTML page exceeds the 8 MiB conversion limit";
constexpr std::string_view OUTPUT_TOO_LARGE = "Converted HTML text exceeds the 8 MiB read limit";

// A start or end tag of one of these asks for a blank line. Names with their own branch in `apply`
// (`li`, `h1` to `h6`, `td`, `pre`) are left out because they need other output.
constexpr auto BLOCK_NAMES = text::pack_texts([] {
    return std::array<std::string_view, 14>{"p",  "div", "section", "article", "main", "header", "blockquote",
                                            "ul", "ol",  "table",   "tr",      "dl",   "dt",     "dd"};
});

// The elements a head may hold; any other start tag (`body` too) can only be the body's, so it
// ends a head whose end tag was left out, as HTML allows.
// (script, style, noscript and template are dealt with before this test).
constexpr auto HEAD_NAMES = text::pack_texts([] {
    return std::array<std::string_view, 9>{"html",    "head", "title", "base",    "basefont",
                                           "bgsound", "link", "meta",  "noframes"};
});

bool is_tag_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Line feeds stay, so the line structure built so far is kept; only blanks that would end a line
// go.
void trim_trailing_spaces(std::string& body)
{
    while (!body.empty() && body.back() == ' ')
        body.pop_back();
}

// Repeated calls add nothing: "one  " becomes "one\n" and a second call leaves it so. An empty
// body stays empty, so the text never opens with a line feed from here.
void line_break(std::string& body)
{
    trim_trailing_spaces(body);
    if (!body.empty() && body.back() != '\n')
        body.push_back('\n');
}

// The state carried from one piece of the page to the next. `html_to_text` feeds `text` and
// `apply` in page order; `apply` sets the flags by which `text` later picks the title, the body or
// nothing. `raw_end` is set here but heeded and cleared by the loop in `html_to_text`.
struct Scanner {
    // Only a view: the caller's address has to outlive the scan.
    std::string_view page_url;
    std::string body;
    std::string title;
    bool in_head = false;
    bool in_title = false;
    bool in_pre = false;
    // Name of the element whose content is not read as markup; the loop jumps straight to its end
    // tag.
    std::optional<std::string> raw_end;
    std::optional<std::string> skip;
    // Open elements named like `skip`; at least 1 while `skip` is set.
    uint32_t skip_depth = 0;
    // Held from `<a>` to `</a>`, since the address is written after the link's text.
    std::optional<std::string> pending_link;

    // The title is tested before the head because a title normally sits inside the head, whose
    // other text is dropped.
    void text(std::string_view piece)
    {
        if (skip)
            return;
        if (in_title)
            web_text_append(title, piece, Preformatted::No);
        else if (!in_head)
            web_text_append(body, piece, in_pre ? Preformatted::Yes : Preformatted::No);
    }

    // The href of an `a` start tag's text after its name, resolved; none without a usable one.
    std::optional<std::string> href_of(std::string_view attrs) const
    {
        size_t i = 0;
        while (i < attrs.size()) {
            while (i < attrs.size() && (is_tag_space(attrs[i]) || attrs[i] == '/'))
                ++i;
            if (i >= attrs.size())
                return std::nullopt;
            // Besides ending a malformed list, this ensures that the name read next has at least
            // one byte, so each round of the loop moves forward.
            if (attrs[i] == '"' || attrs[i] == '\'' || attrs[i] == '=')
                return std::nullopt;
            const size_t name_start = i;
            while (i < attrs.size() && !is_tag_space(attrs[i]) && attrs[i] != '"' && attrs[i] != '\''
                   && attrs[i] != '/' && attrs[i] != '=')
                ++i;
            const std::string_view name = attrs.substr(name_start, i - name_start);
            std::optional<std::string_view> value;
            if (i < attrs.size() && attrs[i] == '=') {
                ++i;
                if (i < attrs.size() && (attrs[i] == '"' || attrs[i] == '\'')) {
                    const char quote = attrs[i++];
                    // Without a closing quote `find` gives npos, and the clamp makes the value run
                    // to the end of `attrs`.
                    const size_t end = std::min(attrs.find(quote, i), attrs.size());
                    value = attrs.substr(i, end - i);
                    i = end < attrs.size() ? end + 1 : end;
                } else {
                    const size_t start = i;
                    // Only white space ends an unquoted value, so the slashes of `href=/docs/a`
                    // stay in it.
                    while (i < attrs.size() && !is_tag_space(attrs[i]))
                        ++i;
                    value = attrs.substr(start, i - start);
                }
            } else if (i < attrs.size() && (attrs[i] == '"' || attrs[i] == '\'')) {
                return std::nullopt; // a name that runs into a quote: the reading ends
            }
            // The first `href` decides; a later one in the same tag is not looked at.
            if (text::ascii_equal_nocase(name, "href"))
                return value ? web_link_resolve(*value, page_url) : std::nullopt;
        }
        return std::nullopt;
    }

    // The order of the branches matters: each early return hides the tag from all tests below it.
    void apply(std::string_view name_in, bool end, std::string_view attrs)
    {
        const std::string name = text::ascii_lower(name_in);
        // Tested before `skip`, so that a script inside a skipped `nav` is still passed over raw;
        // otherwise a "</nav>" in one of its strings would be counted as a tag.
        if (!end && (name == "script" || name == "style" || name == "noscript")) {
            raw_end = name;
            return;
        }
        if (skip) {
            // Only tags of the same name count. For `<nav><nav></nav></nav>` the depth runs 1, 2,
            // 1, 0, and text returns after the last tag.
            if (name == *skip) {
                if (!end) {
                    // Stops at the maximum, as wrapping to 0 would break the count on the next end
                    // tag.
                    skip_depth = skip_depth == UINT32_MAX ? skip_depth : skip_depth + 1;
                } else if (--skip_depth == 0) {
                    skip.reset();
                }
            }
            return;
        }
        if (!end && (name == "template" || name == "nav" || name == "footer")) {
            skip = name;
            skip_depth = 1;
            return;
        }
        if (name == "head") {
            in_head = !end;
            return;
        }
        // The tag that ends the head is not used up here: a `<p>` goes on to the block branch
        // below.
        if (in_head && !in_title && !end && std::find(HEAD_NAMES.begin(), HEAD_NAMES.end(), name) == HEAD_NAMES.end())
            in_head = false;
        if (name == "title") {
            in_title = !end;
            return;
        }
        if (in_head || in_title)
            return;
        if (name == "code") {
            // Start and end tag write the same backtick; inside `pre` the fence already marks the
            // code.
            if (!in_pre)
                body.push_back('`');
            return;
        }
        // Both tags take this path, so the opening and the closing fence each get a blank line
        // before them: "x" gains two line feeds, "x\n" one, "x\n\n" none.
        if (name == "pre") {
            trim_trailing_spaces(body);
            if (!body.empty() && !body.ends_with("\n\n")) {
                const bool had = body.back() == '\n';
                body.push_back('\n');
                if (!had)
                    body.push_back('\n');
            }
            body.append("```\n");
            in_pre = !end;
            return;
        }
        // Has to come after the `pre` branch, or `</pre>` would never be seen. Tags within the
        // code, such as links or spans, leave only their text.
        if (in_pre)
            return;
        if (name == "a") {
            if (!end) {
                // An `<a>` before the last one was closed replaces its address, or clears it when
                // it has no usable `href`.
                pending_link = href_of(attrs);
            } else if (pending_link) {
                body.append(" (").append(*pending_link).append(")");
                pending_link.reset();
            }
            return;
        }
        if (name == "li") {
            line_break(body);
            if (!end)
                body.append("- ");
            return;
        }
        if (name == "br" || name == "hr") {
            line_break(body);
            return;
        }
        // The digit is the number of hash signs: `h3` gives '3' - '0' = 3, hence "### ". The end
        // tag only asks for the blank line.
        if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
            web_text_blank_line(body);
            if (!end)
                body.append(static_cast<size_t>(name[1] - '0'), '#').push_back(' ');
            return;
        }
        if (std::find(BLOCK_NAMES.begin(), BLOCK_NAMES.end(), name) != BLOCK_NAMES.end()) {
            // Neighbouring block tags share one blank line: after "x", the `</p>` of
            // `</p></div><div>` adds two line feeds and the other two tags find them there.
            trim_trailing_spaces(body);
            if (!body.empty() && !body.ends_with("\n\n")) {
                const bool had = body.back() == '\n';
                body.push_back('\n');
                if (!had)
                    body.push_back('\n');
            }
            return;
        }
        if (name == "td" || name == "th") {
            // Parts cells by one blank, none at a line's start. The blank after a row's last cell
            // goes when the next block tag trims.
            if (!body.empty() && body.back() != ' ' && body.back() != '\n')
                body.push_back(' ');
        }
    }
};

// The position of the first "</NAME" followed by a tag-ending byte, ASCII case ignored.
size_t find_end_tag(std::string_view html, size_t from, std::string_view name)
{
    for (size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 1)) {
        const size_t after = at + 2 + name.size();
        // Later matches lie further right and have even less room, so the search can end at once.
        if (after >= html.size())
            return std::string_view::npos;
        if (!text::ascii_equal_nocase(html.substr(at + 2, name.size()), name))
            continue;
        // Keeps "</scripts>" from closing a `script`.
        const char c = html[after];
        if (is_tag_space(c) || c == '/' || c == '>')
            return at;
    }
    return std::string_view::npos;
}

// The ">" that ends the tag opened at `lt`, quoted values skipped; npos when there is none.
// Only a quote that begins a value (after "=", blanks between) opens a quoted part: one inside a
// name or an unquoted value ("alt=Don't") is a plain byte, as browsers read it.
size_t find_tag_end(std::string_view html, size_t lt)
{
    enum class At : uint8_t { Name, ValueStart, Unquoted, Quoted };
    At at = At::Name;
    char quote = 0;
    for (size_t i = lt + 1; i < html.size(); ++i) {
        const char c = html[i];
        // A `continue` takes the next byte without the ">" test below the switch, a `break` goes
        // on to it. So `<a title="a>b">` ends at its second ">".
        switch (at) {
        case At::Quoted:
            if (c == quote)
                at = At::Name;
            continue;
        case At::ValueStart:
            if (is_tag_space(c))
                continue;
            if (c == '"' || c == '\'') {
                quote = c;
                at = At::Quoted;
                continue;
            }
            // Breaks rather than continues, so that the ">" of `<a href=>` still ends the tag.
            at = At::Unquoted;
            break;
        case At::Unquoted:
            if (is_tag_space(c))
                at = At::Name;
            break;
        case At::Name:
            if (c == '=')
                at = At::ValueStart;
            break;
        }
        if (c == '>')
            return i;
    }
    return std::string_view::npos;
}

} // namespace

std::expected<HtmlText, std::string> html_to_text(std::string_view html, std::string_view page_url)
{
    if (html.size() > HTML_TEXT_MAX_BYTES)
        return std::unexpected(std::string(INPUT_TOO_LARGE));
    Scanner s{.page_url = page_url};
    size_t pos = 0;
    while (pos < html.size()) {
        if (s.raw_end) {
            const size_t at = find_end_tag(html, pos, *s.raw_end);
            // An element never closed swallows the rest of the page; what was gathered before it
            // is kept.
            if (at == std::string_view::npos)
                break;
            const size_t gt = html.find('>', at);
            if (gt == std::string_view::npos)
                break;
            pos = gt + 1;
            s.raw_end.reset();
            continue;
        }
        const size_t lt = html.find('<', pos);
        s.text(html.substr(pos, lt == std::string_view::npos ? std::string_view::npos : lt - pos));
        if (lt == std::string_view::npos)
            break;
        // Past this test `html[lt + 1]` exists, which the `opener` line relies on.
        if (lt + 1 == html.size()) {
            s.text("<");
            break;
        }
        if (html.substr(lt).starts_with("<!--")) {
            // "<!-->" and "<!--->" are whole, empty comments.
            if (html.substr(lt + 4).starts_with(">") || html.substr(lt + 4).starts_with("->")) {
                // Has to be tried before the search for "-->", which would otherwise run on to a
                // later comment's end and drop the text between. The ">" is known to be there, so
                // `find` cannot fail.
                pos = html.find('>', lt + 4) + 1;
                continue;
            }
            const size_t close = html.find("-->", lt + 4);
            if (close == std::string_view::npos)
                break;
            pos = close + 3;
            continue;
        }
        // Only a letter, "/", "!" or "?" opens a tag; any other "<" is a character, and reading a
        // tag from it would show the markup up to the next ">" as text.
        const char opener = html[lt + 1];
        if (!text::is_ascii_letter(opener) && opener != '/' && opener != '!' && opener != '?') {
            s.text("<");
            pos = lt + 1;
            continue;
        }
        const size_t gt = find_tag_end(html, lt);
        if (gt == std::string_view::npos) {
            // With no end to the tag, everything from its "<" on is kept as plain text.
            s.text(html.substr(lt));
            break;
        }
        std::string_view tag = html.substr(lt + 1, gt - lt - 1);
        const bool end = tag.starts_with("/");
        const std::string_view rest = end ? tag.substr(1) : tag;
        size_t name_length = 0;
        while (name_length < rest.size() && text::is_ascii_alnum(rest[name_length]))
            ++name_length;
        // Declarations such as `<!doctype html>` vanish, while `</3>`, whose name begins with a
        // digit, is kept as text.
        if (name_length == 0 || !text::is_ascii_letter(rest[0])) {
            if (!tag.starts_with("!") && !tag.starts_with("?"))
                s.text(html.substr(lt, gt - lt + 1));
        } else {
            s.apply(rest.substr(0, name_length), end, rest.substr(name_length));
        }
        pos = gt + 1;
        // Tested after each tag so that an oversized body stops the scan early.
        if (s.body.size() > HTML_TEXT_MAX_BYTES)
            return std::unexpected(std::string(OUTPUT_TOO_LARGE));
    }
    // Needed for the ways out by `break`, where text may have been added since the last test. The
    // size counts before trimming, and the title is not limited.
    if (s.body.size() > HTML_TEXT_MAX_BYTES)
        return std::unexpected(std::string(OUTPUT_TOO_LARGE));
    return HtmlText{std::string(text::trim_unicode_white_space(s.title)), std::string(text::trim_unicode_white_space(s.body))};
}

} // namespace quarnel::tools::web
