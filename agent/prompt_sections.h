// agent/prompt_sections.h: the named parts of a model's system prompt with their sizes, and
// the follow-ups instruction that stays the prompt's last part; one model record per agent, used
// on the agent's thread.
#pragma once

#include "agent/turn_records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The named parts of the system prompt ("follow-ups", "skills", "your rules", ...) with their sizes.
using PromptSections = std::vector<PromptSection>;

inline constexpr std::string_view FOLLOW_UPS_SECTION = "follow-ups";
inline constexpr std::string_view SKILLS_SECTION = "skills";

// Asks the model to end final answers with the follow-ups block; appended last to the prompt.
inline constexpr std::string_view FOLLOW_UPS_INSTRUCTION =
    "\n\nEnd final answers with one line of 3-8 distinct next prompts in user's language (verify, fix, extend, "
    "ship…), prefix ★–★★★:\n"
    "<quarnel-follow-ups>[\"★★★ …\",\"★★ …\",\"★ …\"]</quarnel-follow-ups>";
static_assert(FOLLOW_UPS_INSTRUCTION.size() == 219);

bool prompt_sections_has(const PromptSections& sections, std::string_view name);
// Sets the size of an entry that is listed; an entry that is not listed is not added.
void prompt_section_set_size(PromptSections& sections, std::string_view name, uint64_t size);
// Grows a listed entry by `bytes`.
void prompt_section_grow(PromptSections& sections, std::string_view name, uint64_t bytes);

// The prompt without any follow-ups instruction in it, for a request whose answer ends no turn.
std::string follow_ups_instruction_cut(std::string_view system_prompt);

// Appends the instruction to the prompt once: nothing happens while a "follow-ups" entry is listed.
void follow_ups_instruction_append(std::string& system_prompt, PromptSections& sections);
// Takes the instruction off again (its first occurrence) and drops the "follow-ups" entries, so
// that text inserted meanwhile goes before it; nothing happens without the entry.
void follow_ups_instruction_remove(std::string& system_prompt, PromptSections& sections);

} // namespace quarnel::agent
