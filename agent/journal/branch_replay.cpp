#include "agent/journal/branch_replay.h"

#include "agent/context/history_fold.h"
#include "agent/journal/branch_checkpoint.h"
#include "agent/journal/branch_repair.h"
#include "agent/journal/journal_line.h"
#include "agent/journal/record_reads.h"
#include "agent/journal/records/commit_record.h"
#include "agent/journal/records/lean_record.h"
#include "agent/journal/records/offer_records.h"
#include "agent/journal/records/sealed_record.h"
#include "agent/journal/signature.h"
#include "platform/file.h"
#include "platform/file_map.h"
#include "platform/file_open.h"
#include "platform/file_read.h"
#include "platform/file_stat.h"
#include "platform/large_pages.h"
#include "state/fs/atomic_write.h"
#include "state/hash/xxh64.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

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

} // namespace

// Outside the file's unnamed namespace, as a resume's reads keep it (BranchCheckpointAhead).
struct BrWalk {
    bool stopped = false;     // at a summary, a compaction or the root
    bool answer_seen = false; // an assistant message was read
};

namespace {

// The records of the path as read, newest first (the replay walks them back, so a long branch's
// records are not moved once more only to be put in order): the first `end` of them, or fewer
// when a summary, a compaction or the root comes first.
Result<BranchRecords> br_records_newest_first(const std::vector<TreeIndexEntry>& entries,
                                             const std::vector<const TreeIndexEntry*>& path,
                                             const std::filesystem::path& journal, size_t end, BrWalk& walk)
{
    BranchRecords out;
    if (path.empty())
        return out;
    const platform::Fd file = QUARNEL_TRY(platform::open_file(journal, {}));
    const uint64_t known = entries.empty() ? 1 : entries.back().offset + entries.back().length + 1;
    BrWindowReader reader{file, journal, std::min(known, BR_REPLAY_WINDOW), {}, 0, {}};

    std::vector<SessionRecord>& newest_first = out.records;
    newest_first.reserve(end); // moved once each, not again at every growth
    // A long branch's list is megabytes, written whole as it is read.
    platform::large_pages_advise(newest_first.data(), newest_first.capacity() * sizeof(SessionRecord));
    bool persona_set = false;
    bool newest_seen = false;
    bool& answer_seen = walk.answer_seen;
    const TreeIndexEntry* stop = nullptr;
    for (size_t i = 0; i < end; ++i) {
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
            walk.stopped = true;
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
            walk.stopped = true;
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
// `history` and `state` are what the records before these left (a checkpoint's), or empty.
template <class Records>
std::vector<ai::ChatMessage> br_replay(Records& records, ReplayedState& state,
                                       std::vector<ai::ChatMessage> history = {})
{
    constexpr bool MOVE_MESSAGES = !std::is_const_v<Records>;
    // At most one message a record: never moved again as it grows (a checkpoint's list came with
    // room for a few).
    if (history.capacity() < history.size() + records.size())
        history.reserve(history.size() + records.size());
    // A long session holds a signed record a turn: their list's room is made once, and the newest
    // one's value is kept as the last signed state once, when its place in the list is left or
    // the replay ends, not copied for each of them.
    size_t signed_records = 0;
    for (const auto& record : records)
        signed_records += record.kind == SessionRecordKind::Signed ? 1 : 0;
    // The room is made with a few places more: the turns that go on from the loaded session add
    // theirs without moving the whole list to a new one at once (untouched room costs no memory).
    // Only the records added here are touched: those a checkpoint still holds in its bytes stay there.
    std::vector<AnchoredRecord>& added = state.anchored.added();
    if (added.capacity() < added.size() + signed_records)
        added.reserve(added.size() + signed_records + (signed_records != 0 ? 64 : 0));
    platform::large_pages_advise(added.data() + added.size(), signed_records * sizeof(AnchoredRecord));
    std::optional<size_t> newest_signed; // its place in `added`
    const auto keep_newest_signed = [&] {
        if (newest_signed)
            state.state_values[SessionRecordKind::Signed] = std::get<StateRecord>(added[*newest_signed].record.body).value;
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
                            added.push_back({history.size(), std::move(record)});
                        else
                            added.push_back({history.size(), record});
                        newest_signed = added.size() - 1;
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

namespace {

// The branch as its records replay (oldest first) on what came before them (`onto`: a
// checkpoint's, or nothing).
ReplayedBranch br_replayed(BranchRecords& read, const BrWalk& walk, std::optional<ReplayedBranch> onto)
{
    auto oldest_first = std::views::reverse(read.records);
    ReplayedBranch out;
    if (!onto) {
        out.messages = br_replay(oldest_first, out.state); // given up: the messages are moved
        out.summarized = read.summarized;
        out.newest_time = read.newest_time;
        out.last_answer_time = read.last_answer_time;
        out.last_answer_input = read.last_answer_input;
        out.broken_links = read.broken_links;
        return out;
    }
    out = std::move(*onto);
    out.messages = br_replay(oldest_first, out.state, std::move(out.messages));
    out.broken_links += read.broken_links;
    if (!read.records.empty())
        out.newest_time = read.newest_time;
    if (walk.answer_seen) {
        out.last_answer_time = read.last_answer_time;
        out.last_answer_input = read.last_answer_input;
    }
    return out;
}

// Extends the branch's facts to its messages [0, upto), reading only those not read yet.
void br_facts_extend(ReplayedBranch& branch, size_t upto)
{
    upto = std::min(upto, branch.messages.size());
    if (!branch.facts || branch.facts_upto > upto) {
        branch.facts = history_facts_none();
        branch.facts_upto = 0;
    }
    branch.facts = history_facts_read(std::span(branch.messages).subspan(branch.facts_upto, upto - branch.facts_upto),
                                      *branch.facts);
    branch.facts_upto = static_cast<uint32_t>(upto);
}

// Answers the calls left without results and notes what the history ends with. The calls
// answered and the results dropped are messages of results alone, which no fact reads.
BranchState br_finish(ReplayedBranch replayed)
{
    BranchState out;
    if (replayed.facts && replayed.facts_upto == replayed.messages.size())
        out.facts = replayed.facts;
    out.messages = std::move(replayed.messages);
    out.state = std::move(replayed.state);
    out.summarized = replayed.summarized;
    out.newest_time = replayed.newest_time;
    out.last_answer_time = replayed.last_answer_time;
    out.last_answer_input = replayed.last_answer_input;
    out.broken_links = replayed.broken_links;
    const size_t replayed_count = out.messages.size();
    const std::vector<size_t> origins = branch_complete_tool_calls(out.messages, out.state, out.broken_links);
    // The calls answered are messages of results alone, counted on top (their results and weight);
    // the results a damaged branch drops may change what a message holds, so its messages are
    // counted again.
    if (out.facts && out.facts->counts) {
        if (out.broken_links != 0)
            out.facts->counts = history_counts_read(out.messages, HistoryCounts{});
        else if (out.messages.size() != replayed_count)
            for (size_t i = 0; i < origins.size(); ++i)
                if (origins[i] == BRANCH_INSERTED)
                    out.facts->counts = history_counts_read(std::span(out.messages).subspan(i, 1), *out.facts->counts);
        out.facts->counts->messages = out.messages.size();
    }
    if (!out.messages.empty()) {
        const ai::ChatMessage& last = out.messages.back();
        out.ends_with_tool_results =
            last.role == ai::Role::User && !last.blocks.empty() &&
            std::all_of(last.blocks.begin(), last.blocks.end(),
                        [](const ai::ContentBlock& b) { return std::holds_alternative<ai::ToolResultBlock>(b); });
    }
    return out;
}

// From this size on a checkpoint's hash is checked on a thread of its own while the caller reads
// it (the hash of megabytes would otherwise come first, on the resume's own path), and its
// messages are read on helper threads while the resume reads the journal.
constexpr size_t BR_ALONGSIDE_FROM = size_t{1} << 20;

// The hash of a checkpoint's bytes is found in pieces on a thread of its own, which publishes its
// state after each.
constexpr size_t BR_HASH_PIECE = size_t{256} << 10;

} // namespace

// Outside the file's unnamed namespace, as a resume's reads keep them (BranchCheckpointAhead).
// Whether a checkpoint's bytes are whole, found on a thread of its own while the caller reads
// them. The caller never waits for the thread (held up on a busy machine it would keep the
// resume waiting for milliseconds): asked for the answer, it goes on from the last piece the
// thread published, and the thread stops at its next piece. The thread holds what it reads.
class BrWholeCheck {
public:
    // `with_cleared`: the texts of the results the recorded folds clear are checked too (after the
    // rest), for a reader that reads them.
    BrWholeCheck(std::shared_ptr<const platform::MappedFile> mapping, bool with_cleared)
        : m_run(std::make_shared<Run>())
    {
        const std::optional<BranchCheckpointHashed> hashed = branch_checkpoint_hashed(mapping->bytes());
        if (!hashed)
            return;
        m_run->mapping = std::move(mapping);
        m_run->hashed = *hashed;
        m_run->body_pieces = (hashed->bytes.size() + BR_HASH_PIECE - 1) / BR_HASH_PIECE;
        const size_t cleared_pieces = with_cleared ? (hashed->cleared.size() + BR_HASH_PIECE - 1) / BR_HASH_PIECE : 0;
        m_with_cleared = with_cleared;
        m_run->states.resize(m_run->body_pieces + cleared_pieces);
        try {
            std::thread([run = m_run] { run->hash_pieces(); }).detach();
        } catch (const std::system_error&) {
            // The caller hashes every piece itself.
        }
    }
    ~BrWholeCheck() { m_run->stop.store(true, std::memory_order_relaxed); }
    BrWholeCheck(const BrWholeCheck&) = delete;
    BrWholeCheck& operator=(const BrWholeCheck&) = delete;

    bool matches()
    {
        if (!m_run->mapping)
            return false;
        m_run->stop.store(true, std::memory_order_relaxed);
        const size_t done = m_run->done.load(std::memory_order_acquire);
        const size_t body = m_run->body_pieces;
        const size_t through_body = std::min(done, body);
        state::Xxh64State state = through_body == 0 ? state::xxh64_start() : m_run->states[through_body - 1];
        for (size_t piece = through_body; piece < body; ++piece)
            state::xxh64_update(state, m_run->piece(piece));
        if (state::xxh64_digest(state) != m_run->hashed.hash)
            return false;
        if (!m_with_cleared)
            return true;
        state = done > body ? m_run->states[done - 1] : state::xxh64_start();
        for (size_t piece = std::max(done, body); piece < m_run->states.size(); ++piece)
            state::xxh64_update(state, m_run->piece(piece));
        return state::xxh64_digest(state) == m_run->hashed.cleared_hash;
    }

private:
    struct Run {
        std::shared_ptr<const platform::MappedFile> mapping; // holds the bytes read
        BranchCheckpointHashed hashed;
        size_t body_pieces = 0; // the pieces of the body; those of the cleared texts follow
        // The state after each piece; those below `done` are written and never again.
        std::vector<state::Xxh64State> states;
        std::atomic<size_t> done{0};
        std::atomic<bool> stop{false};

        std::string_view piece(size_t n) const
        {
            return n < body_pieces ? hashed.bytes.substr(n * BR_HASH_PIECE, BR_HASH_PIECE)
                                   : hashed.cleared.substr((n - body_pieces) * BR_HASH_PIECE, BR_HASH_PIECE);
        }
        void hash_pieces()
        {
            state::Xxh64State state = state::xxh64_start();
            for (size_t n = 0; n < states.size() && !stop.load(std::memory_order_relaxed); ++n) {
                if (n == body_pieces)
                    state = state::xxh64_start();
                state::xxh64_update(state, piece(n));
                states[n] = state;
                done.store(n + 1, std::memory_order_release);
            }
        }
    };
    std::shared_ptr<Run> m_run;
    bool m_with_cleared = false;
};

// The journal's checkpoint as read before it is checked against the branch.
struct BrCheckpointFile {
    bool found = false; // a file of its name was there
    std::shared_ptr<const platform::MappedFile> mapping;
    std::optional<BrWholeCheck> whole; // a large one's hash, found alongside
    std::optional<BranchCheckpointMark> mark;
};

namespace {

// Made in place: the hash's check is not moved. `with_cleared`: the texts of the results its
// recorded folds clear are checked alongside too (they are read).
void br_checkpoint_open(const std::filesystem::path& journal, BrCheckpointFile& into, bool with_cleared)
{
    const std::filesystem::path kept_path = branch_checkpoint_path(journal);
    const Result<platform::Fd> kept = platform::open_file(kept_path, {.follow_link = false});
    into.found = kept.has_value();
    if (!kept)
        return;
    const Result<uint64_t> size = platform::open_file_size(*kept);
    if (!size)
        return;
    // Megabytes seen where the system's file cache holds them, neither copied nor cleared first:
    // a checkpoint is only ever replaced whole, by a new file put in its place, so the mapping
    // keeps the bytes that are checked for as long as it lives, though it was made before the
    // journal's lock was taken (the signed records are read from it when something looks at them,
    // if ever). Its pages come in as they are read: the messages' slices on several threads, the
    // hash on one of its own, and some of it perhaps never (brought in at once, 4 MB cost the
    // resume's own thread about 0.1 ms first).
    Result<platform::MappedFile> mapped = platform::map_read_only(*kept, *size, platform::MapPages::WhenRead);
    if (!mapped)
        return;
    into.mapping = std::make_shared<const platform::MappedFile>(std::move(*mapped));
    const std::string_view bytes = into.mapping->bytes();
    // A large one's hash is checked alongside the reading (before the mapping goes), and nothing
    // read is taken unless it matched; a smaller one's first.
    if (bytes.size() >= BR_ALONGSIDE_FROM)
        into.whole.emplace(into.mapping, with_cleared);
    into.mark = into.whole ? branch_checkpoint_mark_read(bytes) : branch_checkpoint_mark_decode(bytes);
}

// Where the checkpoint's head stands in the path when it was made from this branch as the
// journal holds it now: the entries from its head back to the root unchanged and its head's line
// the same bytes. Anything else (none, torn, another branch, a journal cut back or written again)
// is passed over.
std::optional<size_t> br_checkpoint_place(const BrCheckpointFile& kept, const std::filesystem::path& journal,
                                          const platform::Fd& file, const std::vector<const TreeIndexEntry*>& path)
{
    if (!kept.mark)
        return std::nullopt;
    const BranchCheckpointMark& mark = *kept.mark;
    size_t place = 0;
    while (place < path.size() && path[place]->id != mark.head.id)
        ++place;
    if (place == path.size() || *path[place] != mark.head || path.size() - place != mark.path_count ||
        branch_checkpoint_path_hash(std::span(path).subspan(place)) != mark.path_hash)
        return std::nullopt;
    std::string line;
    if (!journal_read_at(file, mark.head.offset, mark.head.length, line, journal) ||
        branch_checkpoint_line_hash(line) != mark.line_hash)
        return std::nullopt;
    return place;
}

// The bytes of the branch's checkpoint at its head; none when the head's line cannot be read or
// the branch holds what a checkpoint does not keep.
std::optional<std::string> br_checkpoint_make(const std::filesystem::path& journal, const platform::Fd& file,
                                              const std::vector<const TreeIndexEntry*>& path,
                                              const ReplayedBranch& branch)
{
    const TreeIndexEntry& head = *path.front();
    std::string line;
    if (!journal_read_at(file, head.offset, head.length, line, journal))
        return std::nullopt;
    const BranchCheckpointMark mark{head, branch_checkpoint_line_hash(line), branch_checkpoint_path_hash(path),
                                    static_cast<uint32_t>(path.size())};
    return branch_checkpoint_encode(mark, branch);
}

// The largest edge of the newest sealed record among the records after a checkpoint's head (0
// when it holds none); none when there is no such record.
std::optional<uint64_t> br_sealed_top(const BranchRecords& read)
{
    // Newest first: the first is the one the state keeps.
    for (const SessionRecord& record : read.records)
        if (const auto* value = std::get_if<StateRecord>(&record.body); value && record.kind == SessionRecordKind::Sealed) {
            const std::vector<uint64_t> edges = sealed_edges_of(value->value);
            return edges.empty() ? 0 : *std::ranges::max_element(edges);
        }
    return std::nullopt;
}

// Whether the folds recorded after a checkpoint's head (`top`, br_sealed_top's) clear results of
// many more of its messages than its own do: made again, it marks them, and later resumes read
// them cleared.
bool br_folds_ahead(const ReplayedBranch& kept, std::optional<uint64_t> top)
{
    return top && !kept.messages.empty() &&
           std::min<uint64_t>(*top, kept.messages.size() - 1) >=
               branch_checkpoint_cleared_bound(kept) + BRANCH_CHECKPOINT_STALE_FOLDS;
}

// Whether the results a checkpoint's branch read as cleared (those its recorded folds clear) are
// still cleared by the folds the branch records once the records after its head are replayed on
// it: their newest sealed edges reach as far, no task call among them takes one of those results'
// ids (folds leave a task's results alone), and the chain has no break (whose repair counts every
// message again). `top` is br_sealed_top's.
bool br_cleared_hold(const ReplayedBranch& kept, const BranchRecords& read, std::optional<uint64_t> top)
{
    if (kept.broken_links != 0 || read.broken_links != 0)
        return false;
    if (top && *top < branch_checkpoint_cleared_bound(kept))
        return false;
    std::unordered_set<std::string_view> task_ids;
    for (const SessionRecord& record : read.records)
        if (const auto* message = std::get_if<ai::ChatMessage>(&record.body))
            for (const ai::ContentBlock& block : message->blocks)
                if (const auto* call = std::get_if<ai::ToolUseBlock>(&block); call && call->name == FOLD_TASK_TOOL)
                    task_ids.insert(call->id);
    return task_ids.empty() || std::ranges::none_of(kept.cleared, [&](const ClearedResultAt& at) {
               return task_ids.contains(
                   std::get<ai::ToolResultBlock>(kept.messages[at.message].blocks[at.block]).tool_use_id);
           });
}

} // namespace

// What a resume reads of the journal's checkpoint and, beside it, of the journal.
class BranchCheckpointAhead {
public:
    BranchCheckpointAhead(const std::filesystem::path& journal, FoldClearedResults cleared) : results(cleared)
    {
        br_checkpoint_open(journal, file, cleared == FoldClearedResults::AsRecorded);
    }
    BranchCheckpointAhead(const BranchCheckpointAhead&) = delete;
    BranchCheckpointAhead& operator=(const BranchCheckpointAhead&) = delete;

    BrCheckpointFile file;
    FoldClearedResults results = FoldClearedResults::AsRecorded;
    // Read by session_branch_resume_prepare for the branch that ends at `id`.
    const TreeIndex* index = nullptr; // what it was prepared from
    uint32_t id = 0;
    std::vector<const TreeIndexEntry*> path;
    std::optional<Result<platform::Fd>> journal_file;
    std::optional<size_t> place; // of the checkpoint's head in the path, when it serves the branch
    BrWalk walk;
    std::optional<Result<BranchRecords>> newer; // the records after its head (all the branch's without)
    // The checkpoint's branch, once read and wanted (none when it did not decode).
    std::optional<ReplayedBranch> branch;
};

std::shared_ptr<BranchCheckpointAhead> branch_checkpoint_ahead_open(const std::filesystem::path& journal,
                                                                    FoldClearedResults results)
{
    return std::make_shared<BranchCheckpointAhead>(journal, results);
}

void branch_checkpoint_ahead_read(BranchCheckpointAhead& ahead, const std::function<bool()>& meanwhile)
{
    const BrCheckpointFile& file = ahead.file;
    if (file.mark && file.mapping->bytes().size() >= BR_ALONGSIDE_FROM) {
        // The records after its head are not known yet: room for as many as a checkpoint is left
        // behind by, which covers all but one about to be made again.
        bool ran = false;
        bool wanted = false;
        ahead.branch = branch_checkpoint_branch_decode(file.mapping->bytes(), file.mapping,
                                                       BRANCH_CHECKPOINT_STALE_RECORDS,
                                                       [&] {
                                                           ran = true;
                                                           return wanted = meanwhile();
                                                       },
                                                       ahead.results);
        // One whose head does not read has no messages to read: `meanwhile` runs alone.
        if (!ran)
            wanted = meanwhile();
        if (!wanted)
            ahead.branch.reset();
        return;
    }
    if (!meanwhile() || !ahead.place)
        return;
    ahead.branch = branch_checkpoint_branch_decode(file.mapping->bytes(), file.mapping, *ahead.place, {}, ahead.results);
}

bool session_branch_resume_prepare(const TreeIndex& index, uint32_t id, BranchCheckpointAhead& ahead)
{
    ahead.index = &index;
    ahead.id = id;
    ahead.path = session_tree_branch_path(index.entries, id);
    if (ahead.path.size() < BRANCH_CHECKPOINT_MIN_RECORDS)
        return false;
    ahead.journal_file.emplace(platform::open_file(index.journal, {}));
    if (!*ahead.journal_file)
        return false;
    ahead.place = br_checkpoint_place(ahead.file, index.journal, **ahead.journal_file, ahead.path);
    ahead.newer.emplace(
        br_records_newest_first(index.entries, ahead.path, index.journal, ahead.place.value_or(ahead.path.size()), ahead.walk));
    return ahead.place.has_value();
}

Result<BranchRecords> branch_records_read(const std::vector<TreeIndexEntry>& entries,
                                          const std::vector<const TreeIndexEntry*>& path,
                                          const std::filesystem::path& journal)
{
    BrWalk walk;
    BranchRecords out = QUARNEL_TRY(br_records_newest_first(entries, path, journal, path.size(), walk));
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
    BrWalk walk;
    BranchRecords read = QUARNEL_TRY(br_records_newest_first(entries, path, journal, path.size(), walk));
    std::optional<MetaRecord> root_meta = std::move(read.root_meta);
    BranchState out = br_finish(br_replayed(read, walk, std::nullopt));
    out.root_meta = std::move(root_meta);
    return out;
}

namespace {

Result<BranchState> br_state_load(const TreeIndex& index, const std::vector<const TreeIndexEntry*>& path)
{
    if (path.empty())
        return BranchState{};
    BranchState state = QUARNEL_TRY(session_branch_replay(index.entries, path, index.journal));
    state.root_meta.reset();
    return state;
}

} // namespace

Result<BranchState> session_branch_state_load(const TreeIndex& index, uint32_t id)
{
    return br_state_load(index, session_tree_branch_path(index.entries, id));
}

void branch_checkpoint_write(const std::filesystem::path& journal, std::string_view bytes)
{
    // Written only over a file of its own: the journal's files are never reached through a link.
    const std::filesystem::path kept_path = branch_checkpoint_path(journal);
    const Result<std::optional<platform::EntryType>> there = platform::entry_type(kept_path);
    if (!there || (*there && **there != platform::EntryType::File))
        return;
    (void)state::write_file_atomic(kept_path, bytes);
}

Result<BranchState> session_branch_state_resume_deferred(const TreeIndex& index, uint32_t id,
                                                          BranchCheckpointAhead* given)
{
    std::optional<BranchCheckpointAhead> own;
    BranchCheckpointAhead& ahead = given ? *given : own.emplace(index.journal, FoldClearedResults::AsRecorded);
    if (ahead.index != &index || ahead.id != id) {
        ahead.place.reset();
        ahead.walk = BrWalk{};
        ahead.newer.reset();
        ahead.branch.reset();
        // What else the resume reads of the journal is read while a long checkpoint's messages are.
        branch_checkpoint_ahead_read(ahead, [&] { return session_branch_resume_prepare(index, id, ahead); });
    }
    const std::vector<const TreeIndexEntry*>& path = ahead.path;
    if (path.size() < BRANCH_CHECKPOINT_MIN_RECORDS) {
        // A branch this short (one that begins at a summary now, say) is read whole: a checkpoint
        // left from before, which only a journal of as many records can have, is of no use.
        if (index.entries.size() >= BRANCH_CHECKPOINT_MIN_RECORDS)
            (void)platform::remove_file(branch_checkpoint_path(index.journal));
        return br_state_load(index, path);
    }
    if (!*ahead.journal_file)
        return std::unexpected(ahead.journal_file->error());
    const platform::Fd& file = **ahead.journal_file;
    const bool found = ahead.file.found;
    std::optional<ReplayedBranch> kept;
    if (ahead.place && ahead.branch && !(ahead.file.whole && !ahead.file.whole->matches()))
        kept = std::move(ahead.branch);
    // Room for the records after its head, when it was read before they were counted (none is
    // made when it is there already).
    if (kept)
        kept->messages.reserve(kept->messages.size() + *ahead.place + 64);
    BrWalk& walk = ahead.walk;
    // The records were read up to the checkpoint's head, when it was found to serve: those of the
    // whole branch are read now when it then did not decode.
    const size_t end = kept ? *ahead.place : path.size();
    if (!ahead.newer || end != ahead.place.value_or(path.size())) {
        walk = BrWalk{};
        ahead.newer.emplace(br_records_newest_first(index.entries, path, index.journal, end, walk));
    }
    BranchRecords read = QUARNEL_TRY(std::move(*ahead.newer));
    // A summary or compaction after the checkpoint's head begins the history anew without it.
    bool onto = kept && !walk.stopped;
    // None, or one far behind the head: made at the head, when the records read are many. One
    // whose facts another build read is made again with this build's, and one whose recorded folds
    // are far behind the branch's.
    const std::optional<uint64_t> sealed_top = onto ? br_sealed_top(read) : std::nullopt;
    bool remake = read.records.size() >= (onto ? BRANCH_CHECKPOINT_STALE_RECORDS : BRANCH_CHECKPOINT_MIN_RECORDS) ||
                  (onto && (!kept->facts || br_folds_ahead(*kept, sealed_top)));
    // Results read as cleared go back before anything the branch's folds would not clear them for:
    // a checkpoint made from them, or records after the head that change what is cleared. Their
    // texts, checked only now, may be torn: then the checkpoint cannot serve and the whole branch
    // is read.
    if (onto && !kept->cleared.empty() && (remake || !br_cleared_hold(*kept, read, sealed_top))) {
        if (branch_checkpoint_cleared_whole(ahead.file.mapping->bytes())) {
            branch_checkpoint_cleared_restore(*kept);
        } else {
            kept.reset();
            onto = false;
            walk = BrWalk{};
            read = QUARNEL_TRY(br_records_newest_first(index.entries, path, index.journal, path.size(), walk));
            remake = read.records.size() >= BRANCH_CHECKPOINT_MIN_RECORDS;
        }
    }
    uint64_t cleared_bytes = 0;
    if (onto)
        for (const ClearedResultAt& at : kept->cleared)
            cleared_bytes += at.text.size() - std::min(at.text.size(), CLEARED_RESULT_TEXT.size());
    ReplayedBranch replayed = br_replayed(read, walk, onto ? std::move(kept) : std::nullopt);
    std::optional<std::string> checkpoint;
    // The last message is left out of the kept facts: a record after the head may continue it.
    if (remake) {
        br_facts_extend(replayed, replayed.messages.empty() ? 0 : replayed.messages.size() - 1);
        checkpoint = br_checkpoint_make(index.journal, file, path, replayed);
    } else if (found && !onto)
        // One that cannot serve this branch (a summary came after it, or it was torn) would only
        // be read again at every resume.
        (void)platform::remove_file(branch_checkpoint_path(index.journal));
    if (replayed.facts)
        br_facts_extend(replayed, replayed.messages.size());
    BranchState out = br_finish(std::move(replayed));
    out.checkpoint = std::move(checkpoint);
    out.cleared_bytes = cleared_bytes;
    return out;
}

} // namespace quarnel::agent
