#include "agent/journal/journal_reopen.h"

#include "agent/journal/journal_line.h"
#include "json/reader.h"
#include "platform/file.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::agent {

namespace {

Result<std::optional<std::string>> read_whole(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return std::unexpected(Error::from_errno("open", errno, path.string()));
    }
    platform::Fd file(fd);
    std::string bytes;
    std::array<char, 65536> chunk;
    for (;;) {
        const size_t n = QUARNEL_TRY(platform::read_some(file.get(), chunk));
        if (n == 0)
            return bytes;
        bytes.append(chunk.data(), n);
    }
}

bool line_is_json_object(std::string_view line)
{
    json::JsonReader reader(line);
    reader.skip_whitespace();
    if (reader.peek() != '{' || !json::json_skip_value(reader))
        return false;
    reader.skip_whitespace();
    return reader.position() == line.size();
}

// The entry of one line, or none for a damaged line the index does not describe. A line that
// no longer parses keeps the entry its writer indexed for it (the replay counts it as damaged);
// a line of a kind this version does not know gets the reserved code. `previous` is the id of
// the entry before, which a kept entry must rise above.
std::optional<JournalIndexEntry> entry_for_line(std::string_view line, uint64_t offset,
                                                const std::map<uint64_t, JournalIndexEntry>& indexed,
                                                uint32_t previous, std::string* damage)
{
    JournalIndexEntry entry;
    entry.offset = offset;
    entry.length = static_cast<uint32_t>(line.size());
    auto record = session_parse_journal_line(line);
    if (record) {
        entry.id = record->id;
        entry.parent = record->parent.value_or(0);
        entry.code = session_record_code(*record);
        return entry;
    }
    auto written = indexed.find(offset);
    const bool described = written != indexed.end() && written->second.length == entry.length;
    if (record.error().starts_with("unknown kind of record")) {
        if (described) {
            entry.id = written->second.id;
            entry.parent = written->second.parent;
        }
        entry.code = JOURNAL_CODE_UNKNOWN;
        return entry;
    }
    if (line_is_json_object(line)) {
        // Whole JSON whose value this version refuses: it may be a newer version's; the writer's
        // own entry marks it damaged, else it is never written past.
        if (described && journal_code_known(written->second.code)) {
            *damage = record.error();
            return written->second;
        }
        if (described) {
            entry.id = written->second.id;
            entry.parent = written->second.parent;
        }
        entry.code = JOURNAL_CODE_UNKNOWN;
        return entry;
    }
    // Not even JSON (torn, overwritten): damage, never a newer record.
    *damage = record.error();
    if (described && journal_code_known(written->second.code) && written->second.id > previous)
        return written->second;
    return std::nullopt;
}

std::string encode_all(const std::vector<JournalIndexEntry>& entries, size_t from)
{
    std::string out;
    for (size_t i = from; i < entries.size(); ++i)
        journal_index_entry_encode(entries[i], out);
    return out;
}

} // namespace

Result<JournalScan> journal_scan(const std::filesystem::path& journal)
{
    JournalScan scan;
    std::optional<std::string> bytes = QUARNEL_TRY(read_whole(journal));
    if (!bytes)
        return std::unexpected(Error(ErrorKind::NotFound, journal.string() + ": no such session journal"));
    scan.bytes = std::move(*bytes);
    // The writer's own entries, by offset: they stand in for lines damaged since.
    std::optional<std::string> index = QUARNEL_TRY(read_whole(journal_index_path(journal)));
    std::map<uint64_t, JournalIndexEntry> indexed;
    if (index)
        for (size_t at = 0; at + JOURNAL_INDEX_ENTRY_SIZE <= index->size(); at += JOURNAL_INDEX_ENTRY_SIZE) {
            const JournalIndexEntry entry = journal_index_entry_decode(std::string_view(*index).substr(at));
            indexed.emplace(entry.offset, entry);
        }
    size_t start = 0;
    uint64_t number = 0;
    uint32_t previous = 0;
    for (;;) {
        const size_t end = scan.bytes.find('\n', start);
        if (end == std::string::npos)
            break;
        ++number;
        const std::string_view line = std::string_view(scan.bytes).substr(start, end - start);
        std::string damage;
        std::optional<JournalIndexEntry> entry = line.empty() ? std::nullopt
                                                              : entry_for_line(line, start, indexed, previous, &damage);
        if (!line.empty() && !damage.empty())
            scan.unreadable.push_back({number, std::move(damage)});
        if (entry) {
            if (entry->code == JOURNAL_CODE_UNKNOWN)
                scan.foreign = true;
            if (entry->id != 0)
                previous = entry->id;
            scan.entries.push_back(*entry);
        }
        start = end + 1;
    }
    scan.complete_length = start;
    scan.torn = start < scan.bytes.size();
    return scan;
}

Result<ReopenedJournal> session_journal_reopen(const std::filesystem::path& journal)
{
    platform::Fd lock = QUARNEL_TRY(session_journal_lock(journal));
    ReopenedJournal out;
    out.scan = QUARNEL_TRY(journal_scan(journal));
    if (out.scan.foreign)
        return out; // never written past, not even to cut a torn line or mend the index
    const JournalScan& scan = out.scan;

    const int fd = ::open(journal.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::unexpected(Error::from_errno("open", errno, journal.string()));
    auto journal_file = std::make_shared<platform::Fd>(fd);
    if (scan.torn && ::ftruncate(fd, static_cast<off_t>(scan.complete_length)) != 0)
        return std::unexpected(Error::from_errno("truncate", errno, journal.string()));

    const std::filesystem::path index_path = journal_index_path(journal);
    const int index_fd = ::open(index_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (index_fd < 0)
        return std::unexpected(Error::from_errno("open", errno, index_path.string()));
    platform::Fd index_file(index_fd);
    std::optional<std::string> index = QUARNEL_TRY(read_whole(index_path));
    const std::string wanted = encode_all(scan.entries, 0);
    size_t keep = 0; // whole entries already right
    if (index)
        while (keep + JOURNAL_INDEX_ENTRY_SIZE <= std::min(index->size(), wanted.size()) &&
               index->compare(keep, JOURNAL_INDEX_ENTRY_SIZE, wanted, keep, JOURNAL_INDEX_ENTRY_SIZE) == 0)
            keep += JOURNAL_INDEX_ENTRY_SIZE;
    if (!index || index->size() != keep || keep != wanted.size()) {
        if (::ftruncate(index_fd, static_cast<off_t>(keep)) != 0)
            return std::unexpected(Error::from_errno("truncate", errno, index_path.string()));
        QUARNEL_TRY(platform::write_all(index_fd, std::string_view(wanted).substr(keep)));
    }

    uint32_t last_id = 0;
    for (const auto& entry : scan.entries)
        last_id = std::max(last_id, entry.id);
    std::optional<uint32_t> head;
    if (!scan.entries.empty() && scan.entries.back().id != 0)
        head = scan.entries.back().id;
    out.writer = journal_writer_from_parts(journal, std::move(journal_file), std::move(lock), std::move(index_file),
                                           wanted.size(), scan.complete_length, last_id + 1, head);
    return out;
}

JournalLineResult<JournalBranch> journal_branch_read(const JournalScan& scan, uint32_t head)
{
    std::map<uint32_t, size_t> by_id;
    for (size_t i = 0; i < scan.entries.size(); ++i)
        if (scan.entries[i].id != 0)
            by_id.emplace(scan.entries[i].id, i);
    JournalBranch branch;
    std::vector<size_t> path;
    auto at = by_id.find(head);
    while (at != by_id.end() && path.size() <= scan.entries.size()) {
        const JournalIndexEntry& entry = scan.entries[at->second];
        path.push_back(at->second);
        if (journal_code_begins_history(entry.code) || entry.parent == 0 || entry.parent >= entry.id)
            break;
        at = by_id.find(entry.parent);
        if (at != by_id.end())
            continue;
        // The parent's line did not read: the branch goes on at the nearest lower record.
        ++branch.broken_links;
        at = by_id.lower_bound(entry.parent);
        if (at == by_id.begin()) {
            at = by_id.end();
            break;
        }
        --at;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const JournalIndexEntry& entry = scan.entries[*it];
        auto record = session_parse_journal_line(std::string_view(scan.bytes).substr(entry.offset, entry.length));
        if (!record) {
            if (entry.code == JOURNAL_CODE_COMPACT)
                return std::unexpected("invalid compact snapshot: " + record.error() + "; resume its parent " +
                                       std::to_string(entry.parent));
            ++branch.damaged;
            ++branch.broken_links;
            continue;
        }
        branch.records.push_back(std::move(*record));
    }
    return branch;
}

} // namespace quarnel::agent
