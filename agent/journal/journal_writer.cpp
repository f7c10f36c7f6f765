#include "agent/journal/journal_writer.h"

#include "agent/journal/signature.h"
#include "platform/file_open.h"
#include "platform/file_read.h"
#include "platform/dir_handle.h"
#include "platform/flock.h"
#include "state/zone/zone.h"
#include "text/dates.h"
#include "text/utf8.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

namespace quarnel::agent {

namespace {

constexpr unsigned JOURNAL_DIR_MODE = 0700;
constexpr unsigned JOURNAL_FILE_MODE = 0600;
// The line buffer's usual room; one grown past LINE_BUFFER_KEPT by a long answer is given back
// once written, so the answer is not held on in it.
constexpr size_t LINE_BUFFER_ROOM = 16 * 1024;
constexpr size_t LINE_BUFFER_KEPT = 256 * 1024;

Result<platform::Fd> open_fd(const std::filesystem::path& path, platform::FileOpen how)
{
    how.mode = JOURNAL_FILE_MODE;
    return platform::open_file(path, how);
}

Result<uint64_t> fd_size(const platform::Fd& file, const std::filesystem::path& path)
{
    Result<uint64_t> size = platform::open_file_size(file);
    if (!size)
        return std::unexpected(platform::error_on_path("stat", size.error(), path));
    return *size;
}

// Writes from the front of `bytes`, removing what was written; the rest stays on error.
Result<void> write_front(const platform::Fd& file, std::string& bytes, const std::filesystem::path& path)
{
    size_t done = 0;
    Result<void> outcome;
    while (done < bytes.size()) {
        const Result<size_t> n = platform::write_some(file, std::string_view(bytes).substr(done));
        if (!n) {
            outcome = std::unexpected(platform::error_on_path("write", n.error(), path));
            break;
        }
        if (*n == 0) {
            outcome = std::unexpected(Error(ErrorKind::Io, "write: " + path.string() + ": wrote zero bytes"));
            break;
        }
        done += *n;
    }
    bytes.erase(0, done);
    return outcome;
}

Result<void> truncate_path(const std::filesystem::path& path, uint64_t length)
{
    auto file = open_fd(path, {.access = platform::FileAccess::Write});
    if (!file)
        return std::unexpected(file.error());
    if (Result<void> cut = platform::truncate_open_file(*file, length); !cut)
        return std::unexpected(platform::error_on_path("truncate", cut.error(), path));
    return {};
}

} // namespace

std::filesystem::path journal_lock_path(const std::filesystem::path& journal)
{
    return std::filesystem::path(journal.string() + ".lock");
}

uint64_t journal_now_ms()
{
    const int64_t ns = platform::wall_clock_ns();
    return ns < 0 ? 0 : static_cast<uint64_t>(ns / 1'000'000);
}

Result<platform::Fd> session_journal_lock(const std::filesystem::path& journal)
{
    const std::filesystem::path path = journal_lock_path(journal);
    platform::Fd file = QUARNEL_TRY(open_fd(path, {.access = platform::FileAccess::ReadWrite, .create = true, .follow_link = false}));
    uint32_t sleep_ms = 1;
    for (int attempt = 1;; ++attempt) {
        const platform::LockTry outcome = QUARNEL_TRY(platform::try_lock_exclusive(file));
        if (outcome == platform::LockTry::Locked)
            return file;
        if (outcome == platform::LockTry::NotSupported)
            return platform::Fd();
        if (attempt == 6)
            return std::unexpected(Error(ErrorKind::TimedOut, std::string(JOURNAL_LOCKED_TEXT)));
        std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
        sleep_ms *= 2;
    }
}

namespace {

// Removes the .lock of a name held without its journal, still under the lock: a chooser that
// opened the file before it went finds it gone once it holds the lock, and opens it anew.
void pending_let_go(PendingJournal& pending)
{
    if (!pending.lock.valid())
        return;
    const Result<std::optional<platform::EntryType>> there = platform::entry_type(pending.path);
    if (there && !*there)
        (void)platform::remove_file(journal_lock_path(pending.path));
    pending.lock = platform::Fd();
}

// Whether the lock taken through `file` is the lock at `path`, not that of a file removed meanwhile.
bool lock_still_there(const platform::Fd& file, const std::filesystem::path& path)
{
    const Result<platform::HandleFacts> held = platform::handle_facts(file);
    const Result<platform::HandleFacts> there = platform::entry_facts(path);
    return held && there && held->same_file(*there);
}

} // namespace

PendingJournal& PendingJournal::operator=(PendingJournal&& other) noexcept
{
    if (this != &other) {
        pending_let_go(*this);
        path = std::move(other.path);
        lock = std::move(other.lock);
    }
    return *this;
}

PendingJournal::~PendingJournal()
{
    pending_let_go(*this);
}

PendingJournal session_journal_name_pick(const std::filesystem::path& dir, uint64_t unix_ms)
{
    const std::string stamp = text::utc_stamp_compact(static_cast<int64_t>(unix_ms / 1000));
    // Without its directory no lock can be taken, and two sessions starting together would agree
    // on one name; a directory that cannot be made is reported when the journal is created.
    (void)platform::create_directories(dir, JOURNAL_DIR_MODE);
    // Locked: free and now ours. Busy: another session has chosen it. Either may fail to be
    // opened or locked (no such directory, a file system without locks): free, unlocked.
    auto take = [](const std::filesystem::path& journal) -> std::optional<PendingJournal> {
        const std::filesystem::path lock_path = journal_lock_path(journal);
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto file = open_fd(lock_path, {.access = platform::FileAccess::ReadWrite, .create = true, .follow_link = false});
            if (!file)
                return PendingJournal(journal);
            const Result<platform::LockTry> outcome = platform::try_lock_exclusive(*file);
            if (outcome && *outcome == platform::LockTry::Busy)
                return std::nullopt;
            if (!outcome || *outcome != platform::LockTry::Locked)
                return PendingJournal(journal);
            if (lock_still_there(*file, lock_path))
                return PendingJournal(journal, std::move(*file));
        }
        return std::nullopt; // a name let go and taken again each time: the next one
    };
    auto pick = [&](const std::filesystem::path& journal) -> std::optional<PendingJournal> {
        const Result<std::optional<platform::EntryType>> there = platform::entry_type(journal);
        if (there && *there)
            return std::nullopt;
        return take(journal);
    };
    if (std::optional<PendingJournal> plain = pick(dir / (stamp + ".jsonl")))
        return std::move(*plain);
    for (int n = 1; n <= 999; ++n)
        if (std::optional<PendingJournal> numbered = pick(dir / (stamp + "-" + std::to_string(n) + ".jsonl")))
            return std::move(*numbered);
    const std::filesystem::path last = dir / (stamp + "-" + std::to_string(platform::process_id()) + ".jsonl");
    if (std::optional<PendingJournal> own = take(last))
        return std::move(*own);
    return PendingJournal(last);
}

void session_catalog_append(const std::filesystem::path& dir, std::string_view bytes)
{
    auto file = open_fd(dir / "catalog", {.access = platform::FileAccess::Write, .append = true, .create = true, .follow_link = false});
    if (file)
        (void)platform::write_all(file->get(), bytes);
}

void session_catalog_note_open(const std::filesystem::path& dir, std::string_view session_id, uint64_t unix_ms,
                               std::optional<std::pair<uint64_t, uint64_t>> dir_times)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_string_bytes(w, session_id);
    json::jsonw_key(w, "used");
    json::jsonw_u64(w, unix_ms);
    if (dir_times) {
        json::jsonw_key(w, "dir");
        json::jsonw_begin_array(w);
        json::jsonw_u64(w, dir_times->first);
        json::jsonw_u64(w, dir_times->second);
        json::jsonw_end_array(w);
    }
    json::jsonw_end_object(w);
    w.buffer.push_back('\n');
    session_catalog_append(dir, w.buffer);
}

std::optional<uint64_t> path_mtime_ns(const std::filesystem::path& path)
{
    const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::Yes);
    if (!facts || facts->modified_ns < 0)
        return std::nullopt;
    return static_cast<uint64_t>(facts->modified_ns);
}

JournalWriter journal_writer_from_parts(std::filesystem::path path, std::shared_ptr<platform::Fd> journal_file,
                                        platform::Fd lock, platform::Fd index_file, uint64_t index_length,
                                        uint64_t offset, uint32_t next_id, std::optional<uint32_t> head)
{
    JournalWriter w;
    w.lock = std::move(lock);
    w.path = std::move(path);
    w.json.buffer.reserve(LINE_BUFFER_ROOM);
    w.pending_index.reserve(16 * TREE_INDEX_ENTRY_SIZE);
    w.head = head;
    w.journal_file = std::move(journal_file);
    w.index_file = std::move(index_file);
    w.index_length = index_length;
    w.offset = offset;
    w.next_id = next_id;
    return w;
}

Result<JournalWriter> session_journal_create(PendingJournal pending, std::string_view cwd, std::string_view model)
{
    std::filesystem::path path = std::move(pending.path);
    platform::Fd held = std::move(pending.lock);
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    QUARNEL_TRY(platform::create_directories(dir, JOURNAL_DIR_MODE));
    const std::optional<uint64_t> m0 = path_mtime_ns(dir);
    platform::Fd journal;
    for (;;) {
        auto created = open_fd(path, {.access = platform::FileAccess::ReadWrite, .append = true, .create = true, .exclusive = true, .follow_link = false});
        if (created) {
            journal = std::move(*created);
            break;
        }
        if (created.error().kind() != ErrorKind::AlreadyExists)
            return std::unexpected(created.error());
        PendingJournal other = session_journal_name_pick(dir, journal_now_ms());
        if (other.path.lexically_normal() == path.lexically_normal())
            return std::unexpected(created.error());
        path = std::move(other.path);
        held = std::move(other.lock);
    }
    // The lock taken when the name was chosen is kept; only a name chosen elsewhere locks now.
    platform::Fd lock = std::move(held);
    if (!lock.valid())
        lock = QUARNEL_TRY(session_journal_lock(path));
    platform::Fd index = QUARNEL_TRY(open_fd(tree_index_path(path), {.access = platform::FileAccess::Write, .append = true, .create = true, .follow_link = false}));
    const uint64_t index_length = QUARNEL_TRY(fd_size(index, tree_index_path(path)));
    JournalWriter w = journal_writer_from_parts(path, std::make_shared<platform::Fd>(std::move(journal)),
                                                std::move(lock), std::move(index), index_length, 0, 1, std::nullopt);
    QUARNEL_TRY(session_journal_append_record(
        w, std::nullopt, session_record_make(SessionRecordKind::Meta, MetaRecord{std::string(cwd), std::string(model)})));
    const std::string stem = path.stem().string();
    if (text::utf8_is_valid(stem) && path.has_parent_path()) {
        const std::optional<uint64_t> m1 = path_mtime_ns(dir);
        std::optional<std::pair<uint64_t, uint64_t>> times;
        if (m0 && m1)
            times = std::pair{*m0, *m1};
        session_catalog_note_open(dir, stem, journal_now_ms(), times);
    }
    return w;
}

Result<uint32_t> session_journal_append_record(JournalWriter& w, std::optional<uint32_t> parent,
                                               const SessionRecord& record, const ai::Usage* usage,
                                               const JournalExtraMembers* extra)
{
    // Past the last 32-bit number (a journal edited to hold it, say) the next would wrap to one
    // the journal already holds, and its records would hang from the wrong ones.
    if (w.next_id == 0)
        return std::unexpected(Error(ErrorKind::Invalid, std::string(JOURNAL_NUMBERS_SPENT_TEXT)));
    const TreeKind kind = session_record_tree_kind(record);
    const uint64_t time = journal_now_ms();
    const uint32_t id = w.next_id;
    const size_t start = w.json.buffer.size();
    w.json.comma_pending = false;
    json::jsonw_begin_object(w.json);
    // The envelope's keys and numbers as the member steps write them, put together in place and
    // added to the line in one move.
    char envelope[64];
    char* at = envelope;
    const auto member = [&at, end = envelope + sizeof envelope](std::string_view key, uint64_t value) {
        at = std::copy(key.begin(), key.end(), at);
        at = std::to_chars(at, end, value).ptr;
    };
    member(R"("id":)", id);
    if (parent)
        member(R"(,"parent":)", *parent);
    member(R"(,"time":)", time);
    static_assert(sizeof envelope >= 5 + 10 + 10 + 10 + 8 + 20, "the longest envelope fits");
    w.json.buffer.append(envelope, static_cast<size_t>(at - envelope));
    w.json.comma_pending = true;
    session_record_write_body(record, w.json);
    if (extra && *extra)
        (*extra)(w.json);
    if (usage) {
        json::jsonw_key(w.json, "usage");
        write_usage_object(*usage, w.json);
    }
    json::jsonw_end_object(w.json);
    const uint64_t length = w.json.buffer.size() - start;
    if (length > w.max_line_bytes || length > UINT32_MAX) {
        // The index keeps a line's length in 32 bits: a longer line would be described wrongly.
        w.json.buffer.resize(start);
        w.json.comma_pending = false;
        return std::unexpected(Error(ErrorKind::Invalid, "the session record is too long for the journal's index (" +
                                                             std::to_string(length) + " bytes)"));
    }
    w.json.buffer.push_back('\n');
    w.json.comma_pending = false;
    tree_index_entry_encode({w.offset, id, parent.value_or(0), static_cast<uint32_t>(length), kind},
                               w.pending_index);
    w.offset += length + 1;
    w.next_id += 1;
    w.head = id;
    return id;
}

Result<void> session_log_flush(JournalWriter& w)
{
    if (w.rollback_failed)
        return std::unexpected(Error(ErrorKind::Io, std::string(JOURNAL_ROLLBACK_FAILED_TEXT)));
    if (!w.json.buffer.empty())
        QUARNEL_TRY(write_front(*w.journal_file, w.json.buffer, w.path));
    if (w.json.buffer.capacity() > LINE_BUFFER_KEPT) {
        std::string().swap(w.json.buffer);
        w.json.buffer.reserve(LINE_BUFFER_ROOM);
    }
    if (w.pending_index.empty())
        return {};
    std::string index = w.pending_index;
    const std::filesystem::path index_path = tree_index_path(w.path);
    auto written = write_front(w.index_file, index, index_path);
    if (!written) {
        // Part of an entry on disk would put every later entry out of step with its line: cut the
        // file back and keep all pending entries for the next flush.
        (void)truncate_path(index_path, w.index_length);
        return written;
    }
    w.index_length += w.pending_index.size();
    w.pending_index.clear();
    return {};
}

Result<void> journal_file_sync(const platform::Fd& file)
{
    return platform::sync_file_data(file);
}

Result<void> journal_rollback(JournalWriter& w, uint64_t journal_length, uint64_t index_length)
{
    QUARNEL_TRY(truncate_path(w.path, journal_length));
    QUARNEL_TRY(truncate_path(tree_index_path(w.path), index_length));
    w.index_length = index_length;
    return journal_file_sync(*w.journal_file);
}

} // namespace quarnel::agent
