// session/worker/session_binding.cpp: the session's id and swarm runs after a change of session.
#include "session/worker/session_binding.h"

#include <filesystem>
#include <mutex>

#include "agent/swarm/board_replay.h"
#include "agent/swarm/swarm_hub.h"
#include "tools/shell/spawner.h"

namespace quarnel::session {

void session_binding(agent::AgentState& agent, const agent::LiveSession* journal,
                     const std::optional<std::string>& previous_id)
{
    if (!journal)
        return;
    const std::string id = agent::session_id_from_log_path(*journal);
    if (previous_id && *previous_id == id)
        return;
    tools::session_export_env(id);
    if (!agent.swarm_hub)
        return;
    agent::SwarmHub& hub = *agent.swarm_hub;
    std::filesystem::path root = agent::session_journal_path(*journal);
    {
        const std::lock_guard guard(hub.lock);
        hub.swarm.reset();
        hub.swarm_root = root.replace_extension("swarm");
        hub.generation.fetch_add(1);
        hub.change_count.fetch_add(1);
    }
    agent::swarm_hub_notify(hub);
    agent::swarm_board_reload(hub);
}

} // namespace quarnel::session
