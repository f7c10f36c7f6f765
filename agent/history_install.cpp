#include "agent/history_install.h"

#include "agent/agent_session.h"
#include "platform/file.h"

#include <atomic>
#include <chrono>

namespace quarnel::agent {

namespace {

std::atomic<uint64_t> g_conversation_counter{0};

} // namespace

void conversation_id_ensure(AgentState& agent)
{
    if (!agent.thread_id.empty())
        return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    agent.thread_id = std::to_string(platform::process_id()) + "-" + std::to_string(ms) + "-"
                    + std::to_string(g_conversation_counter.fetch_add(1, std::memory_order_relaxed));
}

RulesSnapshot rules_snapshot_of(AgentState& agent)
{
    RulesSnapshot snapshot;
    snapshot.instructions = agent.model_record.system_prompt;
    for (const ai::OfferedToolRow& row : agent_turn_scratch(agent).assembly.tools.offered_tools)
        snapshot.tools.push_back(row.name);
    return snapshot;
}

Result<void> rules_snapshot_record(AgentState& agent, SessionJournal& journal)
{
    return journal.write_rules_snapshot(rules_snapshot_of(agent));
}

} // namespace quarnel::agent
