// tools/jobs/job_handoff.h: the job side of an in-place restart: exporting running jobs with
// duplicated pipes, and disposing of what a hand-off leaves over; any thread.
#pragma once

#include "platform/file.h"
#include "tools/jobs/job_table.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::tools {

struct JobHandoffRecord {
    uint32_t id = 0;
    uint32_t pid = 0;
    std::string command_line;
    std::optional<std::string> job_name;
    std::optional<std::filesystem::path> log_path;
    bool moved_from_foreground = false;
    uint64_t output_total = 0;
    uint64_t read_cursor = 0;
    std::vector<platform::Fd> pipes; // duplicates of the job's live pipes
    std::optional<RemoteJobRecord> remote_job;
};

// What the successor knows of a job that crossed the restart, to go on with it.
struct JobContinued {
    uint32_t id = 0;
    uint32_t pid = 0;
    std::string command_line;
    std::optional<std::string> job_name;
    std::optional<std::filesystem::path> log_path; // the predecessor's log, appended to
    uint64_t output_total = 0;
    uint64_t read_cursor = 0;
};

// Adds the running record of a job taken over at a restart: its output goes on into the same
// log (when that is still a regular file of this user's, else into a new one) and its counts go
// on from where they stood, so what was read before the restart stays read.
JobSink job_register_continued(const std::shared_ptr<JobTable>& table, JobContinued job);

// The successor's adoption records each adopted root with platform::assign_process_to_kill_job
// and adopted_process_add before it starts the job's readers and end watcher.

// One record per running job, in table order (taken under the table's lock).
std::vector<JobHandoffRecord> jobs_handoff_export(JobTable& table);

// Stops a remote job's processes on its host: the ssh tool installs it; until then a stop
// hook does nothing remotely (the local tree is still killed). The adopted record's stop hook
// calls it.
using RemoteJobKill = std::function<void(const RemoteJobRecord&)>;
void remote_job_kill_install(RemoteJobKill kill);
std::shared_ptr<std::function<void()>> remote_job_stop_hook(RemoteJobRecord record);
// A running job started on a host: it keeps the record, and stopping it stops the remote
// processes too. False when the job has ended or is not in the table.
bool job_remote_attach(JobTable& table, uint32_t id, RemoteJobRecord record);

} // namespace quarnel::tools
