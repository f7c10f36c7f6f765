/*
 * Assembles the prompt by appending blocks in a fixed order and lists named sections with their
 * sizes beside the text. The deferred variant runs the same build and the same agent part, so
 * equal pieces give equal text. The instructions offset is found by running the build again and
 * measuring it; the reload request, left in the agent's turn scratch, carries such an offset.
 */
#include "session/run/setup/system_prompt.h"

#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/request_prepare.h"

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
        // The size counts mcp_text alone, without the two newlines put before it.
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
    // A type prompt that is present but empty still brings the outcome instruction; only an absent
    // one leaves it out.
    if (pieces.type_prompt)
        system_prompt_agent_part(prompt, *pieces.type_prompt);
    return prompt;
}

size_t system_prompt_instructions_offset(std::string_view mcp_text, std::string_view guidance_text)
{
    // The agent part only appends, so the offset also holds after it has run. With 40 bytes of
    // guidance and 100 of MCP text it is 1625 + 10 + 40 + 2 + 100 = 1777.
    return system_prompt_build(mcp_text, guidance_text).text.size();
}

void system_prompt_reload_queue(agent::AgentState& agent, const std::optional<std::filesystem::path>& config_dir,
                                const std::filesystem::path& working_dir,
                                std::vector<std::filesystem::path> skill_roots, size_t insertion_offset)
{
    agent::ProjectContextReload reload;
    reload.config_dir = config_dir;
    reload.working_dir = working_dir;
    reload.skill_roots = std::move(skill_roots);
    reload.insertion_offset = insertion_offset;
    agent::agent_turn_scratch(agent).assembly.pending_context_reload = std::move(reload);
}

} // namespace quarnel::session
