#include "agent/journal/session_rewind.h"

#include "agent/journal/branch_repair.h"
#include "agent/journal/branch_replay.h"
#include "agent/journal/record_reads.h"
#include "agent/journal/journal_line.h"
#include "agent/journal/recorder.h"
#include "agent/journal/state_recorders.h"
#include "agent/journal/todo_items.h"
#include "json/reader.h"

#include <map>

namespace quarnel::agent {

namespace {

Error no_message(uint64_t n)
{
    return Error::invalid("the session's log holds no message " + std::to_string(n) + " to go back to");
}

struct RewindJournal {
    TreeIndex index;

    const TreeIndexEntry* entry(uint32_t id) const { return tree_index_find(index.entries, id); }
    Result<SessionRecord> read(uint32_t id) const
    {
        if (!entry(id))
            return std::unexpected(Error::invalid("there is no record " + std::to_string(id) + " in the session"));
        return session_journal_read_record(index, id);
    }
    // Head first, up to the nearest record that begins a history or a root.
    std::vector<uint32_t> branch(uint32_t head) const
    {
        std::vector<uint32_t> path;
        for (const TreeIndexEntry* e : session_tree_branch_path(index.entries, head))
            path.push_back(e->id);
        return path;
    }
};

Result<RewindJournal> rewind_journal_read(const std::filesystem::path& path)
{
    return RewindJournal{QUARNEL_TRY(session_tree_index_open(path))};
}

// The history and state of the branch that ends at `target`, its calls answered as a resume
// answers them.
Result<std::vector<ai::ChatMessage>> rewind_replay(const RewindJournal& journal, uint32_t target, ReplayedState& state)
{
    BranchState branch = QUARNEL_TRY(session_branch_state_load(journal.index, target));
    state = std::move(branch.state);
    return std::move(branch.messages);
}

// The record behind each item of the history the replay makes of `records`, as the replay makes
// it: an answer journaled in pieces while it was shown is one item, standing at its last piece
// (going back to just after it keeps it whole), and a line that no longer reads is none.
std::vector<uint32_t> rewind_record_positions(const std::vector<SessionRecord>& records)
{
    std::vector<uint32_t> positions;
    bool after_answer = false; // the last item is an assistant message
    for (const SessionRecord& record : records) {
        if (const auto* message = std::get_if<ai::ChatMessage>(&record.body)) {
            if (record.continues && after_answer) {
                positions.back() = record.id;
            } else {
                positions.push_back(record.id);
                after_answer = message->role == ai::Role::Assistant;
            }
        } else if (std::holds_alternative<SummaryRecord>(record.body)) {
            positions.assign(1, record.id);
            after_answer = false;
        } else if (const auto* snapshot = std::get_if<CompactSnapshot>(&record.body)) {
            positions.clear();
            after_answer = false;
            for (const SessionRecord& entry : snapshot->entries) {
                if (const auto* kept = std::get_if<ai::ChatMessage>(&entry.body)) {
                    positions.push_back(record.id);
                    after_answer = kept->role == ai::Role::Assistant;
                } else if (std::holds_alternative<SummaryRecord>(entry.body)) {
                    positions.push_back(record.id);
                    after_answer = false;
                }
            }
        }
    }
    return positions;
}

// The history the session shows holds the results a replay gave to calls left unanswered; they
// have no record of their own. Each stands at the place of the call's message, so that going
// back to just after it keeps the call (and its interrupted result) and nothing more.
void rewind_positions_repaired(const RewindJournal& journal, uint32_t head, std::vector<uint32_t>& positions)
{
    auto branch = branch_records_read(journal.index.entries, session_tree_branch_path(journal.index.entries, head),
                                      journal.index.journal);
    if (!branch)
        return;
    ReplayedState scratch;
    std::vector<ai::ChatMessage> history = journal_branch_replay(branch->records, scratch);
    std::vector<uint32_t> items = rewind_record_positions(branch->records);
    if (history.size() != items.size())
        return; // the replay and the records disagree: keep the records' own count
    positions = std::move(items);
    const std::vector<size_t> origins = branch_complete_tool_calls(history, scratch, branch->broken_links);
    std::vector<uint32_t> mapped;
    for (size_t origin : origins) {
        if (origin == BRANCH_INSERTED) {
            if (mapped.empty())
                return;
            mapped.push_back(mapped.back());
        } else {
            mapped.push_back(positions[origin]);
        }
    }
    positions = std::move(mapped);
}

void rewind_reset(LiveSession& session, const ReplayedState& state, size_t anchor, bool inside_compact)
{
    session.recorded = state;
    session.recorded.persona = session.persona; // the new branch carries the session's persona
    session_recorded_from_replay(session, state);
    // The todo list is the one the branch recorded last: none before its first todo record.
    session.recorded_todo.reset();
    if (auto todo = state.state_values.find(SessionRecordKind::Todo); todo != state.state_values.end()) {
        json::JsonReader items(todo->second);
        session.recorded_todo = journal_todo_items_read(items);
    }
    if (inside_compact) {
        session.commits.clear();
        session.anchored_records.clear();
        session.offers.clear();
        session.lean_results.clear();
    } else {
        session.commits = state.commits;
        session.anchored_records = state.anchored;
        session.offers = state.offers;
        session.lean_results = state.lean_results;
    }
    session.history_not_read = false;
    session.anchor = anchor;
}

// The tail and the sync that end a rewind; the first error.
Result<void> rewind_finish(LiveSession& session, const ReplayedState& state)
{
    Result<void> tail = session_note_branch_tail(session, state.tail);
    Result<void> stash = session_restore_recorded_stash(session, replayed_stash(state));
    Result<void> synced = session_journal_sync_async(session);
    if (!tail)
        return tail;
    if (!stash)
        return stash;
    return synced;
}

} // namespace

std::vector<AnchoredCommit> commits_after_position(const std::vector<AnchoredCommit>& commits, uint64_t n)
{
    std::vector<AnchoredCommit> after;
    for (const AnchoredCommit& commit : commits)
        if (commit.anchor > n)
            after.push_back(commit);
    return after;
}

Result<void> session_note_branch_tail(LiveSession& session, std::optional<std::string> tail)
{
    std::optional<std::string> previous = std::exchange(session.recorded_tail, std::move(tail));
    if (!session.live_tail)
        session.live_tail = std::move(previous);
    return session_record_tail(session);
}

Result<RewindResult> session_rewind(LiveSession& session, uint64_t n)
{
    auto* writer = std::get_if<JournalWriter>(&session.journal);
    if (!writer || !writer->head) {
        if (n == 0)
            return RewindResult();
        return std::unexpected(no_message(n));
    }
    QUARNEL_TRY(session_journal_sync_async(session));
    const RewindJournal journal = QUARNEL_TRY(rewind_journal_read(writer->path));
    const std::vector<uint32_t> path = journal.branch(*writer->head);

    // The record behind each history item, oldest first.
    std::vector<uint32_t> positions;
    std::optional<uint32_t> meta;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const TreeIndexEntry* e = journal.entry(*it);
        if (e->kind == TreeKind::Meta) {
            meta = e->id;
        } else if (tree_kind_is_message(e->kind) || e->kind == TreeKind::Summary) {
            positions.push_back(e->id);
        } else if (e->kind == TreeKind::Compact) {
            auto compact = journal.read(e->id);
            if (!compact)
                continue;
            for (const SessionRecord& entry : std::get<CompactSnapshot>(compact->body).entries)
                if (entry.kind == SessionRecordKind::Message || entry.kind == SessionRecordKind::Summary)
                    positions.push_back(e->id);
        }
    }
    rewind_positions_repaired(journal, *writer->head, positions);
    uint32_t target = 0;
    if (n > 0) {
        if (n > positions.size())
            return std::unexpected(no_message(n));
        target = positions[n - 1];
    } else {
        if (!meta)
            return std::unexpected(no_message(0));
        target = *meta;
    }
    size_t leading = 0;
    while (leading < positions.size() && positions[leading] == target)
        ++leading;

    if (n > 0 && n < leading) {
        // The point lies inside a compact record's snapshot: a shortened copy of it is written.
        SessionRecord compact = QUARNEL_TRY(journal.read(target));
        auto* snapshot = std::get_if<CompactSnapshot>(&compact.body);
        if (!snapshot || !compact.parent)
            return std::unexpected(no_message(n));
        ReplayedState state;
        std::vector<ai::ChatMessage> history = QUARNEL_TRY(rewind_replay(journal, target, state));
        history.resize(std::min<size_t>(history.size(), n));
        branch_complete_tool_calls(history, state, 0); // a cut after a call answers it
        uint64_t counter = 1;
        size_t keep = 0;
        for (; keep < snapshot->entries.size(); ++keep) {
            if (snapshot->entries[keep].kind == SessionRecordKind::Message && ++counter > n)
                break;
        }
        snapshot->entries.resize(keep);
        std::vector<AnchoredCommit> undo = commits_after_position(session.commits, n);
        QUARNEL_TRY(session_journal_sync_async(session));
        QUARNEL_TRY(session_append_durable(session, compact.parent, session_record_make(SessionRecordKind::Compact, *snapshot)));
        rewind_reset(session, state, history.size(), true);
        QUARNEL_TRY(rewind_finish(session, state));
        return RewindResult{std::move(history), std::move(undo)};
    }

    // The records that close the last kept turn (its signature, its commit) stay on the branch.
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] != target)
            continue;
        while (i-- > 0) {
            const TreeKind kind = journal.entry(path[i])->kind;
            if (kind == TreeKind::Commit || kind == TreeKind::Signed)
                target = path[i];
            else if (tree_kind_is_message(kind) || tree_kind_begins_history(kind))
                break;
        }
        break;
    }
    std::vector<AnchoredCommit> undo = commits_after_position(session.commits, n);
    ReplayedState state;
    std::vector<ai::ChatMessage> history = QUARNEL_TRY(rewind_replay(journal, target, state));
    const TreeIndexEntry* head_entry = journal.entry(*writer->head);
    const bool head_needed =
        *writer->head != target && !(head_entry && head_entry->kind == TreeKind::Head && head_entry->parent == target);
    if (state.persona == session.persona) {
        if (head_needed) {
            QUARNEL_TRY(session_journal_append_record(*writer, target, session_record_make(SessionRecordKind::Head, HeadRecord{})));
            QUARNEL_TRY(session_journal_sync_async(session));
        }
    } else {
        QUARNEL_TRY(session_write_durable(session, [&](JournalWriter& w) -> Result<void> {
            const uint32_t persona = QUARNEL_TRY(session_journal_append_record(
                w, target, session_record_make(SessionRecordKind::Persona, PersonaRecord{session.persona})));
            QUARNEL_TRY(session_journal_append_record(w, persona, session_record_make(SessionRecordKind::Head, HeadRecord{})));
            return {};
        }));
    }
    rewind_reset(session, state, history.size(), false);
    QUARNEL_TRY(rewind_finish(session, state));
    return RewindResult{std::move(history), std::move(undo)};
}

} // namespace quarnel::agent
