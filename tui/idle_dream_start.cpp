// tui/idle_dream_start.cpp: the background host's dream starter and the idle pass's start.
#include "tui/idle_dream_start.h"

#include "app/idle_dream.h"
#include "app/memory_window_state.h"
#include "app/notices.h"
#include "session/host_services.h"
#include "session/hosts.h"
#include "session/run/checkout/cleanup_pass.h"
#include "session/run/checkout/dream_start.h"

namespace quarnel::tui {

// Both ways out set the host and the `dream_stop` hook together, so the hook can be called even in
// a session that runs no passes.
void idle_dream_host_install(UiContext& ui, const session::RunSession& session,
                             const std::filesystem::path& working_dir)
{
    // The callbacks below keep this raw pointer, so the app state must outlive the host that holds
    // them.
    app::AppState* state = ui.app.state.get();
    // Set ahead of the early return: a typed agent with memory has this flag true and still gets
    // the host without passes.
    state->dream_memory_on = session.services.memory != nullptr;
    // The passes are subagents on the project's memory: a session without subagents, one that
    // is itself a typed agent, or one without memory runs none.
    if (!session.task_runner || session.own_type || !session.services.memory) {
        ui.background = session::background_host_none();
        state->memory_window->dream_stop = [] { return false; };
        return;
    }
    session::DreamStarterContext context;
    context.memory = session.services.memory;
    context.runner = session.task_runner;
    // Read at each call, so a changed setting or session model counts without a new install; an
    // empty setting counts as unset.
    context.model = [state] {
        const std::optional<std::string>& chosen = state->settings.memory_dream_model;
        return chosen && !chosen->empty() ? *chosen : state->current_model;
    };
    session::PassStarters starters = session::pass_starters_default();
    starters.dream = session::dream_pass_starter(std::move(context));
    starters.cleanup = session::cleanup_pass_starter(
        working_dir, [state] { return session::cleanup_pass_days(state->settings.memory_dream_cleanup); });
    ui.background = session::background_host_working(std::move(starters));
    // The weak pointer keeps the state's hook from holding the host alive; once the host is gone,
    // the answer is false.
    state->memory_window->dream_stop = [host = std::weak_ptr<session::BackgroundWorkHost>(ui.background)] {
        const std::shared_ptr<session::BackgroundWorkHost> held = host.lock();
        return held && held->stop_dream_pass();
    };
}

bool idle_dream_due(UiContext& ui, app::Instant now)
{
    app::AppState& state = *ui.app.state;
    const app::IdleDreamStep step = app::idle_dream_step(state, now);
    // A noted step has shown something and returns true without starting a pass.
    if (step != app::IdleDreamStep::Start)
        return step == app::IdleDreamStep::Noted;
    const std::optional<session::AppEventSender> events = session::host_event_sender();
    // The repository's unattended cleanup goes at the consolidation's moment, ahead of the pass.
    if (ui.background && events)
        ui.background->start_cleanup_pass(session::dream_pass_sink(events->clone()));
    // A missing host or event sender becomes an error here, so it shares the failure path below.
    Result<void> started = ui.background && events
                               ? ui.background->start_dream_pass("", "", session::dream_pass_sink(events->clone()))
                               : Result<void>(std::unexpected(Error::not_available("the memory dream pass")));
    // No pass began, so the running mark is cleared before the error is shown.
    if (!started) {
        state.dream_running = false;
        app::app_push_error_notice(state, started.error().message());
    }
    return true;
}

} // namespace quarnel::tui
