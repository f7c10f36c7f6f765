// tui/ui_switching.h: keeping the terminal UI's accounts in step with the command-line side after
// a login or logout: the current account, the messages the session worker gets (a switch, the new
// main account, the new run context, the turn that waited for the sign-in), and the account an
// outcome is about. UI thread only; nothing here locks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_effect.h"
#include "app/app_state.h"
#include "session/run/host/account_command.h"
#include "state/settings/fresh_file.h"

namespace quarnel::tui {

// The messages of these steps to the session worker.
struct WorkerAccountSwitch {
    session::AccountSwitch target;
    std::vector<state::ModelEffortPair> efforts; // the settings' per-model effort list
};
struct WorkerMainAccount {
    std::string account;
};
struct WorkerRunContext {
    session::RunContextChange change;
};
struct WorkerStartTurn {
    app::TurnJob job;
};
using WorkerMessage = std::variant<WorkerAccountSwitch, WorkerMainAccount, WorkerRunContext, WorkerStartTurn>;

// Sends one message to the session worker's queue; false when the worker is gone (the message is
// then dropped without a notice).
using WorkerSend = std::function<bool(WorkerMessage)>;

// The session view's record beside the app state.
struct SwitchView {
    // The account text and its PROVIDER or PROVIDER/ALIAS display, until the next switch.
    std::optional<std::pair<std::string, std::string>> pending_switch;
    uint8_t switch_count = 0; // saturates at 255
};

// The account text an outcome names: its target account, else its switch's PROVIDER[/ALIAS].
std::optional<std::string> account_outcome_account(const session::AccountCommandOutcome& outcome);

// Applies one login or logout outcome; `account` is the account the UI acted on.
void account_outcome_apply(app::AppCtx& ctx, SwitchView& view, session::AccountCommandOutcome outcome,
                           const std::optional<std::string>& account, const WorkerSend& send);

} // namespace quarnel::tui
