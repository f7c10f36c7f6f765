// app/schedule_ops.cpp: the schedule commands' operations on the session's list.
#include "app/schedule_ops.h"

#include <algorithm>
#include <vector>

#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::app {

namespace {

constexpr std::string_view SCHEDULE_LOOP_GLYPH = "\xE2\x86\xBB"; // ↻
constexpr std::string_view SCHEDULE_ONCE_GLYPH = "\xE2\x97\xB7"; // ◷

constexpr std::string_view SCHEDULE_USAGE =
    "`/loop 10m PROMPT` \xC2\xB7 `/loop PROMPT` (self-paced) \xC2\xB7 `/loop stop [ID]` \xC2\xB7 `/schedule WHEN "
    "PROMPT` \xC2\xB7 `/schedule pause|resume|run|rm ID` \xC2\xB7 `/remind WHEN TEXT` \xC2\xB7 `/schedule` "
    "\xE2\x80\x94 the window";

constexpr std::string_view SCHEDULE_LOOP_TIME_OF_DAY =
    "a loop runs on an interval (`/loop 10m \xE2\x80\xA6`) or by itself (`/loop \xE2\x80\xA6`); a time of day is "
    "`/schedule`";

tools::Schedule* schedule_entry_find(tools::ScheduleList& list, std::string_view id)
{
    for (tools::Schedule& schedule : list.schedules)
        if (schedule.id == id)
            return &schedule;
    return nullptr;
}

// The first `limit` characters of the text, terminal-safe.
std::string schedule_prompt_head(std::string_view prompt, size_t limit)
{
    size_t at = 0;
    for (size_t chars = 0; at < prompt.size() && chars < limit; ++chars)
        at += std::max<size_t>(1, text::utf8_decode_at(prompt, at).length);
    std::string out;
    text::push_sanitized_text(prompt.substr(0, at), out);
    return out;
}

std::string schedule_with_usage(std::string_view text) { return state::fill_placeholders("{}\n{}", {text, schedule_usage_line()}); }

bool schedule_is_loop(const tools::Schedule& schedule)
{
    return schedule.kind == tools::ScheduleKind::Every || schedule.kind == tools::ScheduleKind::Cron ||
           schedule.kind == tools::ScheduleKind::Loop;
}

} // namespace

std::string schedule_usage_line() { return std::string(state::translate_ui_text(SCHEDULE_USAGE)); }

ScheduleAnswer schedule_create(tools::ScheduleService& service, std::string_view text, ScheduleEntryKind kind,
                               int64_t now)
{
    const bool loop = kind == ScheduleEntryKind::Loop;
    Result<tools::ScheduleTiming> timing =
        service.parse_when(text, now, loop ? tools::WhenReading::Loop : tools::WhenReading::Plain);
    tools::Schedule schedule;
    if (!timing && timing.error().kind() == ErrorKind::NotAvailable)
        return {timing.error().message(), false};
    if (!timing && !loop)
        return {schedule_with_usage(timing.error().message()), false};
    if (!timing) {
        // No when-expression at the start: the model sets the loop's pace.
        schedule.when_text = "loop";
        schedule.kind = tools::ScheduleKind::Loop;
        schedule.prompt = std::string(text);
    } else {
        schedule = std::move(timing->schedule);
        schedule.prompt = timing->trailing_text;
        if (loop && schedule.kind != tools::ScheduleKind::Every)
            return {schedule_with_usage(state::translate_ui_text(SCHEDULE_LOOP_TIME_OF_DAY)), false};
        if (loop && !schedule.when_text.starts_with("every"))
            schedule.when_text = "every " + schedule.when_text;
    }
    schedule.prompt = std::string(text::trim_unicode_white_space(schedule.prompt));
    schedule.reminder = kind == ScheduleEntryKind::Reminder;
    schedule.first_run_now = loop;
    schedule.state = tools::ScheduleState::Armed;
    Result<std::string> id = service.validate_and_add(service.list, std::move(schedule), now);
    if (!id)
        return {id.error().message(), false};
    const tools::Schedule* added = schedule_entry_find(service.list, *id);
    if (!added)
        return {"", true};
    std::string next;
    if (loop) {
        next = state::translate_ui_text(" \xC2\xB7 first run now");
    } else if (added->next_at) {
        std::string until;
        text::push_duration_hms(uint64_t(std::max<int64_t>(0, *added->next_at - now)), until);
        next = state::translate_filled(" \xC2\xB7 next {} (in {})", {service.format_when(*added->next_at, now), until});
    }
    std::string answer = state::fill_placeholders(
        "{} {} {} \xC2\xB7 {}{}", {added->kind == tools::ScheduleKind::Once ? SCHEDULE_ONCE_GLYPH : SCHEDULE_LOOP_GLYPH, added->id,
                                    added->when_text, schedule_prompt_head(added->prompt, 60), next});
    if (added->reminder)
        answer += state::translate_ui_text(" \xC2\xB7 a reminder costs no tokens");
    // FIXME: " · each run ≈$" with a cold cache, once the UI holds the model's price row here.
    return {std::move(answer), true};
}

ScheduleAnswer loop_stop(tools::ScheduleService& service, std::string_view id)
{
    std::vector<std::string> stopped;
    for (tools::Schedule& schedule : service.list.schedules) {
        if (schedule.state != tools::ScheduleState::Armed || !schedule_is_loop(schedule) || (!id.empty() && schedule.id != id))
            continue;
        schedule.state = tools::ScheduleState::Paused;
        schedule.pause_reason = "stopped by /loop stop";
        stopped.push_back(schedule.id);
    }
    if (stopped.empty())
        return {std::string(state::translate_ui_text(id.empty() ? "no loop runs" : "no such loop runs: /schedule lists them")),
                false};
    ++service.list.change_counter;
    std::string ids;
    for (const std::string& one : stopped)
        ids += (ids.empty() ? "" : ", ") + one;
    return {state::translate_filled("{} paused {}: /schedule resume ID goes on", {SCHEDULE_LOOP_GLYPH, ids}), true};
}

ScheduleAnswer schedule_manage(tools::ScheduleService& service, std::string_view word, std::string_view id)
{
    if (id.empty())
        return {state::translate_filled("`/schedule {} ID` \xE2\x80\x94 /schedule lists them", {word}), false};
    tools::Schedule* schedule = schedule_entry_find(service.list, id);
    if (!schedule)
        return {tools::no_schedule_text(id), false};
    const bool armed = schedule->state == tools::ScheduleState::Armed;
    if (word == "resume" && armed)
        return {state::translate_filled("{} is {} already", {id, state::translate_ui_text("armed")}), false};
    if (word == "pause" && !armed)
        return {state::translate_filled("{} is {} already", {id, state::translate_ui_text("paused")}), false};
    if (word == "pause") {
        schedule->state = tools::ScheduleState::Paused;
        schedule->pause_reason = "paused by you";
        ++service.list.change_counter;
        return {state::fill_placeholders("{} {}", {SCHEDULE_LOOP_GLYPH, state::translate_filled("{} paused", {id})}), true};
    }
    if (word == "rm" || word == "delete") {
        tools::schedule_list_remove(service.list, id);
        return {state::fill_placeholders("{} {}", {SCHEDULE_LOOP_GLYPH, state::translate_filled("{} deleted", {id})}), true};
    }
    // Resuming needs the entry's next slot and running now needs the runner: the scheduler's.
    return {state::translate_filled(word == "run" ? "running {} now: not available yet" : "resuming {}: not available yet",
                                    {id}),
            false};
}

} // namespace quarnel::app
