// session/worker/context_job.cpp: the context rows and the `/context` job.
#include "session/worker/context_job.h"
#include "agent/tool_families.h"

#include "agent/agent_session.h"
#include "agent/exchange_helpers.h"
#include "agent/model_resolve.h"
#include "agent/request_prepare.h"
#include "agent/skills_refresh.h"
#include "platform/wall_clock.h"

namespace quarnel::session {

namespace {

uint64_t tool_bytes(const ai::OfferedToolRow& row)
{
    return row.name.size() + row.description.size() + row.schema.size();
}

} // namespace

std::vector<agent::CompositionRow> context_rows_fixed(const agent::AgentState& agent)
{
    const agent::TurnModel& model = agent.model_record;
    uint64_t named = 0;
    for (const agent::PromptSection& section : model.prompt_sections)
        named += section.bytes;
    std::vector<agent::CompositionRow> rows;
    const uint64_t whole = model.system_prompt.size();
    rows.push_back({"instructions", 0, whole > named ? whole - named : 0, 0});
    for (const agent::PromptSection& section : model.prompt_sections)
        rows.push_back({section.name, 0, section.bytes, 0});
    // Only read here: the scratch has no reader for a const agent.
    const agent::RequestAssemblyState& assembly =
        agent::agent_turn_scratch(const_cast<agent::AgentState&>(agent)).assembly;
    agent::CompositionRow tools{"tools", 0, 0, 0};
    for (const std::vector<ai::OfferedToolRow>* list : {&assembly.tools.offered_tools, &assembly.extra_tools})
        for (const ai::OfferedToolRow& row : *list) {
            ++tools.count;
            tools.bytes += tool_bytes(row);
        }
    rows.push_back(std::move(tools));
    std::erase_if(rows, [](const agent::CompositionRow& row) { return row.bytes == 0 && row.tokens == 0; });
    for (agent::CompositionRow& row : agent::session_stats_summary({}, false))
        rows.push_back(std::move(row));
    return rows;
}

void agent_offer_tools_unless_late(agent::AgentState& agent)
{
    agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
    agent::history_growers_rebind(agent);
    agent::request_collect_tools_and_skills(scratch.assembly, agent.model_record, agent.account_text,
                                            !agent::turn_deadline_passed(agent),
                                            platform::wall_clock_ns() / 1'000'000'000);
}

std::string context_gauge_job(agent::AgentState& agent)
{
    agent_offer_tools_unless_late(agent);
    // Before the first exchange the window and the fold point are the ones that exchange will
    // take (the settings, a Codex home's config.toml, the catalog), not the empty gate's.
    agent::agent_context_gate_load(agent);
    const Result<std::vector<agent::CompositionRow>> items = agent::agent_context_items(agent, false);
    if (!items)
        return items.error().message();
    ContextWindowState window;
    window.known = agent.context_gate.window_known;
    window.window = agent.context_gate.window;
    window.counted = agent::agent_turn_scratch(agent).assembly.last_input_tokens.value_or(0);
    if (agent.context_gate.threshold != 0)
        window.fold_point = agent.context_gate.threshold;
    // The server-side clearing of old tool results is not measured on this side yet: the gauge
    // leaves its line out.
    return context_gauge_text(*items, window, ServerClearing{});
}

} // namespace quarnel::session
