// keys/commands/usage_command.cpp: `/usage` and `/usage reset`.
#include "keys/commands/usage_command.h"

#include "app/usage_reset.h"
#include "keys/commands/usage_sheet.h"
#include "keys/slash_dispatch.h"
#include "platform/wall_clock.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "transcript/sheet_content.h"
#include "app/errand_state.h"

namespace quarnel::keys {

KeyOutcome slash_usage(app::AppState& state, std::string_view words)
{
    if (text::trim_unicode_white_space(words) == "reset") {
        // The first ask arms a confirmation (or says there is no account); the second within its
        // time uses the reset.
        const app::UsageResetOutcome asked = app::usage_reset_command(state);
        if (asked.kind == app::UsageResetOutcome::Kind::Handled)
            return outcome(OUTCOME_REDRAW);
        // The reset itself is the account's errand.
        KeyOutcome out = outcome(OUTCOME_USE_LIMIT_RESET);
        out.texts.push_back(asked.account);
        return out;
    }
    transcript::sheet_open(state.sheet_view, app::SheetKind::UsageReport,
                           state::translate_ui_text(transcript::sheet_kind_title(app::SheetKind::UsageReport)),
                           usage_sheet_text(state, platform::unix_time_millis() / 1000));
    // The sheet shows what is known; the account's status with details, asked of its provider
    // now, refreshes its figures and is written under the sheet while it shows.
    if (state.current_account.empty())
        return outcome(OUTCOME_REDRAW);
    KeyOutcome out = outcome(OUTCOME_USAGE_ACCOUNT);
    out.texts = {state.current_account, state.current_model};
    return out;
}

} // namespace quarnel::keys
