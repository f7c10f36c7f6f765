// keys/commands/schedule_command.cpp: `/schedule`, `/remind` and `/loop`.
#include "keys/commands/schedule_command.h"

#include "keys/background_window_keys.h"
#include "keys/key_outcomes.h"
#include "keys/slash_dispatch.h"

namespace quarnel::keys {

namespace {

constexpr std::string_view SCHEDULE_HELP =
    "`/loop 10m PROMPT` \xC2\xB7 `/loop PROMPT` (self-paced) \xC2\xB7 `/loop stop [ID]` \xC2\xB7 `/schedule WHEN "
    "PROMPT` \xC2\xB7 `/schedule pause|resume|run|rm ID` \xC2\xB7 `/remind WHEN TEXT` \xC2\xB7 `/schedule` "
    "\xE2\x80\x94 the window";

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
        return slash_reply(state, SCHEDULE_HELP);
    // The scheduler itself (its list, clock and runs) is not part of this session yet.
    return slash_not_available(state, "/" + std::string(word));
}

} // namespace quarnel::keys
