#include "agent/journal/branch_replay.h"

#include "agent/journal/branch_repair.h"
#include "agent/journal/journal_line.h"
#include "agent/journal/record_reads.h"
#include "agent/journal/records/commit_record.h"
#include "agent/journal/records/lean_record.h"
#include "agent/journal/records/offer_records.h"
#include "agent/journal/signature.h"
#include "platform/file_open.h"
#include "platform/large_pages.h"

#include <algorithm>
#include <ranges>

namespace quarnel::agent {

namespace {

constexpr uint64_t BR_REPLAY_WINDOW = 262144;

// Reads records through one window that ends at the last record asked for: walking back, the
// older records that follow are usually in it already.
struct BrWindowReader {
    const platform::Fd& file;
    const std::filesystem::path& path;
    uint64_t size;
    std::string window;
    uint64_t window_start = 0;
    std::string long_line;

    Result<std::string_view> line(const TreeIndexEntry& entry)
    {
        const uint64_t end = entry.offset + entry.length;
        if (entry.length > size) {
            QUARNEL_TRY(journal_read_at(file, entry.offset, entry.length, long_line, path));
            return std::string_view(long_line);
        }
        if (entry.offset < window_start || end > window_start + window.size()) {
            window_start = end > size ? end - size : 0;
            QUARNEL_TRY(journal_read_at(file, window_start, static_cast<size_t>(end - window_start), window, path));
        }
        return std::string_view(window).substr(static_cast<size_t>(entry.offset - window_start), entry.length);
    }
};

std::optional<uint64_t> br_usage_input(std::string_view line)
{
    json::JsonReader reader(line);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::nullopt;
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key || !*key)
            return std::nullopt;
        if ((*key)->bytes == "usage") {
            if (reader.peek() != '{')
                return std::nullopt;
            auto usage = usage_read_json(reader);
            return usage ? std::optional<uint64_t>(usage->input) : std::nullopt;
        }
        if (!json::json_skip_value(reader))
            return std::nullopt;
    }
}

bool br_sets_persona(const SessionRecord& record)
{
    return record.kind == SessionRecordKind::Persona || record.kind == SessionRecordKind::PersonaCarry;
}

// The records of the path as read, newest first (the replay walks them back, so a long branch's
// records are not moved once more only to be put in order).
Result<BranchRecords> br_records_newest_first(const std::vector<TreeIndexEntry>& entries,
                                             const std::vector<const TreeIndexEntry*>& path,
                                             const std::filesystem::path& journal)
{
    BranchRecords out;
    if (path.empty())
        return out;
    const platform::Fd file = QUARNEL_TRY(platform::open_file(journal, {}));
    const uint64_t known = entries.empty() ? 1 : entries.back().offset + entries.back().length + 1;
    BrWindowReader reader{file, journal, std::min(known, BR_REPLAY_WINDOW), {}, 0, {}};

    std::vector<SessionRecord>& newest_first = out.records;
    newest_first.reserve(path.size()); // moved once each, not again at every growth
    // A long branch's list is megabytes, written whole as it is read.
    platform::large_pages_advise(newest_first.data(), newest_first.capacity() * sizeof(SessionRecord));
    bool persona_set = false;
    bool newest_seen = false;
    bool answer_seen = false;
    const TreeIndexEntry* stop = nullptr;
    for (size_t i = 0; i < path.size(); ++i) {
        const TreeIndexEntry& entry = *path[i];
        if (i + 1 < path.size()) {
            if (path[i + 1]->id != entry.parent)
                ++out.broken_links; // the walk fell back to the nearest lower record
        } else if (entry.parent != 0 && entry.parent < entry.id && !tree_kind_begins_history(entry.kind) &&
                   !tree_index_find(entries, entry.parent)) {
            ++out.broken_links;
        }
        if (tree_kind_is_other(entry.kind))
            continue;
        const std::string_view line = QUARNEL_TRY(reader.line(entry));
        // Read straight into its place in the list (the room was reserved): not moved there after.
        SessionRecord* const record = &newest_first.emplace_back();
        if (auto parsed = session_parse_journal_line_into(line, *record); !parsed) {
            newest_first.pop_back();
            if (entry.kind == TreeKind::Compact)
                return std::unexpected(Error(ErrorKind::Invalid, "invalid compact snapshot: " + parsed.error() +
                                                                     "; resume its parent " +
                                                                     std::to_string(entry.parent)));
            ++out.broken_links;
            continue;
        }
        if (!newest_seen) {
            newest_seen = true;
            out.newest_time = record->time;
        }
        if (!answer_seen && entry.kind == TreeKind::AssistantMessage) {
            answer_seen = true;
            out.last_answer_time = record->time;
            out.last_answer_input = br_usage_input(line).value_or(0);
        }
        if (auto* meta = std::get_if<MetaRecord>(&record->body)) {
            out.root_meta = std::move(*meta);
            newest_first.pop_back();
            break;
        }
        persona_set = persona_set || br_sets_persona(*record);
        const bool ends = record->kind == SessionRecordKind::Summary || record->kind == SessionRecordKind::Compact;
        if (record->kind == SessionRecordKind::Summary)
            out.summarized = true;
        if (const auto* snapshot = std::get_if<CompactSnapshot>(&record->body))
            for (const SessionRecord& inner : snapshot->entries)
                out.summarized = out.summarized || inner.kind == SessionRecordKind::Summary;
        if (ends) {
            stop = &entry;
            break;
        }
    }
    // A persona set before a compaction is carried by the record just before it.
    if (stop && !persona_set && stop->id > 1)
        if (const TreeIndexEntry* carry = tree_index_find(entries, stop->id - 1);
            carry && carry->kind == TreeKind::PersonaCarry) {
            std::string buffer;
            SessionRecord record =
                QUARNEL_TRY(session_journal_read_record_at(file, journal, carry->offset, carry->length, buffer));
            if (record.kind == SessionRecordKind::PersonaCarry)
                newest_first.push_back(std::move(record));
        }
    return out;
}

// The replay over records kept (`const`) or given up (their messages are moved into the history
// rather than copied).
template <class Records>
std::vector<ai::ChatMessage> br_replay(Records& records, ReplayedState& state)
{
    constexpr bool MOVE_MESSAGES = !std::is_const_v<Records>;
    std::vector<ai::ChatMessage> history;
    history.reserve(records.size()); // at most one message a record: never moved again as it grows
    // A long session holds a signed record a turn: their list's room is made once, and the newest
    // one's value is kept as the last signed state once, when its place in the list is left or
    // the replay ends, not copied for each of them.
    size_t signed_records = 0;
    for (const auto& record : records)
        signed_records += record.kind == SessionRecordKind::Signed ? 1 : 0;
    // The room is made with a few places more: the turns that go on from the loaded session add
    // theirs without moving the whole list to a new one at once (untouched room costs no memory).
    state.anchored.reserve(state.anchored.size() + signed_records + (signed_records != 0 ? 64 : 0));
    platform::large_pages_advise(state.anchored.data() + state.anchored.size(), signed_records * sizeof(AnchoredRecord));
    std::optional<size_t> newest_signed; // its place in `state.anchored`
    const auto keep_newest_signed = [&] {
        if (newest_signed)
            state.state_values[SessionRecordKind::Signed] =
                std::get<StateRecord>(state.anchored[*newest_signed].record.body).value;
        newest_signed.reset();
    };
    for (auto& record : records) {
        std::visit(
            [&](auto& body) {
                using B = std::decay_t<decltype(body)>;
                if constexpr (std::is_same_v<B, ai::ChatMessage>) {
                    if (record.continues && !history.empty() && history.back().role == ai::Role::Assistant)
                        message_record_continue(history.back(), body);
                    else if constexpr (MOVE_MESSAGES)
                        history.push_back(std::move(body));
                    else
                        history.push_back(body);
                } else if constexpr (std::is_same_v<B, SummaryRecord>) {
                    // A summary stands for the history before it: the conversation goes on from it.
                    history.assign(1, ai::ChatMessage{ai::Role::User, {ai::TextBlock{body.text}}});
                    state.summary = body.text;
                    keep_newest_signed();
                    state.commits.clear();
                    state.anchored.clear();
                    state.offers.clear();
                    state.lean_results.clear();
                } else if constexpr (std::is_same_v<B, CompactSnapshot>) {
                    history.clear();
                    keep_newest_signed();
                    state.commits.clear();
                    state.anchored.clear();
                    state.offers.clear();
                    state.lean_results.clear();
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
                } else if constexpr (std::is_same_v<B, TailRecord>) {
                    state.tail = body.env;
                } else if constexpr (std::is_same_v<B, StateRecord>) {
                    if (record.kind == SessionRecordKind::Signed) {
                        // A signed record is read by none of the readers below: a given-up one is moved.
                        if constexpr (MOVE_MESSAGES)
                            state.anchored.push_back({history.size(), std::move(record)});
                        else
                            state.anchored.push_back({history.size(), record});
                        newest_signed = state.anchored.size() - 1;
                        return;
                    }
                    state.state_values[record.kind] = body.value;
                    if (auto commit = session_record_commit_read(record); commit && *commit && !(**commit).sha.empty())
                        state.commits.push_back({history.size(), (**commit).sha, (**commit).subject, (**commit).files});
                    if (auto offer = offer_record_read(record); offer && *offer)
                        state.offers.push_back({**offer, history.size(), std::nullopt});
                    if (auto pick = pick_record_read(record);
                        pick && *pick && !state.offers.empty() && !state.offers.back().answer &&
                        state.offers.back().anchor == history.size())
                        state.offers.back().answer = **pick;
                    if (auto lean = session_record_lean_read(record); lean && *lean)
                        state.lean_results.push_back({history.size(), **lean});
                } else if constexpr (std::is_same_v<B, OutlineRecord>) {
                    state.outline = body;
                }
            },
            record.body);
    }
    keep_newest_signed();
    return history;
}

} // namespace

Result<BranchRecords> branch_records_read(const std::vector<TreeIndexEntry>& entries,
                                          const std::vector<const TreeIndexEntry*>& path,
                                          const std::filesystem::path& journal)
{
    BranchRecords out = QUARNEL_TRY(br_records_newest_first(entries, path, journal));
    std::reverse(out.records.begin(), out.records.end());
    return out;
}

std::vector<ai::ChatMessage> journal_branch_replay(const std::vector<SessionRecord>& records, ReplayedState& state)
{
    return br_replay(records, state);
}

std::vector<ai::ChatMessage> journal_branch_replay(std::vector<SessionRecord>&& records, ReplayedState& state)
{
    return br_replay(records, state);
}

Result<BranchState> session_branch_replay(const std::vector<TreeIndexEntry>& entries,
                                          const std::vector<const TreeIndexEntry*>& path,
                                          const std::filesystem::path& journal)
{
    BranchRecords read = QUARNEL_TRY(br_records_newest_first(entries, path, journal));
    BranchState out;
    auto oldest_first = std::views::reverse(read.records);
    out.messages = br_replay(oldest_first, out.state); // given up: the messages are moved
    out.summarized = read.summarized;
    out.newest_time = read.newest_time;
    out.last_answer_time = read.last_answer_time;
    out.last_answer_input = read.last_answer_input;
    out.broken_links = read.broken_links;
    out.root_meta = std::move(read.root_meta);
    branch_complete_tool_calls(out.messages, out.state, out.broken_links);
    if (!out.messages.empty()) {
        const ai::ChatMessage& last = out.messages.back();
        out.ends_with_tool_results =
            last.role == ai::Role::User && !last.blocks.empty() &&
            std::all_of(last.blocks.begin(), last.blocks.end(),
                        [](const ai::ContentBlock& b) { return std::holds_alternative<ai::ToolResultBlock>(b); });
    }
    return out;
}

Result<BranchState> session_branch_state_load(const TreeIndex& index, uint32_t id)
{
    const std::vector<const TreeIndexEntry*> path = session_tree_branch_path(index.entries, id);
    if (path.empty())
        return BranchState{};
    BranchState state = QUARNEL_TRY(session_branch_replay(index.entries, path, index.journal));
    state.root_meta.reset();
    return state;
}

} // namespace quarnel::agent
