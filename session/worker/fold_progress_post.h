// session/worker/fold_progress_post.h: what a history fold tells the UI while it runs (its start,
// the summary's answer as it streams, the usage of each exchange and the end of each answer) and
// the figures of its result.
// Posting may come from the thread that reads the answer; a UI that is gone is left to the
// fold's own end to notice.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "agent/context/fold_outcome.h"
#include "agent/turn_event.h"
#include "ai/content_block.h"
#include "ai/stream/deliver.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

// The fold starts, with its title.
void fold_progress_start(const AppEventSender& app, std::string_view title);

// A piece of the summary's stream: its start (the model is writing) or a text piece, weighed as
// ASCII bytes and other bytes.
void fold_progress_delta(const AppEventSender& app, const ai::TurnDelta& delta);

// An event of the fold: a summary request's usage goes as the exchange's usage and the end of its
// answer; other events tell the view nothing.
void fold_progress_event(const AppEventSender& app, const agent::TurnEvent& event);

// The fold's result for the UI: why it ran (`occasion`, with the context's share for a fold of a
// filled context), how it ended (a failure while `stopped` was cancelled) and, after a fold, the
// sizes read from `history`, the new history, whose first message is the summary, and the fold's
// notice as its extra notice.
AppEventHistoryFoldResult fold_result_event(uint8_t occasion, uint32_t percent, const agent::FoldResult& outcome,
                                            std::span<const ai::ChatMessage> history, bool stopped);

} // namespace quarnel::session
