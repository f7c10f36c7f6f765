#include "tools/jobs/job_handoff.h"

#include "platform/child_spawn.h"
#include "platform/installed.h"
#include "platform/process_tree.h"
#include "tools/jobs/job_threads.h"

namespace quarnel::tools {

namespace {

platform::Installed<RemoteJobKill>& remote_job_kill()
{
    static platform::Installed<RemoteJobKill> installed;
    return installed;
}

void run_remote_kill(const RemoteJobRecord& record)
{
    if (const RemoteJobKill kill = remote_job_kill().get())
        kill(record);
}

} // namespace

std::vector<JobHandoffRecord> jobs_handoff_export(JobTable& table)
{
    std::vector<JobHandoffRecord> records;
    std::lock_guard guard(table.lock);
    for (const JobRecord& record : table.records) {
        if (record.ended_at)
            continue;
        JobHandoffRecord out;
        out.id = record.id;
        out.pid = record.pid;
        out.command_line = record.command_line;
        out.job_name = record.job_name;
        out.log_path = record.log_path;
        out.moved_from_foreground = record.moved_from_foreground;
        out.output_total = record.output_total;
        out.read_cursor = record.read_cursor;
        out.remote_job = record.remote_job;
        for (int pipe : record.live_pipes)
            if (auto copy = platform::duplicate_fd(pipe))
                out.pipes.push_back(std::move(*copy));
        records.push_back(std::move(out));
    }
    return records;
}

void remote_job_kill_install(RemoteJobKill kill)
{
    remote_job_kill().set(std::move(kill));
}

std::shared_ptr<std::function<void()>> remote_job_stop_hook(RemoteJobRecord record)
{
    return std::make_shared<std::function<void()>>([record = std::move(record)] { run_remote_kill(record); });
}

bool job_remote_attach(JobTable& table, uint32_t id, RemoteJobRecord record)
{
    std::lock_guard guard(table.lock);
    for (JobRecord& job : table.records) {
        if (job.id != id)
            continue;
        if (job.ended_at)
            return false;
        job.stop_hook = remote_job_stop_hook(record);
        job.remote_job = std::move(record);
        return true;
    }
    return false;
}

} // namespace quarnel::tools
