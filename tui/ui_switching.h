// tui/ui_switching.h: keeping the terminal UI's accounts in step with the command-line side after
// a login or logout: the current account, the messages the session worker gets (a switch, the new
// main account, the new run context, the turn that waited for the sign-in), the account an
// outcome is about, the accounts window's model lists asked afresh, and the accounts' state
// rebuilt from the host. UI thread only; nothing here locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_ctx.h"
#include "app/fwd.h"
#include "app/turn_job.h"
#include "session/fwd.h"
#include "session/host_services.h"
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

// Where the messages go in the end: a job posted to the worker, or an effect it carries out;
// each false when the worker is gone.
struct WorkerPorts {
    std::function<bool(session::SessionJob)> post;
    std::function<bool(const app::AppEffect&)> effect;
};

// The messages as the session worker takes them: a switch as the model-switch effect, the new
// main account as its account, a new run context as changed credentials (the worker resolves
// its provider again), the waiting turn as a turn. `state` must outlive the sender.
WorkerSend worker_send_over(const app::AppState& state, WorkerPorts ports);

// The session view's record beside the app state.
struct SwitchView {
    // The account text and its PROVIDER or PROVIDER/ALIAS display, until the next switch.
    std::optional<std::pair<std::string, std::string>> pending_switch;
    uint8_t switch_count = 0; // saturates at 255
};

// Applies one login or logout outcome; `account` is the account the UI acted on.
void account_outcome_apply(app::AppCtx& ctx, SwitchView& view, session::AccountCommandOutcome outcome,
                           const std::optional<std::string>& account, const WorkerSend& send);

// A usage tag of the accounts window: the model is "current" or in "rotation" on the account.
struct ModelUsageTag {
    std::string account;
    std::string model;
    std::string tag;
    bool operator==(const ModelUsageTag&) const = default;
};

// The tags over the listed accounts: the current model on the current account "current"; each
// reference of the settings' rotation and then the default model "rotation" on its account (the
// current one when it names none), when that account is listed; antigravity models without their
// effort suffix. References that do not parse or name no model are skipped.
std::vector<ModelUsageTag> accounts_usage_tags(const app::AppState& state, const std::vector<std::string>& accounts);

// One account's description as the window's model list; a tagged model carries its tag as its
// source word.
app::ModelListResult model_list_from_description(std::string_view account,
                                                 const accounts::AccountDescription& description,
                                                 const std::vector<ModelUsageTag>& tags);

// The accounts window's model lists asked afresh from the host: in the Models view every listed
// account's (one descriptions call), the model figures and the selection following; elsewhere
// only the selected account's.
void accounts_view_refresh(app::AppState& state, session::HostServices& host);
// Asks the host again for the model lists of every account the window lists.
void accounts_models_refresh(app::AppState& state, session::HostServices& host);
// An account's models were fetched while the window is open: its list is asked of the host and
// shown, the account given a list of its own first when it is a model account added since the
// window opened.
void accounts_model_list_arrived(app::AppState& state, session::HostServices& host, const std::string& account);

// The accounts' state rebuilt from the host: the import label, the credentials and sign-in
// sources, the unchecked checker domains of the person's permissions.toml (`config_dir`; none:
// left empty), the window's lists; a pending account switch is then sent to the worker. The
// worker's answer (false: refused), or none when nothing was sent.
std::optional<bool> app_reset_from_host(app::AppCtx& ctx, session::HostServices& host,
                                        const std::optional<std::filesystem::path>& config_dir, const WorkerSend& send);

} // namespace quarnel::tui
