/*
 * Holds the records of background jobs and passes their output from producers to readers. A
 * producer's chunk goes first to the job's log, up to a cap, and then into a bounded window in
 * memory, while `output_total` counts all of it; readers get copies made under the table's lock.
 * Registering a job, appending to it, ending it and sweeping it each finish by signalling a change
 * after that lock is released. A waiter reads the change sequence before it looks at the table,
 * then waits for the sequence to move.
 */
#include "tools/jobs/job_table.h"

#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/run_id.h"
#include "tools/spill_file.h"

#include <algorithm>
#include <atomic>

namespace quarnel::tools {

namespace {

constexpr std::string_view LOG_CAP_NOTE =
    "\n… the log stops here at 32 MiB; the job's latest output is still kept in memory\n";
// Counted in bytes: the ellipsis takes three in UTF-8. The note is written beyond the cap, so a
// full log can reach 33,554,432 + 83 bytes.
static_assert(LOG_CAP_NOTE.size() == 83);

// The caller holds the table's lock, and the pointer lives no longer than that: adding or sweeping
// records moves them in the vector.
JobRecord* table_find_record(JobTable& table, uint32_t id)
{
    for (JobRecord& record : table.records)
        if (record.id == id)
            return &record;
    return nullptr;
}

JobSnapshot snapshot_of(const JobRecord& record)
{
    // The output window is left out, which keeps the copy small while the lock is held.
    return JobSnapshot{
        .id = record.id,
        .pid = record.pid,
        .command_line = record.command_line,
        .job_name = record.job_name,
        .log_path = record.log_path,
        .moved_from_foreground = record.moved_from_foreground,
        .started_at = record.started_at,
        .ended_at = record.ended_at,
        .exit_code = record.exit_code,
        .exit_code_unknown = record.exit_code_unknown,
        .end_heard_at = record.end_heard_at,
        .output_total = record.output_total,
        .stop_requested = record.stop_requested,
    };
}

uint64_t process_start_stamp()
{
    // Taken at the first call and then fixed for the life of the process; a clock before 1970
    // gives 0.
    static const uint64_t stamp = [] {
        const int64_t now = platform::wall_clock_ns();
        return now < 0 ? uint64_t{0} : static_cast<uint64_t>(now);
    }();
    return stamp;
}

bool is_blank(std::string_view text)
{
    return text::trim_unicode_white_space(text).empty();
}

} // namespace

uint32_t job_next_id(JobTable& table)
{
    std::lock_guard guard(table.lock);
    return ++table.next_id;
}

void job_give_back_id(JobTable& table, uint32_t id)
{
    std::lock_guard guard(table.lock);
    // Only the newest id can go back. If 3 fails while 4 is already taken, 3 stays unused;
    // lowering the counter then would hand out 4 twice.
    if (table.next_id == id && id > 0)
        table.next_id = id - 1;
}

JobSink job_register(const std::shared_ptr<JobTable>& table, uint32_t id, std::string command_line, uint32_t pid,
                     bool moved_from_foreground, std::optional<std::string> name)
{
    std::optional<std::filesystem::path> dir;
    {
        std::lock_guard guard(table->lock);
        // Tried once per table, under the lock so that two starts cannot both make it. A failure
        // is remembered as None and not tried again.
        if (table->log_dir_state == JobTable::LogDirState::NotMade) {
            if (auto made = runtime_dir_make("jobs")) {
                table->log_dir = *made;
                table->log_dir_state = JobTable::LogDirState::Made;
            } else {
                table->log_dir_state = JobTable::LogDirState::None;
            }
        }
        if (table->log_dir_state == JobTable::LogDirState::Made)
            dir = table->log_dir;
        // The scope's name replaces one the caller passed: scope "build" and id 7 give "build/j7".
        if (table->scope_name)
            name = *table->scope_name + "/j" + std::to_string(id);
    }
    std::shared_ptr<JobLogWriter> log;
    std::optional<std::filesystem::path> log_path;
    if (dir) {
        const auto path = *dir / (std::to_string(id) + ".log");
        // When the file cannot be created the job is registered all the same, with no `log_path`
        // and a null log in the sink; its output then goes to the window alone.
        if (auto file = platform::create_new_file(path, 0600)) {
            log = std::make_shared<JobLogWriter>();
            log->file = std::move(*file);
            log_path = path;
        }
    }
    JobRecord record;
    record.id = id;
    record.pid = pid;
    record.command_line = std::move(command_line);
    record.job_name = std::move(name);
    record.log_path = log_path;
    record.moved_from_foreground = moved_from_foreground;
    record.started_at = JobClock::now();
    {
        std::lock_guard guard(table->lock);
        table->records.push_back(std::move(record));
    }
    job_table_signal_change(*table);
    return JobSink{.table = table, .log = log, .id = id, .pid = pid};
}

void job_output_append(const JobSink& sink, std::string_view bytes)
{
    if (sink.log) {
        // The atomic add gives each chunk its own range of the log, even with several producers.
        // With `old` at 33,554,400, a chunk of 100 bytes writes 32 and then the note. Just one
        // chunk can start below the cap and reach it, so the note is written once.
        const uint64_t old = sink.log->offered.fetch_add(bytes.size());
        if (old < JOB_LOG_CAP) {
            const uint64_t take = std::min<uint64_t>(bytes.size(), JOB_LOG_CAP - old);
            (void)platform::write_all(sink.log->file.get(), bytes.substr(0, take));
            if (old + bytes.size() >= JOB_LOG_CAP)
                (void)platform::write_all(sink.log->file.get(), LOG_CAP_NOTE);
        }
    }
    {
        std::lock_guard guard(sink.table->lock);
        JobRecord* record = table_find_record(*sink.table, sink.id);
        // The job may have been swept while a producer still held its sink; the log has the bytes
        // by now, and the window is gone.
        if (!record)
            return;
        // The window is always the last part of the counted output, so its first byte has position
        // `output_total` minus the window's size. job_read_new_output relies on this.
        record->output_total += bytes.size();
        if (bytes.size() >= JOB_WINDOW_BYTES) {
            record->output_window.assign(bytes.end() - JOB_WINDOW_BYTES, bytes.end());
        } else {
            record->output_window.insert(record->output_window.end(), bytes.begin(), bytes.end());
            // For example, 262,000 bytes held and 1,000 new ones make 263,000, so the oldest 856
            // are dropped.
            const size_t over = record->output_window.size() > JOB_WINDOW_BYTES
                                    ? record->output_window.size() - JOB_WINDOW_BYTES
                                    : 0;
            record->output_window.erase(record->output_window.begin(), record->output_window.begin() + over);
        }
    }
    job_table_signal_change(*sink.table);
}

std::optional<JobSnapshot> job_snapshot(JobTable& table, uint32_t id)
{
    std::lock_guard guard(table.lock);
    if (const JobRecord* record = table_find_record(table, id))
        return snapshot_of(*record);
    return std::nullopt;
}

std::vector<JobSnapshot> jobs_snapshot_all(JobTable& table)
{
    std::lock_guard guard(table.lock);
    std::vector<JobSnapshot> all;
    all.reserve(table.records.size());
    for (const JobRecord& record : table.records)
        all.push_back(snapshot_of(record));
    return all;
}

bool job_was_removed(JobTable& table, uint32_t id)
{
    std::lock_guard guard(table.lock);
    return std::find(table.removed_ids.begin(), table.removed_ids.end(), id) != table.removed_ids.end();
}

std::optional<JobNewOutput> job_read_new_output(JobTable& table, uint32_t id, uint64_t max_bytes)
{
    JobNewOutput result;
    bool heard_now = false;
    {
        std::lock_guard guard(table.lock);
        JobRecord* record = table_find_record(table, id);
        if (!record)
            return std::nullopt;
        const uint64_t total = record->output_total;
        const uint64_t held = record->output_window.size();
        const uint64_t cursor = record->read_cursor;
        // Positions count from the job's first byte. With total 300,000, 262,144 held and cursor
        // 10,000, the window starts at 37,856 and so does `from`. A `max_bytes` of 1,000 moves
        // `start` to 299,000, which is window index 261,144, and `skipped` becomes 289,000.
        const uint64_t from = std::max(cursor, total - held);
        // A budget of 0 reads everything held: no read takes nothing and passes over the rest.
        uint64_t start = from;
        if (max_bytes != 0 && total - from > max_bytes)
            start = total - max_bytes;
        const uint64_t window_start = total - held;
        result.bytes.assign(record->output_window.begin() + (start - window_start), record->output_window.end());
        result.skipped = start - cursor;
        record->read_cursor = total;
        if (record->ended_at && !record->end_heard_at) {
            record->end_heard_at = JobClock::now();
            heard_now = true;
        }
        // Taken after the end is marked as heard, so the snapshot returned by this very read
        // already shows it.
        result.snapshot = snapshot_of(*record);
    }
    if (heard_now)
        job_table_signal_change(table);
    return result;
}

void job_last_output_line(JobTable& table, uint32_t id, std::string& out)
{
    out.clear();
    std::string tail;
    {
        std::lock_guard guard(table.lock);
        const JobRecord* record = table_find_record(table, id);
        if (!record)
            return;
        // Bounds the copying under the lock; of a longer last line only its final 4096 bytes are
        // looked at.
        const size_t take = std::min<size_t>(record->output_window.size(), 4096);
        tail.assign(record->output_window.end() - take, record->output_window.end());
    }
    size_t skip = 0;
    // The cut may fall inside a character. A UTF-8 character has at most three continuation bytes,
    // so no more than three are skipped.
    while (skip < 3 && skip < tail.size() && (static_cast<unsigned char>(tail[skip]) & 0xC0) == 0x80)
        ++skip;
    // Invalid sequences become one "?" per byte.
    std::string text;
    for (size_t pos = skip; pos < tail.size();) {
        const text::Utf8Step step = text::utf8_decode_at(tail, pos);
        if (step.valid)
            text.append(tail, pos, step.length);
        else
            text.append(step.length, '?');
        pos += step.length;
    }

    std::string_view chosen;
    bool found = false;
    std::string_view rest = text;
    // Goes through the lines from last to first, and within a line through the carriage-return
    // segments from last to first, so a redrawn progress line shows its newest state. For
    // "10%\r50%\r\n" the empty text after the line feed is passed over, the trailing return is
    // removed and "50%" is chosen.
    while (!found) {
        // The last line: after the last line feed (or the whole rest).
        size_t line_start = rest.rfind('\n');
        std::string_view line = line_start == std::string_view::npos ? rest : rest.substr(line_start + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        std::string_view segments = line;
        while (true) {
            const size_t cr = segments.rfind('\r');
            const std::string_view segment = cr == std::string_view::npos ? segments : segments.substr(cr + 1);
            if (!is_blank(segment)) {
                chosen = segment;
                found = true;
                break;
            }
            if (cr == std::string_view::npos)
                break;
            segments = segments.substr(0, cr);
        }
        if (found || line_start == std::string_view::npos)
            break;
        rest = rest.substr(0, line_start);
    }
    if (!found)
        return;
    // Cuts at a character boundary. The cut may split an escape sequence, but
    // strip_terminal_escapes drops an unfinished one up to the end of the text.
    std::string_view kept = chosen.substr(0, text::utf8_floor_boundary(chosen, 512));
    while (!kept.empty() && text::is_ascii_white_space(kept.back()))
        kept.remove_suffix(1);
    strip_terminal_escapes(kept, out);
}

void job_mark_ended(JobTable& table, uint32_t id, std::optional<int32_t> exit_code, RootWaited waited)
{
    std::shared_ptr<std::function<void()>> hook; // dropped outside the lock
    {
        std::lock_guard guard(table.lock);
        JobRecord* record = table_find_record(table, id);
        if (!record || record->ended_at)
            return;
        record->ended_at = JobClock::now();
        record->exit_code = exit_code;
        // A missing code after a real wait leaves this false, which keeps "no exit code" apart
        // from "nobody could know it".
        record->exit_code_unknown = !exit_code && waited == RootWaited::No;
        // Leaves the ended record without a hook. Whatever the hook captured may be destroyed with
        // it, which is why that waits until the lock is released.
        hook = std::move(record->stop_hook);
    }
    job_table_signal_change(table);
}

std::vector<uint32_t> jobs_sweep_ended(JobTable& table, JobClock::time_point now, JobClock::duration keep,
                                       std::optional<uint32_t> spared)
{
    std::vector<uint32_t> swept;
    {
        std::lock_guard guard(table.lock);
        std::erase_if(table.records, [&](const JobRecord& record) {
            // An empty `spared` equals no id. A job whose age is exactly `keep` is swept.
            if (!record.ended_at || record.id == spared || now - *record.ended_at < keep)
                return false;
            swept.push_back(record.id);
            return true;
        });
        // Remembered so that job_was_removed can tell a swept job from an id the table never had.
        table.removed_ids.insert(table.removed_ids.end(), swept.begin(), swept.end());
    }
    if (!swept.empty())
        job_table_signal_change(table);
    return swept;
}

void job_table_signal_change(JobTable& table)
{
    // The sequence always moves, so a waiter that read it just before registering still sees
    // the change; only the wake-up is skipped when nobody waits.
    table.change_seq.fetch_add(1);
    // The sequence is moved before `waiters` is read, while a waiter raises `waiters` before it
    // reads the sequence. At least one side therefore sees the other, and no change is slept
    // through.
    if (table.waiters.load() != 0) {
        // A waiter holds this lock from its check of the sequence until it sleeps, so the wake-up
        // cannot fall between the two.
        std::lock_guard guard(table.change_lock);
        table.change_cv.notify_all();
    }
    table.notified.store(true);
}

uint32_t job_table_change_seq(JobTable& table)
{
    return table.change_seq.load();
}

bool job_table_wait_change(JobTable& table, uint32_t seen, JobClock::time_point deadline)
{
    table.waiters.fetch_add(1);
    bool changed;
    {
        std::unique_lock guard(table.change_lock);
        // Returns at once if the sequence moved before the call, and sleeps on after a spurious
        // wake-up. Testing for inequality keeps working when the 32-bit sequence wraps.
        changed = table.change_cv.wait_until(guard, deadline, [&] { return table.change_seq.load() != seen; });
    }
    table.waiters.fetch_sub(1);
    return changed;
}

void strip_terminal_escapes(std::string_view text, std::string& out)
{
    constexpr char ESC = 0x1B;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c != ESC) {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 >= n)
            break; // an ESC at the very end is dropped
        const unsigned char next = static_cast<unsigned char>(text[i + 1]);
        if (next == '[') {
            // A control sequence runs to its first byte in 0x40..0x7E, so ESC "[31mred" leaves
            // "red".
            i += 2;
            while (i < n && !(static_cast<unsigned char>(text[i]) >= 0x40 && static_cast<unsigned char>(text[i]) <= 0x7E))
                ++i;
            if (i < n)
                ++i;
        } else if (next == ']') {
            // An operating system command ends at BEL or at ESC and a backslash; one without an
            // end swallows the rest of the text.
            i += 2;
            while (i < n) {
                if (text[i] == '\a') {
                    ++i;
                    break;
                }
                if (text[i] == ESC) {
                    if (i + 1 < n && text[i + 1] == '\\') {
                        i += 2;
                        break;
                    }
                    i += 2; // ESC and whatever follows it are skipped; the command goes on
                    continue;
                }
                ++i;
            }
        } else if (next >= 0x20 && next <= 0x2F) {
            // ESC, one intermediate byte and a final byte, as in ESC "(B". The step may pass the
            // end of the text, which the loop condition allows for.
            i += 3;
        } else {
            i += 2;
        }
    }
}

uint64_t job_counter_next()
{
    static std::atomic<uint64_t> counter{0};
    // fetch_add returns the value before the addition, so the first caller gets 1 and concurrent
    // callers get different numbers.
    return counter.fetch_add(1) + 1;
}

std::string qualify_name_with_process_tag(std::string_view name)
{
    // Both parts of the prefix come before the slash; the stamp does not change between calls, so
    // equal names give equal results within one process.
    return run_id_init() + "." + std::to_string(process_start_stamp()) + "/" + std::string(name);
}

} // namespace quarnel::tools
