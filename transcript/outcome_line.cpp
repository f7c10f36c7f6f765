// transcript/outcome_line.cpp: pieces are appended against the cells still free, so the line never
// exceeds the width; the error gives way to the summary when they do not both fit.

#include "transcript/outcome_line.h"

#include "console/width.h"
#include "render/text_fit.h"
#include "text/terminal_safe.h"
#include "transcript/stream_lines.h"

namespace quarnel::transcript {

namespace {

// Composes the head line from left to right out of one budget of free cells, which starts at the
// content width and is spent by each `push_within`. The order therefore sets the priority: mark or
// label, summary, error, meta. Room for the error is reserved before the summary is written, and
// the result tells the caller when the error was left off. Recipient colouring edits the line in
// place straight after the summary, because it treats everything up to the end of the line as
// summary.
constexpr uint8_t STYLE_LABEL = 3;
// The summary keeps at least this many cells before an error may join it on the line.
constexpr uint64_t SUMMARY_ROOM = 16;
constexpr std::string_view LETTER_PREFIX = "send_message \xe2\x86\x92 "; // "send_message → "
constexpr std::string_view ELLIPSIS = "\xe2\x80\xa6";

// `Failed` leaves the switch for the final return, so a value outside the enum would also be shown
// as a failure.
uint8_t outcome_style(OutcomeState outcome)
{
    switch (outcome) {
    case OutcomeState::Succeeded:
        return 6;
    case OutcomeState::ExitedNonZero:
        return 11;
    case OutcomeState::Failed:
        break;
    }
    return 5;
}

std::string_view outcome_mark(OutcomeState outcome)
{
    switch (outcome) {
    case OutcomeState::Succeeded:
        return "\xe2\x9c\x93 "; // "✓ "
    case OutcomeState::ExitedNonZero:
        return "! ";
    case OutcomeState::Failed:
        break;
    }
    return "\xc3\x97 "; // "× "
}


} // namespace

OutcomeLine outcome_line_render(const app::AppState& state, OutcomeState outcome, std::string_view label,
                                std::string_view summary, std::string_view error, std::string_view meta)
{
    const app::Theme& theme = state.theme;
    const uint8_t style = outcome_style(outcome);
    OutcomeLine result;
    std::string& line = result.line;
    uint64_t free = state.content_width;

    bool error_considered = outcome != OutcomeState::Succeeded;
    // A label replaces the mark. On success it has its own style and the summary returns to the
    // outcome's; otherwise label and summary share the outcome's style.
    if (!label.empty() && outcome == OutcomeState::Succeeded) {
        line += theme.styles[STYLE_LABEL];
        push_within(line, label, free);
        line += theme.reset;
        line += theme.styles[style];
    } else {
        line += theme.styles[style];
        push_within(line, label.empty() ? outcome_mark(outcome) : label, free);
    }

    // This must stay a named variable: `shown_error` is a view of it and is read until the end of
    // the function.
    const text::MaybeOwnedText safe_error(error_considered ? text::display_safe_text(error)
                                                           : text::MaybeOwnedText(std::string_view()));
    const std::string_view shown_error = safe_error.view();
    // The 3 covers the " — " before the error. A 20-cell error needs 23, so it joins the line from
    // 39 free cells on (23 + 16); at 38 it is left off.
    const uint64_t need = shown_error.empty() ? 0 : 3 + console::styled_text_width(shown_error);

    const size_t summary_start = line.size();
    if (free < need + SUMMARY_ROOM) {
        push_within(line, summary, free);
        recipient_highlight(state, line, summary_start, style);
        // With no error text nothing was left off, so a narrow line alone does not report a
        // missing error.
        result.error_shown = shown_error.empty();
    } else {
        // The summary is written against a reduced copy of the budget and its real use is then
        // charged to `free`. With 50 free and 23 needed it may take 27; if it takes 10, 40 remain,
        // and the error leaves 17 for the meta text.
        uint64_t summary_free = free - need;
        const uint64_t before = summary_free;
        push_within(line, summary, summary_free);
        free -= before - summary_free;
        recipient_highlight(state, line, summary_start, style);
        if (need > 0) {
            push_within(line, " \xe2\x80\x94 ", free); // " — "
            push_within(line, shown_error, free);
        }
    }

    if (!meta.empty()) {
        push_within(line, " \xc2\xb7 ", free); // " · "
        push_within(line, meta, free);
    }
    line += theme.reset;
    return result;
}

void recipient_highlight(const app::AppState& state, std::string& line, size_t summary_start, uint8_t line_style)
{
    const app::Theme& theme = state.theme;
    // The second test guards the `substr` below, which throws when the start lies past the end.
    if (theme.styles[STYLE_LETTERS].empty() || summary_start > line.size())
        return;
    const std::string_view summary = std::string_view(line).substr(summary_start);
    if (summary.size() <= 16 || !summary.starts_with(LETTER_PREFIX))
        return;
    const size_t recipient_start = summary_start + LETTER_PREFIX.size();
    const std::string_view rest = std::string_view(line).substr(recipient_start);
    // npos is the largest value, so `min` picks whichever end was found; when neither was, the
    // name runs to the end of the line.
    size_t recipient_end = std::min(rest.find(' '), rest.find(ELLIPSIS));
    if (recipient_end == std::string_view::npos)
        recipient_end = rest.size();
    // The later position is filled first, because an insertion shifts everything after it and the
    // arrow's offset must still hold. That offset is the end of the prefix less 4 bytes: three for
    // the arrow, one for the space.
    line.insert(recipient_start + recipient_end, theme.reset + theme.styles[line_style]);
    // The arrow sits after "send_message ".
    line.insert(summary_start + LETTER_PREFIX.size() - 4, theme.reset + theme.styles[STYLE_LETTERS]);
}

} // namespace quarnel::transcript
