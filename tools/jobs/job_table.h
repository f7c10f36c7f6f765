// tools/jobs/job_table.h: the session's background jobs: records, output windows and logs,
// snapshots, reads of new output and the change signal. Shared by reference count among the
// session, the tool side, reader threads, end watchers and the UI; any thread.
#pragma once

#include "platform/file.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

using JobClock = std::chrono::steady_clock;

inline constexpr size_t JOB_WINDOW_BYTES = 262'144;    // newest output kept in memory
inline constexpr uint64_t JOB_LOG_CAP = 33'554'432;    // bytes written to a job's log

// What the ssh tool needs to stop a job's processes on the remote host.
struct RemoteJobRecord {
    std::string destination;
    std::string remote_tag;
    std::optional<std::string> remote_dir;
    std::optional<std::string> remote_log;
    bool detached = false;
    bool accept_new = false;
    std::optional<std::string> key;  // the private key the run used, for the stop's own connection
    std::optional<std::string> jump; // its jump host, as given
    bool operator==(const RemoteJobRecord&) const = default;
};

struct JobRecord {
    uint32_t id = 0;
    uint32_t pid = 0; // root process; its tree is tracked by platform/process_tree.h
    std::string command_line;
    std::optional<std::string> job_name;
    std::optional<std::filesystem::path> log_path;
    bool moved_from_foreground = false;
    JobClock::time_point started_at;
    std::optional<JobClock::time_point> ended_at;
    std::optional<int32_t> exit_code;
    bool exit_code_unknown = false; // ended with no root to wait for; see RootWaited
    std::optional<JobClock::time_point> end_heard_at;
    bool stop_requested = false;
    uint64_t output_total = 0;
    uint64_t read_cursor = 0;
    std::deque<char> output_window;
    std::vector<int> live_pipes; // pipes whose reader threads have not finished
    std::optional<RemoteJobRecord> remote_job;
    std::shared_ptr<std::function<void()>> stop_hook; // called at most once
};

// The copy of a record's small fields through which jobs are read.
struct JobSnapshot {
    uint32_t id = 0;
    uint32_t pid = 0;
    std::string command_line;
    std::optional<std::string> job_name;
    std::optional<std::filesystem::path> log_path;
    bool moved_from_foreground = false;
    JobClock::time_point started_at;
    std::optional<JobClock::time_point> ended_at;
    std::optional<int32_t> exit_code;
    bool exit_code_unknown = false;
    std::optional<JobClock::time_point> end_heard_at;
    uint64_t output_total = 0;
    bool stop_requested = false;
};

// One table per session. `lock` guards every field but the change signal.
struct JobTable {
    enum class LogDirState { NotMade, None, Made };

    std::mutex lock;
    std::vector<JobRecord> records;
    std::vector<uint32_t> removed_ids;
    std::optional<std::string> scope_name;
    LogDirState log_dir_state = LogDirState::NotMade;
    std::filesystem::path log_dir;
    uint32_t next_id = 0;

    // The change signal (outside `lock`): waiters wait on `change_cv` under `change_lock`
    // until `change_seq` moves.
    std::atomic<uint32_t> change_seq{0};
    std::atomic<uint32_t> waiters{0};
    std::mutex change_lock;
    std::condition_variable change_cv;
    // Set by every change; the UI's run loop clears it when it reloads the jobs window.
    std::atomic<bool> notified{false};
};

// The open log of a job and the bytes offered to it.
struct JobLogWriter {
    platform::Fd file;
    std::atomic<uint64_t> offered{0};
};

// What the producers of a job's output hold.
struct JobSink {
    std::shared_ptr<JobTable> table;
    std::shared_ptr<JobLogWriter> log;
    uint32_t id = 0;
    uint32_t pid = 0;
};

// Takes the next job id under the table's lock (1, 2, ...).
uint32_t job_next_id(JobTable& table);
// Gives an id back when the start behind it failed and no later id was taken.
void job_give_back_id(JobTable& table, uint32_t id);

// Adds a running record with a new log file (when the table's log directory can be made);
// a job started while the table has a scope name is named "SCOPE/jID".
JobSink job_register(const std::shared_ptr<JobTable>& table, uint32_t id, std::string command_line, uint32_t pid,
                     bool moved_from_foreground, std::optional<std::string> name);

// One chunk of the job's output (stdout and stderr alike), in arrival order.
void job_output_append(const JobSink& sink, std::string_view bytes);

std::optional<JobSnapshot> job_snapshot(JobTable& table, uint32_t id);
std::vector<JobSnapshot> jobs_snapshot_all(JobTable& table);
bool job_was_removed(JobTable& table, uint32_t id);

struct JobNewOutput {
    JobSnapshot snapshot;
    std::string bytes;
    uint64_t skipped = 0; // unread bytes returned nowhere (lost from the window or passed over)
};

// The output not read before, at most `max_bytes` of the newest of it (0: no cap); everything
// up to now counts as read afterwards. None for an id not in the table. The first read after
// the job's end records that the end was heard.
std::optional<JobNewOutput> job_read_new_output(JobTable& table, uint32_t id, uint64_t max_bytes);

// The job's current last non-blank output line (at most 512 bytes, without escapes); empty
// when there is none or the id is unknown.
void job_last_output_line(JobTable& table, uint32_t id, std::string& out);

// Whether the end was recorded by a watcher that waited for the job's root. One that could not
// (the root of a command that left processes running had exited before the job began, and its
// code went with the command's own result; an adopted root that is not this process's child)
// knows no exit code, and its missing code says nothing of a signal.
enum class RootWaited { Yes, No };

// Records the end; the first end recorded wins.
void job_mark_ended(JobTable& table, uint32_t id, std::optional<int32_t> exit_code,
                    RootWaited waited = RootWaited::Yes);

// Takes out every job that ended at least `keep` before `now`, except `spared` (the job whose
// output is on screen); their logs stay on disk. Signals the change when any went; answers their
// ids, in table order.
std::vector<uint32_t> jobs_sweep_ended(JobTable& table, JobClock::time_point now, JobClock::duration keep,
                                       std::optional<uint32_t> spared);

// Wakes the waiters and the notifier; called after the table's lock is released.
void job_table_signal_change(JobTable& table);

// Waits until the table changes after `seen` (read with job_table_change_seq) or the deadline
// passes; true when it changed.
uint32_t job_table_change_seq(JobTable& table);
bool job_table_wait_change(JobTable& table, uint32_t seen, JobClock::time_point deadline);

// Appends the text without terminal escape sequences.
void strip_terminal_escapes(std::string_view text, std::string& out);

// "RUNID.STAMP/NAME": the process's run id, its start stamp (ns since 1970) and the name.
std::string qualify_name_with_process_tag(std::string_view name);
// The next number of the process-wide job counter the command runners share (check steps,
// subagent children), the first being 1, so no two of their jobs share a name.
uint64_t job_counter_next();

} // namespace quarnel::tools
