/*
 * Runs the model's schedule tools: schedule_tool_run picks an operation by tool name, reads its
 * arguments and wraps the resulting text as a plain or an error outcome. Create and delete work on
 * the shared schedule list under its lock, report failure through `is_error`, and call the change
 * hook once that lock is released. Listing only reads, so it tells no one. The wording goes to the
 * model, which is why texts built from agent helpers are made inside an English-only language
 * scope.
 */
#include "tools/fronts/schedule_tools.h"

#include "state/lang/lang.h"
#include "text/white_space.h"

namespace quarnel::tools {

namespace {

ToolOutcome sched_answer(std::string text, bool is_error)
{
    return is_error ? tool_error(std::move(text)) : tool_text(std::move(text));
}

} // namespace

void schedules_changed_notify(ScheduleService& service)
{
    // The hook runs while `hook_lock` is held, so it cannot be swapped by a holder of that lock
    // mid-call. The mutex is not recursive: a hook that itself creates or deletes a schedule
    // through these functions would lock it a second time.
    const std::lock_guard guard(service.hook_lock);
    if (service.changed_hook)
        service.changed_hook();
}

std::string schedule_create_run(ScheduleService& service, std::string_view when, std::string_view prompt,
                                int64_t now, bool& is_error)
{
    const state::LangEnglishOnlyScope english;
    // Failure is assumed from the start so that every early return below reports an error; it is
    // cleared only once the schedule is in the list.
    is_error = true;
    const std::string_view trimmed = text::trim_unicode_white_space(when);
    if (trimmed.empty())
        return "`when` is missing: " + std::string(agent::WHEN_FORMS);
    const state::Zone& zone = service.time_zone();
    // The model's expressions are read as a loop's: a bare "10m" is an interval.
    Result<agent::ParsedWhen> parsed = agent::schedule_parse_when(trimmed, now, zone, true);
    if (!parsed)
        return parsed.error().message();
    // A `when` that parses but leaves words behind is refused rather than half understood, and the
    // leftover is quoted back.
    if (!parsed->rest.empty())
        return "`when` is only the time (unexpected trailing `" + std::string(parsed->rest) +
               "`): " + std::string(agent::WHEN_FORMS);
    agent::NewSchedule request;
    request.said = parsed->said;
    request.when = parsed->when;
    request.prompt = std::string(prompt);
    request.by_model = true;
    std::string text;
    {
        // One lock covers both the validation and the reading of the new entry. The entry is taken
        // from the back of the list, so another thread's add in between would make the answer
        // describe the wrong schedule; `added` is also a reference into the list and must not be
        // used after the lock ends.
        const std::lock_guard guard(service.list.lock);
        Result<std::string> id = agent::schedule_validate(service.list, request, now, zone);
        if (!id)
            return id.error().message();
        const agent::ScheduleEntry& added = service.list.schedules.back();
        text = "scheduled " + added.id + ": " + added.said;
        if (added.next)
            text += agent::schedule_next_note(zone, now, *added.next);
        text += ", runs here in this session; the person sees it and can stop it with /schedule";
    }
    is_error = false;
    schedules_changed_notify(service);
    return text;
}

std::string schedule_list_run(ScheduleService& service, int64_t now)
{
    const state::LangEnglishOnlyScope english;
    const state::Zone& zone = service.time_zone();
    const std::lock_guard guard(service.list.lock);
    if (service.list.schedules.empty())
        return "no schedules in this session";
    std::string text;
    for (const agent::ScheduleEntry& schedule : service.list.schedules) {
        if (!text.empty())
            text += '\n';
        text += schedule.id + " · " + agent::schedule_kind_name(schedule.rule, schedule.remind) + " · " + schedule.said;
        if (schedule.status != agent::ScheduleStatus::Armed)
            text += " · " + agent::schedule_status_name(schedule.status);
        else if (schedule.next)
            text += " · next " + agent::schedule_format_when(*schedule.next, zone, now);
        // Only the newest run is shown, with its line cut by the limit of 60; an empty line adds
        // nothing after the mark.
        if (!schedule.history.empty()) {
            const agent::ScheduleRun& last = schedule.history.back();
            text += " · last " + agent::schedule_mark_shown(last.mark);
            if (const std::string line = agent::first_line_clipped(last.line, 60); !line.empty())
                text += " " + line;
        }
    }
    return text;
}

std::string schedule_delete_run(ScheduleService& service, std::string_view id, bool& is_error)
{
    const std::string trimmed(text::trim_unicode_white_space(id));
    bool removed = false;
    {
        const std::lock_guard guard(service.list.lock);
        removed = agent::schedule_remove(service.list, trimmed);
    }
    if (!removed) {
        is_error = true;
        const state::LangEnglishOnlyScope english;
        return agent::schedule_no_such_message(trimmed);
    }
    schedules_changed_notify(service);
    is_error = false;
    return trimmed + " deleted";
}

ToolOutcome schedule_tool_run(ScheduleService& service, std::string_view name, const json::ToolArgs& args,
                              int64_t now)
{
    bool is_error = false;
    if (name == "cron_list")
        return tool_text(schedule_list_run(service, now));
    if (name == "cron_delete") {
        const std::optional<std::string_view> id = json::tool_arg_string(args, "id");
        if (!id)
            return tool_missing_argument("id");
        std::string text = schedule_delete_run(service, *id, is_error);
        return sched_answer(std::move(text), is_error);
    }
    // Any name other than the two handled above is a creation, so a new tool name needs its own
    // branch before this point.
    const std::optional<std::string_view> when = json::tool_arg_string(args, "when");
    if (!when)
        return tool_missing_argument("when");
    // A deletion can also be asked through `when`: "cancel ab1" has a 7-character prefix, so
    // substr(7) passes "ab1" on as the id. This stands before the prompt is read because a
    // cancellation needs none.
    if (when->size() > 6 && when->starts_with("cancel ")) {
        std::string text = schedule_delete_run(service, when->substr(7), is_error);
        return sched_answer(std::move(text), is_error);
    }
    const std::optional<std::string_view> prompt = json::tool_arg_string(args, "prompt");
    if (!prompt)
        return tool_missing_argument("prompt");
    std::string text = schedule_create_run(service, *when, *prompt, now, is_error);
    if (!is_error && service.autonomy_observe)
        text += "; autonomy = observe: its firings are only recorded (journal `would`), not run";
    return sched_answer(std::move(text), is_error);
}

} // namespace quarnel::tools
