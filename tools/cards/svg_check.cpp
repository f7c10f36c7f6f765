/*
 * Decides whether a note card's inline picture may be drawn, and if not, which single problem to
 * report. card_image_problem drives the path: the data URI is split and decoded to bytes, those
 * bytes go through a textual check, then through a stricter walk that accepts only a short list of
 * elements and attributes. The first step that fails ends the run, so the order of the checks
 * decides which problem is reported. No document tree is built; the checks are substring searches
 * and forward scans. Nothing is kept between calls, and the string views point into the caller's
 * text.
 */
#include "tools/cards/svg_check.h"

#include "text/ascii.h"
#include "text/base64.h"
#include "text/char_class.h"
#include "text/hex.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace quarnel::tools {

namespace {

// Three times SVG_MOST, since percent-encoding can spend three characters on one byte. It is
// measured on the whole trimmed URI, prefix and parameters included, before anything is decoded.
constexpr size_t SVG_URI_MOST = 196608;
constexpr size_t SVG_MOST = 65536;
// Compared with sides already rounded up to whole numbers, so 2400 passes and 2400.2, which
// becomes 2401, does not.
constexpr uint64_t SVG_SIDE_MOST = 2400;
constexpr std::string_view SVG_URI_PREFIX = "data:image/svg+xml";
constexpr std::string_view SVG_NOT_A_DATA_URI = "not an inline `data:image/svg+xml` URI";
constexpr std::string_view SVG_DOES_NOT_DECODE = "the URI's payload does not decode";
constexpr std::string_view SVG_ROOT_NOT_SVG = "the root element is not `<svg>`";
// Stands for a whole class of matches, so the message does not name the attribute that was found.
constexpr std::string_view SVG_EVENT_TOKEN = "on…= event handler";
constexpr std::string_view SVG_REFERENCE_TOKEN = "href or url() that is not `#id`";

SvgProblem svg_plain(std::string_view text) { return {SvgProblem::Form::Plain, std::string(text)}; }
SvgProblem svg_token(std::string_view text) { return {SvgProblem::Form::Token, std::string(text)}; }

// Includes the form feed, which vocabulary_space leaves out, so the two checks do not split a tag
// in quite the same way.
bool svg_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view svg_trim(std::string_view text)
{
    while (!text.empty() && svg_is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && svg_is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

size_t svg_skip_space(std::string_view text, size_t at)
{
    while (at < text.size() && svg_is_space(text[at]))
        ++at;
    return at;
}

// "on", a letter or more, optional white space, "=".
bool svg_event_attribute_at(std::string_view lower, size_t at)
{
    if (lower.substr(at, 2) != "on")
        return false;
    size_t pos = at + 2;
    const size_t letters = pos;
    while (pos < lower.size() && text::is_ascii_letter(lower[pos]))
        ++pos;
    if (pos == letters)
        return false;
    pos = svg_skip_space(lower, pos);
    return pos < lower.size() && lower[pos] == '=';
}

// Follows tags and quoted values through lower-cased text. What it adds to the free scan is the
// attribute written straight after a closing quote, as in `x="1"onload=`, where no white space or
// slash comes before the name.
bool svg_tag_scan_finds_event(std::string_view root)
{
    bool in_tag = false;
    char quote = 0;
    for (size_t i = 0; i < root.size(); ++i) {
        const char c = root[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
                // The position after the closing quote is tested at once, because the next round
                // would see only the "o" itself, which is no separator.
                if (svg_event_attribute_at(root, i + 1))
                    return true;
            }
            continue;
        }
        if (!in_tag) {
            in_tag = c == '<';
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '>')
            in_tag = false;
        else if ((svg_is_space(c) || c == '/') && svg_event_attribute_at(root, i + 1))
            return true;
    }
    return false;
}

// Ignores tags and quotes on purpose of coverage, so it also sees the prolog, comments and visible
// text. A label such as "a once = b" therefore counts as a handler: a space, "on", letters, a
// space and "=".
bool svg_free_scan_finds_event(std::string_view whole)
{
    for (size_t i = 0; i < whole.size(); ++i) {
        const char c = whole[i];
        if ((svg_is_space(c) || c == '/' || c == '<') && svg_event_attribute_at(whole, i + 1))
            return true;
    }
    return false;
}

// Looks at "href" as an attribute name, alone or after a prefix's colon, and allows white space
// around "=" and inside the opening quote. Without "=" the word is plain text and is passed over;
// with "=" the value has to begin with "#", and a missing value fails.
bool svg_hrefs_stay_inside(std::string_view root)
{
    size_t at = 0;
    while ((at = root.find("href", at)) != std::string_view::npos) {
        const bool starts = at == 0 || root[at - 1] == ' ' || root[at - 1] == '\t' || root[at - 1] == '\n' ||
                            root[at - 1] == '\r' || root[at - 1] == ':';
        size_t pos = svg_skip_space(root, at + 4);
        // Moved on before the tests below, so that each `continue` resumes after this match
        // instead of finding it again.
        at += 4;
        if (!starts || pos >= root.size() || root[pos] != '=')
            continue;
        pos = svg_skip_space(root, pos + 1);
        if (pos >= root.size())
            return false;
        if (root[pos] == '"' || root[pos] == '\'') {
            pos = svg_skip_space(root, pos + 1);
            if (pos >= root.size() || root[pos] != '#')
                return false;
        } else if (root[pos] != '#') {
            return false;
        }
    }
    return true;
}

// Takes the text up to the first ")" and strips white space and quotes from it, so `url( "#a" )`
// is judged as `#a`. A missing ")" fails.
bool svg_urls_stay_inside(std::string_view root)
{
    size_t at = 0;
    while ((at = root.find("url", at)) != std::string_view::npos) {
        const bool starts =
            at == 0 || !(text::is_ascii_alnum(root[at - 1]) || root[at - 1] == '_' || root[at - 1] == '-');
        size_t pos = svg_skip_space(root, at + 3);
        at += 3;
        if (!starts || pos >= root.size() || root[pos] != '(')
            continue;
        const size_t close = root.find(')', pos + 1);
        if (close == std::string_view::npos)
            return false;
        std::string_view inside = svg_trim(root.substr(pos + 1, close - pos - 1));
        // Double quotes come off before single ones, so `"'#a'"` is reduced to `#a`, while
        // `'"#a"'` keeps its double quotes and fails the test below.
        while (inside.starts_with('"'))
            inside.remove_prefix(1);
        while (inside.ends_with('"'))
            inside.remove_suffix(1);
        while (inside.starts_with('\''))
            inside.remove_prefix(1);
        while (inside.ends_with('\''))
            inside.remove_suffix(1);
        inside = svg_trim(inside);
        // A lone "#" names no element and is refused, hence the minimum of two characters.
        if (inside.size() < 2 || inside.front() != '#')
            return false;
    }
    return true;
}

// A blunter pass over the whole text that does not care what stands before the word, so it also
// catches `data-href=` and `curl(`, which the two scans above skip. It is stricter on values too:
// `href=" #a"` passes svg_hrefs_stay_inside but fails here, because no space is skipped after the
// quote.
bool svg_references_start_with_hash(std::string_view whole)
{
    for (const std::string_view opener : {std::string_view("href="), std::string_view("url(")}) {
        size_t at = 0;
        while ((at = whole.find(opener, at)) != std::string_view::npos) {
            size_t pos = svg_skip_space(whole, at + opener.size());
            while (pos < whole.size() && (whole[pos] == '"' || whole[pos] == '\''))
                ++pos;
            if (pos >= whole.size() || whole[pos] != '#')
                return false;
            at += opener.size();
        }
    }
    return true;
}

// The value of a quoted attribute of the root tag; the name matched ASCII case-insensitively.
std::optional<std::string_view> svg_root_attr(std::string_view tag, std::string_view name)
{
    // ASCII lowering keeps the length, so positions found in the copy are valid in `tag`. The
    // result is cut from `tag`, which outlives this call, and not from the local copy.
    const std::string lower = text::ascii_lower(tag);
    const std::string lower_name = text::ascii_lower(name);
    size_t at = 0;
    while ((at = lower.find(lower_name, at)) != std::string::npos) {
        const size_t found = at;
        at += lower_name.size();
        // White space has to come right before the name, so the "width" inside "stroke-width" is
        // not taken for the width.
        if (found == 0 || !svg_is_space(lower[found - 1]))
            continue;
        size_t pos = svg_skip_space(lower, at);
        if (pos >= lower.size() || lower[pos] != '=')
            continue;
        pos = svg_skip_space(lower, pos + 1);
        if (pos >= lower.size() || (lower[pos] != '"' && lower[pos] != '\''))
            continue;
        const char quote = lower[pos];
        const size_t end = tag.find(quote, pos + 1);
        // When no closing quote is found, the value runs to the end of the tag text.
        return tag.substr(pos + 1, (end == std::string_view::npos ? tag.size() : end) - pos - 1);
    }
    return std::nullopt;
}

std::optional<float> svg_read_float(std::string_view text)
{
    float value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be a number: "12em" stops after "12" and gives nothing.
    if (error != std::errc() || stop != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Gives nothing for a side that is missing, relative, not a number, or not above zero; the caller
// then turns to the viewBox. "120.5px" loses its unit, reads as 120.5 and is returned as 121.
std::optional<uint64_t> svg_root_length(std::string_view tag, std::string_view name)
{
    const std::optional<std::string_view> value = svg_root_attr(tag, name);
    if (!value)
        return std::nullopt;
    std::string_view length = svg_trim(*value);
    while (length.ends_with("px"))
        length.remove_suffix(2);
    length = svg_trim(length);
    if (length.ends_with('%'))
        return std::nullopt;
    const std::optional<float> number = svg_read_float(length);
    // from_chars also reads "inf" and "nan", which have no whole-number form, so they are dropped
    // before the conversion below.
    if (!number || !std::isfinite(*number) || *number <= 0)
        return std::nullopt;
    return static_cast<uint64_t>(std::ceil(static_cast<double>(*number)));
}

} // namespace

std::string svg_problem_text(const SvgProblem& problem)
{
    if (problem.form == SvgProblem::Form::Token)
        return "`" + problem.text + "` is not allowed";
    return problem.text;
}

// Copies other characters unchanged, "+" included. "%3C" becomes 3 * 16 + 12 = 60, the byte for
// "<"; a "%" without two hex digits after it fails the whole text. The bytes need not be UTF-8, so
// the caller checks that.
std::optional<std::string> percent_decode(std::string_view text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = text::hex_digit_value(text[i + 1]);
        const int low = text::hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return bytes;
}

std::optional<std::string> base64_decode(std::string_view text)
{
    while (text.ends_with('='))
        text.remove_suffix(1);
    // A data URI's Base64 has no white space in it; a digit alone holds no byte.
    if (text.find_first_of(" \t\n\r\f") != std::string_view::npos || text.size() % 4 == 1)
        return std::nullopt;
    std::expected<std::string, text::Base64Fault> bytes = text::base64_decode_lenient(text);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

std::variant<std::string, SvgProblem> read_svg_data_uri(std::string_view target)
{
    const std::string_view trimmed = text::trim_unicode_white_space(target);
    if (trimmed.size() > SVG_URI_MOST)
        return svg_plain("the SVG is over 64 KiB");
    if (trimmed.size() < SVG_URI_PREFIX.size() || text::ascii_lower(trimmed.substr(0, SVG_URI_PREFIX.size())) != SVG_URI_PREFIX)
        return svg_plain(SVG_NOT_A_DATA_URI);
    const std::string_view rest = trimmed.substr(SVG_URI_PREFIX.size());
    // The first comma ends the parameters; later commas belong to the payload, where SVG text may
    // well hold them.
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos)
        return svg_plain(SVG_NOT_A_DATA_URI);
    const std::string_view parameters = rest.substr(0, comma);
    const std::string_view payload = rest.substr(comma + 1);
    bool piece_says_base64 = false;
    size_t start = 0;
    for (;;) {
        const size_t semicolon = parameters.find(';', start);
        // For the last piece `semicolon` is npos, and the huge count that results makes substr
        // take everything that is left.
        if (text::ascii_lower(svg_trim(parameters.substr(start, semicolon - start))) == "base64")
            piece_says_base64 = true;
        if (semicolon == std::string_view::npos)
            break;
        start = semicolon + 1;
    }
    const bool marked_base64 = text::ascii_lower(parameters).find(";base64") != std::string::npos;
    // Two readings of the Base64 mark have to agree, so that a URI which readers could take either
    // way is refused. "; base64" is seen only by the trimmed pieces, and ";base64x" only by the
    // plain search; both fail here.
    if (piece_says_base64 != marked_base64)
        return svg_plain(SVG_DOES_NOT_DECODE);
    const std::optional<std::string> bytes = piece_says_base64 ? base64_decode(svg_trim(payload)) : percent_decode(payload);
    if (!bytes)
        return svg_plain(SVG_DOES_NOT_DECODE);
    if (bytes->empty())
        return svg_plain("the SVG is empty");
    // Needed besides the limit on the URI, because an unescaped payload can be well over 64 KiB
    // and still fit within that one.
    if (bytes->size() > SVG_MOST)
        return svg_plain("the SVG is over 64 KiB");
    if (!text::utf8_is_valid(*bytes))
        return svg_plain(SVG_DOES_NOT_DECODE);
    return *bytes;
}

// Works on raw text, so a forbidden word counts wherever it stands, visible labels included. It
// accepts an XML prolog and leading comments, which check_svg_vocabulary later refuses, so passing
// here alone does not mean the card draws the picture.
std::optional<SvgProblem> check_inline_svg(std::string_view svg)
{
    const std::string_view text = svg_trim(svg);
    if (text.empty())
        return svg_plain("the SVG is empty");
    if (text.size() > SVG_MOST)
        return svg_plain("the SVG is over 64 KiB");
    std::string_view left = text;
    // Skips any run of processing instructions and comments before the root. A DOCTYPE is not
    // skipped, so one placed there is reported as a wrong root and not as a forbidden token.
    while (left.starts_with("<?") || left.starts_with("<!--")) {
        const std::string_view end = left.starts_with("<?") ? "?>" : "-->";
        const size_t close = left.find(end);
        if (close == std::string_view::npos)
            return svg_plain("an XML prolog or comment is not closed");
        left = left.substr(close + end.size());
        while (!left.empty() && svg_is_space(left.front()))
            left.remove_prefix(1);
    }
    if (left.size() < 2)
        return svg_plain(SVG_ROOT_NOT_SVG);
    // The length test comes first because left[4] is read. The character after "<svg" has to end
    // the name, which rules out "<svgx" and also a self-closed "<svg/>".
    if (left.size() <= 4 || text::ascii_lower(left.substr(0, 4)) != "<svg" || !(svg_is_space(left[4]) || left[4] == '>'))
        return svg_plain(SVG_ROOT_NOT_SVG);
    const std::string whole = text::ascii_lower(text);
    // `left` is always a tail of `text`, so the difference in length is the root's offset, and it
    // holds in the lower-cased copy as well.
    const size_t root_at = text.size() - left.size();
    const std::string_view root = std::string_view(whole).substr(root_at);
    if (root.find("</svg>") == std::string_view::npos)
        return svg_plain("`</svg>` is missing");
    static constexpr auto FORBIDDEN = text::pack_texts([] {
        return std::array<std::string_view, 24>{
            "<!doctype", "<!entity", "<script", "</script", "<foreignobject", "<iframe", "<object", "<embed",
            "<applet",   "<meta",    "<link",   "<audio",   "<video",         "<use",    "<image",  "<feimage",
            "javascript:", "vbscript:", "data:text/html", "data:application/", "@import", "expression(", "file://",
            "\\\\"};
    });
    // Entries match as bare substrings, so "<metadata" is refused as "<meta". With several
    // present, the one reported is the earliest in the list, not in the text.
    for (const std::string_view forbidden : FORBIDDEN)
        if (whole.find(forbidden) != std::string::npos)
            return svg_token(forbidden);
    // The standard namespace declarations contain web addresses but load nothing, so they are cut
    // from a copy before the address search. Only these exact spellings are cut; one with spaces
    // around "=" stays and is then refused. `whole` is left intact for the scans that follow.
    std::string addresses = whole;
    for (const std::string_view declaration :
         {std::string_view("xmlns=\"http://www.w3.org/2000/svg\""), std::string_view("xmlns='http://www.w3.org/2000/svg'"),
          std::string_view("xmlns:xlink=\"http://www.w3.org/1999/xlink\""),
          std::string_view("xmlns:xlink='http://www.w3.org/1999/xlink'")}) {
        size_t at = 0;
        while ((at = addresses.find(declaration, at)) != std::string::npos)
            addresses.erase(at, declaration.size());
    }
    if (addresses.find("http://") != std::string::npos)
        return svg_token("http://");
    if (addresses.find("https://") != std::string::npos)
        return svg_token("https://");
    if (svg_tag_scan_finds_event(root) || svg_free_scan_finds_event(whole))
        return svg_token(SVG_EVENT_TOKEN);
    if (!svg_hrefs_stay_inside(root) || !svg_urls_stay_inside(root) || !svg_references_start_with_hash(whole))
        return svg_token(SVG_REFERENCE_TOKEN);
    // The root tag runs to the first ">", a ">" inside a quoted value included.
    const std::string_view original_root = left;
    const std::string_view tag = original_root.substr(0, original_root.find('>'));
    std::optional<uint64_t> width = svg_root_length(tag, "width");
    std::optional<uint64_t> height = svg_root_length(tag, "height");
    // Only a missing side is filled from the viewBox, without scaling. With width="100%" and
    // viewBox="0 0 640 320" the percent width gives nothing, so 640 is used, and 320 as well if no
    // height is given.
    if (!width || !height) {
        if (const std::optional<std::string_view> box = svg_root_attr(tag, "viewBox")) {
            std::vector<float> numbers;
            size_t at = 0;
            while (at < box->size()) {
                while (at < box->size() && (svg_is_space((*box)[at]) || (*box)[at] == ','))
                    ++at;
                const size_t start = at;
                while (at < box->size() && !svg_is_space((*box)[at]) && (*box)[at] != ',')
                    ++at;
                // A piece that is not a finite number is left out and does not end the reading;
                // the count of four is tested on what remains.
                if (at > start)
                    if (const std::optional<float> number = svg_read_float(box->substr(start, at - start));
                        number && std::isfinite(*number))
                        numbers.push_back(*number);
            }
            if (numbers.size() == 4 && numbers[2] > 0 && numbers[3] > 0) {
                if (!width)
                    width = static_cast<uint64_t>(std::ceil(static_cast<double>(numbers[2])));
                if (!height)
                    height = static_cast<uint64_t>(std::ceil(static_cast<double>(numbers[3])));
            }
        }
    }
    // A side that neither the attributes nor the viewBox give is not tested, so a picture without
    // a declared size passes this step.
    if ((width && *width > SVG_SIDE_MOST) || (height && *height > SVG_SIDE_MOST))
        return svg_plain("the SVG declares a side over 2400");
    return std::nullopt;
}

namespace {

// Names are compared exactly, case included, so "SVG" or "Rect" is refused even though the textual
// check ignores case.
constexpr auto VOCABULARY_ELEMENTS =
    text::pack_texts([] { return std::array<std::string_view, 6>{"svg", "g", "rect", "text", "line", "circle"}; });
// "viewBox" has to be spelled just so here, although the size reading accepts it in any case.
// "xmlns:xlink" is absent, so that declaration passes the textual check and is refused by this
// list.
constexpr auto VOCABULARY_ATTRIBUTES = text::pack_texts([] {
    return std::array<std::string_view, 20>{"xmlns",  "viewBox",     "width",     "height",      "x",
                                            "y",      "x1",          "y1",        "x2",          "y2",
                                            "cx",     "cy",          "r",         "rx",          "fill",
                                            "stroke", "font-family", "font-size", "font-weight", "text-anchor"};
});
// A refused name is echoed to the model; its start is enough to find it.
constexpr size_t VOCABULARY_NAME_SHOWN = 24;
constexpr std::string_view VOCABULARY_TAG_OPEN = "a tag is not closed by `>` or `/>`";
constexpr std::string_view VOCABULARY_ATTRIBUTE_FORM = "an attribute is not written as `name=\"value\"` after a space";
constexpr std::string_view VOCABULARY_LT_IN_VALUE = "an attribute value holds `<`";

// The colon keeps a prefixed name in one piece, so "svg:rect" is looked up whole instead of
// matching as "svg". Other characters end the name: "rect_x" reads as "rect", and the "_" then
// fails as a badly written attribute.
bool vocabulary_name_char(char c) { return text::is_ascii_alnum(c) || c == '-' || c == ':'; }

bool vocabulary_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool vocabulary_listed(const auto& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

// Walks from "<" to "<" with one shared position, `at`, that the helpers below advance. Text
// between tags is passed over, and tags are judged one by one without a stack, so nesting is not
// compared. The text's size is not limited here; card_image_problem calls check_inline_svg first,
// which does that.
std::optional<SvgProblem> check_svg_vocabulary(std::string_view svg)
{
    size_t at = 0;
    const auto name_at = [&]() {
        const size_t start = at;
        while (at < svg.size() && vocabulary_name_char(svg[at]))
            ++at;
        return svg.substr(start, at - start);
    };
    const auto skip_space = [&]() {
        while (at < svg.size() && vocabulary_space(svg[at]))
            ++at;
    };
    // Cutting by bytes cannot split a character, since name characters are all ASCII.
    const auto refused = [](std::string_view opener, std::string_view name) {
        return svg_token(std::string(opener) + std::string(name.substr(0, VOCABULARY_NAME_SHOWN)));
    };
    // Every step moves `at` forward, so the walk ends within the text's length.
    while ((at = svg.find('<', at)) != std::string_view::npos) {
        ++at;
        if (at < svg.size() && svg[at] == '/') {
            ++at;
            const std::string_view name = name_at();
            // A bare "</" yields an empty name, which is not in the list and so is refused; the
            // same holds for a stray "<" in text, as in "a < b".
            if (!vocabulary_listed(VOCABULARY_ELEMENTS, name))
                return refused("</", name);
            skip_space();
            if (at >= svg.size() || svg[at] != '>')
                return svg_plain(VOCABULARY_TAG_OPEN);
            continue;
        }
        // Comments, declarations, processing instructions and data sections start with a
        // character no element name does; they are named by it and the word after it ("<?xml",
        // "<!--").
        if (at < svg.size() && (svg[at] == '?' || svg[at] == '!')) {
            // `at` is already past the "<", so one step back yields both characters. "<![CDATA["
            // is shown as "<!", since "[" is not a name character.
            const std::string_view opener = svg.substr(at - 1, 2);
            ++at;
            return refused(opener, name_at());
        }
        const std::string_view name = name_at();
        if (!vocabulary_listed(VOCABULARY_ELEMENTS, name))
            return refused("<", name);
        for (;;) {
            // Remembered to tell whether white space was skipped. In `x="1"y="2"` nothing lies
            // between the closing quote and "y", so `at` still equals `before` and the tag is
            // refused.
            const size_t before = at;
            skip_space();
            if (at >= svg.size())
                return svg_plain(VOCABULARY_TAG_OPEN);
            if (svg[at] == '>')
                break;
            if (svg[at] == '/') {
                if (at + 1 >= svg.size() || svg[at + 1] != '>')
                    return svg_plain(VOCABULARY_TAG_OPEN);
                // Steps onto the ">", so that both ways out of the loop leave `at` there for the
                // shared step after it.
                ++at;
                break;
            }
            if (at == before)
                return svg_plain(VOCABULARY_ATTRIBUTE_FORM);
            const std::string_view attribute = name_at();
            if (attribute.empty())
                return svg_plain(VOCABULARY_ATTRIBUTE_FORM);
            if (!vocabulary_listed(VOCABULARY_ATTRIBUTES, attribute))
                return refused("", attribute);
            skip_space();
            if (at >= svg.size() || svg[at] != '=')
                return svg_plain(VOCABULARY_ATTRIBUTE_FORM);
            ++at;
            skip_space();
            if (at >= svg.size() || (svg[at] != '"' && svg[at] != '\''))
                return svg_plain(VOCABULARY_ATTRIBUTE_FORM);
            // The value ends at the next quote of the same kind, so the other kind may appear
            // inside it.
            const size_t end = svg.find(svg[at], at + 1);
            if (end == std::string_view::npos)
                return svg_plain(VOCABULARY_ATTRIBUTE_FORM);
            // The walk jumps over the value, so a "<" in it would otherwise never be looked at as
            // the start of a tag.
            if (svg.substr(at + 1, end - at - 1).find('<') != std::string_view::npos)
                return svg_plain(VOCABULARY_LT_IN_VALUE);
            at = end + 1;
        }
        ++at;
    }
    return std::nullopt;
}

// The order matters: the reader limits the size and ensures valid UTF-8, the textual check gives
// the more telling message for scripts and outside references, and the vocabulary refuses what is
// left. `bytes` refers into `svg`, which has to live until the last check is done.
std::optional<SvgProblem> card_image_problem(std::string_view target)
{
    std::variant<std::string, SvgProblem> svg = read_svg_data_uri(target);
    if (SvgProblem* problem = std::get_if<SvgProblem>(&svg))
        return std::move(*problem);
    const std::string& bytes = std::get<std::string>(svg);
    if (std::optional<SvgProblem> problem = check_inline_svg(bytes))
        return problem;
    return check_svg_vocabulary(bytes);
}

} // namespace quarnel::tools
