// agent/permissions/context.h: the permission context an agent shares with its delegated back
// ends, which ask through it about their own tool calls; built on the agent's thread, then read
// from any thread.
#pragma once

#include "agent/permissions/session.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

struct AgentState; // agent/agent_state.h

// Copies of the session's places, settings and lists as they were when the context was built,
// with the parts that change under the session's feet (the mode cell and the rules summary, the
// known addresses, the asker slot) shared rather than copied.
struct PermissionContext {
    std::filesystem::path working_dir;
    std::optional<std::filesystem::path> config_dir;
    std::optional<std::filesystem::path> home_dir;
    std::optional<std::filesystem::path> temp_dir;
    std::optional<std::filesystem::path> listing_root;
    std::vector<std::string> allowed_subagent_types;
    PermitShellKind shell_kind = PermitShellKind::Automatic;
    std::optional<RuleSet> rules;
    std::vector<std::string> allowed_kinds;
    std::optional<std::string> checker; // the checker's model reference
    bool judge_flag = false;

    std::shared_ptr<PermitSharedState> shared;
    std::shared_ptr<KnownWebAddresses> known_web_addresses;
    std::shared_ptr<SharedAskerSlot> asker; // never null
};

// When the agent holds a permission session and no shared context yet, builds one and keeps it
// in the agent; later calls leave it as it is. The context asks through the session's shared
// asker slot: a session without a slot gets one, and the session's own asker moves into a slot
// that has none installed, so the session and the context ask the same person.
void shared_permission_context_ensure(AgentState& agent);

} // namespace quarnel::agent
