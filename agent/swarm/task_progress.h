// agent/swarm/task_progress.h: a swarm member's progress made from its child's task events, and
// the call of the swarm hub's connection listener; the conversion is pure, any thread.
#pragma once

#include "agent/swarm/swarm_hub.h"
#include "accounts/catalog/models_toml.h"
#include "agent/tasks/task_event.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// What a usage is priced by when the provider gave no cost: the turn's model reference and the
// account to price against when the reference names none; the catalogs are `models.toml`'s,
// read once per process (none given: the file of the configuration directory).
struct MemberPricing {
    std::string model_reference;
    std::optional<std::string> account;
    const std::vector<accounts::CatalogAccount>* catalogs = nullptr;
};

// What a swarm member's turn shows of one child event: its activity (a tool starting), an error
// (a failed tool), its spending (a usage report, priced from the catalogs when the provider gave
// no cost) or a retry; none for every other event. A usage left unpriced counts as a cost unknown.
std::optional<MemberProgress> member_progress_from_event(const TaskEvent& event, const MemberPricing* pricing = nullptr);

// Calls the hub's listener when one is set.
void swarm_hub_emit(const SwarmHub& hub, std::string_view model, std::string_view account);

} // namespace quarnel::agent
