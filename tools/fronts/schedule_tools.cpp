#include "tools/fronts/schedule_tools.h"

#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::tools {

namespace {

constexpr std::string_view SCHED_WHEN_EXAMPLES =
    "`18:00`, `18:00 tomorrow`, `in 45m`, `every 10m`, `every weekday 9:00`, `mon,thu 9:30`, `cron */15 9-18 * * 1-5`";
static_assert(SCHED_WHEN_EXAMPLES.size() == 112);

std::string_view sched_kind_word(const Schedule& schedule)
{
    if (schedule.reminder)
        return "remind";
    switch (schedule.kind) {
    case ScheduleKind::Once:
        return "once";
    case ScheduleKind::Every:
        return "every";
    case ScheduleKind::Cron:
        return "cron";
    case ScheduleKind::Loop:
        return "loop";
    }
    return "once";
}

std::string_view sched_state_word(ScheduleState state)
{
    switch (state) {
    case ScheduleState::Armed:
        return "armed";
    case ScheduleState::Paused:
        return "paused";
    case ScheduleState::Done:
        return "done";
    case ScheduleState::Expired:
        return "expired";
    }
    return "armed";
}

std::string_view sched_run_mark(uint8_t outcome)
{
    switch (outcome) {
    case 0:
        return "⋯";
    case 1:
    case 4:
        return "√";
    case 2:
        return "×";
    case 3:
        return "!";
    case 5:
        return "skipped";
    default:
        return "missed";
    }
}

// The first non-empty line cut to `limit` characters, with "…" when cut.
std::string sched_first_line_clipped(std::string_view text, size_t limit)
{
    size_t start = 0;
    std::string_view line;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        line = text::trim_unicode_white_space(text.substr(start, end - start));
        if (!line.empty())
            break;
        start = end + 1;
    }
    size_t chars = 0;
    size_t at = 0;
    while (at < line.size()) {
        if (chars == limit)
            return std::string(line.substr(0, at)) + "…";
        at += std::max<size_t>(1, text::utf8_decode_at(line, at).length);
        ++chars;
    }
    return std::string(line);
}

ToolOutcome sched_answer(std::string text, bool is_error)
{
    return is_error ? tool_error(std::move(text)) : tool_text(std::move(text));
}

} // namespace

Result<ScheduleTiming> ScheduleService::parse_when(std::string_view, int64_t, WhenReading)
{
    return std::unexpected(Error::not_available("the schedules"));
}

Result<std::string> ScheduleService::validate_and_add(ScheduleList&, Schedule, int64_t)
{
    return std::unexpected(Error::not_available("the schedules"));
}

std::string ScheduleService::format_when(int64_t at, int64_t) { return std::to_string(at); }

std::string ScheduleService::next_text(int64_t at, int64_t) { return ", next " + std::to_string(at); }

void schedules_changed_notify(ScheduleService& service)
{
    const std::lock_guard guard(service.hook_lock);
    if (service.changed_hook)
        service.changed_hook();
}

std::string no_schedule_text(std::string_view id)
{
    return state::translate_filled("there is no schedule {}: /schedule lists them", {id});
}

std::string no_schedule_text_english(std::string_view id)
{
    const state::LangEnglishOnlyScope english;
    return no_schedule_text(id);
}

bool schedule_list_remove(ScheduleList& list, std::string_view id)
{
    const size_t removed = std::erase_if(list.schedules, [&](const Schedule& s) { return s.id == id; });
    if (removed == 0)
        return false;
    ++list.change_counter;
    return true;
}

std::string schedule_create_run(ScheduleService& service, std::string_view when, std::string_view prompt,
                                int64_t now, bool& is_error)
{
    const state::LangEnglishOnlyScope english;
    is_error = true;
    const std::string_view trimmed = text::trim_unicode_white_space(when);
    if (trimmed.empty())
        return "`when` is missing: " + std::string(SCHED_WHEN_EXAMPLES);
    Result<ScheduleTiming> timing = service.parse_when(trimmed, now, WhenReading::Plain);
    if (!timing)
        return timing.error().message();
    if (timing->trailing > 0)
        return "`when` is only the time (unexpected trailing `" + timing->trailing_text +
               "`): " + std::string(SCHED_WHEN_EXAMPLES);
    Schedule schedule = std::move(timing->schedule);
    schedule.prompt = std::string(prompt);
    Result<std::string> id;
    {
        const std::lock_guard guard(service.list.lock);
        id = service.validate_and_add(service.list, std::move(schedule), now);
    }
    if (!id)
        return id.error().message();
    schedules_changed_notify(service);
    const std::lock_guard guard(service.list.lock);
    for (const Schedule& added : service.list.schedules)
        if (added.id == *id) {
            is_error = false;
            std::string text = "scheduled " + added.id + ": " + added.when_text;
            if (added.next_at)
                text += service.next_text(*added.next_at, now);
            text += ", runs here in this session; the person sees it and can stop it with /schedule";
            return text;
        }
    return "the schedule went at once";
}

std::string schedule_list_run(ScheduleService& service, int64_t now)
{
    const state::LangEnglishOnlyScope english;
    const std::lock_guard guard(service.list.lock);
    if (service.list.schedules.empty())
        return "no schedules in this session";
    std::string text;
    for (const Schedule& schedule : service.list.schedules) {
        if (!text.empty())
            text += '\n';
        text += schedule.id + " · " + std::string(sched_kind_word(schedule)) + " · " + schedule.when_text;
        if (schedule.state != ScheduleState::Armed)
            text += " · " + std::string(sched_state_word(schedule.state));
        else if (schedule.next_at)
            text += " · next " + service.format_when(*schedule.next_at, now);
        if (!schedule.runs.empty()) {
            const ScheduleRun& last = schedule.runs.back();
            text += " · last ";
            text += sched_run_mark(last.outcome);
            if (!last.output.empty())
                text += " " + sched_first_line_clipped(last.output, 60);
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
        removed = schedule_list_remove(service.list, trimmed);
    }
    if (!removed) {
        is_error = true;
        return no_schedule_text_english(trimmed);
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
    const std::optional<std::string_view> when = json::tool_arg_string(args, "when");
    if (!when)
        return tool_missing_argument("when");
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
