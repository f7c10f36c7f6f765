/*
 * Background jobs are served by detached or pooled threads: a reader per pipe copies output into
 * the job, and a watcher waits for the root process, then for its tree, and records the end.
 * Readers are stopped cooperatively, through flags in a process-wide registry keyed by descriptor
 * number. Job state lives in the JobTable under its own lock; where both locks are held, the
 * table's is taken first. Stopping marks the record under the table lock, then runs hooks and
 * kills with the lock released, so readers and watchers can go on meanwhile.
 */
#include "tools/jobs/job_threads.h"

#include "platform/process_tree.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <thread>

namespace quarnel::tools {

namespace {

using namespace std::chrono_literals;

// How long a reader waits for data before it looks at its cancelled flag again.
constexpr int JOB_READ_SLICE_MS = 100;
constexpr size_t JOB_READ_CHUNK = 16'384;

// The flag goes from false to true and is not reset; an entry leaves the list through
// reader_unregister.
struct ReaderEntry {
    int pipe = -1;
    bool cancelled = false;
};

struct ReaderRegistry {
    std::mutex lock;
    std::vector<ReaderEntry> entries;
};

// Never destroyed: a detached reader may still unregister itself while the process exits.
ReaderRegistry& registry()
{
    static ReaderRegistry* const instance = new ReaderRegistry;
    return *instance;
}

// Holds pids still to be claimed by a watcher; adopted_process_take removes one entry per
// successful call.
struct AdoptedProcessList {
    std::mutex lock;
    std::vector<uint32_t> pids;
};

// Never destroyed, for the same reason as the reader registry.
AdoptedProcessList& adopted()
{
    static AdoptedProcessList* const instance = new AdoptedProcessList;
    return *instance;
}

// The caller holds table.lock, and uses the returned pointer only while holding it, since it
// points into table.records.
JobRecord* threads_find_record(JobTable& table, uint32_t id)
{
    for (JobRecord& record : table.records)
        if (record.id == id)
            return &record;
    return nullptr;
}

// An unknown id counts as not running, so a watcher polling this also stops once its record is
// gone.
bool job_running(JobTable& table, uint32_t id)
{
    std::lock_guard guard(table.lock);
    const JobRecord* record = threads_find_record(table, id);
    return record && !record->ended_at;
}

void job_reader_run(JobSink sink, platform::Fd pipe, std::shared_ptr<std::atomic<bool>> finished)
{
    // The number is kept apart from the owner because it is the key in both the registry and
    // live_pipes, and is still needed while the pipe is being closed.
    const int fd = pipe.get();
    reader_attach_thread(fd);
    std::array<char, JOB_READ_CHUNK> buffer;
    while (reader_still_wanted(fd)) {
        auto got = platform::read_pipe_within(fd, buffer, JOB_READ_SLICE_MS);
        // Three outcomes are told apart: an error or a read of zero bytes ends the loop, an empty
        // optional means the slice passed without data, and a positive count is output to append.
        if (!got || (got->has_value() && **got == 0))
            break;
        if (!got->has_value())
            continue;
        job_output_append(sink, std::string_view(buffer.data(), **got));
    }
    {
        // Taken after the loop, so no table lock is held by this function while it waits for data.
        std::lock_guard guard(sink.table->lock);
        if (JobRecord* record = threads_find_record(*sink.table, sink.id))
            std::erase(record->live_pipes, fd);
        // Must come before the close: entries are erased by number, so a new pipe that got the
        // same number could otherwise lose its own entry.
        reader_unregister(fd);
        pipe = platform::Fd(); // closed under the lock, so no one meets a reused number in live_pipes
    }
    // Set last, so a join after seeing true waits for little more than the thread's return.
    finished->store(true);
}

} // namespace

void readers_wait(const ReaderThreads& readers, std::chrono::steady_clock::duration most)
{
    const auto deadline = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < deadline) {
        // True for an empty list as well, so a job without readers does not wait here.
        if (std::all_of(readers.begin(), readers.end(), [](const ReaderThread& r) { return r.finished->load(); }))
            return;
        std::this_thread::sleep_for(1ms);
    }
}

// Afterwards no thread in the list is joinable, which std::thread needs before it is destroyed:
// destroying a joinable one ends the program.
void readers_release(ReaderThreads& readers)
{
    for (ReaderThread& reader : readers) {
        if (!reader.thread.joinable())
            continue;
        if (reader.finished->load())
            reader.thread.join();
        else
            reader.thread.detach();
    }
}

void reader_register(int pipe)
{
    std::lock_guard guard(registry().lock);
    registry().entries.push_back({pipe, false});
}

void reader_attach_thread(int)
{
    // Readers wait in slices and look at their flag, so no thread handle is needed to stop one.
}

bool reader_still_wanted(int pipe)
{
    std::lock_guard guard(registry().lock);
    // A pipe with no entry counts as wanted; only an explicit cancel stops its reader.
    for (const ReaderEntry& entry : registry().entries)
        if (entry.pipe == pipe && entry.cancelled)
            return false;
    return true;
}

void reader_unregister(int pipe)
{
    std::lock_guard guard(registry().lock);
    std::erase_if(registry().entries, [pipe](const ReaderEntry& entry) { return entry.pipe == pipe; });
}

void readers_cancel(std::span<const int> pipes)
{
    std::lock_guard guard(registry().lock);
    for (ReaderEntry& entry : registry().entries)
        if (std::find(pipes.begin(), pipes.end(), entry.pipe) != pipes.end())
            entry.cancelled = true;
}

ReaderThread job_reader_start(const JobSink& sink, platform::Fd pipe)
{
    // Read before the pipe is moved into the thread, after which `pipe` no longer holds the
    // descriptor.
    const int fd = pipe.get();
    {
        std::lock_guard guard(sink.table->lock);
        if (JobRecord* record = threads_find_record(*sink.table, sink.id))
            record->live_pipes.push_back(fd);
    }
    // Registered before the thread exists, so a cancel that comes before its first check is not
    // lost.
    reader_register(fd);
    ReaderThread reader;
    // The thread gets its own share of the finished flag, which therefore outlives the
    // ReaderThread when the reader is detached.
    reader.thread = std::thread(job_reader_run, sink, std::move(pipe), reader.finished);
    return reader;
}

void job_end_watch(JobSink sink, std::optional<platform::ChildProcess> child, ReaderThreads readers, bool adopted_job)
{
    std::optional<int32_t> exit_code;
    RootWaited waited = RootWaited::Yes;
    if (child) {
        // Closed before the wait: a child reading its input sees the end of it, instead of
        // blocking for more while this thread blocks on the child.
        child->stdin_pipe = platform::Fd();
        // A root that was already reaped is not waited for again, and exit_code then stays empty.
        if (!child->reaped) {
            if (auto exited = platform::child_wait(child->pid); exited && exited->code)
                exit_code = *exited->code;
            child->reaped = true;
        }
        child->stdout_pipe = platform::Fd();
        child->stderr_pipe = platform::Fd();
    } else if (adopted_job && adopted_process_take(sink.pid)) {
        // After an in-place restart the root is still this process's child; otherwise it cannot
        // be waited for and only its group is watched.
        if (auto exited = platform::child_wait(sink.pid); exited && exited->code)
            exit_code = *exited->code;
    } else {
        waited = RootWaited::No;
    }
    // Descendants can outlive the root. The loop also ends when the record was ended elsewhere, as
    // by job_terminate, so a stopped job does not hold this thread.
    while (platform::process_tree_alive(sink.pid) && job_running(*sink.table, sink.id))
        std::this_thread::sleep_for(250ms);
    // Gives readers time to append the last output before the end is recorded. The wait is bounded
    // because a process outside the tree may still hold the pipe open.
    readers_wait(readers, 200ms);
    job_mark_ended(*sink.table, sink.id, exit_code, waited);
    readers_release(readers);
}

void job_end_watch_start(JobSink sink, std::optional<platform::ChildProcess> child, ReaderThreads readers,
                         bool adopted_job)
{
    std::thread(job_end_watch, std::move(sink), std::move(child), std::move(readers), adopted_job).detach();
}

std::optional<JobSnapshot> job_terminate(const std::shared_ptr<JobTable>& table, uint32_t id)
{
    uint32_t pid = 0;
    bool stop_now = false;
    std::shared_ptr<std::function<void()>> hook;
    {
        std::lock_guard guard(table->lock);
        JobRecord* record = threads_find_record(*table, id);
        if (!record)
            return std::nullopt;
        // stop_requested is set under the lock, so one caller does the stopping and runs the hook;
        // a later caller goes straight to the snapshot.
        if (!record->ended_at && !record->stop_requested) {
            record->stop_requested = true;
            hook = std::move(record->stop_hook);
            pid = record->pid;
            stop_now = true;
        }
    }
    if (stop_now) {
        // Called without the table lock, so a hook that takes that lock does not deadlock.
        if (hook && *hook)
            (*hook)();
        hook.reset();
        platform::kill_process_tree_by_pid(pid);
        const auto deadline = std::chrono::steady_clock::now() + 200ms;
        bool alive = platform::process_tree_alive(pid);
        while (alive && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            alive = platform::process_tree_alive(pid);
        }
        // A tree that outlasts the wait is not marked here; the job's watcher goes on polling and
        // records the end later.
        if (!alive)
            job_mark_ended(*table, id, std::nullopt);
    }
    return job_snapshot(*table, id);
}

void job_terminate_in_background(const std::shared_ptr<JobTable>& table, uint32_t id)
{
    // The lambda holds its own shared_ptr, which keeps the table alive until the stop is done.
    std::thread([table, id] { (void)job_terminate(table, id); }).detach();
}

void jobs_wind_down(const std::shared_ptr<JobTable>& table)
{
    std::vector<std::pair<uint32_t, uint32_t>> stopped; // (id, pid)
    std::vector<std::shared_ptr<std::function<void()>>> hooks;
    {
        std::lock_guard guard(table->lock);
        for (JobRecord& record : table->records) {
            // Jobs that another call is already stopping are left to that call.
            if (record.ended_at || record.stop_requested)
                continue;
            record.stop_requested = true;
            stopped.emplace_back(record.id, record.pid);
            if (record.stop_hook)
                hooks.push_back(std::move(record.stop_hook));
        }
    }
    if (!hooks.empty()) {
        // Hooks run side by side, so the wait is that of the slowest, not the sum. They are joined
        // before the kill, so the processes are still untouched by it while hooks run.
        std::vector<std::thread> runners;
        for (auto& hook : hooks)
            runners.emplace_back([hook] {
                if (*hook)
                    (*hook)();
            });
        for (std::thread& runner : runners)
            runner.join();
    }
    if (!stopped.empty()) {
        std::vector<uint32_t> pids;
        for (const auto& [id, pid] : stopped)
            pids.push_back(pid);
        pids_kill_and_wait(pids);
        for (const auto& [id, pid] : stopped)
            if (!platform::process_tree_alive(pid))
                job_mark_ended(*table, id, std::nullopt);
    }
    std::vector<std::filesystem::path> logs;
    std::optional<std::filesystem::path> dir;
    {
        // Paths are copied under the lock and removed after it is released, which keeps file
        // system calls out of the locked part.
        std::lock_guard guard(table->lock);
        for (const JobRecord& record : table->records)
            if (record.log_path)
                logs.push_back(*record.log_path);
        if (table->log_dir_state == JobTable::LogDirState::Made)
            dir = table->log_dir;
    }
    for (const auto& log : logs)
        (void)platform::remove_file(log);
    if (dir)
        (void)platform::remove_file(*dir);
}

void pids_kill_and_wait(std::span<const uint32_t> pids)
{
    // The kills are sent first and the wait is shared: ten pids take at most about 200 ms of
    // waiting, not 2 s.
    for (uint32_t pid : pids)
        platform::kill_process_tree_by_pid(pid);
    const auto deadline = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::none_of(pids.begin(), pids.end(), [](uint32_t pid) { return platform::process_tree_alive(pid); }))
            return;
        std::this_thread::sleep_for(5ms);
    }
}

void adopted_process_add(uint32_t pid)
{
    std::lock_guard guard(adopted().lock);
    adopted().pids.push_back(pid);
}

bool adopted_process_take(uint32_t pid)
{
    std::lock_guard guard(adopted().lock);
    auto found = std::find(adopted().pids.begin(), adopted().pids.end(), pid);
    if (found == adopted().pids.end())
        return false;
    adopted().pids.erase(found);
    return true;
}

} // namespace quarnel::tools
