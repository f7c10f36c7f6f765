// screen/side_panel_snapshot.cpp: the snapshot the side panel is drawn from, and its fingerprint.
// Records other threads share (the todo list, the code index, the schedules) are read under their
// own locks once per frame; texts that must outlive the lock are copied into the panel's sources.

#include "app/app_state.h"
#include "screen/side_panel_refresh.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

#include "agent/planning/todo_list.h"
#include "ai/usage.h"
#include "app/frame_state.h"
#include "app/git_jobs.h"
#include "app/goal_view_state.h"
#include "app/side_panel_state.h"
#include "app/slash_state.h"
#include "app/background_windows_state.h"
#include "app/context_note.h"
#include "app/schedule_runner.h"
#include "app/schedules_view.h"
#include "app/stream_state.h"
#include "accounts/usage/usage_snapshot.h"
#include "app/usage_reset.h"
#include "state/lang/lang.h"
#include "state/settings/permission_mode.h"
#include "tools/index/service.h"
#include "app/background_windows_state.h"
#include "app/errand_state.h"
#include "app/linear_run_state.h"
#include "app/side_panel_state.h"
#include "app/models/models_state.h"
#include "mcp/hub/hub.h"

namespace quarnel::screen {

namespace {

constexpr uint64_t MIX = 0x517cc1b727220a95ULL;

// A running 64-bit hash in which the order of the calls counts, because the old value is rotated
// before the next word goes in.
struct Fingerprint {
    uint64_t hash = 0;
    void word(uint64_t w) { hash = (std::rotl(hash, 5) ^ w) * MIX; }
    // Feeds the text in 8-byte words, then one word with the leftover bytes, then one with the
    // length. A text of 11 bytes gives one full word, a word holding 3 bytes and the length word
    // 0x0bff; an empty text still gives two words.
    void text(std::string_view t)
    {
        size_t at = 0;
        for (; at + 8 <= t.size(); at += 8) {
            uint64_t w;
            std::memcpy(&w, t.data() + at, 8);
            word(w);
        }
        uint64_t last = 0;
        if (at < t.size())
            std::memcpy(&last, t.data() + at, t.size() - at);
        word(last);
        // Without the length, "ab" could not be told from "ab" followed by a zero byte, since both
        // leave the same padded tail.
        word(0xff ^ (uint64_t(t.size()) << 8));
    }
    // Time since something happened, in the unit the panel shows it in.
    void age(uint64_t seconds)
    {
        // The offsets keep the units apart: seconds take 0 to 59, minutes 61 to 119, hours 121 to
        // 143 and days 145 upwards. So 59 s and 59 min (59 and 119) differ, while 3600 s and 7199
        // s both give 121 and leave the hash as it was.
        if (seconds < 60)
            word(seconds);
        else if (seconds < 3600)
            word(seconds / 60 + 60);
        else if (seconds < 86400)
            word(seconds / 3600 + 120);
        else
            word(seconds / 86400 + 144);
    }
    // A running duration in milliseconds: seconds below an hour, minutes from then on.
    void running(uint64_t ms) { word(ms < 3'600'000 ? ms / 1000 : ms / 60'000 + 3600); }
    void absent() { word(0xa55e'47a5'5e47'a55eULL); }
};

// Whole milliseconds between two wall instants, and 0 when either is unknown or now lies before
// the start. From 10 s 900,000,000 ns to 12 s 100,000,000 ns it is 2,000,000,000 - 800,000,000 ns,
// so 1200.
uint64_t instant_ms_between(app::PanelInstant start, app::PanelInstant now)
{
    if (!start.known() || !now.known())
        return 0;
    const int64_t ns = (static_cast<int64_t>(now.seconds) - static_cast<int64_t>(start.seconds)) * 1'000'000'000LL +
                       (static_cast<int64_t>(now.nanos) - static_cast<int64_t>(start.nanos));
    return ns <= 0 ? 0 : static_cast<uint64_t>(ns) / 1'000'000;
}

// Feeds the times of the block as distances from b.now and not b.now itself, so a passing second
// changes the hash just when a shown unit changes. b.rows is followed as a pointer, so the
// readings behind it must still exist at this point.
void usage_block_fingerprint(Fingerprint& f, const app::PanelUsageBlock& b)
{
    if (b.last) {
        f.word(b.last->has_reset);
        f.word(b.last->used);
        f.age(b.last->reset_at > b.now ? b.last->reset_at - b.now : 0);
    } else {
        f.absent();
    }
    f.word(b.offer);
    f.word(b.enter_uses);
    f.word(b.resets_left);
    f.text(b.account);
    if (!b.rows) {
        f.absent();
        return;
    }
    f.word(b.rows->size());
    for (const accounts::UsageSnapshot& row : *b.rows) {
        f.text(row.account);
        f.text(row.email);
        f.text(row.money);
        f.text(row.spent);
        row.resets_held ? f.word(*row.resets_held) : f.absent();
        f.age(b.now > row.read_at ? b.now - row.read_at : 0);
        f.word(row.windows.size());
        for (const accounts::UsageWindow& window : row.windows) {
            f.text(window.label);
            f.word(static_cast<uint8_t>(window.kind));
            f.word(window.utilization);
            f.word(window.has_reset);
            // Whether it has passed, and the time left in the unit shown.
            f.word(window.has_reset && window.reset_at <= b.now);
            f.age(window.reset_at > b.now ? window.reset_at - b.now : 0);
        }
    }
}

} // namespace

// A field the panel draws has to be fed here as well, or a change in it goes unnoticed by whoever
// compares fingerprints. Times belong in as ages or durations in the unit shown, not as raw clock
// values.
uint64_t side_panel_fingerprint(const app::SidePanelSnapshot& s)
{
    Fingerprint f;
    for (uint64_t width : s.widths)
        f.word(width);
    f.word(s.compact | s.wide_possible << 1 | s.footer << 2 | uint64_t(s.toggles) << 8);
    // Whether there is a clock matters, since running times are left out without one. Its value
    // stays out, as it would change the hash with each tick.
    f.word(s.now.known());
    for (std::string_view text : {s.title, s.peer_name, s.account, s.model, s.effort_word, s.mode_word,
                                  s.update_notice, s.linear_label})
        f.text(text);
    // The state keeps bits 0 to 7, the turns 8 to 23, and the ceiling starts at 24. The fields do
    // not overlap because the snapshot caps both counts at 65535.
    f.word(s.goal_state | uint64_t(s.goal_turns) << 8 | uint64_t(s.goal_ceiling) << 24);
    for (std::string_view text :
         {s.goal_objective, s.goal_phase, s.goal_status_long, s.goal_status_short, s.goal_detail})
        f.text(text);
    f.word(s.todo.size());
    for (const app::PanelTodoStep& step : s.todo) {
        f.text(step.text);
        f.word(step.sub_step | uint64_t(step.display) << 8 | uint64_t(step.started.known()) << 16);
        // A step in progress is the one kind drawn with a time. Feeding a time for the others
        // would change the hash with nothing new to draw.
        if (step.display == 2) {
            uint64_t ms = step.accumulated_ms + instant_ms_between(step.started, s.now);
            f.running(ms);
        }
    }
    f.word(s.calls.size());
    for (const app::PanelToolCall& call : s.calls) {
        f.text(call.label);
        f.text(call.first_detail);
        f.text(call.second_detail);
        f.word(call.advisor[0] | call.advisor[1] << 8 | uint64_t(call.started.known()) << 16);
        f.running(instant_ms_between(call.started, s.now) / 1000 * 1000);
    }
    f.word(s.queued);
    f.word(s.jobs.size());
    for (const app::PanelJob& job : s.jobs) {
        f.word(job.number | uint64_t(job.status) << 32);
        f.word(static_cast<uint32_t>(job.exit_code));
        f.text(job.label);
        if (job.status == 0)
            f.age(s.now.seconds > job.started.seconds ? s.now.seconds - job.started.seconds : 0);
    }
    f.word(s.schedule.size());
    for (const app::PanelScheduleRow& row : s.schedule) {
        f.text(row.marker);
        f.text(row.title);
        f.text(row.suffix);
        f.word(row.muted);
    }
    f.text(s.schedule_note);
    f.word(s.schedule_count);
    f.word(s.window_known);
    f.word(s.window);
    f.word(s.context_tokens);
    f.word(s.fold_point);
    f.word(s.index_state | uint64_t(s.index_stale) << 8 | uint64_t(s.index_progress) << 16);
    f.word(s.index_bytes);
    f.word(s.index_files);
    f.word(s.memory_flag);
    f.word(s.project_facts);
    f.word(s.global_facts);
    for (uint32_t change : s.memory_changes)
        f.word(change);
    f.text(s.last_fact);
    // With no fact there is no moment to measure from, and an age counted from an empty one would
    // still change with the clock.
    if (!s.last_fact.empty())
        f.age(s.now.seconds > s.last_fact_at ? s.now.seconds - s.last_fact_at : 0);
    for (uint64_t n : {s.tokens_in, s.tokens_out, s.tokens_thinking, s.tokens_cache_read, s.cost})
        f.word(n);
    f.word(s.cost_state | uint64_t(s.speed_state) << 8);
    f.word(std::bit_cast<uint32_t>(s.speed));
    f.word(s.usage_state);
    if (s.usage)
        usage_block_fingerprint(f, *s.usage);
    else
        f.absent();
    f.word(s.files.size());
    for (const app::PanelFile& file : s.files) {
        f.text(file.path);
        f.word(file.added | uint64_t(file.removed) << 32);
    }
    f.word(s.git_state);
    f.text(s.branch);
    f.text(s.head);
    f.word(s.ahead | uint64_t(s.behind) << 32);
    f.word(s.staged | uint64_t(s.modified) << 32);
    f.word(s.untracked | uint64_t(s.conflicts) << 32);
    f.word(s.pr_number | uint64_t(s.pr_state) << 32 | uint64_t(s.pr_review) << 40);
    f.word(s.pr_threads | uint64_t(s.checks_total) << 32);
    f.word(s.checks_passed | uint64_t(s.checks_failed) << 32);
    f.word(s.checks_pending);
    f.age(s.pr_age);
    f.word(s.peers_on);
    f.word(s.peers.size());
    for (const app::PanelPeer& peer : s.peers) {
        f.text(peer.name);
        f.text(peer.doing);
        f.text(peer.role);
        f.word(peer.state | uint64_t(peer.waiting) << 8);
        f.word(peer.sent | uint64_t(peer.received) << 32);
    }
    f.word(s.letters_waiting);
    f.word(s.letters_held);
    f.word(s.mcp_servers.size());
    for (std::string_view name : s.mcp_servers)
        f.text(name);
    f.word(s.mcp_calls.size());
    for (uint64_t calls : s.mcp_calls)
        f.word(calls);
    return f.hash;
}

namespace {

// A monotonic instant as the wall clock of the frame reads it; unknown without both clocks.
app::PanelInstant wall_of(std::optional<std::chrono::steady_clock::time_point> at, app::PanelInstant now,
                          std::optional<app::Instant> instant)
{
    if (!at || !now.known() || !instant)
        return {};
    // Both points are on the steady clock, so their difference is a true distance even if the wall
    // clock was set; it is then taken off the frame's wall time. With now at 1000 s and an event
    // 2.5 s back, the result is 997 s and 500,000,000 ns.
    const int64_t back = std::chrono::duration_cast<std::chrono::nanoseconds>(*instant - *at).count();
    const int64_t now_ns = int64_t(now.seconds) * 1'000'000'000 + now.nanos;
    // An event later than the frame counts as now, and one further back than the wall clock
    // reaches counts as 0, so the unsigned parts below never come from a negative number.
    const int64_t then = back > now_ns ? 0 : now_ns - std::max<int64_t>(back, 0);
    return {uint64_t(then / 1'000'000'000), uint32_t(then % 1'000'000'000)};
}

// 0 open, 1 waiting for a step not done, 2 doing, 3 done, 4 blocked.
uint8_t todo_display(const agent::TodoStep& step, const std::vector<agent::TodoStep>& steps)
{
    switch (step.state) {
    case agent::TodoState::Doing: return 2;
    case agent::TodoState::Done: return 3;
    case agent::TodoState::Blocked: return 4;
    case agent::TodoState::Todo: break;
    }
    // One listed step that is not done is enough for 1. An id without a matching step holds
    // nothing back: after {3, 7}, with 3 done and no step 7, gives 0.
    for (uint32_t id : step.after)
        for (const agent::TodoStep& other : steps)
            if (other.id == id && other.state != agent::TodoState::Done)
                return 1;
    return 0;
}

} // namespace

void side_panel_sources_refresh(app::AppState& state, uint64_t wall_seconds)
{
    app::SidePanelSources& sources = state.side_panel->sources;
    sources.todo.clear();
    if (state.todo_list) {
        const std::vector<agent::TodoStep> steps = agent::todo_list_snapshot(*state.todo_list);
        for (const agent::TodoStep& step : steps)
            sources.todo.push_back({step.text, step.started, step.spent_ms, step.under != 0, todo_display(step, steps)});
    }
    if (wall_seconds > 0)
        app::schedules_view_refresh(state, int64_t(wall_seconds), false);
    // The hub follows mcp.toml while the session runs: the servers it describes now.
    if (state.slash->mcp_hub)
        state.slash->mcp_servers = mcp::mcp_server_summaries(*state.slash->mcp_hub);
}

namespace {

// The Git and PR sections, from what the session's git thread last reported; none while git is off,
// outside a repository or before the first status.
void side_panel_git_fill(const app::AppState& state, std::optional<app::Instant> instant, app::SidePanelSnapshot& out)
{
    const app::GitJobsState& git = *state.git_jobs;
    // Everything is reset first, since out can carry the previous frame's values and the returns
    // below leave early. git_state ends as 3 with nothing to show, 2 with a status but no pull
    // request, 1 with a pull request and the failed flag set, and 0 with a pull request and no
    // failure.
    out.git_state = 3;
    out.branch = out.head = {};
    out.ahead = out.behind = out.staged = out.modified = out.untracked = out.conflicts = 0;
    out.pr_number = out.pr_threads = out.checks_total = out.checks_passed = out.checks_failed = out.checks_pending = 0;
    out.pr_state = out.pr_review = 0;
    out.pr_age = 0;
    if (state.settings.git == state::SettingToggle::Off || !app::git_watched(git) || !git.status)
        return;
    const tools::git::StatusSnapshot& status = *git.status;
    out.branch = status.head;
    out.head = status.oid;
    out.ahead = status.ahead;
    out.behind = status.behind;
    for (const tools::git::StatusEntry& entry : status.entries) {
        switch (entry.kind) {
        case tools::git::EntryKind::Unmerged:
            ++out.conflicts;
            break;
        case tools::git::EntryKind::Untracked:
            ++out.untracked;
            break;
        // x and y are git's two status letters, index then working tree, with '.' for unchanged.
        // They count separately, so a file marked MM adds 1 to staged and 1 to modified, and one
        // marked M. adds to staged alone.
        case tools::git::EntryKind::Changed:
            out.staged += entry.x != '.' ? 1 : 0;
            out.modified += entry.y != '.' ? 1 : 0;
            break;
        }
    }
    out.git_state = 2;
    if (!git.pull_request)
        return;
    const tools::git::PullRequestStatus& pr = *git.pull_request;
    out.git_state = git.pull_request_failed ? 1 : 0;
    out.pr_number = pr.number;
    out.pr_state = uint8_t(pr.state);
    out.pr_review = uint8_t(pr.review_decision);
    for (const tools::git::ReviewThread& thread : pr.review_threads)
        out.pr_threads += thread.resolved ? 0 : 1;
    for (const tools::git::PullRequestCheck& check : pr.checks) {
        ++out.checks_total;
        switch (check.state) {
        // A skipped check counts as passed, so skipped ones do not hold passed below total: 5
        // passed, 1 skipped and 1 pending give 6 of 7.
        case tools::git::CheckState::Passed:
        case tools::git::CheckState::Skipped:
            ++out.checks_passed;
            break;
        case tools::git::CheckState::Failed:
            ++out.checks_failed;
            break;
        case tools::git::CheckState::Pending:
            ++out.checks_pending;
            break;
        }
    }
    if (instant && git.pull_request_at && *instant > *git.pull_request_at)
        out.pr_age = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(*instant - *git.pull_request_at).count());
}

} // namespace

// Reads the state without changing it and overwrites out, which may be reused between frames: its
// lists are cleared and then refilled. now and instant must be the same moment on the wall clock
// and on the steady clock, because wall_of subtracts on one to get a time on the other.
void side_panel_snapshot(const app::AppState& state, bool compact, uint8_t toggles, bool footer,
                         app::PanelInstant now, std::optional<app::Instant> instant, app::SidePanelSnapshot& out)
{
    out.widths = state.side_panel_widths;
    out.compact = compact;
    out.wide_possible = state.side_panel_widths[0] != 52 && state.side_panel_on && state.term_cols > 137;
    out.footer = footer;
    out.toggles = toggles;
    out.now = now;

    out.title = state.session_title;
    out.peer_name = state.frame->peer_name;
    out.account = state.current_account;
    out.model = state.current_model;
    out.effort_word = state.effort_level == ai::EffortLevel::Off ? std::string_view() : ai::effort_word(state.effort_level);
    out.mode_word = state.models->permission_mode
                        ? state::permit_mode_word(state.models->permission_mode->effective())
                        : std::string_view();
    out.update_notice = state.update_line;
    out.linear_label = state.linear_run->panel_label;

    // 2 means no goal, and side_work_sections_draw then leaves the section out. With a goal it is
    // 1 if the trail's log has entries, which adds the log line, and 0 if not.
    out.goal_state = 2;
    out.goal_turns = out.goal_ceiling = 0;
    out.goal_objective = out.goal_phase = out.goal_status_long = out.goal_status_short = out.goal_detail = {};
    if (const auto& goal = state.goal_state.active) {
        out.goal_state = goal->trail.log.empty() ? 0 : 1;
        out.goal_turns = static_cast<uint16_t>(std::min<uint32_t>(goal->done, 65535));
        // The cap comes before the narrowing to 16 bits. Without it a ceiling of 65536 would turn
        // into 0, which draw_goal takes as no ceiling at all.
        out.goal_ceiling = static_cast<uint16_t>(std::min<uint32_t>(goal->turns, 65535));
        out.goal_objective = goal->text;
        out.goal_status_long = state.goal_view->status_long;
        out.goal_status_short = state.goal_view->status_short;
        if (state.cycle_state.phase == 4)
            out.goal_phase = state::translate_ui_text("judging");
    }

    out.todo.clear();
    for (const app::PanelTodoCopy& step : state.side_panel->sources.todo)
        out.todo.push_back({step.text, wall_of(step.started, now, instant), step.spent_ms, step.sub_step, step.display});
    out.calls.clear();
    for (const app::ToolCallRow& row : state.live.tool_rows)
        out.calls.push_back({row.label, row.detail, row.detail2, {row.flags[0], row.flags[1]},
                             wall_of(row.started, now, instant)});
    out.queued = state.queued_messages.size();
    out.jobs.clear();
    for (const app::JobRow& job : state.jobs_window->jobs)
        out.jobs.push_back({job.number, job.command, job.status, job.exit_code, job.started});
    out.schedule.clear();
    out.schedule_note = {};
    out.schedule_count = 0;
    if (state.scheduler && state.settings.schedules != state::SettingToggle::Off) {
        for (const app::ScheduleSideLine& line : state.schedule_runner->side_lines)
            out.schedule.push_back({line.glyph, line.text, line.status, line.dimmed});
        out.schedule_count = out.schedule.size();
        out.schedule_note = state.schedule_runner->next_line;
    }

    out.window_known = state.context_window_known;
    out.window = state.context_window;
    // A breakdown's own whole when one came; else the last request and its answer, as the status
    // line's item shows them.
    out.context_tokens = state.context_record ? state.context_record->used : app::context_whole_tokens(state);
    out.fold_point = state.settings.compact_at.value_or(0);

    out.index_state = 0;
    out.index_stale = false;
    out.index_progress = 0;
    out.index_bytes = 0;
    out.index_files = 0;
    if (state.code_index) {
        const tools::CodeIndexStatus index = tools::code_index_status(*state.code_index);
        switch (index.load_state) {
        case tools::CodeIndexLoadState::Building:
            out.index_state = 1;
            // Multiplying in 64 bits keeps large file counts from overflowing, and an empty total
            // gives 0 instead of a division by zero. 50 of 200 files is 25; 200 of 200 is held at
            // 99, as the index is still building at that point.
            out.index_progress =
                index.files_total == 0 ? 0 : uint32_t(std::min<uint64_t>(99, uint64_t(index.files_done) * 100 / index.files_total));
            break;
        case tools::CodeIndexLoadState::Loaded:
            out.index_state = 2;
            out.index_stale = index.changed > 0 || index.to_check;
            out.index_bytes = index.bytes;
            out.index_files = index.files;
            break;
        case tools::CodeIndexLoadState::Failed: out.index_state = 3; break;
        case tools::CodeIndexLoadState::Nothing: break;
        }
    }
    // Memory: shown while the session has one that holds facts or changed this session.
    const app::PanelMemoryCopy& memory = state.side_panel->sources.memory;
    out.project_facts = memory.facts[0];
    out.global_facts = memory.facts[1];
    out.memory_changes = memory.changes;
    bool changed = false;
    for (uint32_t change : memory.changes)
        changed = changed || change > 0;
    // The conditional takes the whole && expression. A session that has dropped its last fact has
    // counts of 0 and 0 but a change above 0, so the flag is still 1.
    out.memory_flag = memory.on && (memory.facts[0] + memory.facts[1] > 0 || changed) ? 1 : 0;
    out.last_fact = memory.newest;
    out.last_fact_at = memory.newest_at;

    // The session's figures: the finished turns and the one still running.
    ai::Usage usage = state.session_usage_sums;
    ai::usage_add(usage, state.turn_usage_totals);
    out.tokens_in = usage.input;
    out.tokens_out = usage.output;
    out.tokens_thinking = usage.reasoning;
    out.tokens_cache_read = usage.cache_read;
    out.cost = state.session_cost;
    out.cost_state = state.session_cost > 0 ? 0 : 2;
    out.speed_state = 2;
    // While a measurement is open the live rate alone counts: as long as it is 0 the state stays
    // 2, even with a last rate on record. Once it is closed, 1 marks an exact last rate and 0 any
    // other kind.
    if (const app::ThroughputMeter& meter = state.stream->meter; meter.measure_open) {
        if (meter.rate > 0) {
            out.speed = meter.rate;
            out.speed_state = 0;
        }
    } else if (state.status.last_rate_kind != app::RateKind::None) {
        out.speed = state.status.last_rate;
        out.speed_state = state.status.last_rate_kind == app::RateKind::Exact ? 1 : 0;
    }

    // The usage block, with the reset offer worked out from the account's class and use.
    const app::UsageResetState& store = state.side_panel->usage;
    const std::vector<accounts::UsageSnapshot>& readings = state.errands->usage.snapshots;
    const accounts::UsageSnapshot* row = app::usage_row_find(readings, state.current_account);
    out.usage.reset();
    out.usage_state = 3;
    if (row) {
        app::PanelUsageBlock block;
        block.account = state.current_account;
        // A pointer to the state's own list, not a copy: the snapshot may be used just as long as
        // that list is neither destroyed nor replaced.
        block.rows = &readings;
        block.now = now.known() ? now.seconds : 0;
        const app::UsageAccountClass cls = app::usage_account_class(state.current_account, row);
        const auto highest = accounts::usage_model_peak_window(*row, state.current_model, block.now);
        const bool used_up = highest && highest->first >= 900;
        const auto& pending = store.pending_reset;
        // A pending reset for this account comes before the other offers and lasts until its
        // deadline; with no instant to compare it counts as still pending. Otherwise 3 needs web
        // resets and a used-up window, and 1 needs a subscription that holds at least one reset.
        if (pending && pending->account == state.current_account && (!instant || *instant < pending->deadline)) {
            block.offer = 2;
        } else if (cls == app::UsageAccountClass::WebResets && used_up) {
            block.offer = 3;
        } else if (cls == app::UsageAccountClass::Subscription && row->resets_held.value_or(0) > 0) {
            block.offer = 1;
            block.enter_uses = used_up || store.plan_resets;
        }
        block.resets_left = row->resets_held.value_or(0);
        out.usage = block;
        out.usage_state = 0;
    }

    out.files.clear();
    for (const app::TurnEdit& edit : state.stream->session_edits)
        out.files.push_back({edit.path, edit.added, edit.removed});
    side_panel_git_fill(state, instant, out);
    out.peers_on = state.peer_list != nullptr && state.settings.peers != state::SettingToggle::Off;
    out.peers.clear();
    if (out.peers_on)
        for (const app::PanelPeerCopy& peer : state.side_panel->sources.peers)
            out.peers.push_back({peer.name, peer.state, peer.doing, peer.role, peer.waiting, peer.sent, peer.received});
    out.letters_held = state.peer_letters_held.size();
    // Waiting includes the held letters: 3 queued and 2 held give 5 waiting and 2 held.
    out.letters_waiting = state.peer_letters_queued.size() + out.letters_held;
    out.mcp_servers.clear();
    for (const auto& [name, description] : state.slash->mcp_servers)
        out.mcp_servers.push_back(name);
    // Runs parallel to mcp_servers, with the count at the same index as the name. Without a hub it
    // stays empty even if names are listed, so its size has to be checked before indexing.
    out.mcp_calls.clear();
    if (mcp::McpHub* hub = state.slash->mcp_hub.get())
        for (std::string_view name : out.mcp_servers)
            out.mcp_calls.push_back(mcp::mcp_hub_calls_of(*hub, name));
}

} // namespace quarnel::screen
