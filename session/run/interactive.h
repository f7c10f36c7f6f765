// session/run/interactive.h: the interactive session's launch: what the terminal UI receives beside
// the session, and the run set-up and restart services the launch calls; main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/provider_connection.h"
#include "ai/effort.h"
#include "session/invocation.h"
#include "session/run/modes.h"
#include "session/hosts.h"
#include "session/launch_steps.h"
#include "session/update/restart_in_place.h"
#include "accounts/credentials/run_session.h"
#include "state/env_source.h"

namespace quarnel::session {

// What the UI receives beside the built session.
struct LaunchRecord {
    std::optional<std::string> startup_notice;
    std::optional<std::string> sign_in_account;
    std::string model_name;
    std::string endpoint_label;
    std::string build_line;
    std::string build_stamp;
    std::optional<HandoffState> handoff;
    std::optional<std::string> handoff_refusal; // why a hand-off file was not used, shown at start
    ai::EffortLevel effort = ai::EffortLevel::High;
    bool full_screen = true;
    bool session_not_written = false; // --no-session: a restart would lose the session
    std::optional<std::string> resume_id; // --resume ID: the session the UI opens
    bool open_resume_picker = false;
    bool open_setup_guide = false;
    // The command line the session started with: the connections the UI opens after the start
    // (the session's own, another account's or model's) keep its rules as the one-shot run does,
    // --url first among them.
    Invocation invocation;
    // --replay: the recorded answers the session's turns are served from, in place of the network.
    std::optional<agent::RecordedAnswers> replay;
};

// "0.142.0 · 7f9d374 · 03.12 18:59 UTC" of the running build.
std::string launch_build_line();
// The build-stamp JSON embedded in the running build.
std::string launch_build_stamp();

// The session to open and the directory it works in.
struct SessionPlace {
    std::filesystem::path working_dir;
    bool own_place = false; // the session has a place of its own (its swarm board lives there)
    // The id of the journal the run goes on with (-c, --resume ID); none for a fresh session.
    std::optional<std::string> opened_session;
};

// Resolves --resume/--continue and the session's working directory.
Result<SessionPlace> session_place_resolve(const Invocation& invocation, const state::EnvSource& env,
                                           const std::filesystem::path& cwd, bool interactive);

// Attaches the place and the session record to the session and installs its launch services:
// the Codex home, the model-list refresher, the output limit, the exported identity, the goal
// auditor and the swarm hub.
Result<void> session_launch_prepare(RunSession& session, const SessionPlace& place,
                                    const accounts::RunSessionSlot& record, uint32_t output_limit);

// Whether the run's account has a usable credential: success, or the credential's error.
Result<void> account_credential_check(RunSession& session);

// The hosts and clients the UI works with beside the session's turns.
struct ServiceBlock {
    std::unique_ptr<AdvisorHost> advisor;
    std::unique_ptr<BackgroundWorkHost> background;
};

// Opens the provider side (without --replay the session's and the UI's clients; with it the
// recorded scenario for every client) and builds the council, background and advisor hosts.
Result<ServiceBlock> launch_services_open(const Invocation& invocation, RunSession& session,
                                          const std::optional<std::string>& replay_text);

// The model resolution handed to the UI: the resolved model, or the check's error text.
struct UiModelCheck {
    std::optional<std::string> error;
};

// What one run of the terminal UI ends with: the closing message printed as "quarnel: …", the
// session reference for the resume hint, and the hand-off when a restart was asked for.
struct InteractiveUiOutcome {
    std::optional<std::string> closing_message;
    // Why the session did not start (the person declined its start-up question): said as
    // "quarnel: …", and the run ends with status 1.
    std::optional<std::string> refusal;
    std::string session_ref;
    std::optional<HandoffState> handoff;
    RestartAsk restart; // with a hand-off: which build the restart starts
    std::optional<std::filesystem::path> journal; // the journal of session_ref
};

// The terminal UI lives above this library: the command line installs its run function here.
// An error is one line: why the interactive mode is unavailable.
using InteractiveUi = std::function<Result<InteractiveUiOutcome>(RunSession&, const UiModelCheck&,
                                                                 const LaunchRecord&, const SessionPlace&,
                                                                 ServiceBlock&)>;
void interactive_ui_install(InteractiveUi ui);

// Runs the terminal UI (restarting it in place when asked) and returns its exit code.
uint8_t interactive_run_with_restart(const Invocation& invocation, RunSession& session, const UiModelCheck& model,
                                     const LaunchRecord& record, const SessionPlace& place, ServiceBlock& services);

} // namespace quarnel::session
