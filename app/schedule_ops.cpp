// app/schedule_ops.cpp: the schedule commands' operations on the session's set.
#include "app/schedule_ops.h"

#include <algorithm>
#include <vector>

#include "accounts/catalog/usage_cost.h"
#include "app/limits/live_usage.h"
#include "app/scheduler.h"
#include "app/schedules_view.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/schedule_runner.h"
#include "tools/fronts/schedule_tools.h"
#include "agent/journal/records/schedule_record.h"
#include "agent/planning/schedule_set.h"
#include "agent/planning/schedule_when.h"
#include "state/zone/zone.h"

namespace quarnel::app {

namespace {


constexpr std::string_view SCHEDULE_USAGE =
    "`/loop 10m PROMPT` \xC2\xB7 `/loop PROMPT` (self-paced) \xC2\xB7 `/loop stop [ID]` \xC2\xB7 `/schedule WHEN "
    "PROMPT` \xC2\xB7 `/schedule pause|resume|run|rm ID` \xC2\xB7 `/remind WHEN TEXT` \xC2\xB7 `/schedule` "
    "\xE2\x80\x94 the window";

constexpr std::string_view SCHEDULE_LOOP_TIME_OF_DAY =
    "a loop runs on an interval (`/loop 10m \xE2\x80\xA6`) or by itself (`/loop \xE2\x80\xA6`); a time of day is "
    "`/schedule`";

// The first `limit` characters of the text, terminal-safe.
std::string schedule_prompt_head(std::string_view prompt, size_t limit)
{
    // Counts whole characters and cuts before cleaning, so no UTF-8 sequence is split. Each step
    // moves on by at least one byte, even on bad input.
    size_t at = 0;
    for (size_t chars = 0; at < prompt.size() && chars < limit; ++chars)
        at += std::max<size_t>(1, text::utf8_decode_at(prompt, at).length);
    std::string out;
    text::push_sanitized_text(prompt.substr(0, at), out);
    return out;
}

std::string schedule_with_usage(std::string_view text)
{
    return state::fill_placeholders("{}\n{}", {text, schedule_usage_line()});
}

// " · each run ≈$D.CC with a cold cache": one request carrying the last request's input tokens,
// none of them read from the cache and all written to it, and 1000 output tokens, at the
// current model's prices, up to the next whole cent; nothing without prices or a known context.
std::string each_run_estimate(const AppState& state)
{
    const std::optional<accounts::CatalogPrices> prices = current_model_prices(state);
    // Zero input tokens means no request has given a context size yet, so there is nothing to base
    // an estimate on.
    if (!prices || state.usage_in == 0)
        return {};
    ai::Usage run;
    run.input = state.usage_in;
    run.cache_write = state.usage_in;
    run.output = 1000;
    const std::optional<uint64_t> cost = accounts::compute_usage_cost(prices, state.current_account, run);
    if (!cost)
        return {};
    // Any remainder adds a cent, so a cost just over 2 cents shows as 3. Testing the remainder
    // avoids adding to the cost itself, which could overflow.
    const uint64_t cents = *cost / PICO_PER_CENT + (*cost % PICO_PER_CENT != 0 ? 1 : 0);
    // Keeps two digits after the point: 105 cents become "1" and "05".
    std::string two = std::to_string(cents % 100);
    if (two.size() < 2)
        two.insert(0, 1, '0');
    return state::translate_filled(" \xC2\xB7 each run \xE2\x89\x88${}.{} with a cold cache",
                                   {std::to_string(cents / 100), two});
}

// Everything but a one-time schedule counts as a loop, so `/loop stop` also reaches repeating ones
// made by `/schedule`.
bool schedule_is_loop(const agent::ScheduleEntry& schedule)
{
    return !std::holds_alternative<agent::ScheduleAt>(schedule.rule);
}

} // namespace

std::string schedule_usage_line() { return std::string(state::translate_ui_text(SCHEDULE_USAGE)); }

// Reads the time from the front of the text, builds the request, and lets schedule_validate check
// and add it under the list's lock. The failures return before anything is announced.
// state.scheduler must be set.
ScheduleAnswer schedule_create_command(AppState& state, std::string_view text, ScheduleEntryKind kind, int64_t now)
{
    tools::ScheduleService& service = *state.scheduler;
    const state::Zone& zone = service.time_zone();
    const bool loop = kind == ScheduleEntryKind::Loop;
    Result<agent::ParsedWhen> parsed = agent::schedule_parse_when(text, now, zone, loop);
    agent::NewSchedule request;
    if (!parsed && !loop)
        return {schedule_with_usage(parsed.error().message()), {}};
    // Only a loop gets here without a time, so this is not an error: the whole text becomes the
    // prompt.
    if (!parsed) {
        // No when-expression at the start: the model sets the loop's pace.
        request.said = "loop";
        request.when = agent::SchedulePaced{};
        request.prompt = std::string(text);
    } else {
        request.said = parsed->said;
        request.when = parsed->when;
        request.prompt = std::string(parsed->rest);
        // A loop accepts only an interval. Another kind of time is refused with the usage line,
        // before the list is touched.
        if (loop && !std::holds_alternative<agent::ScheduleEvery>(request.when))
            return {schedule_with_usage(state::translate_ui_text(SCHEDULE_LOOP_TIME_OF_DAY)), {}};
        // Evens out the wording, so "10m" is kept as "every 10m" and "every 10m" is left alone.
        if (loop && !request.said.starts_with("every"))
            request.said = "every " + request.said;
    }
    request.remind = kind == ScheduleEntryKind::Reminder;
    request.first_now = loop;
    std::string answer;
    {
        // Held until the answer is built, because the reference to the new entry below points into
        // the shared list and another thread's change could invalidate it.
        const std::lock_guard guard(service.list.lock);
        Result<std::string> id = agent::schedule_validate(service.list, request, now, zone);
        if (!id)
            return {id.error().message(), {}};
        // Relies on schedule_validate having put the new entry at the end of the list.
        const agent::ScheduleEntry& added = service.list.schedules.back();
        std::string next;
        if (loop)
            next = state::translate_ui_text(" \xC2\xB7 first run now");
        else if (added.next)
            next = state::translate_filled(" \xC2\xB7 next {} (in {})", {agent::schedule_format_when(*added.next, zone, now),
                                                                        agent::schedule_duration_text(*added.next - now)});
        const bool once = std::holds_alternative<agent::ScheduleAt>(added.rule);
        answer = state::fill_placeholders("{} {} {} \xC2\xB7 {}{}", {once ? SCHEDULE_ONCE_GLYPH : SCHEDULE_LOOP_GLYPH,
                                                                   added.id, added.said,
                                                                   schedule_prompt_head(added.prompt, 60), next});
        // Only schedules that run the model get a cost estimate.
        if (added.remind)
            answer += state::translate_ui_text(" \xC2\xB7 a reminder costs no tokens");
        else
            answer += each_run_estimate(state);
    }
    // Announced after the block has released the list's lock. The return below is the only one
    // that sets the answer's third field; the failures leave it at its default.
    tools::schedules_changed_notify(service);
    return {std::move(answer), {}, true};
}

// Pauses the loops and does not delete them, so they can be resumed. An empty id means every armed
// loop.
ScheduleAnswer loop_stop_command(AppState& state, std::string_view id, int64_t now)
{
    tools::ScheduleService& service = *state.scheduler;
    std::vector<std::string> stopped;
    {
        const std::lock_guard guard(service.list.lock);
        for (agent::ScheduleEntry& schedule : service.list.schedules) {
            // Schedules already paused and one-time ones are passed over, so an id that names one
            // of them is answered like an unknown id.
            if (schedule.status != agent::ScheduleStatus::Armed || !schedule_is_loop(schedule) ||
                (!id.empty() && schedule.id != id))
                continue;
            stopped.push_back(schedule.id);
        }
        // The ids are copied out first and the pausing done in a second pass, so the list is not
        // changed while it is being walked. Both calls below run with the list's lock held, and
        // the second also drops a run that is already waiting.
        for (const std::string& one : stopped) {
            (void)agent::schedule_pause(service.list, one, "stopped by /loop stop");
            schedule_pending_drop(state, one, now, "stopped by /loop stop");
        }
    }
    if (stopped.empty())
        return {std::string(state::translate_ui_text(id.empty() ? "no loop runs" : "no such loop runs: /schedule lists them")),
                {}};
    tools::schedules_changed_notify(service);
    // The wake time is worked out again because a loop just paused may have been the next one due.
    scheduler_next_wake(state, now);
    std::string ids;
    for (const std::string& one : stopped)
        ids += (ids.empty() ? "" : ", ") + one;
    return {state::translate_filled("{} paused {}: /schedule resume ID goes on", {SCHEDULE_LOOP_GLYPH, ids}), {}};
}

// Answers the simple cases itself and passes the rest to schedule_action, an id that is not in the
// list included.
ScheduleAnswer schedule_verb_command(AppState& state, std::string_view verb, std::string_view id, int64_t now)
{
    if (id.empty())
        return {state::translate_filled("`/schedule {} ID` \xE2\x80\x94 /schedule lists them", {verb}), {}};
    tools::ScheduleService& service = *state.scheduler;
    // Pause and resume share one action kind below, so a request for the state the schedule is
    // already in has to be turned away here. The lock ends with this block, before schedule_action
    // is called.
    if (verb == "pause" || verb == "resume") {
        const std::lock_guard guard(service.list.lock);
        if (const agent::ScheduleEntry* schedule = agent::schedule_find(service.list, id)) {
            const bool armed = schedule->status == agent::ScheduleStatus::Armed;
            if (verb == "resume" && armed)
                return {state::translate_filled("{} is {} already", {id, state::translate_ui_text("armed")}), {}};
            if (verb == "pause" && !armed)
                return {state::translate_filled("{} is {} already", {id, state::translate_ui_text("paused")}), {}};
        }
    }
    ScheduleAction action;
    action.id = std::string(id);
    // Any word other than run, pause or resume becomes a deletion, so callers must pass only the
    // verbs they mean to allow.
    action.kind = verb == "run"                        ? ScheduleActionKind::RunNow
                  : verb == "pause" || verb == "resume" ? ScheduleActionKind::PauseResume
                                                        : ScheduleActionKind::Delete;
    ScheduleActionResult result = schedule_action(state, action, true, now);
    // The text stays empty; what goes back to the caller is the turn, if the action produced one.
    return {std::string(), std::move(result.turn)};
}

} // namespace quarnel::app
