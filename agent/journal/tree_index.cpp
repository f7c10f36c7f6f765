#include "agent/journal/tree_index.h"

#include "agent/journal/session_record.h"
#include "json/reader.h"
#include "platform/file_open.h"
#include "platform/file_read.h"
#include "platform/file_stat.h"
#include "platform/flock.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

namespace quarnel::agent {

namespace {

constexpr uint64_t TI_OFFSET_MASK = (uint64_t{1} << 56) - 1;

Result<platform::Fd> ti_open_journal_file(const std::filesystem::path& path, platform::FileOpen how)
{
    how.mode = 0600;
    return platform::open_file(path, how);
}

constexpr platform::FileOpen TI_READ{};
constexpr platform::FileOpen TI_READ_NO_LINK{.follow_link = false};

// The whole file, or an empty text when it is missing or unreadable (an index is never an error).
std::string ti_read_or_empty(const std::filesystem::path& path)
{
    auto file = ti_open_journal_file(path, TI_READ_NO_LINK);
    if (!file)
        return {};
    std::string bytes;
    char chunk[65536];
    for (;;) {
        auto n = platform::read_some(file->get(), chunk);
        if (!n)
            return {};
        if (*n == 0)
            return bytes;
        bytes.append(chunk, *n);
    }
}

// A non-negative integer below 2^32.
std::optional<uint32_t> ti_read_record_number(json::JsonReader& reader)
{
    auto value = json::json_read_i64(reader);
    if (!value || *value < 0 || *value > int64_t{UINT32_MAX})
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

TreeKind ti_kind_of_word(SessionRecordKind kind, bool assistant, bool tool_results)
{
    switch (kind) {
    case SessionRecordKind::Message:
        return assistant ? TreeKind::AssistantMessage : tool_results ? TreeKind::ToolResults : TreeKind::UserMessage;
    case SessionRecordKind::Compact:
        return TreeKind::Compact;
    default:
        return session_record_kind_tree_kind(kind);
    }
}

uint64_t ti_entry_end(const TreeIndexEntry& entry) { return entry.offset + entry.length + 1; }

} // namespace

void tree_index_entry_encode(const TreeIndexEntry& e, std::string& out)
{
    // Every appended record queues one entry: its fields are stored in place and added at once.
    char bytes[TREE_INDEX_ENTRY_SIZE];
    const auto put = [&]<class T>(size_t at, T value) {
        if constexpr (std::endian::native == std::endian::big)
            value = std::byteswap(value);
        std::memcpy(bytes + at, &value, sizeof value);
    };
    put(0, uint32_t{e.id});
    put(4, uint32_t{e.parent});
    put(8, uint64_t{(e.offset & TI_OFFSET_MASK) | uint64_t{tree_kind_byte(e.kind)} << 56});
    put(16, uint32_t{e.length});
    out.append(bytes, sizeof bytes);
}

TreeIndexEntry tree_index_entry_decode(std::string_view b)
{
    // Every index is read whole at a session's start, an entry per record: each field is one load.
    const auto get = [&]<class T>(size_t at, T) {
        T value;
        std::memcpy(&value, b.data() + at, sizeof value);
        if constexpr (std::endian::native == std::endian::big)
            value = std::byteswap(value);
        return value;
    };
    TreeIndexEntry entry;
    entry.id = get(0, uint32_t{});
    entry.parent = get(4, uint32_t{});
    const uint64_t packed = get(8, uint64_t{});
    entry.offset = packed & TI_OFFSET_MASK;
    entry.kind = tree_kind_from_byte(static_cast<uint8_t>(packed >> 56));
    entry.length = get(16, uint32_t{});
    return entry;
}

std::filesystem::path tree_index_path(const std::filesystem::path& journal)
{
    return std::filesystem::path(journal.string() + ".idx");
}

std::optional<LineProbe> journal_line_probe(std::string_view line)
{
    json::JsonReader reader(line);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::nullopt;
    std::optional<uint32_t> id;
    std::optional<uint32_t> parent;
    std::optional<SessionRecordKind> kind;
    bool assistant = false;
    bool crit = false;
    bool tool_results = false;
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key)
            return std::nullopt;
        if (!*key)
            break;
        const std::string_view name = (*key)->bytes;
        if (name == "id") {
            id = ti_read_record_number(reader);
            if (!id)
                return std::nullopt;
        } else if (name == "parent") {
            parent = ti_read_record_number(reader);
            if (!parent)
                return std::nullopt;
        } else if (name == "kind") {
            auto word = json::json_read_string(reader);
            if (!word)
                return std::nullopt;
            kind = session_record_kind_from_word(json::json_raw_text(*word));
        } else if (name == "role") {
            auto role = json::json_read_string(reader);
            if (!role)
                return std::nullopt;
            assistant = json::json_key_equals(*role, "assistant");
        } else if (name == "crit") {
            auto raw = json::json_read_raw_value(reader);
            if (!raw)
                return std::nullopt;
            crit = *raw != "false" && *raw != "null" && *raw != "0";
        } else if (name == "blocks") {
            bool found = false;
            if (!json::json_begin_array(reader))
                return std::nullopt;
            for (;;) {
                auto more = json::json_array_has_next(reader);
                if (!more)
                    return std::nullopt;
                if (!*more)
                    break;
                if (!json::json_begin_object(reader))
                    return std::nullopt;
                for (;;) {
                    auto inner = json::json_next_key(reader);
                    if (!inner)
                        return std::nullopt;
                    if (!*inner)
                        break;
                    if ((*inner)->bytes == "t" && reader.peek() == '"') {
                        auto t = json::json_read_string(reader);
                        if (!t)
                            return std::nullopt;
                        found = found || json::json_key_equals(*t, "tool_result");
                    } else if (!json::json_skip_value(reader)) {
                        return std::nullopt;
                    }
                }
            }
            tool_results = found;
        } else if (!json::json_skip_value(reader)) {
            return std::nullopt;
        }
    }
    if (!id)
        return std::nullopt;
    LineProbe probe;
    probe.id = *id;
    probe.parent = parent;
    if (kind)
        probe.kind = ti_kind_of_word(*kind, assistant, tool_results);
    else
        probe.kind = crit ? TreeKind::CriticalOther : TreeKind::Other;
    return probe;
}

Result<void> journal_read_at(const platform::Fd& journal, uint64_t offset, size_t length, std::string& buffer,
                             const std::filesystem::path& path)
{
    buffer.resize(length);
    const Result<size_t> got = platform::read_at(journal, offset, std::span<char>(buffer.data(), length));
    if (!got)
        return std::unexpected(platform::error_on_path("read", got.error(), path));
    if (*got < length)
        return std::unexpected(Error(ErrorKind::Io, "read: " + path.string() + ": the journal ends before " +
                                                        std::to_string(offset + length)));
    return {};
}

Result<std::vector<TreeIndexEntry>> tree_index_scan_journal(const platform::Fd& journal,
                                                            const std::filesystem::path& path, uint64_t from,
                                                            uint64_t to)
{
    std::vector<TreeIndexEntry> entries;
    if (to <= from)
        return entries;
    std::string bytes;
    QUARNEL_TRY(journal_read_at(journal, from, static_cast<size_t>(to - from), bytes, path));
    size_t start = 0;
    // The writer numbers every record above all before it, and readers find records by id in
    // the entries' order: a line whose id does not rise (one added or copied in by hand) would
    // make the reopened writer hand out ids that already exist, so it is passed over like a
    // line that does not scan. A line of a kind this version does not know keeps its entry all
    // the same: it alone keeps the journal from being written past.
    uint32_t last_id = 0;
    for (;;) {
        const size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            break;
        if (end > start) {
            const std::string_view line = std::string_view(bytes).substr(start, end - start);
            const std::optional<LineProbe> probe = journal_line_probe(line);
            if (probe && (probe->id > last_id || tree_kind_is_other(probe->kind)) && line.size() <= UINT32_MAX) {
                entries.push_back({from + start, probe->id, probe->parent.value_or(0),
                                   static_cast<uint32_t>(line.size()), probe->kind});
                last_id = std::max(last_id, probe->id);
            }
        }
        start = end + 1;
    }
    return entries;
}

Result<TreeIndexRebuild> tree_index_rebuild(const platform::Fd& journal, const std::filesystem::path& path,
                                            uint64_t size, std::string_view old_index, bool trust_end)
{
    TreeIndexRebuild out;
    const size_t n = old_index.size() / TREE_INDEX_ENTRY_SIZE;
    size_t c = 0;
    uint64_t end = 0;
    uint32_t last_id = 0;
    out.entries.reserve(n);
    // A long session's index holds an entry per record: each is read in place, its bounds known,
    // and stored in its place field by field. Copied whole, it was built on the stack and read
    // back in wider pieces than it was written in, a stall per entry that made the loop about
    // three times as long.
    const char* const bytes = old_index.data();
    for (; c < n; ++c) {
        const TreeIndexEntry entry =
            tree_index_entry_decode(std::string_view(bytes + c * TREE_INDEX_ENTRY_SIZE, TREE_INDEX_ENTRY_SIZE));
        if (entry.kind == TreeKind::Invalid || entry.id <= last_id || entry.offset < end || ti_entry_end(entry) > size)
            break;
        TreeIndexEntry& kept = out.entries.emplace_back();
        kept.offset = entry.offset;
        kept.id = entry.id;
        kept.parent = entry.parent;
        kept.length = entry.length;
        kept.kind = entry.kind;
        end = ti_entry_end(entry);
        last_id = entry.id;
    }
    if (c > 0 && !(trust_end && end == size)) {
        std::string byte;
        QUARNEL_TRY(journal_read_at(journal, end - 1, 1, byte, path));
        if (byte[0] != '\n') {
            out.entries.clear();
            c = 0;
            end = 0;
        }
    }
    if (c > 0) {
        // A line made longer or shorter by hand (a key cut out) moves every later line, and a
        // line feed, or the journal's new end, may still stand where the last kept entry ends:
        // only that entry's own line says the prefix still describes the file.
        const TreeIndexEntry& last = out.entries.back();
        std::string line;
        QUARNEL_TRY(journal_read_at(journal, last.offset, last.length, line, path));
        const std::optional<LineProbe> probe = journal_line_probe(line);
        if (!probe || probe->id != last.id || probe->parent.value_or(0) != last.parent) {
            out.entries.clear();
            c = 0;
            end = 0;
        }
    }
    std::vector<TreeIndexEntry> scanned = QUARNEL_TRY(tree_index_scan_journal(journal, path, end, size));
    if (c > 0 && !scanned.empty() && out.entries.back().id >= scanned.front().id) {
        // The old index describes another file.
        out.entries.clear();
        c = 0;
        scanned = QUARNEL_TRY(tree_index_scan_journal(journal, path, 0, size));
    }
    out.entries.insert(out.entries.end(), scanned.begin(), scanned.end());
    out.kept = c;
    out.truncate = old_index.size() % TREE_INDEX_ENTRY_SIZE != 0 || c < n;
    return out;
}

Result<void> tree_index_reclassify_other(const std::filesystem::path& journal, std::vector<TreeIndexEntry>& entries)
{
    std::optional<platform::Fd> file;
    std::string buffer;
    for (TreeIndexEntry& entry : entries) {
        if (!tree_kind_is_other(entry.kind))
            continue;
        if (!file)
            file = QUARNEL_TRY(ti_open_journal_file(journal, TI_READ));
        QUARNEL_TRY(journal_read_at(*file, entry.offset, entry.length, buffer, journal));
        if (auto probe = journal_line_probe(buffer); probe && probe->id == entry.id)
            entry.kind = probe->kind;
    }
    return {};
}

Result<void> tree_index_write(const platform::Fd& index_file, const std::filesystem::path& index_path,
                              const std::vector<TreeIndexEntry>& entries, size_t kept, bool truncate)
{
    if (truncate) {
        platform::Fd cut = QUARNEL_TRY(
            ti_open_journal_file(index_path, {.access = platform::FileAccess::Write, .follow_link = false}));
        if (Result<void> done = platform::truncate_open_file(cut, kept * TREE_INDEX_ENTRY_SIZE); !done)
            return std::unexpected(platform::error_on_path("truncate", done.error(), index_path));
    }
    std::string bytes;
    for (size_t i = kept; i < entries.size(); ++i)
        tree_index_entry_encode(entries[i], bytes);
    if (bytes.empty())
        return {};
    return platform::write_all(index_file.get(), bytes);
}

Result<TreeIndex> session_tree_index_open(const std::filesystem::path& journal)
{
    const platform::PathFacts facts = QUARNEL_TRY(platform::path_facts(journal, platform::FollowLinks::Yes));
    // Opening a pipe named like a journal would wait for a writer for good; a directory or a
    // device is no journal either.
    if (facts.type != platform::EntryType::File)
        return std::unexpected(Error::invalid("the journal is not a regular file"));
    const uint64_t size = facts.size;
    const std::filesystem::path index_path = tree_index_path(journal);
    const std::string old_index = ti_read_or_empty(index_path);
    TreeIndex index{journal, {}};

    if (!old_index.empty() && old_index.size() % TREE_INDEX_ENTRY_SIZE == 0 &&
        ti_entry_end(tree_index_entry_decode(old_index.substr(old_index.size() - TREE_INDEX_ENTRY_SIZE))) == size) {
        index.entries.reserve(old_index.size() / TREE_INDEX_ENTRY_SIZE);
        bool damaged = false;
        for (size_t at = 0; at < old_index.size() && !damaged; at += TREE_INDEX_ENTRY_SIZE) {
            index.entries.push_back(tree_index_entry_decode(std::string_view(old_index).substr(at)));
            damaged = index.entries.back().kind == TreeKind::Invalid;
        }
        if (!damaged) {
            QUARNEL_TRY(tree_index_reclassify_other(journal, index.entries));
            return index;
        }
        index.entries.clear();
    }

    platform::Fd file = QUARNEL_TRY(ti_open_journal_file(journal, TI_READ));
    TreeIndexRebuild rebuilt = QUARNEL_TRY(tree_index_rebuild(file, journal, size, old_index, false));
    QUARNEL_TRY(tree_index_reclassify_other(journal, rebuilt.entries));
    if (rebuilt.truncate || rebuilt.entries.size() > rebuilt.kept) {
        // Only while no session writes this journal, and never waiting for one: a reader that
        // loses the race works from what it read.
        auto lock = ti_open_journal_file(std::filesystem::path(journal.string() + ".lock"),
                                         {.access = platform::FileAccess::ReadWrite, .create = true, .follow_link = false});
        if (lock) {
            auto held = platform::try_lock_exclusive(*lock);
            if (held && *held == platform::LockTry::Locked) {
                if (auto out = ti_open_journal_file(
                        index_path,
                        {.access = platform::FileAccess::Write, .append = true, .create = true, .follow_link = false}))
                    (void)tree_index_write(*out, index_path, rebuilt.entries, rebuilt.kept, rebuilt.truncate);
                platform::unlock(*lock);
            }
        }
    }
    index.entries = std::move(rebuilt.entries);
    return index;
}

bool tree_index_foreign(const std::vector<TreeIndexEntry>& entries)
{
    for (const TreeIndexEntry& entry : entries)
        if (tree_kind_is_other(entry.kind))
            return true;
    return false;
}

} // namespace quarnel::agent
