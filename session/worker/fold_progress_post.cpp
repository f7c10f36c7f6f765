// session/worker/fold_progress_post.cpp: one app event per piece; the counts, not the text, cross.
#include "session/worker/fold_progress_post.h"

#include <string>
#include <utility>

#include "agent/context/history_size.h"
#include "session/app_event_parts.h"
#include "text/ascii_count.h"

namespace quarnel::session {

// Builds the events that show a history fold in progress and the one that reports its end. The
// progress events share one struct, and `kind` tells the view which step it holds. Progress posts
// report no failure to the caller; a failed usage post only skips the end-of-answer event that
// would follow it. The result event is returned, not posted, so the caller sends it.
void fold_progress_start(const AppEventSender& app, std::string_view title)
{
    AppEventHistoryFoldProgress start;
    start.kind = FOLD_PROGRESS_START;
    start.title = std::string(title);
    (void)app_event_post(app, std::move(start));
}

void fold_progress_delta(const AppEventSender& app, const ai::TurnDelta& delta)
{
    AppEventHistoryFoldProgress progress;
    switch (delta.kind) {
    case ai::TurnDeltaKind::Started:
        progress.kind = FOLD_PROGRESS_WRITING;
        break;
    case ai::TurnDeltaKind::Text:
    case ai::TurnDeltaKind::Thinking: {
        if (delta.text.empty())
            return;
        // "héllo" is 6 bytes: the 4 ASCII ones go to answer_chars and the 2 bytes of é to
        // other_chars, so both fields count bytes.
        const uint64_t ascii = text::ascii_byte_count(delta.text);
        progress.kind = FOLD_PROGRESS_DELTA;
        progress.answer_chars = ascii;
        progress.other_chars = delta.text.size() - ascii;
        progress.delta_kind = static_cast<uint8_t>(delta.kind);
        break;
    }
    default:
        return;
    }
    (void)app_event_post(app, std::move(progress));
}

void fold_progress_event(const AppEventSender& app, const agent::TurnEvent& event)
{
    if (event.kind != agent::TurnEventKind::CompactUsage)
        return;
    const auto* used = std::get_if<agent::CompactUsagePayload>(&event.payload);
    if (!used)
        return;
    AppEventHistoryFoldProgress usage;
    usage.kind = FOLD_PROGRESS_USAGE;
    usage.usage = used->usage;
    if (app_event_post(app, std::move(usage)))
        return;
    AppEventHistoryFoldProgress done;
    done.kind = FOLD_PROGRESS_DONE;
    done.done = used->answered;
    (void)app_event_post(app, std::move(done));
}

AppEventHistoryFoldResult fold_result_event(uint8_t occasion, uint32_t percent, const agent::FoldResult& outcome,
                                            std::span<const ai::ChatMessage> history, bool stopped)
{
    AppEventHistoryFoldResult result;
    result.occasion = occasion;
    result.percent = percent;
    if (!outcome) {
        result.outcome = stopped ? FOLD_OUTCOME_CANCELLED : FOLD_OUTCOME_FAILED;
        result.error = outcome.error();
        return result;
    }
    result.outcome = FOLD_OUTCOME_FOLDED;
    result.trimmed_copy = outcome->trimmed;
    result.extra_notice = outcome->notice;
    // With a summary and two kept messages, first(1) sizes the summary and subspan(1) the other
    // two, so kept_messages is 2. Both the span calls and size() - 1 need at least one message, so
    // an empty history leaves these figures unset.
    if (!history.empty()) {
        result.tokens_after = agent::history_token_estimate(history.first(1));
        result.kept_messages = history.size() - 1;
        result.kept_tokens = agent::history_token_estimate(history.subspan(1));
    }
    return result;
}

} // namespace quarnel::session
