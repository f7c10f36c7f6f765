// agent/swarm/task_progress.h: the task runner's progress items made from task events, and the
// swarm hub's listener; the hub may be shared by threads, the conversion is pure.
#pragma once

#include "agent/tasks/task_event.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

// A line for the task runner: "tool read src/a.rs", an error text, token counts, a retry.
std::optional<std::string> task_event_progress(const TaskEvent& event);

// Tells the swarm's board which model and account a member runs on.
class SwarmHub {
public:
    using Listener = std::function<void(std::string_view model, std::string_view account)>;
    void set_listener(Listener listener);
    void emit(std::string_view model, std::string_view account) const;

private:
    mutable std::mutex m_mutex;
    Listener m_listener;
};

// Calls the hub's listener when one is set.
void swarm_hub_emit(const SwarmHub& hub, std::string_view model, std::string_view account);

} // namespace quarnel::agent
