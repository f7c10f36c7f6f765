// tui/worker_hooks.h: the terminal UI's session worker: prepared at the UI's start from the run's
// session, started with the first job, fed the UI's turn and `!` command effects, and stopped
// when the UI ends. UI thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/fwd.h"
#include "app/turn_job.h"

// Named here only: the session's run, the worker and its jobs are in the session layer's
// headers, which the worker's users that only post jobs need not parse.
namespace quarnel::session {
struct LaunchRecord;        // session/run/interactive.h
struct RunSession;          // session/run/setup/run_session.h
struct SessionJob;          // session/worker/session_job.h
struct SideQuestionRequest; // session/worker/side_question_thread.h
struct WorkerResult;        // session/worker/session_worker.h
} // namespace quarnel::session

namespace quarnel::app {
using Instant = std::chrono::steady_clock::time_point; // as app/app_state.h
} // namespace quarnel::app

namespace quarnel::tui {

struct ProviderRegistry; // tui/recap_thread.h
struct UiContext;        // tui/terminal_detect.h

inline constexpr std::chrono::milliseconds WORKER_STOP_LIMIT{2000};

// Takes the session's agent over for the worker (its connection opened now; a failure is the
// turn's error later), sets the permission asker slot of the UI on the session's permission
// state, and installs the hooks that begin a turn and show its text. The worker thread starts
// with the first job, on the UI's event channel of that moment. The launch record's command line
// and recorded answers decide where the session's connections go.
void tui_worker_install(UiContext& ui, session::RunSession& session, const std::filesystem::path& working_dir,
                        const session::LaunchRecord& launch);
// The same with no launch record (a fresh start).
void tui_worker_install(UiContext& ui, session::RunSession& session, const std::filesystem::path& working_dir);

// Hands an effect that is the worker's (start or stop a turn, run a `!` command, a turn's end)
// to it; false for any other effect.
bool tui_worker_effect(UiContext& ui, const app::AppEffect& effect);

// At the UI's start: the directory's RSI run left running by a process that ended (or paused)
// comes back to the RSI slot as paused, through the worker; nothing is posted without one.
void tui_rsi_restore_post(UiContext& ui);

// The standing goal's next turn when one is due (the goal runs and the UI is idle); its request
// side waits for the turn's start effect.
std::optional<app::TurnJob> tui_goal_turn_due(UiContext& ui, app::Instant now);
// When the wait the goal's settlement asked for ends (a failed turn's retry), so that the idle
// loop wakes for the next goal turn; none without such a wait or once it has passed (the loop
// then never spins on it).
std::optional<app::Instant> tui_goal_turn_wake(UiContext& ui, app::Instant now);

// The person's stash handed to the worker for the session's journal when it changed since the
// journal last held it.
void tui_stash_store_due(UiContext& ui);

// The journal's bookkeeping the UI's own changes call for: the todo list after the person edited
// it, and the saved status line cleared once the person ended the cycle it shows.
void tui_journal_records_due(UiContext& ui);

// Posts one job to the worker (started on first use); false when there is no worker or it has
// gone, and the job is then dropped.
bool tui_worker_post(UiContext& ui, session::SessionJob job);

// Hands a side question to the session's side-question thread (started with the first one);
// its steps come back as side answers. False when there is no worker.
bool tui_side_question_ask(UiContext& ui, session::SideQuestionRequest request);
// Hands on the questions the side question window asked since the last call; one that cannot go
// fails in its window with the reason.
void tui_side_questions_send(UiContext& ui);

// The run's shared provider registry for the UI's background threads (the recap while a turn
// runs); none when the session has no model or no worker was installed.
std::shared_ptr<ProviderRegistry> tui_provider_registry(const UiContext& ui);

// Stops the running turn and command, ends the worker and waits at most WORKER_STOP_LIMIT; the
// worker's report (the session it closed, its journal, the journal's closing notice); none when no
// worker ran or it did not stop in time.
std::optional<session::WorkerResult> tui_worker_stop_result(UiContext& ui);

} // namespace quarnel::tui
