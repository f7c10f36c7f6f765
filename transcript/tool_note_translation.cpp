/*
 * Swaps the English phrases of tool results for their partners in TOOL_PHRASES, deciding line by
 * line what may be touched. translate_lines splits the text, asks a predicate about each line,
 * sends the chosen ones to translate_tool_phrases and joins everything again. translate_job_notes
 * and translate_ssh_output differ mainly in that predicate. The functions that return a plain
 * string wrap these and turn "none" into a copy of the input; person_command_output_localized
 * instead finds its one line itself. No state is kept between calls.
 */
#include "transcript/tool_note_translation.h"

#include "state/lang/phrases.h"
#include "tools/shell/result_text.h"
#include "text/lines.h"

#include <vector>

namespace quarnel::state {
extern const PhrasePairTable TOOL_PHRASES;
} // namespace quarnel::state

namespace quarnel::transcript {

namespace {

constexpr std::string_view LOG_LINE = "log: ";

bool is_job_note_line(std::string_view line) { return tools::is_background_handoff_result(line); }

// The size test leaves out a line that is only the prefix, with no text after it.
bool is_log_line(std::string_view line) { return line.size() > LOG_LINE.size() && line.starts_with(LOG_LINE); }

// A phrase that opens a message of its own: fragments that go inside one begin with a space or
// a punctuation mark instead.
bool opens_a_message(std::string_view english)
{
    if (english.empty())
        return false;
    const char first = english.front();
    return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '`' || first == '(';
}

bool opens_with_program_phrase(std::string_view line)
{
    // Stops at the first match, since only a yes or no is needed. The "log: " phrase is left out
    // because remote output may well begin that way; such a line counts only right after a job
    // note, which the callers test through after_note.
    for (size_t i = 0; i < state::TOOL_PHRASES.count; ++i) {
        const std::string_view english = state::lang_pair_table_entry(state::TOOL_PHRASES, i).english;
        if (opens_a_message(english) && english != LOG_LINE && line.starts_with(english))
            return true;
    }
    return false;
}

// The lines joined by line feeds, each chosen one through translate_tool_phrases; none when no
// line is chosen.
template <class Choose>
std::optional<std::string> translate_lines(std::string_view text, Choose&& choose)
{
    const std::vector<std::string_view> lines = text::split_at(text, '\n');
    std::vector<bool> chosen(lines.size(), false);
    bool any = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Looks at the original previous line, not its translation, so the English test still
        // matches. Only the line directly below a note qualifies: for note, "log: a", "log: b" the
        // third line has after_note false.
        const bool after_note = i > 0 && is_job_note_line(lines[i - 1]);
        chosen[i] = choose(lines[i], after_note);
        any = any || chosen[i];
    }
    if (!any)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 2);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        // A chosen line may hold no phrase of the table; it then goes out as it came.
        const std::optional<std::string> shown = chosen[i] ? translate_tool_phrases(true, lines[i]) : std::nullopt;
        out += shown ? std::string_view(*shown) : lines[i];
    }
    return out;
}

} // namespace

std::optional<std::string> translate_tool_phrases(bool translate, std::string_view text)
{
    if (!translate)
        return std::nullopt;
    text::MaybeOwnedText replaced = state::replace_phrases(state::TOOL_PHRASES, text);
    if (replaced.borrowed())
        return std::nullopt;
    return std::string(replaced.view());
}

std::optional<std::string> translate_job_notes(bool translate, std::string_view text)
{
    if (!translate)
        return std::nullopt;
    return translate_lines(text, [](std::string_view line, bool after_note) {
        return is_job_note_line(line) || (after_note && is_log_line(line));
    });
}

std::optional<std::string> translate_ssh_output(bool translate, std::string_view text)
{
    if (!translate)
        return std::nullopt;
    std::optional<std::string> out = translate_lines(text, [](std::string_view line, bool after_note) {
        return is_job_note_line(line) || (after_note && is_log_line(line)) || opens_with_program_phrase(line);
    });
    // A line can be chosen and still come out the same, so the joined text is compared with the
    // input to keep the promise of none when nothing changed.
    if (out && *out == text)
        return std::nullopt;
    return out;
}

std::string job_notices_localized(bool russian, std::string_view text)
{
    std::optional<std::string> shown = translate_job_notes(russian, text);
    return shown ? std::move(*shown) : std::string(text);
}

std::string person_command_output_localized(bool russian, std::string_view printed)
{
    std::string_view body = printed;
    // Line ends are dropped only to find the last line; they return at the end. For "ok\nJOB\r\n"
    // the body is "ok\nJOB", start is 3, and the tail copied from byte 6 is "\r\n".
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
        body.remove_suffix(1);
    const size_t cut = body.rfind('\n');
    const size_t start = cut == std::string_view::npos ? 0 : cut + 1;
    const std::string_view last = body.substr(start);
    if (!russian || !tools::is_person_command_job_line(last))
        return std::string(printed);
    const std::optional<std::string> shown = translate_tool_phrases(true, last);
    if (!shown)
        return std::string(printed);
    std::string out(printed.substr(0, start));
    out += *shown;
    out += printed.substr(start + last.size());
    return out;
}

std::string shell_result_localized(bool russian, std::string_view tool, std::string_view text)
{
    if (tool == "bash")
        return job_notices_localized(russian, text);
    if (tool == "ssh_run") {
        std::optional<std::string> shown = translate_ssh_output(russian, text);
        return shown ? std::move(*shown) : std::string(text);
    }
    return std::string(text);
}

std::string ssh_failure_explain(bool russian, std::string_view reason)
{
    std::optional<std::string> shown = translate_ssh_output(russian, reason);
    return shown ? std::move(*shown) : std::string(reason);
}

} // namespace quarnel::transcript
