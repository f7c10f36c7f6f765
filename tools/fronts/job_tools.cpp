#include "tools/fronts/job_tools.h"

#include "tools/fronts/job_output.h"
#include "tools/jobs/job_threads.h"
#include "tools/shell/spawner.h"
#include "state/lang/lang.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

namespace quarnel::tools {

namespace {

constexpr int64_t JOBTOOL_WAIT_MS_MAX = 600'000;
constexpr auto JOBTOOL_START_WAIT_MAX = std::chrono::seconds(300);
constexpr auto JOBTOOL_END_WAIT_FIRST = std::chrono::seconds(300);
constexpr auto JOBTOOL_END_WAIT_EXTENDED = std::chrono::seconds(600);
constexpr auto JOBTOOL_WAIT_SLICE = std::chrono::milliseconds(100);

constexpr std::string_view JOBTOOL_TOLD_WHEN_ENDS =
    " You will be told when it ends: go on with work that does not depend on it, and wait (job_output with "
    "wait_ms) only when nothing else is left.";
static_assert(JOBTOOL_TOLD_WHEN_ENDS.size() == 142);
constexpr std::string_view JOBTOOL_ANY_STILL_RUNNING_NOTE =
    "\n[check: background jobs are still running — end your turn now and let quarnel notify you automatically when "
    "a job finishes instead of looping on job_output]";
static_assert(JOBTOOL_ANY_STILL_RUNNING_NOTE.size() == 159);

std::string jobtool_seconds_text(JobClock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", seconds < 0 ? 0.0 : seconds);
    return buffer;
}

// "waited {s} s: {reason}".
std::string jobtool_waited_line(JobClock::duration elapsed, WaitWakeReason reason)
{
    return "waited " + jobtool_seconds_text(elapsed) + " s: " + std::string(wait_wake_reason_text(reason));
}

// The line goes after the text's first line.
std::string jobtool_insert_after_first_line(std::string_view text, std::string_view line)
{
    const size_t feed = text.find('\n');
    if (feed == std::string_view::npos)
        return std::string(text) + "\n" + std::string(line);
    return std::string(text.substr(0, feed)) + "\n" + std::string(line) + "\n" + std::string(text.substr(feed + 1));
}

std::optional<int64_t> jobtool_id_argument(const json::ToolArgs& args) { return json::tool_arg_integer(args, "id"); }

const JobRecord* jobtool_find_record(const JobTable& table, uint32_t id)
{
    for (const JobRecord& record : table.records)
        if (record.id == id)
            return &record;
    return nullptr;
}

uint64_t jobtool_running_output_total(JobTable& table)
{
    uint64_t total = 0;
    for (const JobSnapshot& job : jobs_snapshot_all(table))
        if (!job.ended_at)
            total += job.output_total;
    return total;
}

// The table's waiter count for the length of one wait.
struct jobtool_WaiterCount {
    JobTable& table;
    explicit jobtool_WaiterCount(JobTable& t) : table(t) { table.waiters.fetch_add(1); }
    ~jobtool_WaiterCount() { table.waiters.fetch_sub(1); }
};

// Sleeps until the table changes after `seen`, the deadline, or one slice.
void jobtool_sleep_slice(JobTable& table, uint32_t seen, JobClock::time_point deadline)
{
    const JobClock::time_point slice_end = std::min(deadline, JobClock::now() + JOBTOOL_WAIT_SLICE);
    (void)job_table_wait_change(table, seen, slice_end);
}

struct jobtool_StartedJob {
    uint32_t id = 0;
    std::string text; // the start text
};

Result<jobtool_StartedJob> jobtool_job_spawn(ToolContext& context, const std::string& command)
{
    JobTable& table = *context.jobs;
    const uint32_t id = job_next_id(table);
    std::optional<std::string> log_name;
    {
        const std::lock_guard guard(table.lock);
        if (table.scope_name)
            log_name = *table.scope_name + "/j" + std::to_string(id);
    }
    Result<ShellSpawn> spawned = shell_spawn_command(command, context.working_dir.string(), {}, log_name);
    if (!spawned) {
        job_give_back_id(table, id);
        return std::unexpected(Error::invalid("could not start the job: " + spawned.error().message()));
    }
    platform::ChildProcess child = std::move(spawned->child);
    const uint32_t pid = child.pid;
    const JobSink sink = job_register(context.jobs, id, command, pid, false, std::nullopt);
    ReaderThreads readers;
    readers.push_back(job_reader_start(sink, std::move(child.stdout_pipe)));
    readers.push_back(job_reader_start(sink, std::move(child.stderr_pipe)));
    job_end_watch_start(sink, std::move(child), std::move(readers));
    jobtool_StartedJob started;
    started.id = id;
    started.text = "job " + std::to_string(id) + " started: pid " + std::to_string(pid) + ", process group " +
                    std::to_string(pid);
    if (const std::optional<JobSnapshot> snapshot = job_snapshot(table, id); snapshot && snapshot->log_path)
        started.text += ", output logged to " + snapshot->log_path->string();
    started.text += ". job_output " + std::to_string(id) + " reads what it prints, job_stop " + std::to_string(id) +
                    " stops it.";
    return started;
}

uint64_t jobtool_elapsed_ms(JobClock::time_point since)
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(JobClock::now() - since).count());
}

Result<std::string> jobtool_job_output_wait(ToolContext& context, uint64_t id, const JobWaitSpec& asked)
{
    JobTable& table = *context.jobs;
    const bool until_end = asked.mode == JobWaitMode::UntilEnd;
    const JobClock::time_point start = JobClock::now();
    if (id == 0) {
        const uint64_t noted = jobtool_running_output_total(table);
        const JobClock::time_point deadline =
            until_end ? start + JOBTOOL_END_WAIT_FIRST : start + std::chrono::milliseconds(asked.wait_ms);
        WaitAnyResult result = job_wait_any(table, until_end, deadline, context);
        if (until_end && !result.picked && result.reason == WaitWakeReason::TimeRanOut &&
            jobtool_running_output_total(table) > noted)
            result = job_wait_any(table, true, start + JOBTOOL_END_WAIT_EXTENDED, context);
        const std::string line = jobtool_waited_line(JobClock::now() - start, result.reason);
        if (result.picked) {
            Result<std::string> read = job_output_read(table, result.id, context.output_budget);
            if (!read)
                return read;
            return jobtool_insert_after_first_line(*read, line);
        }
        if (result.reason == WaitWakeReason::JobRemoved)
            return "no running or unread jobs; " + line;
        const std::vector<JobSnapshot> jobs = jobs_snapshot_all(table);
        std::string text;
        const JobClock::time_point now = JobClock::now();
        bool running = false;
        for (const JobSnapshot& job : jobs) {
            if (!text.empty())
                text += '\n';
            text += job_header_text(job, now);
            running = running || !job.ended_at;
        }
        if (jobs.empty())
            text = "no jobs in this session";
        text += "\n" + line;
        if (until_end && result.reason == WaitWakeReason::TimeRanOut && running)
            text += JOBTOOL_ANY_STILL_RUNNING_NOTE;
        return text;
    }
    if (id > std::numeric_limits<uint32_t>::max())
        return std::unexpected(Error::invalid(job_not_found_text(table, id)));
    const uint32_t job = static_cast<uint32_t>(id);
    if (job_was_removed(table, job))
        return "job " + std::to_string(job) + " was removed after it ended (jobs_keep)";
    const std::optional<JobSnapshot> before = job_snapshot(table, job);
    if (!before)
        return std::unexpected(Error::invalid(job_not_found_text(table, id)));
    const uint64_t noted = before->output_total;
    bool extended = false;
    WaitWakeReason reason;
    if (until_end) {
        reason = job_wait_one(table, job, true, start + JOBTOOL_END_WAIT_FIRST, context);
        if (reason == WaitWakeReason::TimeRanOut) {
            const std::optional<JobSnapshot> now = job_snapshot(table, job);
            if (now && !now->ended_at && now->output_total > noted) {
                reason = job_wait_one(table, job, true, start + JOBTOOL_END_WAIT_EXTENDED, context);
                extended = true;
            }
        }
    } else {
        reason = job_wait_one(table, job, false, start + std::chrono::milliseconds(asked.wait_ms), context);
    }
    const std::string line = jobtool_waited_line(JobClock::now() - start, reason);
    if (reason == WaitWakeReason::JobRemoved)
        return "job " + std::to_string(job) + " was removed while you waited; " + line;
    Result<std::string> read = job_output_read(table, job, context.output_budget);
    if (!read)
        return read;
    std::string text = std::move(*read);
    if (until_end && reason == WaitWakeReason::TimeRanOut) {
        const std::optional<JobSnapshot> now = job_snapshot(table, job);
        if (now && !now->ended_at)
            text += extended ? JOBTOOL_TEN_MINUTE_NOTE : JOBTOOL_FIVE_MINUTE_NOTE;
    }
    return jobtool_insert_after_first_line(text, line);
}

} // namespace

std::string_view wait_wake_reason_text(WaitWakeReason reason)
{
    switch (reason) {
    case WaitWakeReason::TurnCancelled:
        return "the turn was cancelled";
    case WaitWakeReason::PersonWrote:
        return "the person wrote to you";
    case WaitWakeReason::PeerLetterArrived:
        return "a peer's letter came";
    case WaitWakeReason::JobEnded:
        return "the job ended";
    case WaitWakeReason::JobRemoved:
        return "the job was removed";
    case WaitWakeReason::Printed:
        return "it printed";
    case WaitWakeReason::TimeRanOut:
        return "the time ran out";
    }
    return "the time ran out";
}

void job_table_set_scope(JobTable& table, std::string_view name)
{
    const std::lock_guard guard(table.lock);
    if (!table.scope_name || *table.scope_name != name)
        table.scope_name = std::string(name);
}

std::optional<WaitWakeReason> wait_wake_reason(const ToolContext& context)
{
    // Words sent now wake the wait as words, not as a stop of the turn.
    if (const CancelFlag& stop = tool_context_turn_stop(context); stop && stop->load())
        return WaitWakeReason::TurnCancelled;
    if (context.person_message_waiting && context.person_message_waiting())
        return WaitWakeReason::PersonWrote;
    if (context.peer_letters) {
        const std::lock_guard guard(context.peer_letters->lock);
        if (!context.peer_letters->items.empty())
            return WaitWakeReason::PeerLetterArrived;
    }
    return std::nullopt;
}

WaitWakeReason job_wait_one(JobTable& table, uint32_t id, bool until_end, JobClock::time_point deadline,
                            const ToolContext& context)
{
    const jobtool_WaiterCount waiting(table);
    for (;;) {
        if (const std::optional<WaitWakeReason> woken = wait_wake_reason(context))
            return *woken;
        uint32_t seen = 0;
        {
            const std::lock_guard guard(table.lock);
            const JobRecord* record = jobtool_find_record(table, id);
            if (!record)
                return WaitWakeReason::JobRemoved;
            if (record->ended_at)
                return WaitWakeReason::JobEnded;
            if (!until_end && record->read_cursor < record->output_total)
                return WaitWakeReason::Printed;
            if (JobClock::now() >= deadline)
                return WaitWakeReason::TimeRanOut;
            seen = job_table_change_seq(table);
        }
        jobtool_sleep_slice(table, seen, deadline);
    }
}

WaitAnyResult job_wait_any(JobTable& table, bool until_end, JobClock::time_point deadline,
                           const ToolContext& context)
{
    const jobtool_WaiterCount waiting(table);
    for (;;) {
        if (const std::optional<WaitWakeReason> woken = wait_wake_reason(context))
            return {false, 0, *woken};
        uint32_t seen = 0;
        {
            const std::lock_guard guard(table.lock);
            for (const JobRecord& record : table.records)
                if (record.ended_at && !record.end_heard_at && !record.stop_requested)
                    return {true, record.id, WaitWakeReason::JobEnded};
            if (!until_end)
                for (const JobRecord& record : table.records)
                    if (record.read_cursor < record.output_total)
                        return {true, record.id, WaitWakeReason::Printed};
            const bool any_running = std::any_of(table.records.begin(), table.records.end(),
                                                 [](const JobRecord& record) { return !record.ended_at; });
            if (!any_running)
                return {false, 0, WaitWakeReason::JobRemoved};
            if (JobClock::now() >= deadline)
                return {false, 0, WaitWakeReason::TimeRanOut};
            seen = job_table_change_seq(table);
        }
        jobtool_sleep_slice(table, seen, deadline);
    }
}

std::variant<JobWaitSpec, std::string> job_output_parse_wait(const json::ToolArgs& args)
{
    bool until_end = false;
    if (const std::optional<std::string_view> until = json::tool_arg_string(args, "until")) {
        if (*until == "end")
            until_end = true;
        else if (*until != "output")
            return "until is \"output\" or \"end\", not \"" + std::string(*until) + "\"";
    }
    const std::optional<int64_t> wait = json::tool_arg_integer(args, "wait_ms");
    if (!until_end) {
        if (!wait || *wait == 0)
            return JobWaitSpec{JobWaitMode::NoWait, 0};
        if (*wait < 0 || *wait > JOBTOOL_WAIT_MS_MAX)
            return std::string("wait_ms is 0 to 600000 (ten minutes): a letter, your person's words or Ctrl+C end the "
                               "wait sooner");
        return JobWaitSpec{JobWaitMode::UntilOutput, static_cast<uint64_t>(*wait)};
    }
    if (!wait)
        return JobWaitSpec{JobWaitMode::UntilEnd, static_cast<uint64_t>(JOBTOOL_WAIT_MS_MAX)};
    if (*wait == 0)
        return JobWaitSpec{JobWaitMode::NoWait, 0};
    if (*wait < 0)
        return std::string("wait_ms is 0 to 600000 (ten minutes): a letter, your person's words or Ctrl+C end the "
                           "wait sooner");
    return JobWaitSpec{JobWaitMode::UntilEnd, static_cast<uint64_t>(*wait)};
}

ToolOutcome job_start_run(ToolContext& context, const json::ToolArgs& args)
{
    const std::optional<std::string_view> command = json::tool_arg_string(args, "command");
    if (!command)
        return tool_missing_argument("command");
    uint64_t wait_ms = 0;
    if (const std::optional<int64_t> wait = json::tool_arg_integer(args, "wait_ms")) {
        if (*wait < 0 || *wait > JOBTOOL_WAIT_MS_MAX)
            return tool_malformed("wait_ms is 0 to 600000 (ten minutes): a job that runs longer is read with "
                                  "job_output");
        wait_ms = static_cast<uint64_t>(*wait);
    }
    JobTable& table = *context.jobs;
    job_table_set_scope(table, qualify_name_with_process_tag(context.job_scope));
    Result<jobtool_StartedJob> started = jobtool_job_spawn(context, std::string(*command));
    if (!started)
        return job_tool_result(std::unexpected(started.error()), 0, context.output_budget);
    if (wait_ms == 0)
        return job_tool_result(started->text + std::string(JOBTOOL_TOLD_WHEN_ENDS) +
                                   " A job that ends soon: job_start with wait_ms answers with its output.",
                               0, context.output_budget);
    const JobClock::time_point start = JobClock::now();
    const auto wait = std::min<JobClock::duration>(std::chrono::milliseconds(wait_ms), JOBTOOL_START_WAIT_MAX);
    const WaitWakeReason reason = job_wait_one(table, started->id, true, start + wait, context);
    const JobClock::duration elapsed = JobClock::now() - start;
    const uint64_t slept = jobtool_elapsed_ms(start);
    const std::optional<JobSnapshot> now = job_snapshot(table, started->id);
    if (now && now->ended_at) {
        Result<std::string> read = job_output_read(table, started->id, context.output_budget);
        if (!read)
            return job_tool_result(std::move(read), slept, context.output_budget);
        const size_t header = started->text.find("job " + std::to_string(started->id) + " started");
        const std::string prefix = started->text.substr(0, header == std::string::npos ? 0 : header);
        const std::string line = "waited " + jobtool_seconds_text(elapsed) + " s";
        return job_tool_result(prefix + jobtool_insert_after_first_line(*read, line), slept, context.output_budget);
    }
    return job_tool_result(started->text + " Still running after " + jobtool_seconds_text(elapsed) + " s (" +
                               std::string(wait_wake_reason_text(reason)) + ")." + std::string(JOBTOOL_TOLD_WHEN_ENDS),
                           slept, context.output_budget);
}

ToolOutcome job_output_run(ToolContext& context, const json::ToolArgs& args)
{
    const std::optional<int64_t> id = jobtool_id_argument(args);
    if (!id)
        return tool_missing_argument("id");
    std::variant<JobWaitSpec, std::string> parsed = job_output_parse_wait(args);
    if (std::string* refused = std::get_if<std::string>(&parsed))
        return tool_malformed(std::move(*refused));
    JobTable& table = *context.jobs;
    if (*id < 0)
        return job_tool_result(std::unexpected(Error::invalid(job_not_found_text(table, std::to_string(*id)))), 0,
                               context.output_budget);
    const JobWaitSpec wait = std::get<JobWaitSpec>(parsed);
    // Ids are 32-bit; a negative one names no job.
    const uint64_t job = *id < 0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(*id);
    if (wait.mode == JobWaitMode::NoWait)
        return job_tool_result(job_output_read(table, job, context.output_budget), 0, context.output_budget);
    const JobClock::time_point start = JobClock::now();
    Result<std::string> text = jobtool_job_output_wait(context, job, wait);
    return job_tool_result(std::move(text), jobtool_elapsed_ms(start), context.output_budget);
}

ToolOutcome job_stop_run(ToolContext& context, const json::ToolArgs& args)
{
    const std::optional<int64_t> id = jobtool_id_argument(args);
    if (!id)
        return tool_missing_argument("id");
    JobTable& table = *context.jobs;
    if (*id < 0)
        return job_tool_result(std::unexpected(Error::invalid(job_not_found_text(table, std::to_string(*id)))), 0,
                               context.output_budget);
    const uint64_t wanted = *id < 0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(*id);
    if (wanted <= std::numeric_limits<uint32_t>::max() && job_was_removed(table, static_cast<uint32_t>(wanted)))
        return job_tool_result("job " + std::to_string(wanted) + " was removed after it ended (jobs_keep)", 0,
                               context.output_budget);
    const std::optional<JobSnapshot> before =
        wanted <= std::numeric_limits<uint32_t>::max() ? job_snapshot(table, static_cast<uint32_t>(wanted))
                                                       : std::nullopt;
    if (!before)
        return job_tool_result(std::unexpected(Error::invalid(job_not_found_text(table, wanted))), 0,
                               context.output_budget);
    const uint32_t job = before->id;
    const std::optional<JobSnapshot> after = job_terminate(context.jobs, job);
    const JobSnapshot& fresh = after ? *after : *before;
    // The table keeps no count of detached processes ended with a job, so none is named.
    std::string detached;
    {
        const state::LangEnglishOnlyScope english;
        detached = detached_processes_text(0);
    }
    const std::string header = job_header_text(fresh, JobClock::now());
    std::string text;
    if (!before->ended_at) {
        // Output the job printed up to its stop is dropped unread, so a later read does not show it.
        std::lock_guard guard(table.lock);
        for (JobRecord& record : table.records)
            if (record.id == job)
                record.read_cursor = record.output_total;
    }
    if (!before->ended_at) {
        if (!fresh.ended_at)
            text = "job " + std::to_string(job) + " was sent SIGTERM and SIGKILL" + detached +
                   "; its group has not emptied yet";
        else
            text = header + ": SIGTERM, then SIGKILL to whatever was left" + detached;
    } else {
        text = header + " had ended already, before the stop" + detached;
    }
    return job_tool_result(std::move(text), 0, context.output_budget);
}

} // namespace quarnel::tools
