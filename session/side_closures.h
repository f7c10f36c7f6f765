// session/side_closures.h: small closures that the run drivers hand to a session: each keeps
// its captured values and forwards, adding one thing. Each is called on the thread of whoever
// holds it; the thinking flag may be read from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "ai/stream_event.h"
#include "ai/usage.h"
#include "session/oneshot_hooks.h"
#include "agent/agent_state.h"
#include "agent/turn_records.h"
#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"
#include "platform/error.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

// The goal hook of a one-shot result printer, run once: later calls do nothing. The run state
// must outlive the closure.
class GoalEventCall {
public:
    explicit GoalEventCall(OneshotRunState& run) : m_run(&run) {}
    void operator()(const OneshotGoal& goal);

private:
    OneshotRunState* m_run;
    bool m_called = false;
};

// A subcommand's run driver: the usage of a finished summary request (kind 32) is added into
// the running totals as the one-shot usage hook adds it; nothing is written, and every other
// event changes nothing.
void usage_total_call(ai::Usage& totals, const agent::TurnEvent& event);

// A position mapped through an index table; positions beyond the table pass unchanged.
size_t index_remap(std::span<const size_t> table, size_t position);

// Maps each position through the task runner's index table, then forwards it.
struct IndexRemapCall {
    std::vector<size_t> table;
    std::function<void(size_t position)> forward;

    void operator()(size_t position) const;
};

// The terminal UI's wake closure: each call posts the memory-changed event on the UI's channel
// (false once the UI has gone); the sender is released with the closure.
class UiWakeCall {
public:
    explicit UiWakeCall(session::AppEventSender sender) : m_sender(std::move(sender)) {}
    bool operator()() const;

private:
    session::AppEventSender m_sender;
};

// Refreshes the stored Linear OAuth sign-ins of the given auth.json entries. Installed by the
// Linear integration; until then "not available yet".
using LinearRefreshSignins = std::function<Result<void>(const state::EnvSource& env, const accounts::AuthStore& store)>;
void linear_refresh_signins_install(LinearRefreshSignins refresh);
LinearRefreshSignins linear_refresh_signins_installed();

// The subcommand router's refresh: auth.json loaded through the environment (an empty store when
// it cannot be loaded), then the Linear refresh.
Result<void> linear_refresh_call(const state::EnvSource& env);

// The run set-up's refresh: nothing once the stop flag is set; reuses the session's loaded store.
struct LinearRefreshCall {
    std::shared_ptr<const std::atomic<bool>> stop; // none: never stopped
    std::shared_ptr<const accounts::AuthStore> store;  // none: loaded through the environment
    Result<void> operator()(const state::EnvSource& env) const;
};

} // namespace quarnel::session
