// keys/commands/usage_command.cpp: `/usage` and `/usage reset`.
#include "keys/commands/usage_command.h"

#include "app/usage_reset.h"
#include "keys/slash_dispatch.h"
#include "text/white_space.h"

namespace quarnel::keys {

KeyOutcome slash_usage(app::AppState& state, std::string_view words)
{
    if (text::trim_unicode_white_space(words) == "reset") {
        // The first ask arms a confirmation (or says there is no account); the second within its
        // time uses the reset.
        const app::UsageResetOutcome asked = app::usage_reset_command(state);
        if (asked.kind == app::UsageResetOutcome::Kind::Handled)
            return outcome(OUTCOME_REDRAW);
        // FIXME: the limit reset errand of the account is not reachable from the commands yet.
        return slash_not_available(state, "using a limit reset");
    }
    // FIXME: the usage sheet (the session's tokens, the limit windows, the roles' and the other
    // accounts' shares, the composite's switch rule) and the account's fresh figures.
    return slash_not_available(state, "/usage");
}

} // namespace quarnel::keys
