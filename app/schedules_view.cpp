/*
 * Turns the schedule set into display text for the terminal UI and carries out the user's actions
 * on one schedule. A refresh reads the set under its lock, builds the window's rows, the side
 * panel's lines and the line for the earliest slot, then fits selection and scrolling to the new
 * row count. It does nothing while the set's change counter equals the one it last built from, so
 * an edit shows only once that counter moves or a caller forces the rebuild. Actions that edit do
 * so under the same lock, then release it before the answer is shown, the change is notified and
 * the next wake is worked out.
 */
#include "app/schedules_view.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "app/notices.h"
#include "app/schedule_start.h"
#include "app/scheduler.h"
#include "state/lang/lang.h"
#include "text/lines.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "app/background_windows_state.h"
#include "app/schedule_runner.h"
#include "tools/fronts/schedule_tools.h"
#include "agent/journal/records/schedule_record.h"
#include "agent/planning/schedule_set.h"
#include "agent/planning/schedule_when.h"
#include "state/zone/zone.h"

namespace quarnel::app {

namespace {

using agent::ScheduleEntry;
using agent::ScheduleStatus;


// Line feeds part words as spaces do: the words are joined before the unsafe code points go, and
// again after, for the gaps those leave.
std::string one_line(std::string_view text)
{
    return text::join_unicode_words(text::text_without_unsafe(text::join_unicode_words(text)));
}

// The English words go in as they are: the Russian forms, the few form for 2 to 4 too, are keyed
// by them.
std::string plural(uint64_t n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + " " + std::string(state::choose_plural_form(state::lang_translates_now(), n, one, many));
}

std::string detail_line(const ScheduleEntry& s, const state::Zone& zone, int64_t now)
{
    // Parts are joined with a middle dot, and a zero run count or zero cost adds nothing. The
    // cleaning comes last and covers the whole line, so the stored texts can go in raw.
    std::string line = agent::schedule_kind_name(s.rule, s.remind) + " · " + s.said;
    if (s.origin == agent::ScheduleOrigin::Model)
        line += state::translate_ui_text(" · set by the model");
    if (s.runs > 0)
        line += " · " + plural(s.runs, "run", "runs");
    if (s.cents > 0)
        line += " · " + agent::schedule_dollars_text(s.cents);
    if (!s.history.empty()) {
        const agent::ScheduleRun& last = s.history.back();
        line += " · " + std::string(state::translate_ui_text("last")) + " " + agent::schedule_mark_shown(last.mark);
        if (!last.line.empty())
            line += " " + agent::first_line_clipped(state::translate_ui_text(last.line), 60);
    }
    // An armed schedule shows its end if it has one, and a paused or done one shows its status and
    // reason. Any other status adds nothing here.
    if (s.status == ScheduleStatus::Armed && s.expires)
        line += std::string(state::translate_ui_text(" · ends ")) + agent::schedule_format_when(*s.expires, zone, now);
    else if (s.status == ScheduleStatus::Paused || s.status == ScheduleStatus::Done)
        line += " · " + agent::schedule_status_name(s.status) + ": " + std::string(state::translate_ui_text(s.why));
    return one_line(line);
}

ScheduleWindowRow row_of(const ScheduleEntry& s, const state::Zone& zone, int64_t now)
{
    ScheduleWindowRow row;
    row.id = s.id;
    const bool armed = s.status == ScheduleStatus::Armed;
    row.kind = std::string(std::holds_alternative<agent::ScheduleAt>(s.rule) ? SCHEDULE_ONCE_GLYPH : SCHEDULE_LOOP_GLYPH);
    row.kind += " " + s.id;
    row.when = one_line(s.said);
    row.prompt = one_line(s.remind ? state::translate_filled("remind {}", {s.prompt}) : s.prompt);
    row.history = detail_line(s, zone, now);
    row.armed = armed;
    // This flag means no more than "not armed": done and expired schedules set it too.
    row.paused = !armed;
    // Pausing leaves the old slot in the entry, so the status is tested as well; otherwise a
    // paused row would carry a fire time.
    if (armed && s.next)
        row.next_fire = *s.next;
    return row;
}

// The side panel's line of an armed or paused schedule.
ScheduleSideLine side_line_of(const ScheduleEntry& s, const state::Zone& zone, int64_t now)
{
    ScheduleSideLine line;
    line.id = s.id;
    line.glyph = std::holds_alternative<agent::ScheduleAt>(s.rule) ? SCHEDULE_ONCE_GLYPH : SCHEDULE_LOOP_GLYPH;
    line.text = one_line(s.id + " " + s.prompt);
    line.dimmed = s.status == ScheduleStatus::Paused;
    // Paused is tested first because the entry may still hold a slot. An armed schedule without a
    // next slot is shown as running.
    if (line.dimmed)
        line.status = std::string(state::translate_ui_text(" · paused"));
    else if (s.next)
        line.status = " · " + agent::schedule_format_when(*s.next, zone, now);
    else
        line.status = std::string(state::translate_ui_text(" · running"));
    // A last entry still marked Running has no outcome yet, so its mark and cost are left out.
    if (!s.history.empty() && s.history.back().mark != agent::ScheduleMark::Running) {
        const agent::ScheduleRun& last = s.history.back();
        line.status += " · " + agent::schedule_mark_shown(last.mark);
        if (last.cents > 0)
            line.status += " " + agent::schedule_dollars_text(last.cents);
    }
    return line;
}

// Armed before paused; within each, the earlier next slot first, none counting as the latest.
bool side_line_before(const ScheduleEntry* a, const ScheduleEntry* b)
{
    const bool a_armed = a->status == ScheduleStatus::Armed;
    const bool b_armed = b->status == ScheduleStatus::Armed;
    if (a_armed != b_armed)
        return a_armed;
    const int64_t latest = std::numeric_limits<int64_t>::max();
    return a->next.value_or(latest) < b->next.value_or(latest);
}

void answer_show(AppState& state, std::string_view answer, bool from_command)
{
    // A reminder run now leaves the answer empty, as the reminder itself is what the user sees.
    if (answer.empty())
        return;
    if (from_command)
        app_push_notice_plain(state, state::fill_placeholders("{} {}", {SCHEDULE_LOOP_GLYPH, answer}));
    else
        flash_for(state, std::string(answer), std::chrono::steady_clock::now());
}

// Arms a paused, done or expired schedule from now; the answer line.
std::string schedule_resume(agent::ScheduleSet& set, ScheduleEntry& s, const state::Zone& zone, int64_t now)
{
    // For a paced loop at now = 1000: a last slot of 1000 gives 1001, while a last slot of 900, or
    // none, gives 1000.
    std::optional<int64_t> next;
    // A paced loop runs now, but after the slot it last took: a slot at or before that one
    // counts as taken and would never run.
    if (std::holds_alternative<agent::SchedulePaced>(s.rule))
        next = s.last_slot && *s.last_slot >= now ? *s.last_slot + 1 : now;
    else
        next = agent::schedule_slot_after(s.rule, now, zone);
    // Returns before any field changes, so a schedule with no slot left keeps its status and
    // reason, and the change counter stays put.
    if (!next)
        return state::translate_filled("{}'s time has passed", {s.id});
    // An end still ahead is kept; only one already reached is renewed. A paced loop gets one day,
    // the others the limit's days, with 0 raised to 1 so that the new end is not now itself.
    if (s.expires && *s.expires <= now)
        s.expires = now + (std::holds_alternative<agent::SchedulePaced>(s.rule)
                               ? agent::SCHEDULE_DAY
                               : agent::SCHEDULE_DAY * int64_t{std::max<uint32_t>(set.limits.days, 1)});
    s.status = ScheduleStatus::Armed;
    s.why.clear();
    s.next = next;
    s.fails = 0;
    s.silent = 0;
    ++set.change_counter;
    return state::translate_filled("{} armed", {s.id});
}

} // namespace

void schedules_view_refresh(AppState& state, int64_t now, bool force)
{
    if (!state.scheduler)
        return;
    ScheduleRunner& runner = *state.schedule_runner;
    tools::ScheduleService& service = *state.scheduler;
    const state::Zone& zone = service.time_zone();
    {
        const std::lock_guard guard(service.list.lock);
        // Time passing alone does not rebuild, so texts formatted against `now` stay as they were.
        // This return also skips the summary line and the selection below: a change of the current
        // run that leaves the counter alone needs `force` to show.
        if (!force && runner.view_valid && runner.view_counter == service.list.change_counter)
            return;
        runner.view_valid = true;
        // Taken under the same lock as the rows. Read after the release, it could already count a
        // change the rows lack, and that change would stay hidden until the next one.
        runner.view_counter = service.list.change_counter;
        std::vector<ScheduleWindowRow> rows;
        std::optional<int64_t> earliest;
        for (auto it = service.list.schedules.rbegin(); it != service.list.schedules.rend(); ++it) {
            rows.push_back(row_of(*it, zone, now));
            if (it->status == ScheduleStatus::Armed && it->next && (!earliest || *it->next < *earliest))
                earliest = it->next;
        }
        state.schedule_window->entries = std::move(rows);
        // Done and expired schedules keep their rows in the window but leave the panel.
        std::vector<const ScheduleEntry*> shown;
        // These are pointers into the set, good only while the lock is held, so the lines are
        // built before the block ends.
        for (const ScheduleEntry& s : service.list.schedules)
            if (s.status == ScheduleStatus::Armed || s.status == ScheduleStatus::Paused)
                shown.push_back(&s);
        // The stable sort keeps the set's order among equals, such as armed schedules that share a
        // slot.
        std::stable_sort(shown.begin(), shown.end(), side_line_before);
        runner.side_lines.clear();
        for (const ScheduleEntry* s : shown)
            runner.side_lines.push_back(side_line_of(*s, zone, now));
        runner.next_line = earliest ? state::translate_filled("next {}", {agent::schedule_format_when(*earliest, zone, now)})
                                    : std::string();
    }
    runner.summary_line = runner.current ? state::translate_filled("{} {} running", {SCHEDULE_LOOP_GLYPH, runner.current->id})
                                         : state::fill_placeholders("{} {}", {SCHEDULE_LOOP_GLYPH, runner.next_line});
    ScheduleWindowState& window = *state.schedule_window;
    const size_t count = window.entries.size();
    // With a page of 0, the last step below would put the first visible row one past the
    // selection.
    const size_t page = std::max<size_t>(window.visible_rows, 1);
    window.selected = count == 0 ? 0 : std::min(window.selected, count - 1);
    // With 10 rows, a page of 4, row 9 selected and the view at 0, the minimum stays 0 and the
    // next step moves it to 6, showing rows 6 to 9. If the list shrinks to 3 rows, the selection
    // becomes 2 and the view returns to 0.
    window.first_visible = std::min({window.first_visible, count > page ? count - page : size_t(0), window.selected});
    if (window.selected >= window.first_visible + page)
        window.first_visible = window.selected - page + 1;
}

// The entry is read in place, so a caller passing one from the shared set must hold the set's
// lock, as the history action does.
std::pair<std::string, std::string> schedule_history_sheet(const ScheduleEntry& s, const state::Zone& zone, int64_t now)
{
    std::string title = state::translate_filled("schedule · {}", {s.id});
    std::string text = s.id + " · " + agent::schedule_kind_name(s.rule, s.remind) + " · " + s.said + "\n" + s.prompt +
                       "\n\n";
    if (s.history.empty())
        text += std::string(state::translate_ui_text("no runs yet")) + "\n";
    for (auto it = s.history.rbegin(); it != s.history.rend(); ++it) {
        text += agent::schedule_format_when(it->fired, zone, now) + " " + agent::schedule_mark_shown(it->mark);
        if (!it->line.empty())
            text += " " + std::string(state::translate_ui_text(it->line));
        if (it->cents > 0)
            text += " · " + agent::schedule_dollars_text(it->cents);
        if (it->tokens > 0)
            text += " · " + plural(it->tokens, "token", "tokens");
        text += "\n";
    }
    // The totals come from the entry's own counters, not from adding up the runs listed above.
    text += "\n" + plural(s.runs, "run", "runs") + " · " + agent::schedule_dollars_text(s.cents) + " · " +
            plural(s.tokens, "token", "tokens") + "\n";
    std::string safe;
    // Cleaned piece by piece, so the line feeds that lay out the sheet never pass through the
    // filter.
    for (std::string_view line : text::split_at(text, '\n')) {
        safe += text::text_without_unsafe(line);
        safe += '\n';
    }
    // Drops the line feed added after the last piece. The fixed parts of the text make sure there
    // is something to drop.
    safe.pop_back();
    return {std::move(title), std::move(safe)};
}

ScheduleActionResult schedule_action(AppState& state, const ScheduleAction& action, bool from_command, int64_t now)
{
    ScheduleActionResult result;
    if (!state.scheduler || action.kind == ScheduleActionKind::None)
        return result;
    tools::ScheduleService& service = *state.scheduler;
    const state::Zone& zone = service.time_zone();
    if (action.kind == ScheduleActionKind::Keys) {
        result.sheet_title = std::string(state::translate_ui_text("keys"));
        result.sheet_text = std::string(SCHEDULE_WINDOW_HINT);
        return result;
    }
    if (action.kind == ScheduleActionKind::History) {
        const std::lock_guard guard(service.list.lock);
        // With an unknown id the result stays empty and the window stays open; no answer is shown.
        if (const ScheduleEntry* s = agent::schedule_find(service.list, action.id)) {
            auto [title, text] = schedule_history_sheet(*s, zone, now);
            result.sheet_title = std::move(title);
            result.sheet_text = std::move(text);
            state.schedule_window->open = false;
            state.schedule_window->delete_armed = false;
        }
        return result;
    }
    std::string answer;
    std::optional<FiredRun> remind_now;
    {
        const std::lock_guard guard(service.list.lock);
        ScheduleEntry* s = agent::schedule_find(service.list, action.id);
        if (!s) {
            answer = state::translate_filled("there is no schedule {}", {action.id});
        } else if (action.kind == ScheduleActionKind::PauseResume) {
            // Whatever is not armed goes to resume, done and expired schedules included.
            if (s->status == ScheduleStatus::Armed) {
                s->status = ScheduleStatus::Paused;
                // Stored in English; detail_line translates it when the row is built.
                s->why = "paused by you";
                ++service.list.change_counter;
                answer = state::translate_filled("{} paused", {s->id});
            } else {
                answer = schedule_resume(service.list, *s, zone, now);
            }
        } else if (action.kind == ScheduleActionKind::RunNow) {
            // The run it replaces is marked first: both can hold the same second's slot.
            if (!s->remind)
                schedule_pending_drop(state, s->id, now, "replaced by run now");
            // The run is counted and logged as Running before it starts. The schedule's next slot
            // is not touched here, so this run comes on top of the planned ones.
            ++s->runs;
            agent::schedule_history_push(*s, now, now, agent::ScheduleMark::Running, "");
            ++service.list.change_counter;
            // The generation goes along because ids start again with another session's schedules,
            // so the id alone could match the wrong one.
            FiredRun run{false, 0, s->id, now, 0, s->remind, false, true, service.list.generation};
            if (s->remind) {
                remind_now = run;
            } else {
                // Goes in front of the due runs already waiting, which is what lets the answer say
                // it runs next.
                state.schedule_runner->pending.insert(state.schedule_runner->pending.begin(), run);
                answer = state::translate_filled("{} runs next", {s->id});
            }
        } else if (action.kind == ScheduleActionKind::Delete) {
            // The pending runs go first, while the entry whose history they mark still exists.
            // After the removal `s` must not be used, so the answer takes the id from the action.
            schedule_pending_drop(state, action.id, now, "deleted");
            agent::schedule_remove(service.list, action.id);
            answer = state::translate_filled("{} deleted", {action.id});
        }
    }
    // Fired outside the block above because a reminder is shown at once, and notices wait until
    // the lock is free.
    if (remind_now)
        schedule_fire(state, std::move(*remind_now), now);
    answer_show(state, answer, from_command);
    tools::schedules_changed_notify(service);
    result.turn = auto_schedule_turn(state, now);
    // Comes last because the wake depends on the pending and current runs, which the steps above
    // can change. An unknown id gets here too.
    scheduler_next_wake(state, now);
    return result;
}

} // namespace quarnel::app
