// agent/journal/live_session.h: the in-memory record of one running session and its journal:
// the journal slot (a pending path or the open writer), the sync cell, the anchor (messages
// already journaled), the recorded copies of state, the persona and the read-only origin; loading
// a session from its journal (with the read-only fork), recording messages, durable writes and
// closing. One thread at a time uses a session.
#pragma once

#include "agent/history_facts.h"
#include "agent/journal/journal_repair.h"
#include "agent/journal/journal_sync.h"
#include "agent/journal/journal_writer.h"
#include "agent/journal/records/agy_cli_record.h"
#include "agent/journal/records/goal_state.h"
#include "agent/journal/records/lean_record.h"
#include "agent/journal/records/offer_records.h"
#include "agent/journal/records/pair_recording.h"
#include "agent/journal/records/rules_record.h"
#include "agent/journal/records/schedule_record.h"
#include "agent/journal/records/stash_record.h"
#include "agent/journal/records/ultra_record.h"
#include "agent/planning/schedule_set.h"
#include "agent/planning/todo_step.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::agent {

// Entries anchored to the number of conversation messages journaled when they were made.
struct AnchoredRecord {
    uint64_t anchor = 0;
    SessionRecord record;
    bool operator==(const AnchoredRecord&) const = default;
};
// The signed records of a branch, anchored, in their order. Those a checkpoint holds stay in its
// bytes until something looks at them (a long session holds one a turn, and a run that only goes
// on from it never does); the records added after them are kept as they come. The session's thread.
class AnchoredRecords {
public:
    // Reads `count` records from `bytes` into `into`, in their order.
    using Decode = void (*)(std::string_view bytes, size_t count, std::vector<AnchoredRecord>& into);

    // The list's copies, appends and comparison are compiled in live_session.cpp: inline, they
    // made every file that includes the session compile a record's copy and its body's 13-way
    // comparison.
    AnchoredRecords() = default;
    AnchoredRecords(std::initializer_list<AnchoredRecord> records);

    // Records still in their bytes, which the caller checked whole; they come before every record
    // held or added.
    void defer(std::string bytes, size_t count, Decode decode);
    // The same, read where they lie: `keeper` holds `bytes` (a checkpoint's mapping) unchanged for
    // as long as it lives, so a run that never looks at them neither copies nor reads them.
    void defer(std::shared_ptr<const void> keeper, std::string_view bytes, size_t count, Decode decode);
    size_t size() const { return m_deferred_count + m_added.size(); }
    bool empty() const { return size() == 0; }
    void clear();
    // The records added after the deferred ones: using them reads none of those.
    std::vector<AnchoredRecord>& added() { return m_added; }
    void push_back(AnchoredRecord record);

    AnchoredRecord& operator[](size_t i) { return all()[i]; }
    const AnchoredRecord& operator[](size_t i) const { return all()[i]; }
    std::vector<AnchoredRecord>::iterator begin() { return all().begin(); }
    std::vector<AnchoredRecord>::iterator end() { return all().end(); }
    std::vector<AnchoredRecord>::const_iterator begin() const { return all().begin(); }
    std::vector<AnchoredRecord>::const_iterator end() const { return all().end(); }
    bool operator==(const AnchoredRecords& other) const;

private:
    // Every record, the deferred ones read first.
    std::vector<AnchoredRecord>& all() const;

    mutable std::vector<AnchoredRecord> m_added;
    mutable std::shared_ptr<const void> m_deferred_keeper; // holds m_deferred's bytes
    mutable std::string_view m_deferred;
    mutable size_t m_deferred_count = 0;
    Decode m_decode = nullptr;
};

struct AnchoredCommit {
    uint64_t anchor = 0;
    std::string sha;
    std::string subject;
    std::vector<std::string> files;
    bool operator==(const AnchoredCommit&) const = default;
};

struct AnchoredLean {
    uint64_t anchor = 0;
    LeanCheckRecord record;
    bool operator==(const AnchoredLean&) const = default;
};

// Follow-up prompts offered to the person, and the answer once it came.
struct OfferEntry {
    std::vector<std::string> prompts;
    uint64_t anchor = 0;
    std::optional<OfferPick> answer; // none: not yet answered
    bool operator==(const OfferEntry&) const = default;
};

// What a branch replay rebuilds besides the history.
struct ReplayedState {
    std::optional<std::string> summary;                    // the summary the branch begins with
    std::optional<ModelRecord> model;                      // the last model record
    std::optional<std::string> persona;
    std::map<SessionRecordKind, std::string> state_values; // the last whole-state value of each kind
    std::optional<OutlineRecord> outline;                  // the last outline record
    std::optional<std::string> tail;                       // the last tail record's environment block
    std::vector<AnchoredCommit> commits;                   // since the branch's last summary or compaction
    AnchoredRecords anchored;                              // signed records, likewise
    std::vector<OfferEntry> offers;                        // likewise, with the picks that answered them
    std::vector<AnchoredLean> lean_results;                // likewise
    bool operator==(const ReplayedState&) const = default;
};

// Why a request was sent as it was, and the cache facts behind it, kept until a message takes them.
enum class RequestWhy : uint8_t { First = 0, Cold = 1, Clear = 2, Fold = 3, Switch = 4 };
struct RequestDiagnostics {
    std::optional<RequestWhy> why;
    std::optional<std::pair<uint64_t, uint64_t>> wait_gap_ms; // wait, gap
    std::optional<uint64_t> paused_ms;
    std::optional<uint64_t> sys_hash;
    uint16_t causes = 0;
    std::optional<uint64_t> wire_head_hash;
    std::optional<bool> prefix_ok;
    bool operator==(const RequestDiagnostics&) const = default;
};

// A child task's read call whose result has not come yet.
struct PendingChildRead {
    std::string task;
    std::string id;
    std::string args;
    bool operator==(const PendingChildRead&) const = default;
};

// A change of the outside agent's conversation waiting for the turn end: none pending, the
// conversation gone (a null record), or a state.
struct AgyNothingPending {
    bool operator==(const AgyNothingPending&) const = default;
};
using AgyPendingChange = std::variant<AgyNothingPending, std::optional<AgyResumeState>>;

class LiveSession {
public:
    // A new session whose journal will be created at `pending` on its first write; the lock the
    // pending journal holds is kept until then.
    LiveSession(PendingJournal pending, std::string cwd, std::string model);
    LiveSession(std::filesystem::path pending, std::string cwd, std::string model);
    ~LiveSession();
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    std::variant<PendingJournal, JournalWriter> journal;
    std::string cwd;
    std::string model;
    bool history_not_read = false;
    std::optional<std::string> persona;
    std::shared_ptr<SyncCell> sync;
    bool dirty = false;
    size_t anchor = 0;                                  // conversation messages already journaled
    // The answer being shown, journaled in pieces: the record its first piece goes on from, the
    // last piece journaled, the text shown since then, how much is journaled, and when.
    std::optional<uint32_t> shown_parent;
    std::optional<uint32_t> shown_last;
    std::string shown_pending;
    uint64_t shown_journaled = 0;
    std::chrono::steady_clock::time_point shown_at;
    ReplayedState recorded;                             // the state as last journaled
    // What the history the load handed out shows a use of, when its checkpoint kept it: for the
    // adoption of that history, which then reads none of it again.
    std::optional<HistoryFacts> loaded_facts;
    std::optional<std::filesystem::path> readonly_from; // the journal this session was moved away from
    std::optional<uint64_t> last_active;                // journal length at the last catalog stamp

    // Waiting for the message records of the turn.
    std::optional<ai::Usage> turn_usage;
    std::optional<ai::Usage> side_cost; // usage of a side exchange, carried by a head record
    std::optional<uint64_t> asked_at, answered_at, tooled_at; // Unix ms
    RequestDiagnostics diagnostics;
    // The model in force; a model record is written when it differs from recorded.model.
    std::optional<ModelRecord> live_model;
    std::string live_composite; // the composite account in use; empty for none
    std::optional<std::vector<TodoStep>> recorded_todo;
    std::vector<PendingChildRead> child_reads;
    bool summary_first = false; // the conversation begins with a compaction summary

    // The environment tail and the outline of offered index tools: pending (set after a turn) and
    // as recorded last.
    std::optional<std::string> live_tail;
    std::optional<std::string> recorded_tail;
    std::optional<OutlineRecord> pending_outline;
    std::optional<OutlineRecord> recorded_outline;
    // Sealed history edges waiting to be recorded, and as recorded last.
    std::optional<std::vector<uint64_t>> pending_sealed;
    std::vector<uint64_t> recorded_sealed;

    // Schedules and rules files: live (none until first set) and as recorded last. The session's
    // schedule set, when one runs, is copied into the live schedules at every turn's end.
    std::shared_ptr<ScheduleSet> schedule_set;
    std::optional<std::vector<ScheduleEntry>> live_schedules;
    std::vector<ScheduleEntry> recorded_schedules;
    std::optional<std::vector<RulesFileEntry>> live_rules;
    std::vector<RulesFileEntry> recorded_rules;
    // The person's stashed input, live and as recorded last.
    SessionStash live_stash;
    SessionStash recorded_stash;
    // The outside agent's conversation: a change waiting for the turn end, and as recorded last.
    AgyPendingChange pending_agy_cli = AgyNothingPending{};
    std::optional<AgyResumeState> recorded_agy_cli;
    // The standing goal as recorded last, the goal whose trail the goal log holds, and the last
    // goal recorded as met.
    std::optional<GoalView> recorded_goal;
    std::optional<GoalView> goal_log_baseline;
    std::optional<GoalView> met_goal;
    std::optional<UltraState> recorded_ultra;

    // Anchored lists, from which the transcript's side items are rebuilt after a resume or rewind.
    AnchoredRecords anchored_records;
    std::vector<AnchoredCommit> commits;
    std::vector<OfferEntry> offers;
    std::vector<AnchoredLean> lean_results;
    PairRecording pair; // the pair state as recorded and its pending change
};

// The journal's path (the writer's, or the pending one).
std::filesystem::path session_journal_path(const LiveSession& session);
// The file stem of the journal's path; empty when it has none or it is not UTF-8.
std::string session_id_from_log_path(const LiveSession& session);
std::string session_id_from_path(const std::filesystem::path& journal);

// "the session's history has not been read yet" while the marker is set.
Result<void> session_require_history_loaded(const LiveSession& session);

// The open writer, creating the journal (with its meta record) when it is pending.
Result<JournalWriter*> session_journal_open_for_write(LiveSession& session);

// Flushes buffered lines and asks the sync thread to make them durable; returns a flush error or
// the stored error of an earlier background sync.
Result<void> session_journal_sync_async(LiveSession& session);
// Waits for every requested sync.
Result<void> session_journal_sync_wait(LiveSession& session);

// Appends records in one durable write: flushed and made durable, or, on failure, the journal
// and its index cut back to what they held before (and the writer refusing further writes when
// even that fails). `append` appends through the writer.
Result<void> session_write_durable(LiveSession& session,
                                   const std::function<Result<void>(JournalWriter&)>& append);
// One record durably, after a persona carry record when the session has a persona.
Result<uint32_t> session_append_durable(LiveSession& session, std::optional<uint32_t> parent,
                                        const SessionRecord& record);
// Records a persona change durably, then sets it.
Result<void> session_set_persona(LiveSession& session, std::optional<std::string> persona);

// Journals the conversation's messages past the anchor, each under the head, the last one
// carrying `usage` when given; a session moved away from a foreign journal first carries its
// summary and model into the new one. Then requests a sync.
Result<void> session_record_messages(LiveSession& session, const std::vector<ai::ChatMessage>& conversation,
                                     const ai::Usage* usage = nullptr);
// A piece of answer text as it is shown. The text not yet journaled goes on from the pieces before
// it as a record of its own (each byte once), 100 ms after the answer's first piece, then at most
// every 100 ms unless it is as long as all that is journaled already; a write that fails keeps the
// text for the next one.
Result<void> session_note_answer_text(LiveSession& session, std::string_view piece);
// Journals the shown text that waits, now.
Result<void> session_flush_shown_answer(LiveSession& session);
// An exchange that is tried again: the text it showed is left aside, and the next answer's text is
// journaled from before it (the records after it go on from the record before that text).
void session_drop_shown_answer(LiveSession& session);
// A model record when the model or effort differs from the one recorded last.
Result<void> session_record_model(LiveSession& session, const ModelRecord& model);

// After a turn: the new messages (with the turn's stamps, diagnostics and usage), the turn usage
// on a head record when no new assistant message took it, then in this order every piece of
// state that differs from its recorded copy (todo steps when given, the standing goal with its
// goal log, schedules, rules, tail, outline, sealed edges, pair, outside agent, stash, pending
// child reads), then a sync request. `goal` is the goal as the turn left it (none: no goal).
Result<void> session_record_turn_end(LiveSession& session, const std::vector<ai::ChatMessage>& conversation,
                                     const std::vector<TodoStep>* steps, const std::optional<GoalView>& goal);
// The same for a front end that does not run the goal engine: the goal stays as recorded.
Result<void> session_record_turn_end(LiveSession& session, const std::vector<ai::ChatMessage>& conversation,
                                     const std::vector<TodoStep>* steps);

// The standing goal is met: its trail reaches the goal log, the goal record is closed with null
// when one is recorded, and the goal is remembered as met; a flush.
Result<void> session_record_goal_change(LiveSession& session, const GoalView& goal);

// Makes the journal durable and stamps the catalog when the journal grew; the first error.
Result<void> session_close_journal(LiveSession& session);

struct LoadedSession {
    std::unique_ptr<LiveSession> session;
    std::vector<ai::ChatMessage> history;
    // What the results read already cleared held beyond their cleared text (FoldClearedResults):
    // the session's loaded facts still count it.
    uint64_t cleared_bytes = 0;
    uint64_t damaged = 0; // places where the branch's chain is broken: records passed over
    // When the branch's newest record was written, Unix ms; 0 when the journal holds none or its
    // time cannot be read.
    uint64_t last_record_ms = 0;
};

// How the tool results that a long branch's recorded folds clear are read from its checkpoint: as
// recorded, or already cleared, for a caller that replays those folds (agent/fold_replay.h) before
// anything reads the history: a long session of tool calls holds megabytes of them, otherwise
// copied only to be dropped. Where the branch would not clear them so, they are read as recorded.
enum class FoldClearedResults : uint8_t { AsRecorded = 0, Cleared = 1 };

// Reopens a journal under its lock and replays the branch that ends at its newest record; calls
// the branch left without results get interrupted results (not journaled). A
// journal holding a record of a kind this version does not know is left exactly as it was and the
// session goes on in a new journal beside it (see session_readonly_notice).
Result<LoadedSession> session_load_branch(const std::filesystem::path& journal,
                                          FoldClearedResults results = FoldClearedResults::AsRecorded);

// The notice of the read-only fork; none when the session was not moved.
std::optional<std::string> session_readonly_notice(const LiveSession& session);

} // namespace quarnel::agent
