// app/job_view_sync.cpp: the jobs view follows the shared job table.
#include "app/job_view_sync.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "text/terminal_safe.h"

namespace quarnel::app {

namespace {

// Brings the rows of the jobs view up to date with a job table that other code changes under a
// lock. Each sync copies the row fields and the start times while holding the lock, then fetches
// output only for rows whose version moved, and cleans that text after the lock is released. From
// the row statuses it derives the running count and one check entry per running job, and last it
// pulls selection and scroll back into range. Status 0 means running, and the count and the checks
// both rest on it.
uint32_t job_row_status(const tools::JobRecord& record)
{
    // A stop on request is told as such even when the job then ended with a code.
    if (record.stop_requested)
        return 4;
    if (!record.ended_at)
        return 0;
    if (record.exit_code)
        return 1;
    // Ended without an exit code: 3 when the record marks the code as unknown, otherwise 2.
    return record.exit_code_unknown ? 3 : 2;
}

// The job's start on the wall clock, from its steady-clock instant.
PanelInstant job_wall_instant(tools::JobClock::time_point at)
{
    // Steady-clock instants have no calendar meaning, so the job's age is measured on that clock
    // and taken off the present wall time: a job begun 90 seconds ago gets the wall time of 90
    // seconds ago.
    const auto ago = tools::JobClock::now() - at;
    const auto wall = std::chrono::system_clock::now() -
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(ago);
    const auto since = wall.time_since_epoch();
    if (since.count() < 0)
        return {};
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    // Whole seconds and the remainder in nanoseconds: 12.25 s becomes 12 and 250000000.
    return {uint64_t(secs.count()),
            uint32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count())};
}

// Refreshes only what can change during a job's life; number, command, label and start are set
// once by job_row_new.
void job_row_update(JobRow& row, const tools::JobRecord& record)
{
    row.status = job_row_status(record);
    // A missing code also reads as 0, so the status is needed to tell it from a real exit code of
    // 0.
    row.exit_code = record.exit_code.value_or(0);
    row.told = record.end_heard_at;
    row.output_version = record.output_total;
    row.ended_untold = record.ended_at.has_value() && !record.end_heard_at.has_value();
}

JobRow job_row_new(const tools::JobRecord& record)
{
    JobRow row;
    row.number = record.id;
    const std::string_view command = record.command_line;
    // Only the first line of the command is shown; without a line feed, find returns npos and
    // substr takes the whole text.
    text::push_flat_safe_text(command.substr(0, command.find('\n')), row.command);
    if (record.job_name)
        text::push_flat_safe_text(*record.job_name, row.label);
    row.started = job_wall_instant(record.started_at);
    row.tail.reserve(512);
    job_row_update(row, record);
    return row;
}

// The table's rows copied into the view; the running jobs' start instants for their checks.
void job_copy_rows(JobView& view, size_t& added, std::vector<std::pair<size_t, tools::JobClock::time_point>>& started)
{
    const std::lock_guard hold(view.table->lock);
    for (const tools::JobRecord& record : view.table->records) {
        auto found = std::ranges::find(view.jobs, record.id, &JobRow::number);
        if (found != view.jobs.end()) {
            job_row_update(*found, record);
            continue;
        }
        // New rows go to the front, so records 1, 2, 3 in the table appear as 3, 2, 1. Rows
        // already in the view are never removed here.
        view.jobs.insert(view.jobs.begin(), job_row_new(record));
        ++added;
    }
    started.clear();
    for (const tools::JobRecord& record : view.table->records)
        if (!record.ended_at)
            started.emplace_back(record.id, record.started_at);
}

// The last bytes of the job's output as they are now; false for a job no longer in the table.
bool job_copy_tail(tools::JobTable& table, uint32_t id, std::string& out)
{
    out.clear();
    const std::lock_guard hold(table.lock);
    auto found = std::ranges::find(table.records, id, &tools::JobRecord::id);
    if (found == table.records.end())
        return false;
    const std::deque<char>& window = found->output_window;
    const size_t take = std::min(window.size(), JOB_TAIL_BYTES);
    out.assign(window.end() - std::ptrdiff_t(take), window.end());
    return true;
}

} // namespace

// Keeps the selected row on screen with as little scrolling as possible. With 10 rows, 4 visible,
// selected 7 and first 2, the last line moves first to 4, showing rows 4 to 7. Visible counts as
// at least 1, since 0 would put first past the selection.
void job_view_keep(JobView& view)
{
    const size_t count = view.jobs.size();
    const size_t visible = std::max<size_t>(view.visible_rows, 1);
    view.selected = count == 0 ? 0 : std::min(view.selected, count - 1);
    const size_t last_first = count > visible ? count - visible : 0;
    view.first_visible = std::min({view.first_visible, view.selected, last_first});
    if (view.selected >= view.first_visible + visible)
        view.first_visible = view.selected - visible + 1;
}

bool job_view_sync(JobView& view)
{
    size_t added = 0;
    std::vector<std::pair<size_t, tools::JobClock::time_point>> started;
    if (view.table) {
        job_copy_rows(view, added, started);
        for (JobRow& row : view.jobs) {
            if (row.tail_version == row.output_version)
                continue;
            if (job_copy_tail(*view.table, row.number, view.scratch)) {
                std::string clean;
                tools::strip_terminal_escapes(view.scratch, clean);
                row.tail.clear();
                text::push_sanitized_lines(clean, row.tail);
            }
            // Set even when the job has left the table, which keeps the old tail and avoids
            // another try. Output written between the two locks may already be in the tail; the
            // next sync sees the higher total and copies again.
            row.tail_version = row.output_version;
        }
    }
    view.running = size_t(std::ranges::count(view.jobs, uint32_t(0), &JobRow::status));
    // A job with a stop requested has status 4 even before it ends, so its check is dropped here
    // already.
    std::erase_if(view.checks, [&](const JobCheck& check) {
        return std::ranges::none_of(view.jobs, [&](const JobRow& row) { return row.number == check.job && row.status == 0; });
    });
    for (const JobRow& row : view.jobs) {
        if (row.status != 0 || std::ranges::any_of(view.checks, [&](const JobCheck& c) { return c.job == row.number; }))
            continue;
        auto start = std::ranges::find(started, size_t(row.number), &std::pair<size_t, tools::JobClock::time_point>::first);
        // The interval counts from the job's own start, not from the sync that first saw it, so
        // the time may already have passed. The present time serves when no start was collected.
        const tools::JobClock::time_point base = start != started.end() ? start->second : tools::JobClock::now();
        view.checks.push_back({row.number, base + JOB_CHECK_EVERY});
    }
    job_view_keep(view);
    // True only when rows were added; changed statuses or tails are not reported.
    return added > 0;
}

} // namespace quarnel::app
