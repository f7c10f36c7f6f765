// agent/journal/recorder.h: what the turn's sinks and runners report to a live session during a
// turn: the model and usage, the stamps, failures, history entries and child tasks' reads. The
// session's thread only.
#pragma once

#include "agent/journal/live_session.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The turn is asked now; the live model becomes (name, effort) when it differs.
void session_set_model(LiveSession& session, std::string_view model, ai::EffortLevel effort);
// The composite account the turn runs under (none: empty).
void session_set_composite(LiveSession& session, std::optional<std::string> name);
// A cost without tokens goes to the side cost; any other usage is the answer's, stamped now.
void session_add_usage(LiveSession& session, const ai::Usage& usage);
// The tool results are ready now.
void session_mark_tool_results(LiveSession& session);

// Appends a record (no usage) under the head and keeps it, anchored, for the timeline; ends with
// a sync request. Nothing while the journal is pending.
Result<void> session_append_history_entry(LiveSession& session, const SessionRecord& record);
// A `failed` record with the text (nothing for an empty one); ends with a flush.
Result<void> session_append_text_record(LiveSession& session, std::string_view text);

// A child task's read call (kept until its result) or the result's size (a child_read record).
// Nothing is kept while the journal is pending.
Result<void> session_note_child_read_call(LiveSession& session, std::string task, std::string id, std::string args);
Result<void> session_note_child_read_result(LiveSession& session, std::string_view task, std::string_view id,
                                            uint64_t bytes);

// A proof-checker result: a lean record and an entry of the lean-results list; a sync request.
// Nothing is written or kept while the journal is pending.
Result<void> session_append_and_sync(LiveSession& session, const LeanCheckRecord& lean);
// The ultra cycle's state, written when it differs from the one recorded last; a flush.
Result<void> session_record_ultra(LiveSession& session, const UltraState& state);

// Follow-up prompts offered to the person (3 to 8; others, or a pending journal, write nothing and
// keep nothing): an offer record and an entry of the offers list; a sync request.
Result<void> session_record_offer(LiveSession& session, const std::vector<std::string>& prompts);
// The person's answer: a pick record; the latest offer takes it when it is not answered yet.
Result<void> session_record_pick(LiveSession& session, const OfferPick& pick);
// A firing only noted: a would record; a flush.
Result<void> session_record_would(LiveSession& session, const WouldFiring& would);

// The live stash becomes the text and files; recorded when it changed; a flush.
Result<void> session_set_stash(LiveSession& session, std::string text, std::vector<StashFile> files);
// After a rewind: the branch's stash (empty when none) becomes the recorded one; the live stash is
// recorded again when it differs, with a sync request.
Result<void> session_restore_recorded_stash(LiveSession& session, std::optional<SessionStash> stash);
// The outside agent's conversation as the turn left it (none: gone); written at the turn end
// when it differs from the latest known state.
void session_set_agy_cli(LiveSession& session, std::optional<AgyResumeState> state);

} // namespace quarnel::agent
