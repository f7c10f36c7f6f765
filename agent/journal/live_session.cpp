/*
 * Carries a session between memory and its journal on disk. A session starts with a pending name,
 * which becomes an open writer at its first write; from then on records are buffered in the
 * writer, flushed to the file on the caller's thread and made durable either by the session's sync
 * cell or, for writes that must stand or be undone as a whole, at once. Loading goes the other
 * way: the index is repaired, the branch up to the newest readable record is replayed, and its
 * state moves into a new session that goes on in the same journal or, when that may not be
 * written, in a new one beside it.
 */
#include "agent/journal/live_session.h"

#include "agent/journal/branch_replay.h"
#include "agent/journal/record_reads.h"
#include "agent/journal/state_recorders.h"
#include "agent/journal/state_records.h"
#include "agent/journal/todo_items.h"
#include "agent/todo_json.h"
#include "text/hex.h"
#include "text/utf8.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quarnel::agent {

namespace {

// A checkpoint the load made again, written beside the journal by its first sync: the sync thread
// takes the writing and its flushes off the run's way, under the journal's lock the session holds.
struct PendingCheckpoint {
    // Guards `bytes` alone: `journal` is set before the sync cell gets the struct and does not
    // change afterwards.
    std::mutex lock;
    std::filesystem::path journal;
    std::optional<std::string> bytes;
};

// The closure holds its own reference to the file handle, so a sync does not depend on the writer
// staying where it is or staying alive. A checkpoint is written after the journal's sync whether
// or not that sync succeeded, and the result reported is the journal's alone.
std::shared_ptr<SyncCell> sync_cell_for(const JournalWriter& writer,
                                        std::shared_ptr<PendingCheckpoint> checkpoint = nullptr)
{
    return std::make_shared<SyncCell>([file = writer.journal_file, checkpoint = std::move(checkpoint)] {
        Result<void> synced = journal_file_sync(*file);
        if (checkpoint) {
            std::optional<std::string> bytes;
            {
                const std::lock_guard guard(checkpoint->lock);
                // Taking the bytes out under the lock makes the checkpoint a matter of one sync:
                // later ones find none. The write itself runs after the guard is gone.
                bytes = std::exchange(checkpoint->bytes, std::nullopt);
            }
            if (bytes)
                branch_checkpoint_write(checkpoint->journal, *bytes);
        }
        return synced;
    });
}

// Leaves `sync` null, which the request and wait functions take as nothing to do.
void stop_sync(LiveSession& session)
{
    if (session.sync) {
        session.sync->stop();
        session.sync.reset();
    }
}

// Puts the writer's memory back to an earlier point and touches no file. The offset counts
// buffered bytes too, so the values passed must have been taken while the buffer was empty. The
// comma flag is cleared as well, since an append that failed in the middle of a line may have left
// it set, and the next line would then begin with a comma.
void discard_buffers(JournalWriter& w, uint64_t offset, uint32_t next_id, std::optional<uint32_t> head,
                     uint64_t index_length)
{
    w.json.buffer.clear();
    w.json.comma_pending = false;
    w.pending_index.clear();
    w.offset = offset;
    w.next_id = next_id;
    w.head = head;
    w.index_length = index_length;
}

} // namespace

LiveSession::LiveSession(PendingJournal pending, std::string cwd_, std::string model_)
    : journal(std::move(pending)), cwd(std::move(cwd_)), model(std::move(model_))
{
}

LiveSession::LiveSession(std::filesystem::path pending, std::string cwd_, std::string model_)
    : LiveSession(PendingJournal(std::move(pending)), std::move(cwd_), std::move(model_))
{
}

LiveSession::~LiveSession()
{
    (void)session_close_journal(*this);
    // Destroys the writer, or lets the pending name go with its lock. The close above has already
    // waited for the sync, and the cell stopped next still has its own reference to the file.
    journal = std::filesystem::path();
    stop_sync(*this);
}

std::filesystem::path session_journal_path(const LiveSession& session)
{
    if (const auto* writer = std::get_if<JournalWriter>(&session.journal))
        return writer->path;
    return std::get<PendingJournal>(session.journal).path;
}

// Cuts the last extension only: "S-1.jsonl" gives "S-1" and "a.b.jsonl" gives "a.b". A name whose
// only dot comes first, such as ".jsonl", stays whole, and a name that is not valid UTF-8 gives an
// empty id.
std::string session_id_from_path(const std::filesystem::path& journal)
{
    std::string stem = journal.filename().string();
    const size_t dot = stem.rfind('.');
    if (stem != ".." && dot != std::string::npos && dot != 0)
        stem.resize(dot);
    return text::utf8_is_valid(stem) ? stem : std::string();
}

std::string session_id_from_log_path(const LiveSession& session)
{
    return session_id_from_path(session_journal_path(session));
}

Result<void> session_require_history_loaded(const LiveSession& session)
{
    if (session.history_not_read)
        return std::unexpected(Error(ErrorKind::Io, "the session's history has not been read yet"));
    return {};
}

// The pointer returned points into the session's variant, so it holds only until `journal` is
// assigned again.
Result<JournalWriter*> session_journal_open_for_write(LiveSession& session)
{
    if (auto* writer = std::get_if<JournalWriter>(&session.journal))
        return writer;
    // The pending journal's lock moves into the writer; a journal that cannot be created leaves the
    // session pending at its path, its lock taken again on the next try.
    PendingJournal& pending = std::get<PendingJournal>(session.journal);
    // Copied before the move below, which may leave the pending journal without its path; the
    // failure branch needs it.
    const std::filesystem::path path = pending.path;
    Result<JournalWriter> created = session_journal_create(std::move(pending), session.cwd, session.model);
    if (!created) {
        pending = PendingJournal(path);
        return std::unexpected(created.error());
    }
    JournalWriter writer = std::move(*created);
    // A cell is bound to one file handle, so an earlier one cannot serve the new journal.
    stop_sync(session);
    session.sync = sync_cell_for(writer);
    session.journal = std::move(writer);
    // Makes the next asynchronous sync ask for a flush to disk even if another write has emptied
    // the line buffer by then.
    session.dirty = true;
    return &std::get<JournalWriter>(session.journal);
}

// Only the sync is asynchronous: buffered lines are written here, and a failed write is returned
// here. `dirty` is set before the flush, so after a failure the next call still asks for a sync.
Result<void> session_journal_sync_async(LiveSession& session)
{
    if (auto* writer = std::get_if<JournalWriter>(&session.journal)) {
        if (!writer->line_buffer().empty())
            session.dirty = true;
        QUARNEL_TRY(session_log_flush(*writer));
    }
    if (!session.dirty)
        return {};
    session.dirty = false;
    if (!session.sync)
        return {};
    return session.sync->request();
}

Result<void> session_journal_sync_wait(LiveSession& session)
{
    if (!session.sync)
        return {};
    return session.sync->wait();
}

// Appends all or nothing. The first flush empties the buffer, which makes the offset equal to the
// file's length and so a point to return to. If that is 1000 and the callback adds 200 bytes whose
// sync fails, writer and files both go back to 1000.
Result<void> session_write_durable(LiveSession& session, const std::function<Result<void>(JournalWriter&)>& append)
{
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_log_flush(*w));
    const uint64_t length = w->offset;
    const uint32_t next_id = w->next_id;
    const std::optional<uint32_t> head = w->head;
    const uint64_t index_length = w->index_length;
    // Nothing has been flushed since the lengths were taken, so dropping the buffers undoes a
    // failed append without cutting the files.
    if (auto appended = append(*w); !appended) {
        discard_buffers(*w, length, next_id, head, index_length);
        return appended;
    }
    Result<void> written = session_log_flush(*w);
    if (written)
        written = journal_file_sync(*w->journal_file);
    if (written)
        return {};
    // The next id and head go back with the bytes, so the next record reuses the failed one's
    // number and place.
    discard_buffers(*w, length, next_id, head, index_length);
    if (auto undone = journal_rollback(*w, length, index_length); !undone) {
        // The files may now hold bytes the writer's offset does not count, so further appends
        // would get wrong index entries.
        w->rollback_failed = true;
        return std::unexpected(Error(ErrorKind::Io, "journal write failed (" + written.error().message() +
                                                        "); rollback failed (" + undone.error().message() +
                                                        "); reopen the session before writing"));
    }
    return written;
}

// While a persona is in force, a carry record goes in front of the record, within the same durable
// write, so the two are kept or undone together.
Result<uint32_t> session_append_durable(LiveSession& session, std::optional<uint32_t> parent,
                                        const SessionRecord& record)
{
    uint32_t id = 0;
    QUARNEL_TRY(session_write_durable(session, [&](JournalWriter& w) -> Result<void> {
        std::optional<uint32_t> record_parent = parent;
        if (session.persona) {
            const std::optional<uint32_t> before = w.head;
            const uint32_t carry = QUARNEL_TRY(session_journal_append_record(
                w, before, session_record_make(SessionRecordKind::PersonaCarry, PersonaCarryRecord{*session.persona})));
            // With head 7 and next id 8, a record meant to follow 7 becomes 9 under the carry 8,
            // so the carry lies on its branch. A record meant for parent 3 keeps that parent, and
            // the carry stays under 7.
            if (parent == before)
                record_parent = carry;
        }
        id = QUARNEL_TRY(session_journal_append_record(w, record_parent, record));
        return {};
    }));
    return id;
}

Result<void> session_set_persona(LiveSession& session, std::optional<std::string> persona)
{
    if (persona == session.persona)
        return {};
    // A session going on beside a read-only journal does not create its new journal just for a
    // persona; once another write has created it, the change is accepted.
    if (session.readonly_from && std::holds_alternative<PendingJournal>(session.journal))
        return std::unexpected(Error(ErrorKind::PermissionDenied, session_readonly_notice(session).value_or("")));
    // Earlier records are made durable first, so a failure among them is returned before the
    // persona record is written.
    QUARNEL_TRY(session_journal_sync_async(session));
    QUARNEL_TRY(session_journal_sync_wait(session));
    QUARNEL_TRY(session_write_durable(session, [&](JournalWriter& w) -> Result<void> {
        QUARNEL_TRY(session_journal_append_record(w, w.head,
                                                  session_record_make(SessionRecordKind::Persona, PersonaRecord{persona})));
        return {};
    }));
    // Changed only after the durable write, so on failure the session keeps the persona the
    // journal has.
    session.persona = std::move(persona);
    session.recorded.persona = session.persona;
    return {};
}

Result<void> session_record_model(LiveSession& session, const ModelRecord& model)
{
    QUARNEL_TRY(session_require_history_loaded(session));
    if (session.recorded.model == model)
        return {};
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(*w, w->head, session_record_make(SessionRecordKind::Model, model)));
    // Set once the line is buffered, so repeating the call with the same model adds no second
    // record, even if the sync below fails.
    session.recorded.model = model;
    return session_journal_sync_async(session);
}

// Syncs and notes the session in the catalog, but leaves the writer open. The wait runs even when
// the flush failed, and the first error is the one returned.
Result<void> session_close_journal(LiveSession& session)
{
    Result<void> synced = session_journal_sync_async(session);
    Result<void> waited = session_journal_sync_wait(session);
    // The catalog is noted only when all lines are written and the offset has moved since the last
    // note, so a second close without new records adds no entry.
    if (auto* w = std::get_if<JournalWriter>(&session.journal);
        w && w->line_buffer().empty() && session.last_active != w->offset) {
        session.last_active = w->offset;
        if (w->path.has_parent_path())
            session_catalog_note_open(w->path.parent_path(), session_id_from_path(w->path), journal_now_ms(),
                                      std::nullopt);
    }
    if (!synced)
        return synced;
    return waited;
}

AnchoredRecords::AnchoredRecords(std::initializer_list<AnchoredRecord> records) : m_added(records) {}

void AnchoredRecords::push_back(AnchoredRecord record) { m_added.push_back(std::move(record)); }

// Comparing decodes whatever either side still has deferred.
bool AnchoredRecords::operator==(const AnchoredRecords& other) const { return all() == other.all(); }

void AnchoredRecords::defer(std::string bytes, size_t count, Decode decode)
{
    if (count == 0)
        return;
    auto held = std::make_shared<const std::string>(std::move(bytes));
    // Taken from the held string, not from `bytes`: a short string stores its characters inside
    // the object, so a view of the original would not survive the move.
    const std::string_view view = *held;
    defer(std::move(held), view, count, decode);
}

// `keeper` owns the memory `bytes` points into and is held until the records are decoded or
// cleared. At most one batch waits undecoded. If C is deferred and D was added, deferring A and B
// decodes everything and leaves A, B, C, D.
void AnchoredRecords::defer(std::shared_ptr<const void> keeper, std::string_view bytes, size_t count, Decode decode)
{
    if (count == 0)
        return;
    if (!empty()) {
        // Older than the records held: read at once, in front of them.
        std::vector<AnchoredRecord> read;
        decode(bytes, count, read);
        std::vector<AnchoredRecord>& held = all();
        held.insert(held.begin(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
        return;
    }
    m_deferred_keeper = std::move(keeper);
    m_deferred = bytes;
    m_deferred_count = count;
    m_decode = decode;
}

void AnchoredRecords::clear()
{
    m_added.clear();
    m_deferred_keeper.reset();
    m_deferred = {};
    m_deferred_count = 0;
}

// Decodes the deferred batch on first use and puts it before the records added since. Although
// const, that first call rewrites the members, so two threads must not make it at the same time. A
// count of zero marks the decoding as done.
std::vector<AnchoredRecord>& AnchoredRecords::all() const
{
    if (m_deferred_count == 0)
        return m_added;
    std::vector<AnchoredRecord> read;
    // The turns that go on from the loaded session add theirs without moving the list at once.
    read.reserve(m_deferred_count + m_added.size() + 64);
    m_decode(m_deferred, m_deferred_count, read);
    std::move(m_added.begin(), m_added.end(), std::back_inserter(read));
    m_added = std::move(read);
    m_deferred_keeper.reset();
    m_deferred = {};
    m_deferred_count = 0;
    return m_added;
}

Result<LoadedSession> session_load_branch(const std::filesystem::path& journal, FoldClearedResults results)
{
    // A long branch's checkpoint is read on helper threads while the index is repaired and the
    // rest of what the resume reads of the journal is read here.
    const std::shared_ptr<BranchCheckpointAhead> ahead = branch_checkpoint_ahead_open(journal, results);
    std::optional<Result<RepairedJournal>> repair;
    std::optional<TreeIndex> read_index;
    // The newest record this version can read: a newer version's line after it is left aside.
    std::optional<uint32_t> head;
    // The callback returns false when the repair failed, no readable record exists, or the journal
    // has no writer.
    branch_checkpoint_ahead_read(*ahead, [&] {
        repair.emplace(session_index_repair(journal));
        if (!*repair)
            return false;
        const TreeIndex& index = read_index.emplace(TreeIndex{journal, std::move((*repair)->entries)});
        // Searched from the end: if records 1 to 5 exist and 5 is of an unknown kind, the head is
        // 4.
        for (auto it = index.entries.rbegin(); it != index.entries.rend() && !head; ++it)
            if (!tree_kind_is_other(it->kind))
                head = it->id;
        // A journal another version wrote is read without the checkpoint (below).
        return head && (*repair)->writer && session_branch_resume_prepare(index, *head, *ahead);
    });
    RepairedJournal repaired = QUARNEL_TRY(std::move(*repair));
    // Filled by the callback as soon as the repair succeeds; a failed repair has already returned.
    const TreeIndex& index = *read_index;
    LoadedSession loaded;
    ReplayedState state;
    std::optional<HistoryFacts> facts;
    std::shared_ptr<PendingCheckpoint> checkpoint;
    if (head) {
        // A journal another version wrote is left as it is: nothing is written beside it either.
        BranchState branch = QUARNEL_TRY(repaired.writer ? session_branch_state_resume_deferred(index, *head, ahead.get())
                                                         : session_branch_state_load(index, *head));
        if (branch.checkpoint) {
            checkpoint = std::make_shared<PendingCheckpoint>();
            checkpoint->journal = journal;
            checkpoint->bytes = std::move(branch.checkpoint);
        }
        loaded.damaged = branch.broken_links;
        if (Result<SessionRecord> newest = session_journal_read_record(index, *head))
            loaded.last_record_ms = newest->time;
        loaded.history = std::move(branch.messages);
        loaded.cleared_bytes = branch.cleared_bytes;
        state = std::move(branch.state);
        facts = branch.facts;
    }
    std::string cwd;
    std::string model;
    // The session's own start: its first root record, when that is a meta record.
    for (const TreeIndexEntry& entry : index.entries) {
        // Parent 0 marks a root. The walk ends at the first one whatever its kind, so when that is
        // not a readable meta record the working directory and model stay empty.
        if (entry.parent != 0)
            continue;
        if (entry.kind == TreeKind::Meta)
            if (auto root = session_journal_read_record(index, entry.id))
                if (const auto* meta = std::get_if<MetaRecord>(&root->body)) {
                    cwd = meta->cwd;
                    model = meta->model;
                }
        break;
    }
    const std::filesystem::path dir = journal.has_parent_path() ? journal.parent_path() : std::filesystem::path();
    if (!dir.empty())
        session_catalog_note_open(dir, session_id_from_path(journal), journal_now_ms(), std::nullopt);

    // The session holds the path as a pending journal without a lock until the writer or a newly
    // picked name replaces it below.
    loaded.session = std::make_unique<LiveSession>(journal, std::move(cwd), std::move(model));
    LiveSession& session = *loaded.session;
    // The replay's anchored lists become the session's own: moved, not copied (a long session holds
    // a signed record a turn), and not kept a second time in the recorded state, where nothing
    // reads them.
    session.commits = std::move(state.commits);
    session.anchored_records = std::move(state.anchored);
    session.offers = std::move(state.offers);
    session.lean_results = std::move(state.lean_results);
    // Copied after the moves above, so the long lists are not duplicated.
    session.recorded = state;
    session.loaded_facts = facts;
    session.persona = state.persona;
    session.recorded_tail = state.tail;
    session_recorded_from_replay(session, state);
    session.live_stash = session.recorded_stash;
    // The goal log holds the trail of the goal the branch recorded last.
    session.goal_log_baseline = session.recorded_goal;
    if (auto todo = state.state_values.find(SessionRecordKind::Todo); todo != state.state_values.end()) {
        json::JsonReader items(todo->second);
        session.recorded_todo = journal_todo_items_read(items);
    }
    session.anchor = loaded.history.size();
    if (repaired.writer) {
        session.sync = sync_cell_for(*repaired.writer, checkpoint);
        session.journal = std::move(*repaired.writer);
        // Asked for now, so the checkpoint is written even if the session never appends; a refused
        // request does not fail the load.
        if (checkpoint)
            (void)session.sync->request();
        return loaded;
    }
    // A newer version wrote a kind this one does not know: never write past it; go on beside it.
    if (dir.empty())
        return std::unexpected(Error(ErrorKind::Invalid, journal.string() + ": the log has no directory"));
    session.journal = session_journal_name_pick(dir, journal_now_ms());
    // The new journal holds none of the loaded messages, so the anchor goes back to the start.
    session.anchor = 0;
    session.readonly_from = journal;
    return loaded;
}

// Names the session's current journal, so the id given is the one the conversation is being
// written to.
std::optional<std::string> session_readonly_notice(const LiveSession& session)
{
    if (!session.readonly_from)
        return std::nullopt;
    return session.readonly_from->string() +
           ": a newer quarnel wrote a record into it that this version does not know and must not write past, so it "
           "is read-only here and left as it is; the conversation goes on in session " +
           session_id_from_log_path(session);
}

} // namespace quarnel::agent
