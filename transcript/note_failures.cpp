// transcript/note_failures.cpp: the terminal's answer arrives on the input thread's bytes at any
// moment; the queue holds it until the transcript is at hand.

#include "transcript/note_failures.h"

#include "app/notices.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::transcript {

// Drains the queue of undelivered notes and turns each record into one translated notice line.
bool transcript_take_deferred(NoteFailures& queue, app::AppState& state)
{
    if (queue.empty())
        return false;
    NoteFailures taken = std::move(queue);
    // A moved-from deque has no guaranteed content, so it is cleared explicitly. This happens
    // before the notices are pushed, so that a report queued meanwhile would wait for the next
    // call instead of being wiped.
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
    // A missing reason and an empty one are treated alike, so empty brackets cannot appear. Title
    // "Plan" with reason "busy" ends in " (busy): Plan".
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
