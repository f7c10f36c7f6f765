/*
 * Lists a directory's sessions from a catalog of JSON lines kept beside the journals, so that most
 * facts need no journal read. A scan skims the lines into one slot per session, lists the
 * directory when its modification time differs from the stored stamp, and builds summaries for
 * sessions without one. It then walks the slots from the latest used, checks each journal's size
 * against its summary and rebuilds those that differ, until the limit is reached. New lines are
 * appended at the end, later lines override earlier ones, and an overgrown catalog is rewritten.
 * Choosing a journal by name reads the directory alone.
 */
#include "agent/sessions/catalog.h"

#include "agent/journal/journal_writer.h"
#include "agent/journal/live_session.h"
#include "agent/journal/record_reads.h"
#include "agent/journal/tree_index.h"
#include "agent/sessions/catalog_text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "state/fs/text_file.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <map>

namespace quarnel::agent {

namespace {

namespace fs = std::filesystem;

// Bounds the reads spent on a title: when none of the first 12 index entries gives one, later
// entries are not tried.
constexpr size_t TITLE_ENTRIES = 12;
constexpr size_t TITLE_CHARS = 52;
// A listing stamp younger than this could miss a journal made in the same tick of the clock.
constexpr int64_t LISTING_SETTLE_NS = 50'000'000;
// Keeps small catalogs from being rewritten all the time: with 10 sessions the rewrite starts at
// 85 lines, the first count above 2 * 10 + 64.
constexpr size_t COMPACTION_SLACK = 64;
// Summary lines are small; a file past this size is not a catalog of ours.
constexpr size_t CATALOG_MAX_BYTES = 64u << 20;

bool catalog_is_blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

// A time before the epoch becomes 0; cast directly, it would turn into a huge unsigned number and
// sort as the latest used. Fractions are dropped, so 1,999,999 ns gives 1 ms.
uint64_t catalog_ns_to_ms(int64_t ns) { return ns < 0 ? 0 : static_cast<uint64_t>(ns) / 1'000'000; }

// An id names a journal in the directory itself, never a path of its own.
bool catalog_id_is_plain(std::string_view id)
{
    // The id is joined to the directory to form a file name, so a slash or a dot name would lead
    // elsewhere. The UTF-8 check matters because ids are also written into JSON.
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos
        && id.find('\0') == std::string_view::npos && text::utf8_is_valid(id);
}

fs::path catalog_journal_of(const fs::path& dir, std::string_view id) { return dir / (std::string(id) + ".jsonl"); }

// A record read through the journal's open handle; none when it does not read or parse.
struct RecordReader {
    // The reader borrows the handle and the path, so both must outlive it.
    const platform::Fd& file;
    const fs::path& path;
    // Reused by successive reads through the same reader.
    std::string buffer;
    std::optional<SessionRecord> read(const TreeIndexEntry& entry)
    {
        Result<SessionRecord> record = session_journal_read_record_at(file, path, entry.offset, entry.length, buffer);
        if (!record)
            return std::nullopt;
        return std::move(*record);
    }
};

std::string catalog_title_of(const std::vector<TreeIndexEntry>& entries, RecordReader& reader)
{
    std::string fallback;
    const size_t count = std::min(entries.size(), TITLE_ENTRIES);
    for (size_t i = 0; i < count; ++i) {
        const TreeKind kind = entries[i].kind;
        // An answer is worth reading only once a secondary user text has been set aside as the
        // fallback; before that, the title is left to a user message or a summary.
        const bool wanted = kind == TreeKind::UserMessage || kind == TreeKind::Summary || kind == TreeKind::Compact
                         || (kind == TreeKind::AssistantMessage && !fallback.empty());
        if (!wanted)
            continue;
        const std::optional<SessionRecord> record = reader.read(entries[i]);
        if (!record)
            continue;
        std::string text;
        if (const auto* summary = std::get_if<SummaryRecord>(&record->body)) {
            text = summary->text;
        } else if (const auto* compact = std::get_if<CompactSnapshot>(&record->body)) {
            // A snapshot gives a title only when its first entry is a summary; otherwise the text
            // stays blank and the search goes on.
            if (!compact->entries.empty())
                if (const auto* first = std::get_if<SummaryRecord>(&compact->entries.front().body))
                    text = first->text;
        } else if (const auto* message = std::get_if<ai::ChatMessage>(&record->body)) {
            if (message->role == ai::Role::Assistant) {
                text = assistant_message_text(message->blocks);
            } else {
                DisplayText shown = user_message_display_text(message->blocks);
                // Secondary text does not end the search: the first such text is remembered, and a
                // later entry with text of its own still wins.
                if (shown.secondary) {
                    if (fallback.empty())
                        fallback = std::move(shown.text);
                    continue;
                }
                text = std::move(shown.text);
            }
        }
        // A blank text counts as no title, so the loop moves on to the next entry.
        if (!catalog_is_blank(text))
            return text_shorten_line(text, TITLE_CHARS);
    }
    return fallback.empty() ? std::string() : text_shorten_line(fallback, TITLE_CHARS);
}

bool catalog_has_tool_result(const ai::ChatMessage& message)
{
    return std::ranges::any_of(message.blocks,
                               [](const ai::ContentBlock& block) { return std::holds_alternative<ai::ToolResultBlock>(block); });
}

// An answer journaled in pieces as it was shown (`answer` the newest, at `at` in the path) made
// whole from the pieces before it, as a resume reads it; false when one of them does not read.
bool catalog_answer_whole(const std::vector<const TreeIndexEntry*>& path, size_t at, RecordReader& reader,
                          SessionRecord& answer)
{
    std::vector<SessionRecord> pieces;
    // `at` is a copy, so stepping to older pieces leaves the caller's place in the path alone. The
    // chain ends at a piece that does not continue another, at a different kind of record, or at
    // the end of the path.
    for (bool continued = answer.continues; continued && ++at < path.size() &&
                                            path[at]->kind == TreeKind::AssistantMessage;) {
        std::optional<SessionRecord> piece = reader.read(*path[at]);
        if (!piece)
            return false;
        continued = piece->continues;
        pieces.push_back(std::move(*piece));
    }
    if (pieces.empty())
        return true;
    auto* newest = std::get_if<ai::ChatMessage>(&answer.body);
    // Pieces were gathered from newest to oldest, so the last one is the start of the answer.
    auto* whole = std::get_if<ai::ChatMessage>(&pieces.back().body);
    if (!newest || !whole)
        return true;
    // Joins the rest in the order they were written. With P1, P2 and newest P3, `pieces` is [P2,
    // P1]: the whole starts as P1, this loop adds P2, and P3 follows after it.
    for (size_t i = pieces.size() - 1; i-- > 0;)
        if (const auto* piece = std::get_if<ai::ChatMessage>(&pieces[i].body))
            message_record_continue(*whole, *piece);
    // Only the message is then moved back into `answer`; the record's other fields, such as its
    // time, stay those of the newest piece.
    message_record_continue(*whole, *newest);
    *newest = std::move(*whole);
    return true;
}

// The newest branch's counts and texts; false when one of its reads fails.
bool newest_branch_fill(const std::vector<TreeIndexEntry>& entries, RecordReader& reader, CatalogEntry& entry)
{
    if (entries.empty())
        return false;
    // The last entry in the index marks the newest branch, and its time is the session's last
    // activity.
    const std::optional<SessionRecord> newest = reader.read(entries.back());
    if (!newest)
        return false;
    entry.last = newest->time;
    CatalogSlots slots;
    const std::vector<const TreeIndexEntry*> path = session_tree_branch_path(entries, entries.back().id);
    for (size_t at = 0; at < path.size(); ++at) {
        const TreeIndexEntry* step = path[at];
        const TreeKind kind = step->kind;
        if (kind == TreeKind::Meta)
            break;
        // What lies before a summary is not walked, so `requests` counts only the messages after
        // it.
        if (kind == TreeKind::Summary) {
            entry.summarized = true;
            break;
        }
        const bool asked = kind == TreeKind::UserMessage;
        if (asked)
            ++entry.requests;
        // Requests are counted from the index alone; a record is read only while its slot is still
        // empty. A long session thus costs a few reads, not one for each message. A snapshot is
        // always read, since its entries stand for the older part of the branch.
        const bool wanted = (asked && slots.asked.empty()) || (kind == TreeKind::AssistantMessage && slots.answered.empty())
                         || (kind == TreeKind::Model && slots.model.empty()) || kind == TreeKind::Compact;
        if (!wanted)
            continue;
        std::optional<SessionRecord> record = reader.read(*step);
        if (!record)
            return false;
        if (kind == TreeKind::AssistantMessage && !catalog_answer_whole(path, at, reader, *record))
            return false;
        if (kind != TreeKind::Compact) {
            catalog_fill_from_record(*record, slots);
            continue;
        }
        entry.summarized = true;
        // Goes backwards through the snapshot to keep the newest-first order of the branch walk,
        // so that the latest texts reach the slots first.
        if (const auto* snapshot = std::get_if<CompactSnapshot>(&record->body))
            for (auto it = snapshot->entries.rbegin(); it != snapshot->entries.rend(); ++it) {
                // Messages carrying tool results are left out, because they return a tool's output
                // and are not something the person asked.
                if (const auto* message = std::get_if<ai::ChatMessage>(&it->body))
                    if (message->role != ai::Role::Assistant && !catalog_has_tool_result(*message))
                        ++entry.requests;
                catalog_fill_from_record(*it, slots);
            }
        // The snapshot already covers what came before it; walking on would count those requests
        // twice.
        break;
    }
    // When the walk met no model, the first root's meta record supplies it. Other roots are not
    // tried, even if that one is of another kind.
    if (slots.model.empty())
        for (const TreeIndexEntry& root : entries)
            if (root.parent == 0) {
                const std::optional<SessionRecord> record = reader.read(root);
                if (!record)
                    return false;
                if (const auto* meta = std::get_if<MetaRecord>(&record->body))
                    slots.model = meta->model;
                break;
            }
    entry.asked = std::move(slots.asked);
    entry.answered = std::move(slots.answered);
    entry.model = std::move(slots.model);
    return true;
}

// What the skim of one catalog line finds; `id` empty when the line names none usable.
struct SkimmedLine {
    std::string id;
    // Optional, because a line without a size is not a summary, while a size of 0 is a real value.
    std::optional<uint64_t> size;
    std::optional<uint64_t> used;
    std::optional<uint64_t> listed;
    std::optional<std::pair<uint64_t, uint64_t>> dir;
};

std::optional<uint64_t> catalog_read_count(json::JsonReader& reader)
{
    // Nothing is consumed unless the value is a number without a sign.
    if (reader.peek() < '0' || reader.peek() > '9')
        return std::nullopt;
    const json::JsonResult<int64_t> value = json::json_read_i64(reader);
    if (!value || *value < 0)
        return std::nullopt;
    return static_cast<uint64_t>(*value);
}

// Reads the five keys the scan needs and skips the rest; a value that does not read ends the
// skim with what was read until then.
SkimmedLine catalog_skim_line(std::string_view line)
{
    SkimmedLine out;
    json::JsonReader reader(line);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return out;
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key || !*key)
            return out;
        const json::JsonRawStr name = **key;
        if (json::json_key_equals(name, "id") && reader.peek() == '"') {
            auto raw = json::json_read_string(reader);
            if (!raw)
                return out;
            // An id with escapes counts for nothing: ids are plain file names.
            const bool usable = !raw->has_backslash && catalog_id_is_plain(raw->bytes);
            out.id = usable ? std::string(raw->bytes) : std::string();
            // Drops the whole line, including counts read before the id, so that they cannot be
            // credited to any session.
            if (!usable)
                return SkimmedLine{};
            continue;
        }
        std::optional<uint64_t>* number = json::json_key_equals(name, "size")     ? &out.size
                                        : json::json_key_equals(name, "used")   ? &out.used
                                        : json::json_key_equals(name, "listed") ? &out.listed
                                                                                : nullptr;
        // The test is on the optional, not on the number, so a count of 0 is accepted. A value
        // that is not a number falls through to be skipped below.
        if (number && (*number = catalog_read_count(reader)))
            continue;
        if (json::json_key_equals(name, "dir") && reader.peek() == '[') {
            std::optional<uint64_t> a;
            std::optional<uint64_t> b;
            // Takes exactly two counts: [100,130] is accepted, while [100] and [100,130,7] are
            // not. The last default is true so that a read error there also refuses the pair.
            const bool pair = json::json_begin_array(reader) && json::json_array_has_next(reader).value_or(false)
                           && (a = catalog_read_count(reader)) && json::json_array_has_next(reader).value_or(false)
                           && (b = catalog_read_count(reader)) && !json::json_array_has_next(reader).value_or(true);
            if (!pair)
                return out;
            out.dir = std::pair{*a, *b};
            continue;
        }
        if (!json::json_skip_value(reader))
            return out;
    }
}

// The scan's state of one session: a line of the catalog, a decoded entry, or neither (to be
// built from the journal).
struct CatalogSlot {
    std::string id;
    // A view into the catalog text held by the scan, so a slot must not outlive that string.
    std::optional<std::string_view> line;
    std::optional<CatalogEntry> decoded;
    // The journal's size when its summary was made; a different size on disk marks the summary as
    // out of date.
    uint64_t size = 0;
    uint64_t used = 0;
};

bool catalog_slot_newer(const CatalogSlot* a, const CatalogSlot* b)
{
    // The id breaks ties, and ids are unique among the slots, so the order is the same in each
    // scan.
    return a->used != b->used ? a->used > b->used : a->id > b->id;
}

void catalog_stamp_write(uint64_t stamp, std::string& out)
{
    out += "{\"listed\":";
    out += std::to_string(stamp);
    out += "}\n";
}

// Rewrites the catalog whole through a private file renamed over it; a failure leaves the old one.
void catalog_compact(const fs::path& dir, std::optional<uint64_t> stamp, const std::vector<CatalogSlot*>& slots)
{
    std::string text;
    if (stamp)
        catalog_stamp_write(*stamp, text);
    for (const CatalogSlot* slot : slots) {
        // An entry decoded during this scan was built from the journal and is newer than the line,
        // so it takes precedence.
        std::optional<CatalogEntry> entry = slot->decoded;
        if (!entry && slot->line)
            entry = session_catalog_entry_read(*slot->line, slot->id, dir);
        if (entry)
            session_catalog_entry_write(*entry, slot->size, slot->used, text);
    }
    const fs::path temp = dir / ("catalog." + std::to_string(platform::process_id()));
    Result<platform::Fd> file = platform::open_read_write_create(temp);
    // Empties the file first, since an earlier process with the same id may have left a longer one
    // whose tail would survive the write.
    bool written = file && platform::truncate_open_file(*file, 0) && platform::write_all(file->get(), text);
    // Closes before looking at `written`, so the handle is closed even after a failed write, and a
    // close error also prevents the rename.
    if (file)
        written = file->close().has_value() && written;
    if (!written || !platform::rename_replace(temp, dir / "catalog"))
        (void)platform::remove_file(temp);
}

} // namespace

std::optional<BuiltCatalogEntry> session_catalog_entry_build(const fs::path& journal)
{
    BuiltCatalogEntry built;
    CatalogEntry& entry = built.entry;
    entry.id = session_id_from_path(journal);
    if (entry.id.empty())
        return std::nullopt;
    entry.path = journal;
    // Links are not followed, so a link named like a journal is refused here as it is in the
    // listing.
    const Result<platform::PathFacts> facts = platform::path_facts(journal, platform::FollowLinks::No);
    if (!facts || facts->type != platform::EntryType::File)
        return std::nullopt;
    // The size is taken before the records are read. If the journal grows in between, the stored
    // size is smaller than the file, and a later scan that reaches it builds the summary again.
    built.size = facts->size;
    entry.used = catalog_ns_to_ms(facts->modified_ns);
    const Result<TreeIndex> index = session_tree_index_open(journal);
    if (!index)
        return std::nullopt;
    entry.records = index->entries.size();
    const Result<platform::Fd> file = platform::open_read_only(journal);
    if (!file)
        return std::nullopt;
    RecordReader reader{*file, journal, {}};
    entry.title = catalog_title_of(index->entries, reader);
    if (!newest_branch_fill(index->entries, reader, entry)) {
        // A failed read may leave these fields half filled, so they are all reset together; the
        // title and record count stay, and the session still appears in the list.
        entry.asked.clear();
        entry.answered.clear();
        entry.model.clear();
        entry.requests = 0;
        entry.last = 0;
        entry.summarized = false;
    }
    return built;
}

// `used` is passed separately because the catalog's value may be later than the journal's own time
// in `entry.used`.
void session_catalog_entry_write(const CatalogEntry& entry, uint64_t size, uint64_t used, std::string& out)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_string(w, entry.id);
    json::jsonw_key(w, "size");
    json::jsonw_u64(w, size);
    json::jsonw_key(w, "used");
    json::jsonw_u64(w, used);
    json::jsonw_key(w, "records");
    json::jsonw_u64(w, entry.records);
    json::jsonw_key(w, "title");
    json::jsonw_string(w, entry.title);
    json::jsonw_key(w, "requests");
    json::jsonw_u64(w, entry.requests);
    json::jsonw_key(w, "summarized");
    json::jsonw_bool(w, entry.summarized);
    json::jsonw_key(w, "asked");
    json::jsonw_string(w, entry.asked);
    json::jsonw_key(w, "answered");
    json::jsonw_string(w, entry.answered);
    json::jsonw_key(w, "model");
    json::jsonw_string(w, entry.model);
    json::jsonw_key(w, "last");
    json::jsonw_u64(w, entry.last);
    json::jsonw_end_object(w);
    out += w.buffer;
    out += '\n';
}

std::optional<CatalogEntry> session_catalog_entry_read(std::string_view line, const std::string& id,
                                                       const fs::path& session_dir)
{
    CatalogEntry entry;
    entry.id = id;
    // The path comes from the directory and the id, never from the line, so a moved directory
    // keeps a usable catalog.
    entry.path = catalog_journal_of(session_dir, id);
    json::JsonReader reader(line);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::nullopt;
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key)
            return std::nullopt;
        if (!*key)
            return entry;
        const json::JsonRawStr name = **key;
        std::string* text = json::json_key_equals(name, "title")      ? &entry.title
                          : json::json_key_equals(name, "asked")    ? &entry.asked
                          : json::json_key_equals(name, "answered") ? &entry.answered
                          : json::json_key_equals(name, "model")    ? &entry.model
                                                                    : nullptr;
        // The size must still read as a number, but the entry has no field for it; the scan
        // compares the size held in its slot.
        uint64_t ignored = 0;
        uint64_t* number = json::json_key_equals(name, "requests") ? &entry.requests
                         : json::json_key_equals(name, "last")     ? &entry.last
                         : json::json_key_equals(name, "records")  ? &entry.records
                         : json::json_key_equals(name, "used")     ? &entry.used
                         : json::json_key_equals(name, "size")     ? &ignored
                                                                                                       : nullptr;
        // The id's value is ignored, because the caller has already taken it from the skim; it
        // only has to be a string.
        if (text || json::json_key_equals(name, "id")) {
            if (reader.peek() != '"')
                return std::nullopt;
            auto raw = json::json_read_string(reader);
            if (!raw)
                return std::nullopt;
            if (text) {
                // Cleared so that a repeated key replaces the earlier text.
                text->clear();
                if (!json::json_unescape_into(raw->bytes, *text))
                    return std::nullopt;
            }
        } else if (number) {
            // Stricter than the skim: one bad value rejects the whole line, and the scan then
            // turns to the journal itself.
            const std::optional<uint64_t> value = catalog_read_count(reader);
            if (!value)
                return std::nullopt;
            *number = *value;
        } else if (json::json_key_equals(name, "summarized")) {
            const json::JsonResult<bool> value = json::json_read_bool(reader);
            if (!value)
                return std::nullopt;
            entry.summarized = *value;
        } else if (!json::json_skip_value(reader)) {
            // Unknown keys are stepped over, so a line with additional keys still reads.
            return std::nullopt;
        }
    }
}

namespace {

// Whether the summary of a journal would build (`session_catalog_entry_build`) as far as its
// reader can tell without building it: a usable id and a journal it may open.
bool catalog_journal_opens(const fs::path& journal)
{
    return !session_id_from_path(journal).empty() && platform::open_read_only(journal).has_value();
}

// The scan; with `paths_only` (a caller that reads no more than each entry's path, empty sessions
// included) a journal whose summary line is out of date is not summarised again: its path is the
// same either way, and the journal changes again as soon as the session is continued.
std::vector<CatalogEntry> catalog_scan(const fs::path& dir, size_t limit, bool include_empty, bool paths_only)
{
    const Result<std::string> read = state::read_text_file((dir / "catalog").string(), CATALOG_MAX_BYTES);
    // A missing or unreadable catalog counts as empty, which leads to a listing and to building
    // the summaries anew. The string must live to the end of the scan, since slots keep views into
    // it.
    const std::string catalog = read ? *read : std::string();
    std::map<std::string, CatalogSlot> slots;
    std::optional<uint64_t> stamp;
    size_t lines = 0;
    for (const std::string_view line : text::split_lines(catalog)) {
        if (line.empty())
            continue;
        ++lines;
        const SkimmedLine skim = catalog_skim_line(line);
        if (skim.listed)
            stamp = *skim.listed;
        // Moves the stamp forward when the directory's time is known to have changed from one
        // value to another. With a stamp of 100, [100,130] makes it 130, while [90,130] changes
        // nothing. Line order therefore matters.
        if (skim.dir && stamp && skim.dir->first == *stamp)
            stamp = skim.dir->second;
        if (skim.id.empty())
            continue;
        CatalogSlot& slot = slots[skim.id];
        slot.id = skim.id;
        // A line with just an id and a use time raises the time and leaves the summary alone.
        // After a summary with size 500 and used 10, then a line with used 20, the slot holds size
        // 500 and used 20.
        slot.used = std::max(slot.used, skim.used.value_or(0));
        if (skim.size) {
            slot.line = line;
            slot.decoded.reset();
            slot.size = *skim.size;
        }
    }

    std::string append;
    const Result<platform::PathFacts> dir_facts = platform::path_facts(dir, platform::FollowLinks::Yes);
    const std::optional<uint64_t> modified =
        dir_facts && dir_facts->modified_ns >= 0 ? std::optional<uint64_t>(uint64_t(dir_facts->modified_ns)) : std::nullopt;
    // Tests for equality and not for order, so a directory time that went backwards also leads to
    // a new listing.
    if (!modified || !stamp || *stamp != *modified) {
        std::map<std::string, bool> listed;
        (void)platform::list_directory(dir, SIZE_MAX, [&](const platform::DirEntry& found) {
            const std::string_view name = found.name;
            // A link named like a journal could stand for any file: only journals themselves count.
            if (found.type == platform::EntryType::File && name.size() > 6 && name.ends_with(".jsonl")) {
                const std::string id(name.substr(0, name.size() - 6));
                // Takes a name only if the session's id read back from it is the same text, so
                // that the slot's key and the journal's name agree.
                if (catalog_id_is_plain(id) && session_id_from_path(fs::path(name)) == id)
                    listed[id] = true;
            }
            return true;
        });
        // Forgets sessions whose journals are gone; the loop below adds empty slots for new ones,
        // which are built further on.
        std::erase_if(slots, [&](const auto& item) { return !listed.contains(item.first); });
        for (const auto& [id, present] : listed)
            if (!slots.contains(id))
                slots[id].id = id;
        const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // A directory changed 20 ms ago gets no stamp, so the next scan lists it again; from 50 ms
        // on, the listing is recorded as settled.
        if (modified && int64_t(*modified) <= now_ns - LISTING_SETTLE_NS) {
            catalog_stamp_write(*modified, append);
            stamp = modified;
        }
    }

    for (auto it = slots.begin(); it != slots.end();) {
        CatalogSlot& slot = it->second;
        if (slot.line || slot.decoded) {
            ++it;
            continue;
        }
        std::optional<BuiltCatalogEntry> built = session_catalog_entry_build(catalog_journal_of(dir, slot.id));
        if (!built) {
            // A journal that gives no summary loses its slot; erase returns the next position, so
            // the loop must not advance as well.
            it = slots.erase(it);
            continue;
        }
        // Takes the later of the catalog's use time and the journal's modification time, and
        // writes that same value to the new line.
        slot.used = std::max(slot.used, built->entry.used);
        session_catalog_entry_write(built->entry, built->size, slot.used, append);
        slot.decoded = std::move(built->entry);
        slot.size = built->size;
        ++it;
    }

    std::vector<CatalogSlot*> order;
    order.reserve(slots.size());
    for (auto& [id, slot] : slots)
        order.push_back(&slot);
    std::sort(order.begin(), order.end(), catalog_slot_newer);

    std::vector<CatalogEntry> produced;
    for (CatalogSlot* slot : order) {
        if (produced.size() >= limit)
            break;
        const fs::path journal = catalog_journal_of(dir, slot->id);
        // Checked for each session reached, because appending to a journal does not change its
        // directory's time, so a matching stamp says nothing about the journals' contents.
        const Result<platform::PathFacts> facts = platform::path_facts(journal, platform::FollowLinks::No);
        if (!facts || facts->type != platform::EntryType::File)
            continue;
        std::optional<CatalogEntry> entry;
        if (facts->size == slot->size) {
            if (slot->decoded)
                entry = slot->decoded;
            else if (slot->line)
                entry = session_catalog_entry_read(*slot->line, slot->id, dir);
        }
        // The slot keeps its old size and no new line is written, so a later full scan still sees
        // the difference and builds the summary then.
        if (!entry && paths_only && catalog_journal_opens(journal)) {
            entry.emplace();
            entry->id = slot->id;
            entry->path = journal;
        }
        if (!entry) {
            std::optional<BuiltCatalogEntry> built = session_catalog_entry_build(journal);
            if (!built)
                continue;
            session_catalog_entry_write(built->entry, built->size, slot->used, append);
            slot->decoded = built->entry;
            slot->size = built->size;
            entry = std::move(built->entry);
        }
        // The slot's value is the highest seen over all lines and the build, whereas the entry
        // holds only that of its own source.
        entry->used = slot->used;
        // Skipped after the checks and before being added, so empty sessions do not use up the
        // limit.
        if (!include_empty && entry->records == 0)
            continue;
        produced.push_back(std::move(*entry));
    }
    std::sort(produced.begin(), produced.end(), [](const CatalogEntry& a, const CatalogEntry& b) {
        return a.used != b.used ? a.used > b.used : a.id > b.id;
    });

    session_catalog_append(dir, append);
    // With `order` as its source, the rewrite drops replaced lines and sessions without a slot.
    if (lines > 2 * slots.size() + COMPACTION_SLACK)
        catalog_compact(dir, stamp, order);
    return produced;
}

} // namespace

std::vector<CatalogEntry> session_catalog_scan(const fs::path& dir, size_t limit, bool include_empty)
{
    return catalog_scan(dir, limit, include_empty, false);
}

std::optional<fs::path> session_catalog_latest(const fs::path& session_dir)
{
    // Empty sessions count here, so a session just created can be the latest; one entry is enough.
    std::vector<CatalogEntry> newest = catalog_scan(session_dir, 1, true, true);
    if (newest.empty())
        return std::nullopt;
    return newest.front().path;
}

std::optional<fs::path> session_select_journal(const fs::path& session_dir, std::string_view name)
{
    // Every stem starts with the empty text, so without this a directory holding one session would
    // match it.
    if (name.empty())
        return std::nullopt;
    std::vector<std::string> stems;
    // A directory of sessions is bounded by what one person makes; the bound keeps a runaway one
    // from taking the caller.
    constexpr size_t LIST_LIMIT = 1u << 20;
    const Result<void> listed = platform::list_directory(session_dir, LIST_LIMIT, [&](const platform::DirEntry& entry) {
        constexpr std::string_view EXTENSION = ".jsonl";
        if (entry.name.size() > EXTENSION.size() && entry.name.ends_with(EXTENSION))
            stems.push_back(entry.name.substr(0, entry.name.size() - EXTENSION.size()));
        return true;
    });
    if (!listed)
        return std::nullopt;
    std::sort(stems.begin(), stems.end());
    std::optional<std::string> only;
    size_t starting = 0;
    for (const std::string& stem : stems) {
        // An exact name wins even when other stems start with it: with "ab" and "abc", "ab"
        // selects the first and is not ambiguous.
        if (stem == name)
            return session_dir / (stem + ".jsonl");
        if (stem.starts_with(name)) {
            ++starting;
            only = stem;
        }
    }
    // A prefix must fit exactly one stem. With "s1a" and "s1b", "s1" selects nothing, while "s1a"
    // selects its own journal.
    if (starting != 1)
        return std::nullopt;
    return session_dir / (*only + ".jsonl");
}

} // namespace quarnel::agent
