/*
 * Keeps a system prompt's text and the list of its named sections in step while the follow-ups
 * instruction is put on, taken off or cut from a copy. Append and remove go by the listed entry,
 * not by a search of the text.
 */
#include "agent/prompt_sections.h"

#include <algorithm>

namespace quarnel::agent {

bool prompt_sections_has(const PromptSections& sections, std::string_view name)
{
    return std::ranges::any_of(sections, [&](const PromptSection& s) { return s.name == name; });
}

void prompt_section_set_size(PromptSections& sections, std::string_view name, uint64_t size)
{
    // The loop runs on after a match, so entries that share a name all get the size.
    for (PromptSection& section : sections)
        if (section.name == name)
            section.bytes = size;
}

void prompt_section_grow(PromptSections& sections, std::string_view name, uint64_t bytes)
{
    for (PromptSection& section : sections)
        if (section.name == name)
            section.bytes += bytes;
}

std::string follow_ups_instruction_cut(std::string_view system_prompt)
{
    std::string cut(system_prompt);
    // Searching on from the erase position also catches a second copy directly behind the first.
    for (size_t at = cut.find(FOLLOW_UPS_INSTRUCTION); at != std::string::npos;
         at = cut.find(FOLLOW_UPS_INSTRUCTION, at))
        cut.erase(at, FOLLOW_UPS_INSTRUCTION.size());
    return cut;
}

void follow_ups_instruction_append(std::string& system_prompt, PromptSections& sections)
{
    if (prompt_sections_has(sections, FOLLOW_UPS_SECTION))
        return;
    system_prompt += FOLLOW_UPS_INSTRUCTION;
    sections.push_back({std::string(FOLLOW_UPS_SECTION), FOLLOW_UPS_INSTRUCTION.size()});
}

void follow_ups_instruction_remove(std::string& system_prompt, PromptSections& sections)
{
    if (!prompt_sections_has(sections, FOLLOW_UPS_SECTION))
        return;
    // An instruction no longer found in the text is passed over, yet its entry still goes.
    if (const size_t at = system_prompt.find(FOLLOW_UPS_INSTRUCTION); at != std::string::npos)
        system_prompt.erase(at, FOLLOW_UPS_INSTRUCTION.size());
    std::erase_if(sections, [](const PromptSection& s) { return s.name == FOLLOW_UPS_SECTION; });
}

} // namespace quarnel::agent
