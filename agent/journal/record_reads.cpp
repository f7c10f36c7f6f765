/*
 * Reads journal records through the tree index, whose entries give each record's id, parent, byte
 * offset and length. The path functions follow parent ids through the index alone; the record
 * readers use offset and length to cut lines out of the file and parse them. The usage rows
 * combine both: a root path chooses the lines, and each is parsed as a record and scanned again
 * for usage, cause and cache fields. Index lookups rely on the entries being sorted by ascending
 * id.
 */
#include "agent/journal/record_reads.h"

#include "agent/journal/signature.h"
#include "platform/file_open.h"
#include "text/hex.h"
#include "text/packed_texts.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

Result<platform::Fd> rr_open_for_reading(const std::filesystem::path& path)
{
    return platform::open_file(path, {});
}

// A word's place in the list is its CacheCause value, so the order must match the enum: `fold` is
// at index 3, which is Fold. Any other word gives Normal.
CacheCause rr_cause_of(std::string_view raw)
{
    static constexpr auto WORDS = text::pack_texts([] {
        return std::to_array<std::string_view>({"first", "cold", "clear", "fold", "switch"});
    });
    for (size_t i = 0; i < std::size(WORDS); ++i)
        if (raw == WORDS[i])
            return static_cast<CacheCause>(i);
    return CacheCause::Normal;
}

// Walks the line's top-level members until `visit` says it found what it wanted (true) or a
// value does not read.
template <class Visit>
void rr_each_top_level(std::string_view line, Visit&& visit)
{
    json::JsonReader reader(line);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return;
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key || !*key)
            return;
        // When `visit` returns false it must have consumed the value, or the next key would be
        // looked for in the wrong place. Keys are passed undecoded, so one written with escapes
        // matches no plain name.
        auto done = visit((*key)->bytes, reader);
        if (!done || *done)
            return;
    }
}

// The first `usage` member ends the walk, even when it is no object or does not read; the result
// is then none.
std::optional<ai::Usage> rr_line_usage(std::string_view line)
{
    std::optional<ai::Usage> usage;
    rr_each_top_level(line, [&](std::string_view key, json::JsonReader& reader) -> json::JsonResult<bool> {
        if (key != "usage") {
            QUARNEL_TRY(json::json_skip_value(reader));
            return false;
        }
        if (reader.peek() == '{')
            if (auto read = usage_read_json(reader))
                usage = *read;
        return true;
    });
    return usage;
}

CacheCause rr_line_cause(std::string_view line)
{
    CacheCause cause = CacheCause::Normal;
    rr_each_top_level(line, [&](std::string_view key, json::JsonReader& reader) -> json::JsonResult<bool> {
        if (key == "why" && reader.peek() == '"') {
            auto word = QUARNEL_TRY(json::json_read_string(reader));
            cause = rr_cause_of(word.bytes);
            return true;
        }
        QUARNEL_TRY(json::json_skip_value(reader));
        return false;
    });
    return cause;
}

} // namespace

const TreeIndexEntry* tree_index_find(const std::vector<TreeIndexEntry>& entries, uint32_t id)
{
    // Without gaps, record 7 sits at index 6. After a gap it sits lower, the ids differ and the
    // binary search takes over. Id 0 must be kept out here, as id - 1 would wrap round.
    if (id >= 1 && id <= entries.size() && entries[id - 1].id == id)
        return &entries[id - 1];
    auto at = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const TreeIndexEntry& e, uint32_t wanted) { return e.id < wanted; });
    if (at != entries.end() && at->id == id)
        return &*at;
    return nullptr;
}

Result<SessionRecord> session_journal_read_record_at(const platform::Fd& journal, const std::filesystem::path& path,
                                                     uint64_t offset, uint32_t length, std::string& buffer)
{
    QUARNEL_TRY(journal_read_at(journal, offset, length, buffer, path));
    auto record = session_parse_journal_line(buffer);
    if (!record)
        return std::unexpected(Error(ErrorKind::Invalid, record.error()));
    return std::move(*record);
}

Result<SessionRecord> session_journal_read_record(const TreeIndex& index, uint32_t id)
{
    const TreeIndexEntry* entry = tree_index_find(index.entries, id);
    if (!entry)
        return std::unexpected(Error(ErrorKind::Invalid, "there is no record " + std::to_string(id)));
    platform::Fd journal = QUARNEL_TRY(rr_open_for_reading(index.journal));
    std::string buffer;
    return session_journal_read_record_at(journal, index.journal, entry->offset, entry->length, buffer);
}

std::vector<const TreeIndexEntry*> session_tree_branch_path(const std::vector<TreeIndexEntry>& entries, uint32_t start)
{
    std::vector<const TreeIndexEntry*> path;
    const TreeIndexEntry* at = tree_index_find(entries, start);
    // A branch runs back through lower records only: room for as many (up to a bound, for a long
    // journal whose branch a compaction cut short), made once rather than doubled on the way.
    if (at)
        path.reserve(std::min<size_t>(static_cast<size_t>(at - entries.data()) + 1, 65536));
    while (at) {
        path.push_back(at);
        // Going on only to a lower parent makes the loop end whatever the index holds. A record
        // that begins history is already in the path when the walk stops.
        if (at->parent == 0 || at->parent >= at->id || tree_kind_begins_history(at->kind))
            break;
        // Nearly every record follows the one written just before it.
        const TreeIndexEntry* parent =
            at != entries.data() && (at - 1)->id == at->parent ? at - 1 : tree_index_find(entries, at->parent);
        if (!parent) {
            // The parent's line never scanned: the nearest lower record stands in for it.
            auto below = std::lower_bound(entries.begin(), entries.end(), at->parent,
                                          [](const TreeIndexEntry& e, uint32_t wanted) { return e.id < wanted; });
            // `below` is the first entry not lower than the parent, so the one before it is the
            // nearest lower: with ids 1, 2, 5 and record 5 naming parent 4, the search gives 5 and
            // the walk goes on at 2. With none lower, the path ends.
            parent = below == entries.begin() ? nullptr : &*std::prev(below);
        }
        at = parent;
    }
    return path;
}

// Unlike the branch path, this goes on past records that begin history, and a parent without an
// entry ends it, so the first id need not be a root. An unknown start gives an empty list.
std::vector<uint32_t> session_tree_root_path(const std::vector<TreeIndexEntry>& entries, uint32_t start)
{
    std::vector<uint32_t> ids;
    const TreeIndexEntry* at = tree_index_find(entries, start);
    while (at) {
        ids.push_back(at->id);
        if (at->parent == 0 || at->parent >= at->id)
            break;
        at = tree_index_find(entries, at->parent);
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
}

std::optional<uint64_t> hex_string_value(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        const int digit = text::hex_digit_value(c);
        // Tested before the shift: once the top four bits are in use, a further digit would push
        // them out. Sixteen `f` digits fit, a seventeenth gives none, and leading zeros do not
        // count.
        if (digit < 0 || value >> 60 != 0)
            return std::nullopt;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return value;
}

// The visitor does not stop at a match, so for a repeated key the last one counts. A value that
// does not read ends the walk, and the fields set before it are kept.
LineCacheFields journal_line_cache_fields(std::string_view line)
{
    LineCacheFields out;
    auto hex = [](json::JsonReader& reader) -> json::JsonResult<std::optional<uint64_t>> {
        if (reader.peek() != '"') {
            QUARNEL_TRY(json::json_skip_value(reader));
            return std::nullopt;
        }
        const json::JsonRawStr raw = QUARNEL_TRY(json::json_read_string(reader));
        return raw.has_backslash ? std::nullopt : hex_string_value(raw.bytes);
    };
    auto integer = [](json::JsonReader& reader) -> json::JsonResult<int64_t> { return json::json_read_i64(reader); };
    rr_each_top_level(line, [&](std::string_view key, json::JsonReader& reader) -> json::JsonResult<bool> {
        if (key == "causes") {
            const int64_t n = QUARNEL_TRY(integer(reader));
            // Values out of range take the nearest bound: 70000 gives 65535 and -1 gives 0.
            out.causes = static_cast<uint16_t>(std::clamp<int64_t>(n, 0, 65535));
        } else if (key == "sys_hash") {
            out.sys_hash = QUARNEL_TRY(hex(reader));
        } else if (key == "wire_head_hash") {
            out.wire_head_hash = QUARNEL_TRY(hex(reader));
        } else if (key == "prefix_ok") {
            out.prefix_ok = QUARNEL_TRY(json::json_read_bool(reader));
        } else if (key == "paused_ms") {
            out.paused_ms = static_cast<uint64_t>(std::max<int64_t>(0, QUARNEL_TRY(integer(reader))));
        } else {
            QUARNEL_TRY(json::json_skip_value(reader));
        }
        return false;
    });
    return out;
}

Result<std::vector<BranchUsageRow>> session_branch_usage_records(const TreeIndex& index, uint32_t start)
{
    platform::Fd journal = QUARNEL_TRY(rr_open_for_reading(index.journal));
    std::string bytes;
    char chunk[65536];
    // The journal is loaded whole and once for all rows; the entries' offsets index straight into
    // `bytes`, which must therefore begin at the file's first byte.
    for (;;) {
        const size_t n = QUARNEL_TRY(platform::read_some(journal.get(), chunk));
        if (n == 0)
            break;
        bytes.append(chunk, n);
    }
    std::vector<BranchUsageRow> rows;
    for (const uint32_t id : session_tree_root_path(index.entries, start)) {
        const TreeIndexEntry* entry = tree_index_find(index.entries, id);
        if (!entry || entry->offset + entry->length > bytes.size())
            continue;
        const std::string_view line = std::string_view(bytes).substr(entry->offset, entry->length);
        auto record = session_parse_journal_line(line);
        if (!record)
            continue;
        rows.push_back({std::move(*record), rr_line_usage(line), rr_line_cause(line), journal_line_cache_fields(line)});
    }
    return rows;
}

std::optional<std::string> session_journal_start_dir(const std::filesystem::path& journal)
{
    auto file = rr_open_for_reading(journal);
    if (!file)
        return std::nullopt;
    std::string line;
    char chunk[8192];
    for (;;) {
        auto n = platform::read_some(file->get(), chunk);
        if (!n)
            return std::nullopt;
        const std::string_view got(chunk, *n);
        const size_t newline = got.find('\n');
        // With no newline in the chunk, `newline` is npos and the whole chunk is added. At the end
        // of the file the line gathered so far is parsed even without its newline.
        line.append(got.substr(0, newline));
        if (newline != std::string_view::npos || *n == 0)
            break;
    }
    auto record = session_parse_journal_line(line);
    if (!record)
        return std::nullopt;
    const auto* meta = std::get_if<MetaRecord>(&record->body);
    if (!meta || meta->cwd.empty())
        return std::nullopt;
    return meta->cwd;
}

// A path without a file name sorts before one that has a name. The whole path decides between
// equal names, so the order does not leave journals of different directories tied.
bool journal_path_less(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const bool a_named = a.has_filename();
    const bool b_named = b.has_filename();
    if (a_named != b_named)
        return !a_named;
    if (a_named) {
        const std::string an = a.filename().string();
        const std::string bn = b.filename().string();
        if (an != bn)
            return an < bn;
    }
    return a.compare(b) < 0;
}

} // namespace quarnel::agent
