/*
 * Handles the end of a model's answer, both while it streams and once it is finished. The
 * streaming side passes pieces to the shared marker scanner and adapts the receiver to it. On
 * finished text, one reader looks for the last control line and collects its goal from the lines
 * below, and another cuts the follow-ups block out of the answer. State between calls lives in the
 * filter or the take context, both held by the caller. The rest are small text helpers.
 */
#include "agent/answer_tail.h"

#include "agent/harness_notes.h"
#include "ai/followups.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <optional>
#include <span>
#include <string>

namespace quarnel::agent {

namespace {

void drop(void*, std::string_view) {}

ai::MarkerOutput output_of(AnswerTailReceiver receiver)
{
    // The scanner still gets a callable sink when the receiver is empty, so the filter's state
    // moves on while the text is discarded.
    if (!receiver.send)
        return {nullptr, drop};
    return {receiver.context, receiver.send};
}

} // namespace

AnswerTailFilter answer_tail_filter_new() { return ai::marker_scan_new(); }

void answer_tail_filter_push(AnswerTailFilter& filter, std::string_view text, AnswerTailReceiver receiver)
{
    ai::turn_markers_parse(filter, text, output_of(receiver));
}

namespace {

// Trims again after the marks are gone, because white space may sit inside them: "** ULTRA: done
// **" becomes "ULTRA: done".
std::string_view strip_marks(std::string_view line)
{
    line = text::trim_unicode_white_space(line);
    while (!line.empty() && (line.front() == '`' || line.front() == '*'))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == '`' || line.back() == '*'))
        line.remove_suffix(1);
    return text::trim_unicode_white_space(line);
}

std::string_view strip_backticks(std::string_view text)
{
    while (!text.empty() && text.front() == '`')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '`')
        text.remove_suffix(1);
    return text;
}

// Gives at least one line, even for an empty text. A carriage return is removed just where a line
// feed follows it. The lines are views, so the text must outlive them.
std::vector<std::string_view> raw_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (true) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool wrapped_in(std::string_view line, char mark)
{
    // The length test keeps a lone mark from counting as both its opening and its closing.
    return line.size() >= 2 && line.front() == mark && line.back() == mark;
}

// Walks the lines below the control line as a small state machine: GOAL: starts collecting, CHECK:
// stops it, and a follow-ups block is skipped. A goal that is blank after trimming counts as none.
std::optional<std::string> ultra_goal_read(std::span<const std::string_view> after)
{
    constexpr std::string_view CLOSE_TAG = "</quarnel-follow-ups>";
    std::string goal;
    bool collecting = false;
    bool in_follow_ups = false;
    for (std::string_view raw : after) {
        // The line with the closing tag is skipped whole, including whatever follows the tag on
        // it.
        if (in_follow_ups) {
            if (raw.find(CLOSE_TAG) != std::string_view::npos)
                in_follow_ups = false;
            continue;
        }
        // The cleaned form is used for control lines and for lines wrapped in marks; other lines
        // stay raw, so that indentation inside a goal survives. "`GOAL: fix the build`" is read as
        // "GOAL: fix the build". `line` may point into `cleaned`, which therefore has to live as
        // long.
        std::string cleaned(strip_backticks(strip_marks(raw)));
        std::string_view line;
        const std::string_view trimmed = text::trim_unicode_white_space(raw);
        if (cleaned.starts_with("GOAL:") || cleaned.starts_with("CHECK:") || wrapped_in(trimmed, '*')
            || wrapped_in(trimmed, '`'))
            line = cleaned;
        else
            line = raw;
        // Text before the opening tag is still read. Skipping starts only if the block does not
        // close on the same line.
        if (const size_t open = line.find(ai::FOLLOW_UPS_OPEN_TAG); open != std::string_view::npos) {
            if (line.find(CLOSE_TAG) == std::string_view::npos)
                in_follow_ups = true;
            line = text::trim_unicode_white_space(line.substr(0, open));
        }
        if (line.starts_with("GOAL:")) {
            goal += text::trim_unicode_white_space(line.substr(5));
            collecting = true;
        } else if (line.starts_with("CHECK:")) {
            collecting = false;
        } else if (collecting && !text::trim_unicode_white_space(line).empty()
                   && !ai::follow_ups_parse_list(line)) {
            goal.push_back('\n');
            goal += line;
        }
    }
    const std::string_view trimmed = text::trim_unicode_white_space(goal);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

} // namespace

UltraLine ultra_line_parse(std::string_view text)
{
    const std::vector<std::string_view> raw = raw_lines(text);
    std::optional<size_t> at;
    // Runs from the end so that the last control line wins. If its word turns out to be unknown,
    // earlier ones are not tried.
    for (size_t i = raw.size(); i-- > 0;) {
        const std::string_view line = strip_marks(raw[i]);
        if (line.size() > 5 && line.starts_with("ULTRA:")) {
            at = i;
            break;
        }
    }
    if (!at)
        return {};
    const std::string_view rest = strip_backticks(text::trim_unicode_white_space(strip_marks(raw[*at]).substr(6)));
    // The word ends at a comma, hyphen, space or em dash; the dash takes several bytes and so is
    // compared as a string. "ULTRA: Done, all green" gives "done", while "ULTRA: done." keeps its
    // full stop and matches nothing.
    size_t end = 0;
    while (end < rest.size() && rest[end] != ',' && rest[end] != '-' && rest[end] != ' '
           && !rest.substr(end).starts_with("\u2014"))
        ++end;
    const std::string word = text::ascii_lower(rest.substr(0, end));
    if (word == "done")
        return {UltraLine::Kind::Done, {}};
    if (word == "wait")
        return {UltraLine::Kind::Wait, {}};
    if (word != "goal")
        return {};
    // If the control line is the last one, the span is empty, no goal is found and the result is
    // None.
    std::optional<std::string> goal = ultra_goal_read(std::span(raw).subspan(*at + 1));
    if (!goal)
        return {};
    return {UltraLine::Kind::Goal, std::move(*goal)};
}

std::string todo_open_items_note(const std::vector<std::string>& items)
{
    std::string note(harness_open::OPEN_TODO_ITEMS);
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            note += "; ";
        note += items[i];
    }
    note += "). Finish them now, or mark each done/blocked if it genuinely waits on the person.</note>";
    return note;
}

std::string first_nonblank_line_cut(std::string_view text, size_t max_bytes)
{
    for (std::string_view line : raw_lines(text)) {
        line = text::trim_unicode_white_space(line);
        if (line.empty())
            continue;
        if (line.size() <= max_bytes)
            return std::string(line);
        // With a limit of 10, a line of 12 ASCII bytes keeps 9, and the ellipsis comes on top. A
        // limit of 0 leaves just the ellipsis.
        size_t cut = max_bytes == 0 ? 0 : max_bytes - 1;
        while (cut > 0 && !text::utf8_is_char_boundary(line, cut))
            --cut;
        return std::string(line.substr(0, cut)) + "…";
    }
    return {};
}

std::optional<ai::FollowUpsRange> answer_follow_ups_take(FollowUpsTake& context, std::string& answer)
{
    // A blank answer returns before `taken` is set, so a later call with text can still run. Past
    // this point even a failed search uses up the one take.
    if (text::trim_unicode_white_space(answer).empty() || context.taken)
        return std::nullopt;
    context.taken = true;
    const std::optional<FollowUpsOptions>& options = context.options;
    if (options && (options->tail_only || options->tail_only_alt))
        return ai::follow_ups_block_find_tail(answer);

    std::optional<ai::FollowUpsRange> range;
    std::optional<std::vector<std::string>> prompts;
    const std::string_view text = answer;
    // The expected sizes place the block: for an answer of 1000 bytes, sizes 200 and 20 start the
    // parse at 780. An answer shorter than that is parsed from 0. Without options, an answer that
    // ended normally skips both branches and goes straight to the tail search.
    if (context.ended_normally && options && options->block_size != 0) {
        const size_t expected = options->block_size + options->block_extra;
        const size_t start = answer.size() > expected ? answer.size() - expected : 0;
        const ai::FollowUpsBlockEnd end = ai::follow_ups_block_parse(text, start);
        if (end.is_final && end.end > start) {
            prompts = ai::follow_ups_tag_line_parse(text.substr(start, end.end - start), ai::LineBreaks::Allowed);
            if (prompts)
                range = ai::FollowUpsRange{start, end.end};
        }
    } else if (options || !context.ended_normally) {
        // The max keeps the end from falling before the start, which would wrap the unsigned
        // length.
        if (const std::optional<ai::FollowUpsRange> found = ai::follow_ups_block_find(text)) {
            // Marker lines may follow the closing tag; they stay in the answer.
            const size_t end = std::max(ai::follow_ups_block_parse(text, found->start).end, found->start);
            const auto breaks = found->start == 0 ? ai::LineBreaks::Allowed : ai::LineBreaks::Refused;
            prompts = ai::follow_ups_tag_line_parse(text.substr(found->start, end - found->start), breaks);
            if (prompts)
                range = ai::FollowUpsRange{found->start, end};
        }
    }
    // The fallback when the branches above gave no prompts; `range` is then still empty, as the
    // two are set together.
    if (!prompts) {
        range = ai::follow_ups_block_find_tail(text);
        if (!range)
            return std::nullopt;
        prompts = ai::follow_ups_parse_list(text.substr(range->start, range->end - range->start));
        if (!prompts)
            return std::nullopt;
    }
    // The block is copied out before the erase, while its offsets still fit. The returned range
    // likewise refers to the answer as it was before the cut.
    context.removed.append(answer, range->start, range->end - range->start);
    context.marker = {1, options ? options->count : 0};
    answer.erase(range->start, range->end - range->start);
    context.prompts = std::move(*prompts);
    return range;
}

} // namespace quarnel::agent
