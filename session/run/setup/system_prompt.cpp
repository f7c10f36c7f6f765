#include "session/run/setup/system_prompt.h"

#include "agent/agent_session.h"
#include "agent/agent_state.h"

namespace quarnel::session {

SystemPrompt system_prompt_build(std::string_view mcp_text, std::string_view guidance_text)
{
    SystemPrompt prompt;
    prompt.text = std::string(SYSTEM_PROMPT_BASE);
    if (!guidance_text.empty()) {
        prompt.text += TOOLS_HEADING;
        prompt.text += guidance_text;
    }
    if (!mcp_text.empty()) {
        prompt.text += "\n\n";
        prompt.text += mcp_text;
        prompt.sections.push_back({std::string(SECTION_MCP_SERVERS), mcp_text.size()});
    }
    // Their sizes are filled in by the agent as the rules, the provider's prompt and the skills
    // are read.
    for (const std::string_view name : {SECTION_YOUR_RULES, SECTION_PROJECT_RULES, SECTION_PROVIDER_PROMPT, SECTION_SKILLS})
        prompt.sections.push_back({std::string(name), 0});
    return prompt;
}

void system_prompt_agent_part(SystemPrompt& prompt, std::string_view type_prompt)
{
    if (!type_prompt.empty()) {
        prompt.text += "\n\n";
        prompt.text += type_prompt;
    }
    prompt.text += "\n\n";
    prompt.text += OUTCOME_INSTRUCTION;
}

SystemPrompt system_prompt_deferred(const DeferredPrompt& pieces)
{
    SystemPrompt prompt = system_prompt_build(pieces.mcp_text, pieces.guidance_text);
    if (pieces.type_prompt)
        system_prompt_agent_part(prompt, *pieces.type_prompt);
    return prompt;
}

bool deferred_prompt_take(DeferredPromptSlot& slot, agent::AgentState& agent)
{
    if (!slot.pieces)
        return false;
    SystemPrompt prompt = system_prompt_deferred(*slot.pieces);
    slot.pieces.reset();
    agent.model_record.system_prompt = std::move(prompt.text);
    agent.model_record.prompt_sections = std::move(prompt.sections);
    system_prompt_add_env(agent);
    return true;
}

void system_prompt_add_env(agent::AgentState& agent)
{
    const std::optional<std::string>& env = agent::agent_turn_scratch(agent).assembly.env_block;
    if (!env || env->empty())
        return;
    std::string& text = agent.model_record.system_prompt;
    if (!text.empty())
        text += "\n\n";
    text += *env;
}

} // namespace quarnel::session
