// transcript/note_failures.cpp: the terminal's answer arrives on the input thread's bytes at any
// moment; the queue holds it until the transcript is at hand.

#include "transcript/note_failures.h"

#include "app/notices.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::transcript {

namespace {

// Runs of white space and control characters become one space; at most `limit` characters.
std::string squashed(std::string_view text, size_t limit)
{
    std::string out;
    size_t chars = 0;
    bool gap = false;
    for (size_t pos = 0; pos < text.size() && chars < limit;) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const char32_t c = step.code_point;
        const bool space = text::is_unicode_white_space(c) || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
        if (space) {
            gap = true;
        } else {
            if (gap && !out.empty()) {
                out += ' ';
                ++chars;
                if (chars >= limit)
                    break;
            }
            gap = false;
            text::utf8_push(out, c);
            ++chars;
        }
        pos += step.length;
    }
    return out;
}

} // namespace

void note_failure_push(NoteFailures& queue, std::string_view title, std::string_view reason)
{
    NoteFailure failure{squashed(title, NOTE_FAILURE_TITLE_MAX), std::nullopt};
    std::string cut = squashed(reason, NOTE_FAILURE_REASON_MAX);
    if (!cut.empty())
        failure.reason = std::move(cut);
    while (queue.size() >= NOTE_FAILURES_MAX)
        queue.pop_front();
    queue.push_back(std::move(failure));
}

bool transcript_take_deferred(NoteFailures& queue, app::AppState& state)
{
    if (queue.empty())
        return false;
    NoteFailures taken = std::move(queue);
    queue.clear();
    for (const NoteFailure& failure : taken)
        note_not_delivered_notice(state, failure.title, failure.reason);
    return true;
}

void note_not_delivered_notice(app::AppState& state, std::string_view title, const std::optional<std::string>& reason)
{
    const bool russian = state::lang_translates_now();
    const std::string_view head = state::translate_message(russian, "drovik note not delivered");
    const std::string_view trimmed = text::trim_unicode_white_space(title);
    const std::string_view name = trimmed.empty() ? state::translate_message(russian, "note") : trimmed;
    std::string text(head);
    if (reason && !reason->empty()) {
        text += " (";
        text += *reason;
        text += ")";
    }
    text += ": ";
    text += name;
    const std::string shown(state::translate_message(russian, text));
    app::NoticeStyle style;
    style.style = 6;
    app::app_push_notice(state, shown, style, 0);
}

} // namespace quarnel::transcript
