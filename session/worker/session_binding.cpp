// session/worker/session_binding.cpp: the session's host, id, swarm runs and status record after
// a change of session.
#include "session/worker/session_binding.h"

#include <mutex>

#include "agent/swarm/board_replay.h"
#include "agent/swarm/swarm_hub.h"
#include "state/peers/pane_status.h"
#include "tools/shell/spawner.h"

namespace quarnel::session {

namespace {

std::string_view entry_word(SessionEntry entry)
{
    return entry == SessionEntry::Resume ? "resume" : "new";
}

state::SessionStartSource entry_source(SessionEntry entry)
{
    return entry == SessionEntry::Resume ? state::SessionStartSource::Resume : state::SessionStartSource::New;
}

// The launcher loads the swarm of the session it goes on in (`-c`, `--resume ID`) before the
// first key, while the worker opens that session only afterwards: when the worker binds it, the
// hub holds its runs already, maybe at work, and a second emptying and replay would refuse or
// misroute the person's `@name` lines typed meanwhile.
void swarm_hub_rebind(agent::SwarmHub& hub, std::filesystem::path root)
{
    root.replace_extension("swarm");
    {
        const std::lock_guard guard(hub.lock);
        if (hub.swarm_root == root)
            return;
        hub.swarm.reset();
        hub.swarm_root = std::move(root);
        hub.generation.fetch_add(1);
        hub.change_count.fetch_add(1);
    }
    agent::swarm_hub_notify(hub);
    agent::swarm_board_reload(hub);
}

} // namespace

std::string session_presence_key(const std::filesystem::path& journal, std::string_view id)
{
    const std::string folder = journal.parent_path().filename().string();
    if (folder.empty())
        return std::string(id);
    std::string key = folder;
    key += '-';
    key += id;
    return key;
}

void session_binding(agent::AgentState& agent, const agent::LiveSession* journal,
                     const std::optional<std::string>& previous_id, SessionEntry entry)
{
    if (!journal)
        return;
    const std::string id = agent::session_id_from_log_path(*journal);
    const std::filesystem::path path = agent::session_journal_path(*journal);
    if (previous_id && *previous_id == id) {
        // The conversation stayed, and so does its swarm; a launch whose session to go on in
        // could not be opened lets that session's swarm go again.
        if (agent.swarm_hub)
            swarm_hub_rebind(*agent.swarm_hub, path);
        return;
    }
    // A host that cannot be told does not hold the change of session up; it is its own trouble.
    agent::SessionHostHook* host = agent.session_host.get();
    if (host && host->left)
        (void)host->left(previous_id ? std::string_view(*previous_id) : std::string_view());
    if (agent.swarm_hub)
        swarm_hub_rebind(*agent.swarm_hub, path);
    tools::session_export_env(id);
    if (host && host->entered)
        (void)host->entered(journal->cwd, id, entry_word(entry));
    if (agent.shared_status)
        state::shared_status_session_bind(*agent.shared_status, session_presence_key(path, id), id,
                                          entry_source(entry));
}

} // namespace quarnel::session
