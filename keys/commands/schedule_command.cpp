// keys/commands/schedule_command.cpp: `/schedule`, `/remind` and `/loop`.
#include "keys/commands/schedule_command.h"

#include "app/schedule_ops.h"
#include "keys/background_window_keys.h"
#include "keys/key_outcomes.h"
#include "keys/slash_dispatch.h"
#include "text/white_space.h"

#include <chrono>
#include <mutex>

namespace quarnel::keys {

namespace {

int64_t schedule_wall_seconds(const app::AppState&)
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

app::ScheduleAnswer schedule_route(tools::ScheduleService& service, std::string_view word, std::string_view words, int64_t now)
{
    const text::FirstWord split = text::split_first_unicode_word(words);
    if (word == "loop" && split.word == "stop")
        return app::loop_stop(service, split.rest);
    if (word == "schedule" && (split.word == "rm" || split.word == "run" || split.word == "pause" ||
                               split.word == "resume" || split.word == "delete"))
        return app::schedule_manage(service, split.word, split.rest);
    const app::ScheduleEntryKind kind = word == "loop"     ? app::ScheduleEntryKind::Loop
                                        : word == "remind" ? app::ScheduleEntryKind::Reminder
                                                           : app::ScheduleEntryKind::Schedule;
    return app::schedule_create(service, words, kind, now);
}

} // namespace

KeyOutcome slash_schedule(app::AppState& state, std::string_view word, std::string_view words)
{
    if (state.settings.schedules == state::SettingToggle::Off)
        return slash_reply(state, "schedules are off: `schedules = \"on\"` in settings.toml");
    if (words.empty()) {
        state.slash.command_echo.reset();
        schedule_window_open(state);
        return outcome(OUTCOME_REDRAW);
    }
    if (words == "help")
        return slash_reply(state, app::schedule_usage_line());
    // The scheduler (its list, clock and runs) is not part of this session yet.
    if (!state.scheduler)
        return slash_not_available(state, "/" + std::string(word));
    // Our own reference for the length of the command; the list's lock is held while the words
    // are routed, and the change hook is called once it is released.
    const std::shared_ptr<tools::ScheduleService> service = state.scheduler;
    app::ScheduleAnswer answer;
    {
        const std::lock_guard guard(service->list.lock);
        answer = schedule_route(*service, word, words, schedule_wall_seconds(state));
    }
    if (answer.changed)
        tools::schedules_changed_notify(*service);
    // FIXME: the scheduler's tick runs here, so that a loop's first run is handed over at once.
    return slash_reply(state, answer.text);
}

} // namespace quarnel::keys
