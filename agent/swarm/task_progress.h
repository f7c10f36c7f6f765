// agent/swarm/task_progress.h: the task runner's progress items made from task events, and the
// call of the swarm hub's connection listener; the conversion is pure, any thread.
#pragma once

#include "agent/swarm/swarm_hub.h"
#include "agent/tasks/task_event.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

// A line for the task runner: "tool read src/a.rs", an error text, token counts, a retry.
std::optional<std::string> task_event_progress(const TaskEvent& event);

// What a swarm member's turn shows of one child event: its activity (a tool starting), an error
// (a failed tool), its spending (a usage report) or a retry; none for every other event. A
// usage without a provider cost counts as a cost unknown.
std::optional<MemberProgress> member_progress_from_event(const TaskEvent& event);

// Calls the hub's listener when one is set.
void swarm_hub_emit(const SwarmHub& hub, std::string_view model, std::string_view account);

} // namespace quarnel::agent
