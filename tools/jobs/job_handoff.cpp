/*
 * Carries running jobs across a restart. The old side copies each unfinished record and duplicates
 * its pipes under the table's lock; the new side turns such data back into a running record and a
 * sink for further output. Only the counts travel, not the output window. The rest ties a remote
 * job's stop hook to an installed kill function, which is looked up when the hook runs, so
 * installing and attaching may come in either order.
 */
#include "tools/jobs/job_handoff.h"

#include "platform/child_spawn.h"
#include "platform/file_open.h"
#include "platform/installed.h"
#include "platform/open_file_facts.h"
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
    // Calling an empty std::function would throw, so a hook that runs before anything is installed
    // does nothing here.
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
        // A pipe that cannot be duplicated is left out and the record still goes, so `pipes` may
        // be shorter than `live_pipes`.
        for (int pipe : record.live_pipes)
            if (auto copy = platform::duplicate_fd(pipe))
                out.pipes.push_back(std::move(*copy));
        records.push_back(std::move(out));
    }
    return records;
}

JobSink job_register_continued(const std::shared_ptr<JobTable>& table, JobContinued job)
{
    std::shared_ptr<JobLogWriter> log;
    if (job.log_path) {
        platform::FileOpen how;
        how.access = platform::FileAccess::Write;
        how.append = true;
        how.follow_link = false;
        how.wait_on_pipe = false;
        if (Result<platform::Fd> file = platform::open_file(*job.log_path, how)) {
            // The facts come from the open descriptor, not the path, so they describe the very
            // file that will be written.
            const Result<platform::OpenFileFacts> facts = platform::open_file_facts(*file);
            if (facts && facts->regular && facts->owned_by_us) {
                log = std::make_shared<JobLogWriter>();
                log->file = std::move(*file);
                // Bytes already in the file count toward JOB_LOG_CAP: a log of 33,554,000 bytes
                // takes 432 more.
                log->offered.store(facts->size);
            }
        }
    }
    if (!log) {
        JobSink sink =
            job_register(table, job.id, std::move(job.command_line), job.pid, false, std::move(job.job_name));
        std::lock_guard guard(table->lock);
        // job_register started the counts at zero. They are set before the sink is returned, so
        // nothing appended through it is overwritten.
        for (JobRecord& record : table->records)
            if (record.id == sink.id) {
                record.output_total = job.output_total;
                record.read_cursor = std::min(job.read_cursor, job.output_total);
            }
        return sink;
    }
    JobRecord record;
    record.id = job.id;
    record.pid = job.pid;
    record.command_line = std::move(job.command_line);
    record.job_name = std::move(job.job_name);
    record.log_path = std::move(job.log_path);
    record.started_at = JobClock::now();
    record.output_total = job.output_total;
    // The cursor must not pass the total, or job_read_new_output would index beyond its window.
    // The window starts empty: with total 1000 and cursor 600, the next read gives no bytes and
    // `skipped` 400.
    record.read_cursor = std::min(job.read_cursor, job.output_total);
    {
        std::lock_guard guard(table->lock);
        if (table->scope_name)
            record.job_name = *table->scope_name + "/j" + std::to_string(job.id);
        table->records.push_back(std::move(record));
    }
    job_table_signal_change(*table);
    return JobSink{.table = table, .log = log, .id = job.id, .pid = job.pid};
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
        // The hook takes its own copy, so it must be made before the next line moves the record
        // away.
        job.stop_hook = remote_job_stop_hook(record);
        job.remote_job = std::move(record);
        return true;
    }
    return false;
}

} // namespace quarnel::tools
