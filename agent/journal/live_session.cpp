#include "agent/journal/live_session.h"

#include "agent/journal/todo_items.h"
#include "agent/todo_json.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace quarnel::agent {

namespace {

std::shared_ptr<SyncCell> sync_cell_for(const JournalWriter& writer)
{
    return std::make_shared<SyncCell>([file = writer.journal_file] { return journal_file_sync(*file); });
}

void stop_sync(LiveSession& session)
{
    if (session.sync) {
        session.sync->stop();
        session.sync.reset();
    }
}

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

LiveSession::LiveSession(std::filesystem::path pending, std::string cwd_, std::string model_)
    : journal(std::move(pending)), cwd(std::move(cwd_)), model(std::move(model_))
{
}

LiveSession::~LiveSession()
{
    (void)session_close_journal(*this);
    journal = std::filesystem::path();
    stop_sync(*this);
}

std::filesystem::path session_journal_path(const LiveSession& session)
{
    if (const auto* writer = std::get_if<JournalWriter>(&session.journal))
        return writer->path;
    return std::get<std::filesystem::path>(session.journal);
}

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

Result<JournalWriter*> session_journal_open_for_write(LiveSession& session)
{
    if (auto* writer = std::get_if<JournalWriter>(&session.journal))
        return writer;
    const std::filesystem::path pending = std::get<std::filesystem::path>(session.journal);
    JournalWriter writer = QUARNEL_TRY(session_journal_create(pending, session.cwd, session.model));
    stop_sync(session);
    session.sync = sync_cell_for(writer);
    session.journal = std::move(writer);
    session.dirty = true;
    return &std::get<JournalWriter>(session.journal);
}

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

Result<void> session_write_durable(LiveSession& session, const std::function<Result<void>(JournalWriter&)>& append)
{
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_log_flush(*w));
    const uint64_t length = w->offset;
    const uint32_t next_id = w->next_id;
    const std::optional<uint32_t> head = w->head;
    const uint64_t index_length = w->index_length;
    if (auto appended = append(*w); !appended) {
        discard_buffers(*w, length, next_id, head, index_length);
        return appended;
    }
    Result<void> written = session_log_flush(*w);
    if (written)
        written = journal_file_sync(*w->journal_file);
    if (written)
        return {};
    discard_buffers(*w, length, next_id, head, index_length);
    if (auto undone = journal_rollback(*w, length, index_length); !undone) {
        w->rollback_failed = true;
        return std::unexpected(Error(ErrorKind::Io, "journal write failed (" + written.error().message() +
                                                        "); rollback failed (" + undone.error().message() +
                                                        "); reopen the session before writing"));
    }
    return written;
}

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
    if (session.readonly_from && std::holds_alternative<std::filesystem::path>(session.journal))
        return std::unexpected(Error(ErrorKind::PermissionDenied, session_readonly_notice(session).value_or("")));
    QUARNEL_TRY(session_journal_sync_async(session));
    QUARNEL_TRY(session_journal_sync_wait(session));
    QUARNEL_TRY(session_write_durable(session, [&](JournalWriter& w) -> Result<void> {
        QUARNEL_TRY(session_journal_append_record(w, w.head,
                                                  session_record_make(SessionRecordKind::Persona, PersonaRecord{persona})));
        return {};
    }));
    session.persona = std::move(persona);
    session.recorded.persona = session.persona;
    return {};
}

namespace {

constexpr std::string_view REQUEST_WHY_WORDS[] = {"first", "cold", "clear", "fold", "switch"};

bool has_tool_result(const ai::ChatMessage& message)
{
    for (const auto& block : message.blocks)
        if (std::holds_alternative<ai::ToolResultBlock>(block))
            return true;
    return false;
}

void write_u64_member(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    json::jsonw_key(w, key);
    json::jsonw_u64(w, value);
}

void write_hash_member(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    json::jsonw_key(w, key);
    json::jsonw_string(w, text::hex_number(value, 16));
}

void write_diagnostics(const RequestDiagnostics& d, json::JsonWriter& w)
{
    if (d.why) {
        json::jsonw_key(w, "why");
        json::jsonw_string(w, REQUEST_WHY_WORDS[static_cast<size_t>(*d.why)]);
    }
    if (d.wait_gap_ms) {
        write_u64_member(w, "wait_ms", d.wait_gap_ms->first);
        write_u64_member(w, "gap_ms", d.wait_gap_ms->second);
    }
    if (d.paused_ms)
        write_u64_member(w, "paused_ms", *d.paused_ms);
    if (d.sys_hash)
        write_hash_member(w, "sys_hash", *d.sys_hash);
    if (d.causes != 0)
        write_u64_member(w, "causes", d.causes);
    if (d.wire_head_hash)
        write_hash_member(w, "wire_head_hash", *d.wire_head_hash);
    if (d.prefix_ok) {
        json::jsonw_key(w, "prefix_ok");
        json::jsonw_bool(w, *d.prefix_ok);
    }
}

} // namespace

Result<void> session_record_messages(LiveSession& session, const std::vector<ai::ChatMessage>& conversation,
                                     const ai::Usage* usage)
{
    QUARNEL_TRY(session_require_history_loaded(session));
    if (usage)
        session.turn_usage = *usage;
    if (session.side_cost) {
        JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
        QUARNEL_TRY(session_journal_append_record(*w, w->head, session_record_make(SessionRecordKind::Head, HeadRecord{}),
                                                  &*session.side_cost));
        session.side_cost.reset();
    }
    if (session.anchor >= conversation.size())
        return {};
    const bool carry = session.readonly_from && std::holds_alternative<std::filesystem::path>(session.journal);
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    if (carry) {
        // A history that begins with its summary goes on from a summary record, not a message.
        const ai::ChatMessage& first = conversation.front();
        const auto* text = first.blocks.size() == 1 ? std::get_if<ai::TextBlock>(&first.blocks[0]) : nullptr;
        if (session.anchor == 0 && session.recorded.summary && text && text->text == *session.recorded.summary) {
            QUARNEL_TRY(session_journal_append_record(
                *w, w->head, session_record_make(SessionRecordKind::Summary, SummaryRecord{*session.recorded.summary})));
            session.anchor = 1;
        }
        if (session.recorded.model && !session.live_model)
            QUARNEL_TRY(session_journal_append_record(
                *w, w->head, session_record_make(SessionRecordKind::Model, *session.recorded.model)));
        if (session.recorded_todo && !session.recorded_todo->empty()) {
            json::JsonWriter items;
            todo_items_write_json(*session.recorded_todo, items);
            QUARNEL_TRY(session_journal_append_record(
                *w, w->head, session_record_make(SessionRecordKind::Todo, StateRecord{items.buffer})));
        }
        if (session.persona)
            QUARNEL_TRY(session_journal_append_record(
                *w, w->head, session_record_make(SessionRecordKind::Persona, PersonaRecord{session.persona})));
    }
    const bool model_due = session.live_model && session.recorded.model != session.live_model;
    if (model_due)
        QUARNEL_TRY(session_journal_append_record(
            *w, w->head, session_record_make(SessionRecordKind::Model, *session.live_model)));

    // Which new message takes the turn's usage and diagnostics, its tool-results stamp, its asked stamp.
    const size_t n = conversation.size();
    const size_t from = session.anchor;
    std::optional<size_t> usage_at, tooled_at, asked_at;
    if (session.turn_usage)
        for (size_t i = n; i-- > from && !usage_at;)
            if (conversation[i].role == ai::Role::Assistant)
                usage_at = i;
    for (size_t i = n; i-- > from && !tooled_at;)
        if (conversation[i].role == ai::Role::User && has_tool_result(conversation[i]))
            tooled_at = i;
    for (size_t i = from; i < n && !asked_at; ++i)
        if (conversation[i].role == ai::Role::User)
            asked_at = i;
    if (asked_at == tooled_at)
        asked_at.reset();

    for (size_t i = from; i < n; ++i) {
        const bool takes_usage = usage_at == i;
        const std::optional<uint64_t> stamp = takes_usage          ? session.answered_at
                                              : tooled_at == i    ? session.tooled_at
                                              : asked_at == i     ? session.asked_at
                                                                  : std::nullopt;
        const std::string_view stamp_key = takes_usage ? "answered" : tooled_at == i ? "tooled" : "asked";
        const JournalExtraMembers extra = [&](json::JsonWriter& jw) {
            if (takes_usage)
                write_diagnostics(session.diagnostics, jw);
            if (stamp)
                write_u64_member(jw, stamp_key, *stamp);
        };
        QUARNEL_TRY(session_journal_append_record(*w, w->head, session_record_message(conversation[i]),
                                                  takes_usage ? &*session.turn_usage : nullptr, &extra));
        session.anchor = i + 1;
        if (takes_usage) {
            session.turn_usage.reset();
            session.answered_at.reset();
            session.diagnostics = {};
        } else if (tooled_at == i) {
            session.tooled_at.reset();
        } else if (asked_at == i) {
            session.asked_at.reset();
        }
    }
    if (model_due)
        session.recorded.model = session.live_model;
    return session_journal_sync_async(session);
}

Result<void> session_record_turn_end(LiveSession& session, const std::vector<ai::ChatMessage>& conversation,
                                     const std::vector<TodoStep>* steps)
{
    QUARNEL_TRY(session_record_messages(session, conversation));
    if (session.turn_usage) {
        JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
        QUARNEL_TRY(session_journal_append_record(*w, w->head, session_record_make(SessionRecordKind::Head, HeadRecord{}),
                                                  &*session.turn_usage));
        session.turn_usage.reset();
    }
    if (steps && session.recorded_todo.value_or(std::vector<TodoStep>()) != *steps &&
        std::holds_alternative<JournalWriter>(session.journal)) {
        QUARNEL_TRY(session_require_history_loaded(session));
        JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
        json::JsonWriter items;
        todo_items_write_json(*steps, items);
        QUARNEL_TRY(session_journal_append_record(
            *w, w->head, session_record_make(SessionRecordKind::Todo, StateRecord{items.buffer})));
        session.recorded_todo = *steps;
    }
    if (!session.child_reads.empty()) {
        // Reads whose result never came are recorded without a size.
        QUARNEL_TRY(session_require_history_loaded(session));
        std::vector<PendingChildRead> reads = std::move(session.child_reads);
        session.child_reads.clear();
        for (const PendingChildRead& read : reads) {
            JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
            QUARNEL_TRY(session_journal_append_record(
                *w, w->head, session_record_make(SessionRecordKind::ChildRead, ChildReadRecord{read.task, read.args, std::nullopt})));
        }
    }
    return session_journal_sync_async(session);
}

Result<void> session_record_model(LiveSession& session, const ModelRecord& model)
{
    QUARNEL_TRY(session_require_history_loaded(session));
    if (session.recorded.model == model)
        return {};
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(*w, w->head, session_record_make(SessionRecordKind::Model, model)));
    session.recorded.model = model;
    return session_journal_sync_async(session);
}

Result<void> session_close_journal(LiveSession& session)
{
    Result<void> synced = session_journal_sync_async(session);
    Result<void> waited = session_journal_sync_wait(session);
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

std::vector<ai::ChatMessage> journal_branch_replay(const std::vector<SessionRecord>& records, ReplayedState& state)
{
    std::vector<ai::ChatMessage> history;
    for (const SessionRecord& record : records) {
        std::visit(
            [&](const auto& body) {
                using B = std::decay_t<decltype(body)>;
                if constexpr (std::is_same_v<B, ai::ChatMessage>) {
                    history.push_back(body);
                } else if constexpr (std::is_same_v<B, SummaryRecord>) {
                    // A summary stands for the history before it: the conversation goes on from it.
                    history.assign(1, ai::ChatMessage{ai::Role::User, {ai::TextBlock{body.text}}});
                    state.summary = body.text;
                } else if constexpr (std::is_same_v<B, CompactSnapshot>) {
                    history.clear();
                    for (const SessionRecord& entry : body.entries) {
                        if (const auto* message = std::get_if<ai::ChatMessage>(&entry.body))
                            history.push_back(*message);
                        else if (const auto* summary = std::get_if<SummaryRecord>(&entry.body)) {
                            state.summary = summary->text;
                            history.push_back(ai::ChatMessage{ai::Role::User, {ai::TextBlock{summary->text}}});
                        }
                        else if (const auto* model = std::get_if<ModelRecord>(&entry.body))
                            state.model = *model;
                        else if (const auto* value = std::get_if<StateRecord>(&entry.body))
                            state.state_values[entry.kind] = value->value;
                    }
                } else if constexpr (std::is_same_v<B, ModelRecord>) {
                    state.model = body;
                } else if constexpr (std::is_same_v<B, PersonaRecord>) {
                    state.persona = body.text;
                } else if constexpr (std::is_same_v<B, PersonaCarryRecord>) {
                    state.persona = body.text;
                } else if constexpr (std::is_same_v<B, StateRecord>) {
                    state.state_values[record.kind] = body.value;
                } else if constexpr (std::is_same_v<B, OutlineRecord>) {
                    state.outline = body;
                } else if constexpr (std::is_same_v<B, TailRecord>) {
                    state.tail = body.env;
                }
            },
            record.body);
    }
    return history;
}

Result<LoadedSession> session_load_branch(const std::filesystem::path& journal)
{
    ReopenedJournal reopened = QUARNEL_TRY(session_journal_reopen(journal));
    const JournalScan& scan = reopened.scan;
    std::optional<uint32_t> head;
    for (auto it = scan.entries.rbegin(); it != scan.entries.rend() && !head; ++it)
        if (it->id != 0)
            head = it->id;
    LoadedSession loaded;
    ReplayedState state;
    if (head) {
        auto branch = journal_branch_read(scan, *head);
        if (!branch)
            return std::unexpected(Error(ErrorKind::Invalid, journal.string() + ": " + branch.error()));
        loaded.damaged = branch->damaged;
        loaded.history = journal_branch_replay(branch->records, state);
    }
    std::string cwd;
    std::string model;
    for (const auto& entry : scan.entries) {
        if (entry.parent != 0 || entry.id == 0)
            continue;
        auto root = session_parse_journal_line(std::string_view(scan.bytes).substr(entry.offset, entry.length));
        if (root)
            if (const auto* meta = std::get_if<MetaRecord>(&root->body)) {
                cwd = meta->cwd;
                model = meta->model;
            }
        break;
    }
    const std::filesystem::path dir = journal.has_parent_path() ? journal.parent_path() : std::filesystem::path();
    if (!dir.empty())
        session_catalog_note_open(dir, session_id_from_path(journal), journal_now_ms(), std::nullopt);

    loaded.session = std::make_unique<LiveSession>(journal, std::move(cwd), std::move(model));
    LiveSession& session = *loaded.session;
    session.recorded = state;
    session.persona = state.persona;
    if (auto todo = state.state_values.find(SessionRecordKind::Todo); todo != state.state_values.end()) {
        json::JsonReader items(todo->second);
        session.recorded_todo = journal_todo_items_read(items);
    }
    session.anchor = loaded.history.size();
    if (reopened.writer) {
        session.sync = sync_cell_for(*reopened.writer);
        session.journal = std::move(*reopened.writer);
        return loaded;
    }
    // A newer version wrote a kind this one does not know: never write past it; go on beside it.
    if (dir.empty())
        return std::unexpected(Error(ErrorKind::Invalid, journal.string() + ": the log has no directory"));
    session.journal = session_journal_name_pick(dir, journal_now_ms());
    session.anchor = 0;
    session.readonly_from = journal;
    return loaded;
}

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
