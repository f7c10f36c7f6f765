// session/side_closures.cpp: the forwarding closures of the run drivers.
#include "session/side_closures.h"

#include <mutex>
#include <variant>

#include "agent/turn_event.h"
#include "session/app_event_parts.h"
#include "session/oneshot/compact_listener.h"

namespace quarnel::session {

// Passes run events and calls on to their targets, each closure adding one small step such as a
// once-only check or an index lookup. The Linear refresh function is shared state: it sits in one
// process-wide slot behind a mutex, an install replaces it, and each refresh takes a copy out
// before calling it.
void GoalEventCall::operator()(const OneshotGoal& goal)
{
    if (m_called)
        return;
    // Set before forwarding, so a call made again from inside oneshot_goal_event returns at once.
    m_called = true;
    oneshot_goal_event(*m_run, goal);
}

void usage_total_call(ai::Usage& totals, const agent::TurnEvent& event)
{
    if (event.kind != agent::TurnEventKind::SummaryReport)
        return;
    // Gives null when the payload holds another alternative, so such an event adds nothing.
    const auto* payload = std::get_if<agent::SummaryReportPayload>(&event.payload);
    if (payload && payload->report)
        ai::usage_add(totals, compact_report_addend(*payload->report));
}

size_t index_remap(std::span<const size_t> table, size_t position)
{
    // With the table {4, 7}, position 1 becomes 7 and position 2 stays 2.
    return position < table.size() ? table[position] : position;
}

void IndexRemapCall::operator()(size_t position) const
{
    if (forward)
        forward(index_remap(table, position));
}

bool UiWakeCall::operator()() const
{
    return m_sender.post(session::AppEventMemoryChanged{});
}

namespace {

struct LinearSlot {
    std::mutex mutex;
    LinearRefreshSignins refresh;
};

LinearSlot& linear_slot()
{
    // Built on first use, so an install during static initialisation finds it ready.
    static LinearSlot slot;
    return slot;
}

Result<void> linear_refresh_unavailable(const state::EnvSource&, const accounts::AuthStore&)
{
    return std::unexpected(Error::not_available("refreshing Linear sign-ins"));
}

} // namespace

void linear_refresh_signins_install(LinearRefreshSignins refresh)
{
    LinearSlot& slot = linear_slot();
    std::lock_guard lock(slot.mutex);
    slot.refresh = std::move(refresh);
}

LinearRefreshSignins linear_refresh_signins_installed()
{
    LinearSlot& slot = linear_slot();
    std::lock_guard lock(slot.mutex);
    // Returned by value: the refresh then runs without the lock, and a later install does not
    // disturb it.
    return slot.refresh ? slot.refresh : LinearRefreshSignins(linear_refresh_unavailable);
}

Result<void> linear_refresh_call(const state::EnvSource& env)
{
    const accounts::AuthStore store = accounts::auth_load_from_env(env).value_or(accounts::AuthStore{});
    return linear_refresh_signins_installed()(env, store);
}

Result<void> LinearRefreshCall::operator()(const state::EnvSource& env) const
{
    // Asked once, before the refresh begins.
    if (stop && stop->load())
        return {};
    if (!store)
        return linear_refresh_call(env);
    return linear_refresh_signins_installed()(env, *store);
}

} // namespace quarnel::session
