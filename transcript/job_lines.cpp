// transcript/job_lines.cpp: the poll recogniser compares whole texts byte for byte: only results
// that are exactly "no progress" fold into the feed, anything else is shown as it came.

#include "transcript/job_lines.h"

#include <algorithm>

#include "agent/turn_event.h"
#include "agent/harness_notes.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/char_class.h"
#include "text/lines.h"
#include "text/number_format.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "tools/fronts/job_tools.h"
#include "tools/shell/result_text.h"
#include "transcript/letter_lines.h"
#include "transcript/stream_lines.h"
#include "transcript/tool_note_translation.h"

namespace quarnel::transcript {

namespace {

// Turns background-job results into transcript lines in two ways. A finished tool call gets a
// short dim preview in which handoff lines are led by their job number. A job_output body is
// parsed by job_poll_rest, and the part it returns is what job_poll_feed_update counts and shows.
// The feeds live in state.job_poll_feeds, one entry per job, from the first update until
// job_poll_feed_drop turns the entry into an ordinary line.
constexpr std::string_view NOTHING_NEW = "(nothing new since the last read)";
constexpr std::string_view IN_LINE_OPEN = "the job stands in line (";
// Ends in "job_output " with its space, so the job number follows directly and the digits can be
// found by walking back from the tail.
constexpr std::string_view IN_LINE_MIDDLE =
    "): nothing of it moves until the holder lets go. Wait in one call \xE2\x80\x94 job_output ";
constexpr std::string_view IN_LINE_TAIL =
    " with wait_ms 600000 and until \"end\" \xE2\x80\x94 rather than polling it, reading logs it has not written yet, "
    "or redoing work meanwhile";
// The sizes pin the wording: an edit that changes a text's length stops the build here, before the
// recogniser quietly stops matching.
static_assert(NOTHING_NEW.size() == 33);
static_assert(IN_LINE_OPEN.size() == 24);
static_assert(IN_LINE_TAIL.size() == 127);

constexpr auto SILENT_TOOLS = text::pack_texts([] {
    return std::to_array<std::string_view>({"read", "edit", "todo", "question", "write"});
});
constexpr std::string_view AS_JOB = " as job ";

// The digits of " as job N" in a job notice line, if any.
std::string_view notice_job_number(std::string_view line)
{
    // Only the first " as job " counts. "moved as job 12 now" gives "12", and a marker with no
    // digit after it gives an empty view, which the caller treats as no number.
    const size_t at = line.find(AS_JOB);
    if (at == std::string_view::npos)
        return {};
    size_t end = at + AS_JOB.size();
    while (end < line.size() && text::is_ascii_digit(line[end]))
        ++end;
    return line.substr(at + AS_JOB.size(), end - at - AS_JOB.size());
}

// The waiting-in-line notice naming exactly `job`.
bool in_line_notice_for(std::string_view line, uint32_t job)
{
    // Parsed from both ends, because the text in the parentheses varies: the opening and tail are
    // fixed, the digits stand just before the tail, and the middle must end where the digits
    // begin.
    if (!line.starts_with(IN_LINE_OPEN) || !line.ends_with(IN_LINE_TAIL))
        return false;
    const size_t digits_end = line.size() - IN_LINE_TAIL.size();
    if (digits_end < IN_LINE_OPEN.size())
        return false;
    size_t digits_start = digits_end;
    while (digits_start > IN_LINE_OPEN.size() && text::is_ascii_digit(line[digits_start - 1]))
        --digits_start;
    if (digits_start == digits_end)
        return false;
    const std::string_view head = line.substr(0, digits_start);
    // The length check keeps the opening and the middle from sharing bytes; what lies between them
    // is not examined.
    if (head.size() < IN_LINE_OPEN.size() + IN_LINE_MIDDLE.size() || !head.ends_with(IN_LINE_MIDDLE))
        return false;
    uint64_t value = 0;
    for (size_t i = digits_start; i < digits_end; ++i) {
        value = value * 10 + static_cast<uint64_t>(line[i] - '0');
        // Stopping here keeps the sum from wrapping: value is at most UINT32_MAX before each step,
        // so ten times it plus a digit fits in 64 bits. Without it, a long number could wrap round
        // to equal the job.
        if (value > UINT32_MAX)
            return false;
    }
    return value == job;
}

std::string_view without_leading_feeds(std::string_view text)
{
    while (text.starts_with('\n'))
        text.remove_prefix(1);
    return text;
}

} // namespace

std::vector<std::string> tool_output_preview(std::string_view tool, std::string_view output, uint64_t total_lines,
                                             const app::Theme& theme, uint64_t width)
{
    std::vector<std::string> lines;
    if (output.empty() || std::ranges::find(SILENT_TOOLS, tool) != std::end(SILENT_TOOLS))
        return lines;
    const bool shell = tool == "bash" || tool == "ssh_run";
    const bool russian = state::lang_translates_now();
    // The lines are told apart by the output's own English words and shown as the person reads them.
    const std::string shown = shell_result_localized(russian, tool, output);
    // Both lists hold views into their strings, so shown must outlive the loop. Line i of one is
    // taken to be line i of the other; the smaller size bounds the loop if the counts differ.
    const std::vector<std::string_view> shown_lines = text::split_at(shown, '\n');
    const std::vector<std::string_view> output_lines = text::split_at(output, '\n');
    // Four cells go to the indent: a width of 80 leaves 76 for text, and a width of 4 or less
    // leaves none.
    const uint64_t room = width > 4 ? width - 4 : 0;
    const std::string_view dim = theme.styles[STYLE_DIM];
    for (size_t i = 0; i < std::min(shown_lines.size(), output_lines.size()); ++i) {
        std::string content;
        // The test reads the untranslated line, since the notice wording is matched in English.
        // The prefix goes into content before the cut, so it counts against the room.
        if (shell && tools::is_background_handoff_result(output_lines[i])) {
            if (const std::string_view number = notice_job_number(output_lines[i]); !number.empty())
                content = job_ref_prefix(russian, number);
        }
        content += text::display_safe_text(shown_lines[i]).view();
        std::string line = "    ";
        line += dim;
        render::push_text_ellipsized(line, content, room);
        line += theme.reset;
        lines.push_back(std::move(line));
    }
    // Counts the lines left out against the caller's total, not against output, which may itself
    // be shortened: 3 lines drawn of 10 give "7 more lines".
    if (lines.size() < total_lines) {
        const uint64_t more = total_lines - lines.size();
        std::string line = "    ";
        line += dim;
        line += "\xE2\x80\xA6 ";
        text::push_decimal(more, line);
        line += more == 1 ? " more line" : " more lines";
        line += " \xC2\xB7 Ctrl+O";
        line += theme.reset;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string job_ref_prefix(bool russian, std::string_view number)
{
    std::string prefix = russian ? "задача " : "job ";
    prefix += number;
    prefix += " \xC2\xB7 ";
    return prefix;
}

bool job_check_line_matches(std::string_view text)
{
    // Both note constants begin with a line feed, which substr(1) drops, so the text must be
    // passed without it.
    return text == tools::JOBTOOL_FIVE_MINUTE_NOTE.substr(1) || text == tools::JOBTOOL_TEN_MINUTE_NOTE.substr(1);
}

// The accepted form is the nothing-new line, then optionally a check note or an in-line notice
// that may have a check line after it, then optionally one stall note. An empty string means a
// poll with nothing to show, while nullopt means the body is not such a poll.
std::optional<std::string> job_poll_rest(std::string_view text, uint32_t job)
{
    if (!text.starts_with(NOTHING_NEW))
        return std::nullopt;
    const std::string_view rest = text.substr(NOTHING_NEW.size());
    std::string_view middle = rest;
    // The stall note is taken off middle only, so the checks below need not know about it, while
    // rest keeps it for display.
    if (rest.ends_with(agent::stall_note::SHORT_JOB_POLLS))
        middle.remove_suffix(agent::stall_note::SHORT_JOB_POLLS.size());
    else if (rest.ends_with(agent::stall_note::JOB_TIMED_OUT_TWICE))
        middle.remove_suffix(agent::stall_note::JOB_TIMED_OUT_TWICE.size());
    const auto accepted = [&] { return std::optional<std::string>(without_leading_feeds(rest)); };
    if (middle.empty())
        return accepted();
    // Text running on along the first line is no known note, so the body is shown in full.
    if (!middle.starts_with('\n'))
        return std::nullopt;
    if (middle == tools::JOBTOOL_FIVE_MINUTE_NOTE || middle == tools::JOBTOOL_TEN_MINUTE_NOTE)
        return accepted();
    const std::string_view after = middle.substr(1);
    const size_t feed = after.find('\n');
    const std::string_view line = after.substr(0, feed);
    if (!in_line_notice_for(line, job))
        return std::nullopt;
    // After the notice comes either the end or exactly one check line; further text makes the
    // whole body ordinary output.
    if (feed == std::string_view::npos || job_check_line_matches(after.substr(feed + 1)))
        return accepted();
    return std::nullopt;
}

std::string job_poll_feed_text(bool russian, uint32_t job, uint32_t polls)
{
    std::string text = russian ? "Задача №" : "job ";
    text::push_decimal(job, text);
    text += russian ? " \xC2\xB7 ожидание \xC2\xB7 опросов: " : " \xC2\xB7 waiting \xC2\xB7 polls: ";
    text::push_decimal(polls, text);
    text += " \xC2\xB7 Ctrl+O";
    return text;
}

void job_poll_feed_update(app::AppState& state, uint32_t job, std::string_view rest)
{
    auto feed = std::ranges::find(state.job_poll_feeds, job, &app::JobPollFeed::job);
    if (feed == state.job_poll_feeds.end()) {
        // push_back may move the entries, so the iterator is taken again afterwards.
        state.job_poll_feeds.push_back({{}, {}, job, 0});
        feed = state.job_poll_feeds.end() - 1;
    }
    // The count stays at its maximum rather than wrapping to 0.
    if (feed->polls != UINT32_MAX)
        ++feed->polls;
    const bool russian = state::lang_translates_now();
    feed->text = job_poll_feed_text(russian, job, feed->polls);
    // An empty rest leaves last_output alone, so the rests A, empty, A show A once. The poll is
    // counted in each case.
    if (rest.empty() || rest == feed->last_output)
        return;
    feed->last_output.assign(rest);
    std::string notice = russian ? "Подсказка \xC2\xB7 задача №" : "Notice \xC2\xB7 job ";
    text::push_decimal(job, notice);
    notice += " \xC2\xB7 Ctrl+O";
    transcript_push_fitted(state, notice);
    first_lines_preview(state, rest);
}

void job_poll_feed_drop(app::AppState& state, uint32_t job)
{
    const auto feed = std::ranges::find(state.job_poll_feeds, job, &app::JobPollFeed::job);
    if (feed == state.job_poll_feeds.end())
        return;
    // The text is moved out first because erase destroys the entry. A later poll of the same job
    // starts a new feed at 1, with its notes shown afresh.
    const std::string text = std::move(feed->text);
    state.job_poll_feeds.erase(feed);
    transcript_push_fitted(state, text);
}

} // namespace quarnel::transcript
