// tools/jobs/job_threads.h: the threads that serve background jobs (readers, end watchers),
// the process-wide reader registry, and the ways a job is ended (one stop, a stop in the
// background, the wind-down of a table); any thread.
#pragma once

#include "platform/child_spawn.h"
#include "tools/jobs/job_table.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace quarnel::tools {

// A reader thread and whether it has finished (asked without a lock).
struct ReaderThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};
using ReaderThreads = std::vector<ReaderThread>;

// Waits until every reader has finished or `most` has passed.
void readers_wait(const ReaderThreads& readers, std::chrono::steady_clock::duration most);
// Joins the readers that have finished and lets the others run on: they fill a capture or a
// job that nobody reads until their pipe closes.
void readers_release(ReaderThreads& readers);

// The reader registry: readers of registered pipes stop when their pipe is cancelled. Reads
// wait in slices of at most 100 ms, so a cancelled reader stops within one slice.
void reader_register(int pipe);
void reader_attach_thread(int pipe); // kept for the readers' shape; nothing to store on Linux
bool reader_still_wanted(int pipe);
void reader_unregister(int pipe);
// Sets the cancelled flag of every entry of these pipes (the restart hand-off).
void readers_cancel(std::span<const int> pipes);

// Starts a reader that copies the pipe into the job (taking ownership of the pipe).
ReaderThread job_reader_start(const JobSink& sink, platform::Fd pipe);

// The body of a job's end watcher. `child` is the owned root process (none for a command
// that exited and left processes behind, or for an adopted job, whose root is taken from the
// adopted process list). Records the end once the root and its group are gone.
void job_end_watch(JobSink sink, std::optional<platform::ChildProcess> child, ReaderThreads readers, bool adopted);

// Starts job_end_watch on a thread of its own, not joined.
void job_end_watch_start(JobSink sink, std::optional<platform::ChildProcess> child, ReaderThreads readers,
                         bool adopted = false);

// Stops one job: its hook, then its tree; waits up to 200 ms for the tree. The snapshot after
// the stop, or none for an unknown id.
std::optional<JobSnapshot> job_terminate(const std::shared_ptr<JobTable>& table, uint32_t id);
// job_terminate on a thread of its own; returns at once.
void job_terminate_in_background(const std::shared_ptr<JobTable>& table, uint32_t id);
// Stops every running job of the table and deletes the logs and the log directory.
void jobs_wind_down(const std::shared_ptr<JobTable>& table);
// Kills each pid's tree, then waits up to 200 ms for them all to be gone.
void pids_kill_and_wait(std::span<const uint32_t> pids);

// Root processes of jobs adopted after an in-place restart, by pid.
void adopted_process_add(uint32_t pid);
bool adopted_process_take(uint32_t pid);

} // namespace quarnel::tools
