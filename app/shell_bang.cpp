// app/shell_bang.cpp: `!` commands typed in the input box, and the cleaning of the /ship drafts.
#include "app/shell_bang.h"

#include "app/input_box.h"
#include "app/notices.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::app {

// The title "!" is the mark shell_bang_run puts on its jobs. A finished one may still be in the
// list, so the flag is checked as well.
bool shell_bang_running(const AppState& state)
{
    for (const JobRecord& job : state.running_jobs)
        if (job.title == "!" && !job.finished)
            return true;
    return false;
}

namespace {

std::string_view first_line(std::string_view text)
{
    const size_t newline = text.find('\n');
    if (newline == std::string_view::npos)
        return text;
    // Drops the carriage return of a CRLF ending: "ls\r\npwd" gives "ls".
    std::string_view line = text.substr(0, newline);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

constexpr size_t SHIP_TEXT_MAX = 16384;
constexpr std::string_view FENCE = "```";

} // namespace

// Records the command as a running job and hands its full text to the executor in the action;
// nothing is run here. An empty command or a busy session leaves the job list untouched.
UiAction shell_bang_run(AppState& state, std::string command, std::string_view submitted, Instant now)
{
    if (command.empty()) {
        app_push_notice_plain(state,
                              "type the command after `!`: `!git status` runs it here and the model sees what it "
                              "printed",
                              0);
        return UiAction::nothing();
    }
    const bool running = shell_bang_running(state);
    if (state.turn_running != 0 || running) {
        // Puts the typed text back into the input box, so a refused command is not lost.
        input_replace_text(state, std::string(submitted), true);
        flash_for(state,
                  std::string(state::translate_ui_text(running ? "one `!` at a time: the last one still runs"
                                                               : "`!` runs between turns: this one is still going")),
                  now);
        return UiAction::nothing();
    }
    JobRecord job;
    // Takes over a finished record's storage when one is spare; its fields are cleared first, or
    // the last job's log, output and exit state would carry over.
    if (!state.spare_jobs.empty()) {
        job = std::move(state.spare_jobs.back());
        state.spare_jobs.pop_back();
        job.title.clear();
        job.log.clear();
        job.output.clear();
        job.started.reset();
        job.finished = false;
        job.exit_code.reset();
    }
    job.title = "!";
    const std::string_view line = first_line(command);
    job.log = "$ ";
    text::push_sanitized_text(line, job.log);
    // One closing line break is not more text: "ls\n" shows as "$ ls", while "ls\npwd" gets the
    // ellipsis.
    if (line.size() < command.size() && command.substr(line.size()) != "\n" && command.substr(line.size()) != "\r\n")
        job.log += text::ELLIPSIS;
    job.started = state.activity_started_at;
    render::output_log_push(state.output_log, render::TranscriptItemKind::Prompt, text::trim_unicode_white_space(submitted));
    state.running_jobs.push_back(std::move(job));
    UiAction action = UiAction::of(UiActionKind::RunShellCommand);
    // Moved last, because `line` above is a view into `command`.
    action.texts.push_back(std::move(command));
    return action;
}

std::string ship_text_clean(std::string_view raw)
{
    std::string_view text = raw;
    // Unwraps a fenced draft: the whole opening line goes, language tag included, so
    // "```text\nFix\n```" leaves "Fix" after the trim. An opening fence with no line after it
    // leaves nothing.
    if (text.size() > 2 && text.substr(0, FENCE.size()) == FENCE) {
        const size_t newline = text.find('\n');
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (text.size() >= FENCE.size() && text.substr(text.size() - FENCE.size()) == FENCE)
            text.remove_suffix(FENCE.size());
    }
    text = text::trim_unicode_white_space(text);
    std::string kept;
    kept.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const char32_t c = step.code_point;
        // Covers the C0 controls except newline, then DEL and the C1 range, tested on decoded
        // characters so that UTF-8 continuation bytes are not mistaken for C1.
        const bool control = (c < 32 && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F);
        if (!control)
            kept.append(text.substr(pos, step.length));
        pos += step.length;
    }
    // The limit is in bytes; the cut moves back to a character boundary, so the result can be
    // slightly shorter.
    if (kept.size() > SHIP_TEXT_MAX)
        kept.resize(text::utf8_floor_boundary(kept, SHIP_TEXT_MAX));
    // Trimmed again, since dropped controls or the cut can leave white space at the ends.
    return std::string(text::trim_unicode_white_space(kept));
}

} // namespace quarnel::app
