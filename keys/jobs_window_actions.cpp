// keys/jobs_window_actions.cpp: stop or remove a job, its output window.
#include "keys/jobs_window_actions.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/job_view_sync.h"
#include "app/notices.h"
#include "keys/key_outcomes.h"
#include "state/lang/lang.h"
#include "tools/jobs/job_table.h"
#include "tools/jobs/job_threads.h"
#include "transcript/job_output_sheet.h"
#include "app/background_windows_state.h"

namespace quarnel::keys {

namespace {

// Carries out the stop, remove and open actions on a job, and the k, Esc and q keys of its output
// sheet. A stop is only asked for and goes on in the background. A removal goes in steps:
// job_take_ended takes the record out under the table's lock, then the log file, the window's rows
// and a sheet showing that job follow. state.jobs_window must be set before any of the three entry
// points is called.
void jobs_flash(app::AppState& state, std::string_view english)
{
    app::flash_for(state, std::string(state::translate_ui_text(english)), std::chrono::steady_clock::now());
}

// Takes the ended job out of the table; its log path when it had one. None: no ended job with
// the id is in the table.
std::optional<std::optional<std::filesystem::path>> job_take_ended(tools::JobTable& table, uint32_t job)
{
    // Held over both the search and the erase, so that the record found cannot move or vanish
    // between them.
    const std::lock_guard hold(table.lock);
    auto found = std::ranges::find_if(table.records, [&](const tools::JobRecord& record) {
        return record.id == job && record.ended_at.has_value();
    });
    if (found == table.records.end())
        return std::nullopt;
    // Moved out before the erase, which destroys the record and its path.
    std::optional<std::filesystem::path> log = std::move(found->log_path);
    table.records.erase(found);
    table.removed_ids.push_back(job);
    return log;
}

bool is_plain_k(const console::KeyEvent& key) { return key == console::KeyEvent{console::KeyCode::character(U'k')}; }

} // namespace

app::KeyOutcome jobs_window_stop_or_remove(app::AppState& state, uint32_t job)
{
    app::JobView& view = *state.jobs_window;
    auto row = std::ranges::find(view.jobs, job, &app::JobRow::number);
    if (row == view.jobs.end()) {
        jobs_flash(state, "the job has ended already");
        return outcome(OUTCOME_REDRAW);
    }
    // Status 0 is taken as still running. The row stays in the list; a later call removes it once
    // the job has ended.
    if (row->status == 0) {
        if (view.table)
            tools::job_terminate_in_background(view.table, job);
        jobs_flash(state, "stopping the job");
        return outcome(OUTCOME_REDRAW);
    }
    if (!view.table) {
        jobs_flash(state, "the job has ended already");
        return outcome(OUTCOME_REDRAW);
    }
    // The outer optional is empty when no ended job was taken, the inner one when the job had no
    // log.
    const std::optional<std::optional<std::filesystem::path>> taken = job_take_ended(*view.table, job);
    if (!taken) {
        // A stopped row shows the stop as soon as it is asked for; until the process is gone
        // the job is still being stopped, and is removed by a later k.
        jobs_flash(state, tools::job_snapshot(*view.table, job) ? "stopping the job" : "the job has ended already");
        return outcome(OUTCOME_REDRAW);
    }
    if (*taken) {
        // A log that cannot be deleted does not hold up the removal: the record is gone from the
        // table already.
        std::error_code ignored;
        std::filesystem::remove(**taken, ignored);
    }
    tools::job_table_signal_change(*view.table);
    std::erase_if(view.jobs, [&](const app::JobRow& r) { return r.number == job; });
    std::erase_if(view.checks, [&](const app::JobCheck& c) { return c.job == job; });
    app::job_view_keep(view);
    app::SheetState& sheet = state.sheet_view;
    if (sheet.open && sheet.kind == app::SHEET_VIEW_KIND_JOB_OUTPUT && view.follow && view.follow->job == job) {
        // Read before follow is reset, as the reset destroys it.
        const bool from_list = view.follow->from_jobs_window;
        sheet.open = false;
        view.follow.reset();
        if (from_list) {
            view.open = true;
            app::job_view_keep(view);
        }
    }
    jobs_flash(state, "the job is removed");
    return outcome(OUTCOME_REDRAW);
}

app::KeyOutcome jobs_window_output_open(app::AppState& state, uint32_t job)
{
    transcript::job_output_open(*state.jobs_window, job, state.sheet_view);
    return outcome(OUTCOME_REDRAW);
}

app::KeyOutcome job_output_sheet_keys(app::AppState& state, const console::KeyEvent& key)
{
    app::JobView& view = *state.jobs_window;
    app::SheetState& sheet = state.sheet_view;
    // While a search is being typed, k and q are letters of it, so they are left to the next
    // handler.
    if (sheet.find_typing)
        return outcome(OUTCOME_NOT_HANDLED);
    if (is_plain_k(key) && view.follow)
        return jobs_window_stop_or_remove(state, view.follow->job);
    const bool plain_q = key == console::KeyEvent{console::KeyCode::character(U'q')};
    if (key.is_plain(console::KeyTag::Esc) || plain_q) {
        const bool back = view.follow && view.follow->from_jobs_window;
        sheet.open = false;
        view.follow.reset();
        if (back) {
            view.open = true;
            app::job_view_keep(view);
        }
        return outcome(OUTCOME_REDRAW);
    }
    return outcome(OUTCOME_NOT_HANDLED);
}

} // namespace quarnel::keys
