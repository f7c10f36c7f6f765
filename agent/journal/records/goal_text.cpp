/*
 * Normalises short goal texts: clips them to a byte limit, reduces them to comparison keys and
 * rejects placeholders that carry no content. goal_idea_clean chains most of these helpers to turn
 * a raw suggestion into a usable idea or an empty string. The functions keep no state and return
 * new strings, so the views passed in need to live only for the call.
 */
#include "agent/journal/records/goal_text.h"

#include "agent/planning/suggestion_stars.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "text/unicode_alnum.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>

namespace quarnel::agent {

namespace {

constexpr auto goal_text_PLACEHOLDER_VALUES = text::pack_texts([] {
    return std::array<std::string_view, 9>{"-", "na", "no", "n/a", "none", "null", "missing", "unknown", "no evidence"};
});

constexpr size_t goal_text_IDEA_MAX_BYTES = 180;
constexpr size_t goal_text_PROVEN_MAX_BYTES = 160;

std::string_view goal_text_trim_full_stops_end(std::string_view text)
{
    while (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    return text;
}

} // namespace

// The limit covers the kept text only; the ellipsis is added on top, so a clipped result can be
// longer than the limit.
std::string text_clip_bytes(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    std::string cut(text.substr(0, text::utf8_floor_boundary(text, limit)));
    cut += text::ELLIPSIS;
    return cut;
}

std::string text_collapse_clip(std::string_view text, size_t limit)
{
    std::string joined = text::join_unicode_words(text);
    if (joined.size() <= limit)
        return joined;
    // Here the ellipsis counts towards the limit. A limit smaller than the mark leaves no room for
    // text, and the result is the mark alone.
    const size_t room = limit >= text::ELLIPSIS.size() ? limit - text::ELLIPSIS.size() : 0;
    joined.resize(text::utf8_floor_boundary(joined, room));
    joined += text::ELLIPSIS;
    return joined;
}

std::string text_first_line(std::string_view text)
{
    const size_t feed = text.find('\n');
    if (feed != std::string_view::npos) {
        text = text.substr(0, feed);
        if (text.ends_with('\r'))
            text.remove_suffix(1);
    }
    return std::string(text::trim_unicode_white_space(text));
}

std::string text_norm_key(std::string_view text)
{
    // Loops because endings can be mixed: "Done. ." loses a stop, a space and a stop, and ends up
    // as the key "done".
    for (;;) {
        if (text.ends_with(' ') || text.ends_with('.'))
            text.remove_suffix(1);
        else if (text.ends_with(text::ELLIPSIS))
            text.remove_suffix(text::ELLIPSIS.size());
        else
            break;
    }
    return text::join_unicode_words(text::unicode_lowercase(text));
}

bool text_same_norm_key(std::string_view a, std::string_view b) { return text_norm_key(a) == text_norm_key(b); }

bool text_is_real_value(std::string_view text)
{
    // Case and closing stops do not matter, so " N/A.. " becomes "n/a" and is refused.
    const std::string value = text::ascii_lower(goal_text_trim_full_stops_end(text::trim_unicode_white_space(text)));
    if (value.empty())
        return false;
    for (std::string_view placeholder : goal_text_PLACEHOLDER_VALUES)
        if (value == placeholder)
            return false;
    return true;
}

std::string goal_idea_clean(std::string_view text)
{
    std::string idea = text_first_line(parse_suggestion_stars(text::trim_unicode_white_space(text)).text);
    if (!text_is_real_value(idea))
        return {};
    // Refused for ideas only; text_is_real_value accepts this word.
    if (text::ascii_equal_nocase(goal_text_trim_full_stops_end(idea), "empty"))
        return {};
    // Done before clipping, so that the byte limit measures the text as it will be kept.
    if (!text::text_is_terminal_safe(idea)) {
        std::string visible;
        text::push_sanitized_text(idea, visible);
        idea = std::move(visible);
    }
    idea = text_clip_bytes(idea, goal_text_IDEA_MAX_BYTES);
    if (text_norm_key(idea).empty())
        return {};
    if (!text::text_has_alphanumeric(idea))
        return {};
    return idea;
}

std::pair<std::string, std::string> goal_proven_clip_pair(std::string_view requirement, std::string_view evidence)
{
    return {text_clip_bytes(requirement, goal_text_PROVEN_MAX_BYTES), text_clip_bytes(evidence, goal_text_PROVEN_MAX_BYTES)};
}

} // namespace quarnel::agent
