// app/auto_turns.cpp: the automatic-turn gate, its snapshot and the sources after the goal.
#include "app/auto_turns.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "agent/harness_notes.h"
#include "agent/planning/todo_list.h"
#include "agent/planning/todo_notes.h"
#include "app/inquiry_state.h"
#include "app/job_view_sync.h"
#include "app/models/models_state.h"
#include "app/notices.h"
#include "app/running_keys_state.h"
#include "app/scheduler.h"
#include "app/stream_state.h"
#include "app/swarm_board_render.h"
#include "app/swarm_board_state.h"
#include "app/turn_begin.h"
#include "platform/wall_clock.h"
#include "state/hash/fnv.h"
#include "state/lang/lang.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "tools/fronts/job_output.h"

namespace quarnel::app {

namespace {

constexpr std::chrono::seconds TYPING_WINDOW{30};
// After an interrupted turn, a scheduled turn waits this long before it may start.
constexpr std::chrono::seconds INTERRUPT_PAUSE{3};
// At most this many turns for ended jobs and subagents in a row without the person.
constexpr uint32_t JOB_SUBAGENT_TURNS_MOST = 3;

// These two row ids mark a history fold and a shell command among the tool rows. auto_snapshot
// uses them to tell such rows from real tool calls.
constexpr std::string_view FOLD_ROW = "\xE2\x89\xA1"; // ≡
constexpr std::string_view BANG_ROW = "!";

uint8_t kind_number(AutoTurnKind kind) { return uint8_t(kind); }

bool is_job_or_todo(uint8_t kind) { return kind == kind_number(AutoTurnKind::Job) || kind == kind_number(AutoTurnKind::Todo); }

// Indexed by the enum's number, so the order must follow AutoTurnKind. Goal and Letter have empty
// labels, and a number past Dream gives an empty text instead of reading beyond the table.
std::string_view kind_label(uint8_t kind)
{
    static constexpr auto LABELS = text::pack_texts(
        [] { return std::array<std::string_view, 7>{"", "", "job", "todo", "schedule", "resume", "dream"}; });
    return kind < LABELS.size() ? LABELS[kind] : std::string_view();
}

// Fixed-width bytes, lowest first, whatever the machine's byte order: 258 becomes 02 01 00 00.
// Fingerprints are built from these, so a change of layout changes the fingerprints.
std::string four_bytes(uint32_t value)
{
    return {char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff), char((value >> 24) & 0xff)};
}

std::string eight_bytes(uint64_t value)
{
    return four_bytes(uint32_t(value)) + four_bytes(uint32_t(value >> 32));
}

// The job `auto_turn_decide` may tell: the first ended job, in table order, whose
// end the model has not heard and that no one stopped.
struct EndedJob {
    uint32_t id = 0;
    std::string command;
};
// Id and command are copied out under the table's lock, so the caller can use them after the lock
// is released.
std::optional<EndedJob> first_untold_job(tools::JobTable& table)
{
    const std::lock_guard hold(table.lock);
    for (const tools::JobRecord& record : table.records)
        if (record.ended_at && !record.end_heard_at && !record.stop_requested)
            return EndedJob{record.id, record.command_line};
    return std::nullopt;
}

// No job the last turn started still runs (none at all before the first turn).
// No job started at or after `turn_start` runs; with no start, no job runs at all.
bool no_job_since_runs(const AppState& state, const std::optional<StreamInstant>& turn_start)
{
    // With no job table nothing can be running, so the answer is yes.
    const std::shared_ptr<tools::JobTable>& table = state.jobs_window->table;
    if (!table)
        return true;
    const std::lock_guard hold(table->lock);
    for (const tools::JobRecord& record : table->records) {
        if (record.ended_at)
            continue;
        // A job older than the turn, say a server started two turns ago, does not count against
        // it; one started at the very instant of turn_start does.
        if (!turn_start || record.started_at >= *turn_start)
            return false;
    }
    return true;
}

bool no_job_of_the_last_turn_runs(const AppState& state)
{
    return no_job_since_runs(state, state.stream->turn_started_at);
}

// Without a list there is nothing to remind of, even if the tool is offered.
bool todo_tool_offered(const AppState& state)
{
    if (!state.todo_list)
        return false;
    // Before the worker listed its tools, the session's list stands for the tool.
    if (state.offered_tools.empty())
        return true;
    return std::ranges::any_of(state.offered_tools, [](const auto& row) { return row.first == "todo"; });
}

// A turn nobody typed: its text goes to the model alone, neither echoed nor kept as a prompt.
TurnJob begin_unprompted(AppState& state, std::string_view text, Instant now)
{
    // The empty prompt keeps the text out of the conversation as the person's words; the preface
    // carries it instead. The flag set below tells the rest of the UI that this start was
    // automatic.
    TurnJob job = app_turn_begin(state, "", {}, now);
    job.preface = std::string(text);
    state.auto_turn_starting = true;
    return job;
}

// The tests run from cheap to costly, and the table is locked only after the gate has agreed.
// Nothing is recorded until a job is found that has not fired recently, so a refused attempt
// leaves no trace and can be tried again.
std::optional<TurnJob> job_source(AppState& state, const AutoSnapshot& snapshot, Instant now)
{
    const std::shared_ptr<tools::JobTable>& table = state.jobs_window->table;
    if (!table || state.job_subagent_turns >= JOB_SUBAGENT_TURNS_MOST)
        return std::nullopt;
    const uint8_t verdict = auto_gate(state.auto_turns, kind_number(AutoTurnKind::Job), snapshot, now);
    if (verdict != AUTO_VERDICT_OBSERVE && verdict != AUTO_VERDICT_GO)
        return std::nullopt;
    const std::optional<EndedJob> job = first_untold_job(*table);
    if (!job)
        return std::nullopt;
    // The id alone identifies the job, so the same ended job cannot start a second turn within the
    // quiet period.
    const uint64_t fingerprint = auto_fingerprint("job", four_bytes(job->id));
    if (auto_recent_fire(state.auto_turns, fingerprint, now))
        return std::nullopt;
    const std::string word = tools::command_first_word(job->command);
    if (verdict == AUTO_VERDICT_OBSERVE) {
        // Under observe the trigger is noted as if it had fired. Otherwise the same notice would
        // come again at each decision.
        state.auto_turns.recent.put(fingerprint, now);
        auto_note_would_run(state, kind_number(AutoTurnKind::Job),
                            notice_text("job {} ended", {std::to_string(job->id)}), word);
        return std::nullopt;
    }
    auto_record_start(state.auto_turns, AutoTurnKind::Job, fingerprint, now);
    // Counted together with the subagent turns: after two job turns and one subagent turn, neither
    // source starts another until auto_person_spoke clears the counter.
    ++state.job_subagent_turns;
    app_push_notice_plain(state, notice_text("job {} ({}) ended \xE2\x80\x94 the model is told",
                                             {std::to_string(job->id), text::text_without_unsafe(word)}));
    return begin_unprompted(state, "", now);
}

// Works like job_source and shares its gate kind, its limit of three and the "job" tag, but takes
// the oldest waiting report. The report is only read here, not removed; the recent-trigger ring
// keeps it from firing again at once.
std::optional<TurnJob> subagent_source(AppState& state, const AutoSnapshot& snapshot, Instant now)
{
    if (state.subagent_reports.empty() || state.job_subagent_turns >= JOB_SUBAGENT_TURNS_MOST)
        return std::nullopt;
    const uint8_t verdict = auto_gate(state.auto_turns, kind_number(AutoTurnKind::Job), snapshot, now);
    if (verdict != AUTO_VERDICT_OBSERVE && verdict != AUTO_VERDICT_GO)
        return std::nullopt;
    const SubagentReport report = state.subagent_reports.front();
    const uint64_t fingerprint = auto_fingerprint("job", report.key);
    if (auto_recent_fire(state.auto_turns, fingerprint, now))
        return std::nullopt;
    if (verdict == AUTO_VERDICT_OBSERVE) {
        state.auto_turns.recent.put(fingerprint, now);
        auto_note_would_run(state, kind_number(AutoTurnKind::Job), "subagent ended", report.line);
        return std::nullopt;
    }
    auto_record_start(state.auto_turns, AutoTurnKind::Job, fingerprint, now);
    ++state.job_subagent_turns;
    app_push_notice_plain(state, notice_text("{} \xE2\x80\x94 the model is told", {text::text_without_unsafe(report.line)}));
    return begin_unprompted(state, "", now);
}

std::optional<TurnJob> todo_source(AppState& state, const AutoSnapshot& snapshot, Instant now)
{
    // A job from the last turn that still runs holds the reminder back, since the open steps may
    // be waiting for it.
    if (state.settings.todo_continue == state::SettingToggle::Off || !todo_tool_offered(state) ||
        !no_job_of_the_last_turn_runs(state))
        return std::nullopt;
    const uint8_t verdict = auto_gate(state.auto_turns, kind_number(AutoTurnKind::Todo), snapshot, now);
    if (verdict != AUTO_VERDICT_OBSERVE && verdict != AUTO_VERDICT_GO)
        return std::nullopt;
    uint64_t list_fingerprint = 0;
    std::optional<std::pair<size_t, std::string>> open;
    {
        // Fingerprint and reminder are taken under one lock, so both describe the same state of
        // the list. Between two locks a step could change, and the nudge would be recorded for a
        // list it was not made from.
        const std::lock_guard hold(state.todo_list->lock);
        list_fingerprint = agent::todo_signature(state.todo_list->steps);
        open = agent::todo_open_steps_reminder(state.todo_list->steps);
    }
    if (!open)
        return std::nullopt;
    AutoTurnState& turns = state.auto_turns;
    if (turns.last_todo_nudge == list_fingerprint)
        return std::nullopt; // nothing moved since the last nudge or the person's message
    const uint64_t fingerprint = auto_fingerprint("todo", eight_bytes(list_fingerprint));
    // The test above compares only with the latest nudge. This one also catches a list that
    // changed and then went back to a state nudged a moment ago.
    if (auto_recent_fire(turns, fingerprint, now))
        return std::nullopt;
    // Set before the verdict is split, so a turn only noted under observe also counts as the nudge
    // for this list.
    turns.last_todo_nudge = list_fingerprint;
    const std::string count = std::to_string(open->first);
    if (verdict == AUTO_VERDICT_OBSERVE) {
        turns.recent.put(fingerprint, now);
        auto_note_would_run(state, kind_number(AutoTurnKind::Todo), notice_text("todo: {} open", {count}), open->second);
        return std::nullopt;
    }
    auto_record_start(turns, AutoTurnKind::Todo, fingerprint, now);
    app_push_notice_plain(state, notice_text("\xE2\x86\xBB todo: {} open \xE2\x80\x94 continuing", {count}));
    return begin_unprompted(state, open->second, now);
}

} // namespace

// Gathers in one pass what the gate needs from the state, so auto_gate itself can work on plain
// values. The autonomy is resolved here: unset means Auto.
AutoSnapshot auto_snapshot(const AppState& state, Instant now)
{
    AutoSnapshot snapshot;
    snapshot.autonomy = state.settings.autonomy == state::Autonomy::Unset ? state::Autonomy::Auto : state.settings.autonomy;
    bool folding = false;
    for (const ToolCallRow& row : state.live.tool_rows) {
        // A fold makes the app busy, a shell command row is ignored here, and any other row is an
        // open tool call.
        if (row.id == FOLD_ROW)
            folding = true;
        else if (row.id != BANG_ROW)
            snapshot.call_open = true;
    }
    // Queued messages count as busy only in phase 0. In the other phases they do not block, so
    // auto_turn_decide can still start a letter turn while messages wait.
    snapshot.busy = state.turn_running != 0 || (!state.queued_messages.empty() && state.cycle_state.phase == 0) ||
                    state.switches_in_flight != 0 || folding;
    snapshot.question = (state.inquiry && state.inquiry->mode == InquiryMode::Question) || !state.question_queue.empty() || state.pending_permission.has_value();
    // Only white space on the prompt does not count as typing, and neither does text left
    // untouched for 30 seconds.
    snapshot.typing = !text::trim_unicode_white_space(state.input.text).empty() && state.last_input_at &&
                      now - *state.last_input_at < TYPING_WINDOW;
    if (const std::optional<agent::GoalView>& goal = state.goal_state.active) {
        using Kind = agent::GoalStatus::Kind;
        snapshot.goal_driving = goal->status.kind == Kind::Running && !state.auto_turns.off;
        snapshot.goal_paused = goal->status.kind == Kind::Paused || goal->status.kind == Kind::Stopped;
    }
    // Stays 0 when no letter waits, which the gate treats as older than any later opening of the
    // conversation.
    for (const AppState::LetterWake& letter : state.peer_letters_waking)
        snapshot.newest_letter_ms = std::max(snapshot.newest_letter_ms, letter.at_ms);
    return snapshot;
}

// Returns the first reason that applies, so the order of the tests is also the order in which
// reasons are reported. The first five tests hold for every kind; the later ones name the kinds
// they concern. It changes nothing and can be asked as often as needed.
uint8_t auto_gate(const AutoTurnState& turns, uint8_t kind, const AutoSnapshot& snapshot, Instant now)
{
    const bool job_or_todo = is_job_or_todo(kind);
    if (turns.off)
        return AUTO_VERDICT_OFF;
    if (snapshot.busy)
        return AUTO_VERDICT_BUSY;
    if (snapshot.question)
        return AUTO_VERDICT_QUESTION;
    if (snapshot.call_open)
        return AUTO_VERDICT_CALL_OPEN;
    if (snapshot.goal_driving)
        return AUTO_VERDICT_GOAL_DRIVES;
    if (job_or_todo && snapshot.goal_paused)
        return AUTO_VERDICT_GOAL_PAUSED;
    if (turns.just_opened != 0 &&
        (job_or_todo || (kind == kind_number(AutoTurnKind::Letter) && snapshot.newest_letter_ms < turns.opened_at_ms)))
        return AUTO_VERDICT_JUST_OPENED;
    // The held outcome's own number is returned as the verdict, for example 2 for Refused. The
    // numbers of AutoTurnOutcome and the verdict constants therefore share one range and must be
    // changed together.
    if (job_or_todo && turns.hold != AutoTurnOutcome::None)
        return uint8_t(turns.hold);
    // An end later than now also counts as just interrupted, so a caller passing a slightly older
    // time does not slip through the pause.
    if (kind == kind_number(AutoTurnKind::Schedule) && turns.last_outcome == AutoTurnOutcome::Interrupted &&
        turns.last_turn_end && (*turns.last_turn_end > now || now - *turns.last_turn_end < INTERRUPT_PAUSE))
        return AUTO_VERDICT_JUST_INTERRUPTED;
    if (kind == kind_number(AutoTurnKind::Todo) && turns.last_outcome == AutoTurnOutcome::OutputLimit)
        return AUTO_VERDICT_ANSWER_CUT;
    // Letters are exempt because they have a budget of their own in peer_turns_used.
    if (kind != kind_number(AutoTurnKind::Letter) && turns.in_a_row >= AUTO_TURNS_IN_A_ROW_MOST)
        return AUTO_VERDICT_IN_A_ROW;
    if (job_or_todo && snapshot.typing)
        return AUTO_VERDICT_TYPING;
    const bool autonomous_kind = job_or_todo || kind == kind_number(AutoTurnKind::Schedule);
    if (autonomous_kind && snapshot.autonomy == state::Autonomy::Off)
        return AUTO_VERDICT_OFF;
    if (autonomous_kind && snapshot.autonomy == state::Autonomy::Observe)
        return AUTO_VERDICT_OBSERVE;
    return AUTO_VERDICT_GO;
}

// Zero means a turn may start now, a positive time tells when to ask again, and none means that no
// clock will lift the reason, so only a change of state can.
std::optional<std::chrono::nanoseconds> auto_gate_wait(const AppState& state, uint8_t kind, bool wake_on_observe,
                                                       Instant now)
{
    const AutoTurnState& turns = state.auto_turns;
    const uint8_t verdict = auto_gate(turns, kind, auto_snapshot(state, now), now);
    switch (verdict) {
    case AUTO_VERDICT_GO:
        return std::chrono::nanoseconds::zero();
    case AUTO_VERDICT_OBSERVE:
        return wake_on_observe ? std::optional(std::chrono::nanoseconds::zero()) : std::nullopt;
    case AUTO_VERDICT_JUST_INTERRUPTED:
        // The end of the pause is worked out from the last turn's end: one second after an
        // interruption the remaining wait is two seconds.
        if (turns.last_outcome == AutoTurnOutcome::Interrupted && turns.last_turn_end) {
            const Instant over = *turns.last_turn_end + INTERRUPT_PAUSE;
            if (over > now)
                return std::chrono::duration_cast<std::chrono::nanoseconds>(over - now);
        }
        return std::nullopt;
    case AUTO_VERDICT_TYPING:
        // With the last input 20 seconds ago the wait is 10 seconds. Further typing moves the end,
        // so the gate has to be asked again once the wait is over.
        if (state.last_input_at) {
            const Instant over = *state.last_input_at + TYPING_WINDOW;
            if (over > now)
                return std::chrono::duration_cast<std::chrono::nanoseconds>(over - now);
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// The zero byte between tag and identity keeps pairs apart that would otherwise join to the same
// text, such as "ab" with "c" and "a" with "bc".
uint64_t auto_fingerprint(std::string_view tag, std::string_view identity)
{
    uint64_t hash = state::fnv1a_64(tag);
    // The length is given explicitly because a view made from the bare literal would stop at the
    // zero and be empty.
    hash = state::fnv1a_64_extend(hash, std::string_view("\0", 1));
    return state::fnv1a_64_extend(hash, identity);
}

// Returns the rest of the quiet period if this trigger fired lately, else none. Only the ring's
// eight slots are known, so a trigger pushed out by eight newer ones counts as not fired.
std::optional<std::chrono::nanoseconds> auto_recent_fire(const AutoTurnState& turns, uint64_t fingerprint, Instant now)
{
    for (const TriggerSlot& slot : turns.recent.slots) {
        if (!slot.fired_at || slot.fingerprint != fingerprint)
            continue;
        // A firing time ahead of now counts as zero elapsed, which gives the full quiet period
        // instead of a negative age.
        const auto elapsed = now > *slot.fired_at ? now - *slot.fired_at : Instant::duration::zero();
        // When the period is exactly used up the rest would be zero, and the trigger is free
        // again.
        if (elapsed <= AUTO_QUIET_PERIOD && AUTO_QUIET_PERIOD - elapsed != Instant::duration::zero())
            return std::chrono::duration_cast<std::chrono::nanoseconds>(AUTO_QUIET_PERIOD - elapsed);
    }
    return std::nullopt;
}

// Used by the sources whose turns count toward the limit in a row. Letter turns bypass it and do
// their own bookkeeping, since they must not raise in_a_row.
void auto_record_start(AutoTurnState& turns, AutoTurnKind kind, uint64_t fingerprint, Instant now)
{
    turns.last_kind = kind;
    ++turns.in_a_row;
    ++turns.this_session;
    turns.recent.put(fingerprint, now);
}

void auto_note_would_run(AppState& state, uint8_t kind, std::string_view text, std::string_view detail)
{
    const std::string shown(state::translate_ui_text(text));
    // The notice shows only the detail's first line, or all of it when there is no line break. The
    // record below keeps the full detail and the text as it was passed in.
    const std::string_view first_line = detail.substr(0, detail.find('\n'));
    app_push_notice_plain(state, state::translate_filled("\xE2\x86\xBB would run: {} \xC2\xB7 {} (autonomy = observe)",
                                                         {shown, first_line}));
    state.would_run.push_back({std::string(kind_label(kind)), std::string(text), std::string(detail),
                               platform::unix_time_millis()});
}

// Shown once per run of automatic turns: the flag stays up until the person speaks or a
// conversation is opened.
void auto_row_notice(AppState& state)
{
    AutoTurnState& turns = state.auto_turns;
    if (turns.in_a_row < AUTO_TURNS_IN_A_ROW_MOST || turns.row_notice_shown)
        return;
    turns.row_notice_shown = true;
    app_push_notice_plain(state, state::translate_filled("\xE2\x86\xBB {} turns in a row without you: nothing more starts "
                                                         "by itself until you type \xE2\x80\x94 `/auto` says where it stands",
                                                         {std::to_string(AUTO_TURNS_IN_A_ROW_MOST)}));
}

std::optional<TurnJob> auto_continuation_due(AppState& state, Instant now)
{
    std::optional<RetryWait>& pending = state.models->retry.retry_wait;
    if (!pending || state.turn_running != 0 || now < pending->due)
        return std::nullopt;
    // The wait is taken out before the gate is asked, so a refusal drops the continuation for good
    // instead of trying again at the next call.
    const RetryWait wait = *std::exchange(pending, std::nullopt);
    const uint8_t verdict = auto_gate(state.auto_turns, kind_number(AutoTurnKind::Resume), auto_snapshot(state, now), now);
    if (verdict != AUTO_VERDICT_GO) {
        auto_row_notice(state);
        return std::nullopt;
    }
    // The attempt count is part of the identity, so each further attempt has a different
    // fingerprint. Here it is only recorded; the resume path does not test the ring.
    const std::string identity = std::string(1, char(wait.retry_class)) + std::string(1, '\0') +
                                 four_bytes(state.models->retry.retry_attempts);
    auto_record_start(state.auto_turns, AutoTurnKind::Resume, auto_fingerprint("resume", identity), now);
    app_push_notice_translated(state, "\xE2\x86\xBB continuing where the turn was cut");
    return begin_unprompted(state, agent::harness_note::ENTER_CARRIES_ON, now);
}

std::optional<TurnJob> auto_job_check_due(AppState& state, Instant now)
{
    JobView& view = *state.jobs_window;
    const auto earliest = std::ranges::min_element(view.checks, {}, &JobCheck::next);
    // Only the earliest check matters for whether anything is due. The iterator is tested for the
    // end first, because the list may be empty.
    if (earliest == view.checks.end() || earliest->next > now || state.turn_running != 0)
        return std::nullopt;
    const uint8_t verdict = auto_gate(state.auto_turns, kind_number(AutoTurnKind::Job), auto_snapshot(state, now), now);
    // The gate is asked before any check is moved on, so a refusal leaves the checks due and they
    // are looked at again at the next call.
    if (verdict != AUTO_VERDICT_OBSERVE && verdict != AUTO_VERDICT_GO)
        return std::nullopt;
    uint32_t count = 0;
    std::vector<uint32_t> counted;
    for (JobCheck& check : view.checks) {
        if (check.next > now)
            continue;
        // The loop steps past now rather than adding one period. A check that is several periods
        // late, for instance after a long turn, then gives one question and not a burst of them.
        while (check.next <= now)
            check.next += JOB_CHECK_EVERY;
        ++count;
        counted.push_back(check.job);
    }
    // The earliest start among the counted jobs goes along as job_report_mark. If none of them is
    // in the table any more, the mark is the present time.
    std::optional<Instant> first_start;
    if (view.table) {
        const std::lock_guard hold(view.table->lock);
        for (const tools::JobRecord& record : view.table->records)
            if (std::ranges::find(counted, record.id) != counted.end() &&
                (!first_start || record.started_at < *first_start))
                first_start = record.started_at;
    }
    // The time is part of the fingerprint, so two rounds of checks do not count as the same
    // trigger. Repetition is held back by the advanced check times instead.
    const std::string at = std::to_string(now.time_since_epoch().count());
    const uint64_t fingerprint =
        auto_fingerprint("job", "job-5m-check:" + at + ":" + std::to_string(count));
    const std::string counted_text = std::to_string(count);
    if (verdict == AUTO_VERDICT_OBSERVE) {
        state.auto_turns.recent.put(fingerprint, now);
        auto_note_would_run(state, kind_number(AutoTurnKind::Job), "5-min job check",
                            state::translate_filled("{} background jobs over 5 min to check", {counted_text}));
        return std::nullopt;
    }
    app_push_notice_plain(state, notice_text("\xE2\x97\x87 background jobs over 5 min: {} \xE2\x80\x94 asking the "
                                             "model if all is ok",
                                             {counted_text}));
    // This counts toward the turns in a row but not toward job_subagent_turns, so the limit of
    // three does not apply to these checks.
    auto_record_start(state.auto_turns, AutoTurnKind::Job, fingerprint, now);
    TurnJob job = begin_unprompted(state, "", now);
    job.job_report_mark = first_start.value_or(now);
    return job;
}

// Starts a turn for the swarm's lead when posts wait in its inbox. It needs an unfinished swarm
// whose lead is not busy, and borrows the gate of the letters. It records nothing in the
// automatic-turn counters itself.
std::optional<TurnJob> auto_swarm_turn(AppState& state, Instant now)
{
    const std::shared_ptr<agent::SwarmHub>& hub = state.swarm_board->hub;
    if (state.turn_running != 0 || !state.queued_messages.empty() || !hub)
        return std::nullopt;
    uint64_t newest_ms = 0;
    {
        // The hub is locked only while the newest waiting post is found; the gate and the wake job
        // run after its release, so this lock is not held across them.
        const std::lock_guard hold(hub->lock);
        const std::optional<agent::SwarmState>& swarm = hub->swarm;
        if (!swarm || swarm->finished || swarm->lead_busy || swarm->lead_inbox.empty())
            return std::nullopt;
        for (const agent::SwarmPost& post : swarm->posts)
            if (std::ranges::find(swarm->lead_inbox, post.seq) != swarm->lead_inbox.end())
                newest_ms = std::max(newest_ms, post.at);
    }
    // The posts stand where letters would: older than the conversation's opening, they wait.
    AutoSnapshot snapshot = auto_snapshot(state, now);
    // Replaces the letters' time taken by the snapshot; otherwise an unrelated letter would decide
    // whether the posts count as newer than the opening.
    snapshot.newest_letter_ms = newest_ms;
    if (auto_gate(state.auto_turns, kind_number(AutoTurnKind::Letter), snapshot, now) != AUTO_VERDICT_GO)
        return std::nullopt;
    return swarm_lead_wake_job(state);
}

// Explains why waiting letters start no turn, and returns none when nothing holds them. Its tests
// mirror those of auto_letters_turn, so a rule changed there has to be changed here too, or the
// explanation no longer fits.
std::optional<LetterWait> auto_letters_wait(const AppState& state, Instant now)
{
    // An unset budget becomes the largest number, in effect no limit. Zero is answered first,
    // without the hint, because no letter may start a turn then.
    const uint32_t budget = state.settings.peer_turns.value_or(UINT32_MAX);
    if (budget == 0)
        return LetterWait{"peer_turns = 0", false};
    const uint8_t verdict = auto_gate(state.auto_turns, kind_number(AutoTurnKind::Letter), auto_snapshot(state, now), now);
    // With automatic turns off, letting the letter in starts nothing either.
    const bool let_hint = verdict != AUTO_VERDICT_OFF;
    // The used-up budget is reported ahead of the gate's verdict, so the person sees the reason
    // that time alone does not lift.
    if (state.status.peer_turns_used >= budget)
        return LetterWait{state::translate_filled("peer_turns = {}, all taken without you", {std::to_string(budget)}),
                          let_hint};
    if (verdict != AUTO_VERDICT_GO)
        return LetterWait{skip_reason_text(verdict), let_hint};
    std::string ids;
    for (const AppState::LetterWake& letter : state.peer_letters_waking)
        ids += std::string(1, '\0') + letter.id;
    // The ids are joined with a zero byte before each, so the first byte is cut off: letters a and
    // b give a, zero, b. This must match the joining in auto_letters_turn, or the fingerprint
    // would not be found.
    if (auto_recent_fire(state.auto_turns, auto_fingerprint("letter", ids.empty() ? ids : ids.substr(1)), now))
        return LetterWait{std::string(state::translate_ui_text("a turn for it went a moment ago")), true};
    return std::nullopt;
}

std::optional<TurnJob> auto_letters_turn(AppState& state, Instant now)
{
    if (state.peer_letters_queued.empty() || state.settings.peers == state::SettingToggle::Off)
        return std::nullopt;
    // Despite the local name, this is the count of letter turns since the person last spoke, and a
    // reference, so the increment below writes to the status.
    uint32_t& in_a_row = state.status.peer_turns_used;
    if (state.settings.peer_turns && in_a_row >= *state.settings.peer_turns)
        return std::nullopt;
    if (auto_gate(state.auto_turns, kind_number(AutoTurnKind::Letter), auto_snapshot(state, now), now) !=
        AUTO_VERDICT_GO)
        return std::nullopt;
    // The fingerprint covers the whole set of waiting letters. When another one arrives the set
    // differs, and a new turn may start without waiting for the quiet period.
    std::string ids;
    for (const AppState::LetterWake& letter : state.peer_letters_waking)
        ids += std::string(1, '\0') + letter.id;
    // The tag's own zero byte is the first letter's separator.
    const uint64_t fingerprint = auto_fingerprint("letter", ids.empty() ? ids : ids.substr(1));
    if (auto_recent_fire(state.auto_turns, fingerprint, now))
        return std::nullopt;
    // Recorded by hand and without in_a_row, since letter turns do not use up the limit that the
    // gate applies to the other kinds.
    AutoTurnState& turns = state.auto_turns;
    turns.last_kind = AutoTurnKind::Letter;
    ++turns.this_session;
    turns.recent.put(fingerprint, now);
    // The counter stops at its largest value; wrapping to 0 would open the budget again.
    if (in_a_row != UINT32_MAX)
        ++in_a_row;
    // The request carries the waiting letters themselves.
    return begin_unprompted(state, "", now);
}

std::optional<TurnJob> auto_turn_decide(AppState& state, Instant now)
{
    const uint8_t phase = state.cycle_state.phase;
    if (phase == ULTRA_ASKING)
        return std::nullopt; // the Ultra cycle asks its questions: nothing starts by itself
    if (phase != ULTRA_OFF)
        return auto_letters_turn(state, now);
    if (std::optional<TurnJob> job = auto_letters_turn(state, now))
        return job;
    if (std::optional<TurnJob> job = auto_swarm_turn(state, now))
        return job;
    // The three sources below share one snapshot. That is sound because a source that starts a
    // turn returns at once, and one that only leaves a note changes nothing the snapshot holds.
    const AutoSnapshot snapshot = auto_snapshot(state, now);
    if (std::optional<TurnJob> job = job_source(state, snapshot, now))
        return job;
    if (std::optional<TurnJob> job = subagent_source(state, snapshot, now))
        return job;
    if (std::optional<TurnJob> job = todo_source(state, snapshot, now))
        return job;
    // Reached only when no source started a turn, so the notice about the limit does not appear
    // beside a fresh automatic turn.
    auto_row_notice(state);
    return std::nullopt;
}

// The person's message lifts the hold, the limits and the wait after opening. The switch set by
// /auto off, the session total and the recent triggers stay as they are, so a trigger from a
// moment ago still keeps its quiet period.
void auto_person_spoke(AppState& state)
{
    AutoTurnState& turns = state.auto_turns;
    turns.in_a_row = 0;
    turns.hold = AutoTurnOutcome::None;
    turns.just_opened = 0;
    turns.row_notice_shown = false;
    state.job_subagent_turns = 0;
    state.status.peer_turns_used = 0;
    state.models->retry.retry_wait.reset(); // the person's words replace a continuation that waited
    if (state.todo_list) {
        const std::lock_guard hold(state.todo_list->lock);
        // The current list counts as already nudged, because the person has just spoken with it as
        // it stands. A reminder comes only after a step has changed.
        turns.last_todo_nudge = agent::todo_signature(state.todo_list->steps);
    }
}

void auto_conversation_opened(AppState& state, uint64_t wall_ms)
{
    AutoTurnState& turns = state.auto_turns;
    turns.in_a_row = 0;
    turns.hold = AutoTurnOutcome::None;
    turns.row_notice_shown = false;
    turns.just_opened = 1;
    turns.opened_at_ms = wall_ms;
    turns.last_todo_nudge.reset();
}

void auto_turn_outcome(AppState& state, AutoTurnOutcome outcome, Instant now)
{
    AutoTurnState& turns = state.auto_turns;
    turns.last_outcome = outcome;
    turns.last_turn_end = now;
    // Only a refused, empty, interrupted or failed turn sets the hold. A later turn that ends well
    // does not lift it; that takes the person's message or a newly opened conversation.
    if (outcome != AutoTurnOutcome::EndedWell && outcome != AutoTurnOutcome::OutputLimit &&
        outcome != AutoTurnOutcome::None)
        turns.hold = outcome;
}

bool open_steps_banner_set(AppState& state)
{
    // The low byte of the banner word holds its kind, so it is masked out before the comparison;
    // the open-step count packed beside it must not affect the test.
    if ((state.live.stop_banner & 0xff) != STOP_BANNER_NONE || state.turn_running != 0 || !state.queued_messages.empty() ||
        state.auto_turns.last_outcome == AutoTurnOutcome::Interrupted || state.cycle_state.phase != 0 ||
        !state.todo_list || !no_job_since_runs(state, state.turn_began_at))
        return false;
    size_t open = 0;
    {
        const std::lock_guard hold(state.todo_list->lock);
        if (std::optional<std::pair<size_t, std::string>> steps = agent::todo_open_steps_reminder(state.todo_list->steps))
            open = steps->first;
    }
    if (open == 0)
        return false;
    // The count is capped before it is narrowed to 32 bits, since a plain cast would wrap a larger
    // number.
    state.live.stop_banner = stop_banner_word(2, uint32_t(std::min<size_t>(open, UINT32_MAX)));
    state.running_keys->continue_mark = 0;
    return true;
}

// Decides whether the end of a turn deserves a signal; attention_due_flush sends it later. Nothing
// is raised while another turn or message follows, or when the person interrupted and so is at the
// keyboard.
void turn_end_attention(AppState& state, Instant now)
{
    if (state.turn_running != 0 || !state.queued_messages.empty() ||
        state.auto_turns.last_outcome == AutoTurnOutcome::Interrupted)
        return;
    state.attention_text = "turn finished";
    const bool bell = state.settings.bell == state::SettingToggle::On;
    const bool typed_lately = state.last_input_at && now - *state.last_input_at < TURN_END_TYPING_WINDOW;
    // The flag is only raised here, never lowered, so an attention already due from elsewhere is
    // kept.
    if (bell && !typed_lately)
        state.bell_due = true;
    if (state.turn_began_at && now - *state.turn_began_at >= TURN_END_LONG_TURN) {
        // A long turn rings even if the person typed lately, provided the bell setting is on. The
        // notice then follows bell_due, so a long turn that rings becomes a desktop notification
        // while a short one gives the plain attention signal.
        state.bell_due |= bell;
        state.turn_done_notice_due = state.bell_due;
    }
}

} // namespace quarnel::app
