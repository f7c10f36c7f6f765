// keys/commands/schedule_command.cpp: `/schedule`, `/remind` and `/loop`.
#include "keys/commands/schedule_command.h"
#include "app/app_effect.h"

#include "app/schedule_ops.h"
#include "app/scheduler.h"
#include "keys/background_window_keys.h"
#include "keys/key_outcomes.h"
#include "keys/slash_dispatch.h"
#include "text/white_space.h"
#include "app/slash_state.h"
#include "tools/fronts/schedule_tools.h"

namespace quarnel::keys {

namespace {

// Turns a command word and its arguments into a key outcome by way of the session's scheduler. The
// cases that need no scheduler entry (schedules off, a bare word, help, no scheduler) are answered
// first; the rest goes through schedule_route, which tries the stop and verb forms before it takes
// the words as a new entry. Its answer can carry a reply text, a request for a tick and a turn to
// start, and a turn wins over the reply.
app::ScheduleAnswer schedule_route(app::AppState& state, std::string_view word, std::string_view words, int64_t now)
{
    const text::FirstWord split = text::split_first_unicode_word(words);
    if (word == "loop" && split.word == "stop")
        return app::loop_stop_command(state, split.rest, now);
    if (word == "schedule" && (split.word == "rm" || split.word == "run" || split.word == "pause" ||
                               split.word == "resume" || split.word == "delete"))
        return app::schedule_verb_command(state, split.word, split.rest, now);
    // The whole of `words` goes on here, first word included. The verbs belong to `schedule`
    // alone, so `/remind pause the build` makes a reminder with that full text.
    const app::ScheduleEntryKind kind = word == "loop"     ? app::ScheduleEntryKind::Loop
                                        : word == "remind" ? app::ScheduleEntryKind::Reminder
                                                           : app::ScheduleEntryKind::Schedule;
    return app::schedule_create_command(state, words, kind, now);
}

} // namespace

KeyOutcome slash_schedule(app::AppState& state, std::string_view word, std::string_view words)
{
    if (state.settings.schedules == state::SettingToggle::Off)
        return slash_reply(state, "schedules are off: `schedules = \"on\"` in settings.toml");
    // Set before the bare and help cases return, so they count too. The guard ends with this
    // block, so the list is unlocked again before the calls below.
    if (state.scheduler) {
        const std::lock_guard guard(state.scheduler->list.lock);
        state.scheduler->list.person_scheduled = true;
    }
    if (words.empty()) {
        state.slash->command_echo.reset();
        schedule_window_open(state);
        return outcome(OUTCOME_REDRAW);
    }
    if (text::split_first_unicode_word(words).word == "help")
        return slash_reply(state, app::schedule_usage_line());
    // A session without the scheduler (no terminal UI runs it) keeps no schedules.
    if (!state.scheduler)
        return slash_not_available(state, "/" + std::string(word));
    const int64_t now = app::schedule_wall_now();
    app::ScheduleAnswer answer = schedule_route(state, word, words, now);
    KeyOutcome out = answer.text.empty() ? outcome(OUTCOME_REDRAW) : slash_reply(state, answer.text);
    // A new schedule's tick runs at once, so that a loop's first run is handed over now.
    if (answer.tick) {
        // The tick gets the same `now` as the route, so both judge the new entry at one moment. A
        // turn it starts replaces one the answer already held; a stop returns at once and drops
        // the reply outcome.
        app::AppEffect tick = app::scheduler_tick(state, now);
        if (auto* start = std::get_if<app::EffectStartTurn>(&tick))
            answer.turn = std::move(start->job);
        else if (std::holds_alternative<app::EffectStopTurn>(tick))
            return outcome(OUTCOME_STOP_TURN);
    }
    if (answer.turn) {
        out = outcome(OUTCOME_START_TURN);
        out.job = std::move(answer.turn);
    }
    return out;
}

} // namespace quarnel::keys
