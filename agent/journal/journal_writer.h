// agent/journal/journal_writer.h: a session journal's files (ID.jsonl, its 20-byte-entry index
// ID.jsonl.idx, its lock ID.jsonl.lock and the directory's catalog) and the open writer that
// appends records to them. A writer belongs to one thread at a time; only the journal's file
// handle is shared, with the journal-sync thread, which only flushes it.
#pragma once

#include "agent/journal/session_record.h"
#include "agent/journal/tree_index.h"
#include "ai/usage.h"
#include "json/writer.h"
#include "platform/error.h"
#include "platform/file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarnel::agent {

// "S.jsonl" -> "S.jsonl.lock".
std::filesystem::path journal_lock_path(const std::filesystem::path& journal);

inline constexpr std::string_view JOURNAL_LOCKED_TEXT =
    "the session is open in another quarnel process: finish it there, or open another session";
inline constexpr std::string_view JOURNAL_ROLLBACK_FAILED_TEXT =
    "session rollback failed; reopen the session before writing";
inline constexpr std::string_view JOURNAL_NUMBERS_SPENT_TEXT =
    "the session's journal has used its last record number: open another session";

// The open writer of one journal.
struct JournalWriter {
    platform::Fd lock; // holds the .lock file's lock for the writer's life; invalid where locking is unsupported
    std::filesystem::path path;
    json::JsonWriter json;            // its buffer is the line buffer: complete lines not yet written
    std::string pending_index;        // index entries not yet written to the .idx file
    std::optional<uint32_t> head;     // the last record appended
    std::shared_ptr<platform::Fd> journal_file; // read and append; shared with the sync thread
    platform::Fd index_file;          // append
    uint64_t index_length = 0;        // bytes of whole entries in the .idx file
    uint64_t offset = 0;              // where the next line begins: bytes on disk plus buffered
    uint32_t next_id = 1;
    bool rollback_failed = false;
    // The longest line the index's length field admits; lower only to test the refusal.
    uint64_t max_line_bytes = UINT32_MAX;

    const std::string& line_buffer() const { return json.buffer; }
};

// Takes the journal's .lock (created 0600 when missing): a lock held elsewhere is retried after
// 1, 2, 4, 8 and 16 ms, then fails with JOURNAL_LOCKED_TEXT. Unlocked where the file system
// cannot lock.
Result<platform::Fd> session_journal_lock(const std::filesystem::path& journal);

// A journal not created yet: its path and, when it was chosen here, the lock of its .lock file,
// held from the choice on so that no other process picks the same name meanwhile (invalid when
// no lock could be taken; the journal's creation then takes it). A name let go without its
// journal takes its .lock file along, so sessions that never wrote leave nothing behind.
struct PendingJournal {
    PendingJournal(std::filesystem::path path_ = {}, platform::Fd lock_ = {})
        : path(std::move(path_)), lock(std::move(lock_))
    {
    }
    PendingJournal(PendingJournal&&) noexcept = default;
    PendingJournal& operator=(PendingJournal&& other) noexcept;
    ~PendingJournal();

    std::filesystem::path path;
    platform::Fd lock;
};

// A free journal name in `dir` for the time: S.jsonl, S-1.jsonl ... S-999.jsonl, else S-PID.jsonl,
// S being the UTC time written YYYYMMDD-HHMMSS. A name is taken when its journal exists or its
// .lock is held by another open (one attempt each); the name returned comes with its lock held.
// `dir` is made (0700) so that the lock can be taken.
PendingJournal session_journal_name_pick(const std::filesystem::path& dir, uint64_t unix_ms);

// Appends bytes to the directory's `catalog` (created 0600), ignoring every error.
void session_catalog_append(const std::filesystem::path& dir, std::string_view bytes);
// {"id":..,"used":..[,"dir":[m0,m1]]} and a line feed, appended to the catalog.
void session_catalog_note_open(const std::filesystem::path& dir, std::string_view session_id, uint64_t unix_ms,
                               std::optional<std::pair<uint64_t, uint64_t>> dir_times);

// The path's modification time in ns since the epoch; none when unknown, before 1970 or too big.
std::optional<uint64_t> path_mtime_ns(const std::filesystem::path& path);

// The system clock in whole Unix milliseconds; 0 before 1970.
uint64_t journal_now_ms();

// Creates the journal at `pending` (another free name when that one is taken), its directory
// (0700) and index, takes its lock (keeping the one the pending journal holds), buffers the
// opening meta record and notes the session in the catalog. The file is created 0600 and never
// replaces an existing one.
Result<JournalWriter> session_journal_create(PendingJournal pending, std::string_view cwd, std::string_view model);

// A writer over files already open, for a journal reopened for appending.
JournalWriter journal_writer_from_parts(std::filesystem::path path, std::shared_ptr<platform::Fd> journal_file,
                                        platform::Fd lock, platform::Fd index_file, uint64_t index_length,
                                        uint64_t offset, uint32_t next_id, std::optional<uint32_t> head);

// Buffers one line (envelope, the record's keys, usage) and queues its index entry; returns the
// record's id. A line longer than the index's 32-bit length field is refused and nothing is
// buffered, and so is a record past the last 32-bit record number (JOURNAL_NUMBERS_SPENT_TEXT).
// Members a writer puts after the record's own keys and before `usage` (a message line's stamps
// and request diagnostics).
using JournalExtraMembers = std::function<void(json::JsonWriter&)>;
Result<uint32_t> session_journal_append_record(JournalWriter& writer, std::optional<uint32_t> parent,
                                               const SessionRecord& record, const ai::Usage* usage = nullptr,
                                               const JournalExtraMembers* extra = nullptr);

// Writes the buffered lines, then the pending index entries (also those kept from an earlier
// failed index write when no line is buffered). A failed index write is cut back to whole
// entries, so the .idx never holds part of an entry.
Result<void> session_log_flush(JournalWriter& writer);

// Cuts the journal and its index back to the lengths and makes the journal durable.
Result<void> journal_rollback(JournalWriter& writer, uint64_t journal_length, uint64_t index_length);

// fdatasync of the journal file.
Result<void> journal_file_sync(const platform::Fd& file);

} // namespace quarnel::agent
