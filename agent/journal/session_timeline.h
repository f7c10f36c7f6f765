// agent/journal/session_timeline.h: what a live session keeps anchored to positions of its
// conversation (records, commits, proof results, follow-up offers) merged into one timeline for
// the transcript's side items; the session's display label; a fresh session beside the current
// one; message records built from a conversation. The session's thread.
#pragma once

#include "agent/journal/live_session.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quarnel::agent {

// One side item of the transcript at its anchor.
struct TimelineEntry {
    uint64_t anchor = 0;
    std::variant<SessionRecord, AnchoredCommit, LeanCheckRecord, OfferEntry> item;
    bool operator==(const TimelineEntry&) const = default;
};

// The four anchored lists merged by anchor; on equal anchors records, then commits, then lean
// results, then offers. Each list keeps its own order.
std::vector<TimelineEntry> session_timeline(const LiveSession& session);

// "quarnel-{folder of the journal}-{session id}"; a folder name that cannot be had or is not
// UTF-8 is left empty.
std::string session_display_label(const LiveSession& session);

// A new session in the directory of this one's journal, with its cwd, model and persona (set
// durably, so a persona creates the journal at once). The current session is left as it is.
Result<std::unique_ptr<LiveSession>> session_start_beside(const LiveSession& session);

// One message record per message, in order, appended to `records`.
void session_records_from_history(std::vector<SessionRecord>& records, const std::vector<ai::ChatMessage>& messages);

} // namespace quarnel::agent
