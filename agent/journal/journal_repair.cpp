#include "agent/journal/journal_repair.h"

#include "platform/file_map.h"
#include "platform/file_open.h"
#include "platform/file_read.h"
#include "platform/file_stat.h"

#include <span>

namespace quarnel::agent {

namespace {

constexpr uint64_t JR_NEWLINE_WINDOW = 65536;

Result<platform::Fd> jr_open_file(const std::filesystem::path& path, platform::FileOpen how)
{
    how.follow_link = false;
    how.mode = 0600;
    return platform::open_file(path, how);
}

// The size that keeps every complete line: just past the last line feed, 0 when there is none.
Result<uint64_t> jr_complete_size(const platform::Fd& journal, const std::filesystem::path& path, uint64_t size)
{
    if (size == 0)
        return 0;
    std::string window;
    QUARNEL_TRY(journal_read_at(journal, size - 1, 1, window, path));
    if (window[0] == '\n')
        return size;
    uint64_t end = size;
    while (end > 0) {
        const uint64_t start = end > JR_NEWLINE_WINDOW ? end - JR_NEWLINE_WINDOW : 0;
        QUARNEL_TRY(journal_read_at(journal, start, static_cast<size_t>(end - start), window, path));
        const size_t at = window.rfind('\n');
        if (at != std::string::npos)
            return start + at + 1;
        end = start;
    }
    return 0;
}

Result<std::string> jr_read_all(const platform::Fd& file)
{
    std::string bytes;
    // Its room made once for what the file holds now: a long session's index is not copied to a
    // larger place again and again as it is read.
    if (const Result<uint64_t> size = platform::open_file_size(file); size && *size > 0)
        bytes.reserve(static_cast<size_t>(*size));
    char chunk[65536];
    uint64_t at = 0;
    for (;;) {
        const size_t n = QUARNEL_TRY(platform::read_at(file, at, chunk));
        bytes.append(chunk, n);
        at += n;
        // A short read is the end of the file.
        if (n < sizeof chunk)
            return bytes;
    }
}

} // namespace

Result<RepairedJournal> session_index_repair(const std::filesystem::path& journal)
{
    platform::Fd journal_file = QUARNEL_TRY(jr_open_file(journal, {.access = platform::FileAccess::ReadWrite, .append = true}));
    platform::Fd lock = QUARNEL_TRY(session_journal_lock(journal));
    const Result<uint64_t> journal_size = platform::open_file_size(journal_file);
    if (!journal_size)
        return std::unexpected(platform::error_on_path("stat", journal_size.error(), journal));
    const uint64_t size = *journal_size;
    const uint64_t repaired = QUARNEL_TRY(jr_complete_size(journal_file, journal, size));

    const std::filesystem::path index_path = tree_index_path(journal);
    TreeIndexRebuild rebuilt;
    {
        // A long session's index is seen where the file cache holds it, not copied: only a holder
        // of the lock held here writes it, and it is cut (below) only once this view is gone.
        platform::MappedFile mapped;
        std::string read;
        std::string_view old_index;
        if (auto existing = jr_open_file(index_path, {})) {
            const Result<uint64_t> index_size = platform::open_file_size(*existing);
            Result<platform::MappedFile> view = index_size ? platform::map_read_only(*existing, *index_size)
                                                           : Result<platform::MappedFile>(std::unexpected(index_size.error()));
            if (view) {
                mapped = std::move(*view);
                old_index = mapped.bytes();
            } else {
                read = QUARNEL_TRY(jr_read_all(*existing));
                old_index = read;
            }
        } else if (existing.error().kind() != ErrorKind::NotFound) {
            return std::unexpected(existing.error());
        }
        // The cut comes after the rebuild so that a journal a newer version wrote is never touched;
        // the torn line has no entry either way.
        rebuilt = QUARNEL_TRY(tree_index_rebuild(journal_file, journal, repaired, old_index, true));
    }
    QUARNEL_TRY(tree_index_reclassify_other(journal, rebuilt.entries));
    RepairedJournal out;
    if (tree_index_foreign(rebuilt.entries)) {
        out.entries = std::move(rebuilt.entries);
        return out;
    }
    if (repaired < size)
        if (Result<void> cut = platform::truncate_open_file(journal_file, repaired); !cut)
            return std::unexpected(platform::error_on_path("truncate", cut.error(), journal));
    platform::Fd index_file = QUARNEL_TRY(jr_open_file(index_path, {.access = platform::FileAccess::ReadWrite, .append = true, .create = true}));
    if (rebuilt.truncate || rebuilt.entries.size() > rebuilt.kept)
        QUARNEL_TRY(tree_index_write(index_file, index_path, rebuilt.entries, rebuilt.kept, rebuilt.truncate));

    std::optional<uint32_t> last_id;
    if (!rebuilt.entries.empty())
        last_id = rebuilt.entries.back().id;
    const uint64_t index_length = rebuilt.entries.size() * TREE_INDEX_ENTRY_SIZE;
    out.writer = journal_writer_from_parts(journal, std::make_shared<platform::Fd>(std::move(journal_file)),
                                           std::move(lock), std::move(index_file), index_length, repaired,
                                           last_id.value_or(0) + 1, last_id);
    out.entries = std::move(rebuilt.entries);
    return out;
}

} // namespace quarnel::agent
