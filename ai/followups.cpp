/*
 * Locates a list of follow-up prompts at the end of an answer and parses it into strings.
 * follow_ups_block_find looks for the opening tag and follow_ups_block_find_tail for a bare array;
 * each gives a byte range and leaves the text alone. The two parse functions for block and list
 * strip what surrounds the array and end in json_string_array_parse, which accepts the whole list
 * or nothing. No state is kept between calls, so a range fits only the text it was computed from.
 */
#include "ai/followups.h"

#include "ai/amounts.h"
#include "json/reader.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <span>

namespace quarnel::ai {

namespace {

// Marker lines whose following lines may continue them.
constexpr auto CONTINUED_MARKERS = text::pack_texts([] {
    return std::array<std::string_view, 3>{"GOAL:", "CHECK:", "PAIR:"};
});

// The C locale's white space: the ASCII set and the vertical tab.
bool followup_is_space(char c) { return c == '\v' || text::is_ascii_white_space(c); }

bool is_blank(std::string_view s)
{
    for (char c : s)
        if (!followup_is_space(c))
            return false;
    return true;
}

std::string_view trim_space(std::string_view s) { return text::trim_bytes_if(s, followup_is_space); }

bool starts_with_any(std::string_view line, const auto& markers)
{
    for (const std::string_view marker : markers)
        if (line.starts_with(marker))
            return true;
    return false;
}

// Every marker name ends at its only colon.
bool is_marker_line(std::string_view line)
{
    const size_t colon = line.find(':');
    return colon != std::string_view::npos && turn_markers_match_name(line.substr(0, colon + 1));
}

// The window's first byte: the last FOLLOW_UPS_WINDOW bytes, moved forward to a character start.
size_t window_start(std::string_view text)
{
    if (text.size() <= FOLLOW_UPS_WINDOW)
        return 0;
    size_t start = text.size() - FOLLOW_UPS_WINDOW;
    // Bytes of the form 10xxxxxx continue a character, so a cut in the middle of one moves past
    // its remaining bytes and the window gets slightly shorter.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        ++start;
    return start;
}

// The lines after a closing tag's line may only be blank or marker lines, with continuation
// lines after GOAL, CHECK and PAIR that neither begin with white space nor hold "<".
bool only_allowed_lines(std::string_view rest)
{
    bool in_continuation = false;
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        const std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
        // Testing for blank first also means that line.front() below has a character to read. A
        // blank line ends a continuation, so plain text after it is refused.
        if (is_blank(line)) {
            in_continuation = false;
        } else if (is_marker_line(line)) {
            // A marker outside CONTINUED_MARKERS ends the continuation as well.
            in_continuation = starts_with_any(line, CONTINUED_MARKERS);
        } else if (!in_continuation || followup_is_space(line.front()) || line.find('<') != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// A decoded prompt: valid UTF-8, short, not blank, and free of C0 and C1 controls and of the
// line and paragraph separators, so that it shows as one line.
bool prompt_is_acceptable(std::string_view prompt)
{
    if (prompt.size() > FOLLOW_UP_MAX_BYTES || !text::utf8_is_valid(prompt) ||
        text::trim_unicode_white_space(prompt).empty())
        return false;
    for (size_t i = 0; i < prompt.size(); ++i) {
        const auto c = static_cast<unsigned char>(prompt[i]);
        // Tabs and line feeds fall in this range too, so a prompt written with an escaped line
        // feed is refused once decoded.
        if (c < 0x20 || c == 0x7F)
            return false;
        const auto next = i + 1 < prompt.size() ? static_cast<unsigned char>(prompt[i + 1]) : 0;
        // UTF-8 writes U+0080 to U+009F as C2 80 to C2 9F; C2 A0 and above pass.
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F)
            return false;
        // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9.
        if (c == 0xE2 && next == 0x80 && i + 2 < prompt.size()
            && (prompt[i + 2] == '\xA8' || prompt[i + 2] == '\xA9'))
            return false;
    }
    return true;
}

} // namespace

std::optional<std::vector<std::string>> json_string_array_parse(std::string_view text)
{
    json::JsonReader reader(text);
    if (!json::json_begin_array(reader))
        return std::nullopt;
    std::vector<std::string> prompts;
    for (;;) {
        // Refuses numbers, nested values and an empty array.
        if (reader.peek() != '"')
            return std::nullopt;
        const json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
        if (!raw)
            return std::nullopt;
        std::string prompt;
        // Escapes are decoded before the checks, so that an escaped control character is judged
        // like a raw one.
        if (raw->has_backslash) {
            if (!json::json_unescape_strict_into(raw->bytes, prompt))
                return std::nullopt;
        } else {
            prompt.assign(raw->bytes);
        }
        if (!prompt_is_acceptable(prompt))
            return std::nullopt;
        prompts.push_back(std::move(prompt));
        const int next = reader.peek();
        // With only two prompts a "]" falls through to the test below, which wants a comma, and
        // the list is refused.
        if (next == ']' && prompts.size() >= FOLLOW_UPS_MIN_PROMPTS)
            break;
        // A comma after the eighth prompt would announce a ninth.
        if (next != ',' || prompts.size() == FOLLOW_UPS_MAX_PROMPTS)
            return std::nullopt;
        const json::JsonResult<bool> more = json::json_array_has_next(reader);
        if (!more || !*more)
            return std::nullopt;
    }
    (void)json::json_array_has_next(reader); // consumes the "]" seen above
    reader.skip_whitespace();
    if (!reader.at_end())
        return std::nullopt;
    return prompts;
}

std::optional<std::vector<std::string>> follow_ups_parse_list(std::string_view text)
{
    if (text.size() > FOLLOW_UPS_WINDOW)
        return std::nullopt;
    const std::string_view list = trim_space(text);
    // A line break between two prompts is valid JSON, but here it refuses the list, which must fit
    // on one line.
    if (!list.starts_with('[') || !list.ends_with(']') || list.find_first_of("\r\n") != std::string_view::npos)
        return std::nullopt;
    return json_string_array_parse(list);
}

std::optional<std::vector<std::string>> follow_ups_tag_line_parse(std::string_view block, LineBreaks line_breaks)
{
    if (block.size() > FOLLOW_UPS_WINDOW)
        return std::nullopt;
    // A block cut at a line feed has its tag at the start of a line; that overrides the caller's
    // line_breaks.
    if (block.starts_with('\n')) {
        block.remove_prefix(1);
        line_breaks = LineBreaks::Allowed;
    }
    // The block found runs to the end of the answer, so white space after the closing tag belongs to it.
    while (!block.empty() && followup_is_space(block.back()))
        block.remove_suffix(1);
    if (block.size() <= 40 || !block.starts_with(FOLLOW_UPS_OPEN_TAG) || !block.ends_with(FOLLOW_UPS_CLOSE))
        return std::nullopt;
    const std::string_view inner = block.substr(
        FOLLOW_UPS_OPEN_TAG.size(), block.size() - FOLLOW_UPS_OPEN_TAG.size() - FOLLOW_UPS_CLOSE.size());
    // Even where breaks are allowed they can stand only around the prompts: a prompt holding one
    // is still refused.
    if (line_breaks == LineBreaks::Refused && inner.find_first_of("\r\n") != std::string_view::npos)
        return std::nullopt;
    return json_string_array_parse(inner);
}

FollowUpsBlockEnd follow_ups_block_parse(std::string_view text, size_t start)
{
    if (start > text.size())
        return {};
    // The first closing tag counts, even one written inside a prompt; the text after it then
    // decides whether the block is final.
    const size_t close = text.find(FOLLOW_UPS_CLOSE, start);
    if (close == std::string_view::npos)
        return {};
    const size_t after = close + FOLLOW_UPS_CLOSE.size();
    const std::string_view rest = text.substr(after);
    if (is_blank(rest))
        return {true, text.size()};
    const size_t lf = rest.find('\n');
    // Other text on the closing tag's own line means the block is not final, though its end is
    // still reported.
    if (lf == std::string_view::npos || !is_blank(rest.substr(0, lf)) || !only_allowed_lines(rest.substr(lf + 1)))
        return {false, after};
    return {true, after};
}

std::optional<FollowUpsRange> follow_ups_block_find(std::string_view answer)
{
    const size_t window = window_start(answer);
    size_t start = 0;
    // An opening tag at byte 0 has no line feed before it to include, so the range starts at the
    // tag.
    if (!(window == 0 && answer.starts_with(FOLLOW_UPS_OPEN_TAG))) {
        const size_t tag = answer.find(FOLLOW_UPS_OPEN_TAG, window);
        if (tag == std::string_view::npos)
            return std::nullopt;
        if (tag > window && answer[tag - 1] == '\n') {
            start = tag - 1;
        } else {
            // The tag stands inside a line. That line's start is accepted only within the window;
            // if the window cuts the line, the window's first byte is used in its place.
            const size_t line_feed = tag > window ? answer.rfind('\n', tag - 1) : std::string_view::npos;
            const size_t line_start = line_feed == std::string_view::npos || line_feed < window ? window : line_feed + 1;
            // On the last line find gives npos, and min turns that into the answer's size.
            const size_t line_end = std::min(answer.find('\n', tag), answer.size());
            std::string_view from_tag = answer.substr(tag, line_end - tag);
            while (!from_tag.empty() && (from_tag.back() == ' ' || from_tag.back() == '\t' || from_tag.back() == '\r'))
                from_tag.remove_suffix(1);
            // A tag inside a line counts when the line begins with "ULTRA:" or when a closing tag
            // ends the same line. The range then starts at the tag, without a line feed, so the
            // caller's LineBreaks decides in follow_ups_tag_line_parse.
            if (answer.substr(line_start, tag - line_start).starts_with("ULTRA:") || from_tag.ends_with(FOLLOW_UPS_CLOSE)) {
                start = tag;
            } else {
                // Otherwise this tag is passed over, and the first one that starts a line is used.
                const std::string tag_line = "\n" + std::string(FOLLOW_UPS_OPEN_TAG);
                start = answer.find(tag_line, window);
                if (start == std::string_view::npos)
                    return std::nullopt;
            }
        }
    }
    // Only this one start is tried: when other text follows its closing tag, no later block is
    // looked for.
    if (!follow_ups_block_parse(answer, start).is_final)
        return std::nullopt;
    return FollowUpsRange{start, answer.size()};
}

std::optional<FollowUpsRange> follow_ups_block_find_tail(std::string_view answer)
{
    const size_t window = window_start(answer);
    bool marker_after = false;
    size_t line_end = answer.size();
    // Each step looks at the line that ends at `line_end`; it moves up at least one byte.
    for (;;) {
        // The test on line_end keeps line_end - 1 from wrapping at 0 and stops the walk at the
        // window's start.
        const size_t lf = line_end > window ? answer.rfind('\n', line_end - 1) : std::string_view::npos;
        const bool has_lf = lf != std::string_view::npos && lf >= window;
        const size_t line_start = has_lf ? lf + 1 : window;
        const std::string_view line = answer.substr(line_start, line_end - line_start);
        if (is_blank(line) || is_marker_line(line)) {
            marker_after = marker_after || !is_blank(line);
            if (!has_lf)
                return std::nullopt;
            line_end = lf;
            continue;
        }
        // The deciding line: a whole line of the window holding a one-line array.
        if (!line.starts_with('[') || (!has_lf && window != 0))
            return std::nullopt;
        const size_t range_start = has_lf ? lf : 0;
        if (answer.size() - range_start > FOLLOW_UPS_WINDOW || !follow_ups_parse_list(line))
            return std::nullopt;
        // For "Done.", an array line and a marker line, the range runs from the line feed at byte
        // 5 to the end of the array's line. With only blank lines below the array, it takes them
        // in.
        return FollowUpsRange{range_start, marker_after ? line_end : answer.size()};
    }
}

} // namespace quarnel::ai
