/*
 * Composes system prompts with duties, an execution contract or both placed after the base, and
 * decides from the model name whether the execution overlay applies. A follow-ups instruction at
 * the end of the prompt is cut off first and put back last, so inserted text lands before it. The
 * two composing functions that return a ComposedPrompt keep their text in a PersonaCache and
 * rebuild it when base, remainder or duties differ. With the text they return an offset that
 * separates its head from the rest.
 */
#include "agent/persona_prompt.h"

#include "ai/http/message.h"
#include "ai/prompt_split.h"
#include "state/models/model_ref.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

// The prompt divided into its base and the follow-ups instruction when that is its last part.
struct BaseAndRemainder {
    // Both are views into the prompt given to split_base and must not outlive its text; joined,
    // they give that prompt back.
    std::string_view base;
    std::string_view remainder;
};

BaseAndRemainder split_base(std::string_view prompt, const PromptSections& sections)
{
    // The section must be recorded and the text must also end with it. A prompt that is nothing
    // but the instruction passes and has an empty base.
    if (prompt_sections_has(sections, FOLLOW_UPS_SECTION) && prompt.size() > FOLLOW_UPS_INSTRUCTION.size() - 1
        && prompt.ends_with(FOLLOW_UPS_INSTRUCTION)) {
        const size_t cut = prompt.size() - FOLLOW_UPS_INSTRUCTION.size();
        return {prompt.substr(0, cut), prompt.substr(cut)};
    }
    return {prompt, {}};
}

bool cache_matches(const PersonaCache& cache, const BaseAndRemainder& parts)
{
    const std::string_view text = cache.text;
    // Compares the cached text itself with the base at its start and the remainder after
    // `block_end`. The bound on `block_end` has to come before substr, which throws for a start
    // past the end.
    return !text.empty() && cache.prefix_len == parts.base.size() && text.starts_with(parts.base)
           && cache.block_end <= text.size() && text.substr(cache.block_end) == parts.remainder;
}

// The stable head of the prompt as the OpenAI writer splits it, never past the base.
size_t stable_head(std::string_view prompt, size_t base_length)
{
    const ai::PromptSplit split = ai::system_prompt_split(prompt, "openai");
    if (!split.tail)
        return base_length;
    // Inserted text begins where the base ends, so an offset beyond that would no longer mark the
    // same text: a split at 120 with a base of 100 gives 100.
    return std::min(base_length, split.head.size());
}

} // namespace

std::string model_name_bare(std::string_view reference)
{
    std::string_view name = state::model_ref_split(reference).name;
    // Keeps what follows the last slash: a name `a/b/GPT-6` ends up as `gpt-6`.
    if (const size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    return ai::http::ascii_lower(name);
}

bool model_is_gpt6(std::string_view reference)
{
    const std::string bare = model_name_bare(reference);
    return bare.size() > 4 && bare.starts_with("gpt-6");
}

bool execution_overlay_applies(const OverlaySwitches& switches, std::string_view provider,
                               std::string_view model_name)
{
    if (!switches.execution_overlay || switches.persona_suppressed || switches.overlay_blocked)
        return false;
    const std::string_view model = state::model_ref_split(model_name).name;
    // An entry for the name decides either way, ahead of the provider test. It is compared with
    // the name before shortening, case included.
    for (const state::KeyedValue<bool>& entry : switches.overlay_entries)
        if (entry.key == model)
            return entry.value;
    if (provider != "codex" && provider != "openai")
        return false;
    const std::string bare = model_name_bare(model_name);
    if (bare.size() >= 8 && bare.starts_with("gpt-6.2-"))
        return true;
    // The suffix may stand anywhere in the name: `gpt-6-astra` and `gpt-6-astra-x` pass, `gpt-6-x`
    // does not.
    return bare.size() >= 5 && bare.starts_with("gpt-6") && bare.find("-astra") != std::string::npos;
}

ComposedPrompt persona_system_prompt(PersonaCache& cache, std::string_view system_prompt,
                                     const PromptSections& sections, std::optional<std::string_view> duties)
{
    const BaseAndRemainder parts = split_base(system_prompt, sections);
    // No duties and empty duties are different cases, since the second still writes the header;
    // `has_duties` keeps them apart.
    const bool duties_match = duties ? cache.has_duties && cache.duties_copy == *duties : !cache.has_duties;
    if (duties_match && cache_matches(cache, parts))
        return {cache.text, cache.split_at};

    std::string text(parts.base);
    if (duties) {
        if (!text.empty())
            text += "\n\n";
        text += DUTIES_HEADER;
        text += *duties;
    }
    if (!text.empty())
        text += "\n\n";
    text += EXECUTION_CONTRACT;
    // Taken before the remainder is appended, because cache_matches expects the remainder to start
    // at this offset.
    cache.block_end = text.size();
    text += parts.remainder;
    cache.text = std::move(text);
    cache.prefix_len = parts.base.size();
    cache.has_duties = duties.has_value();
    cache.duties_copy = duties ? std::string(*duties) : std::string();
    // Worked out on the prompt as given. The composed text begins with the same base, so the
    // offset holds in both.
    cache.split_at = stable_head(system_prompt, parts.base.size());
    return {cache.text, cache.split_at};
}

std::string duties_insert_into_instructions(std::string_view duties, std::string_view instructions,
                                            const PromptSections& sections)
{
    const BaseAndRemainder parts = split_base(instructions, sections);
    std::string text;
    text.reserve(instructions.size() + duties.size() + 2 + DUTIES_HEADER.size());
    text += parts.base;
    if (!text.empty())
        text += "\n\n";
    text += DUTIES_HEADER;
    text += duties;
    text += parts.remainder;
    return text;
}

ComposedPrompt persona_system_prompt_short(DutiesRecord& duties, std::string_view system_prompt,
                                           const PromptSections& sections, std::string_view provider)
{
    PersonaCache& cache = duties.cache;
    const BaseAndRemainder parts = split_base(system_prompt, sections);
    // The cache keeps no copy of the duties: the block before `block_end` must still end with
    // them, so that duties edited in place are not served stale.
    const size_t block_length = (parts.base.empty() ? 0 : 2) + DUTIES_HEADER.size() + duties.text.size();
    // With a base of 100 bytes and duties of 40, `block_end` must be 142 plus the header's length;
    // an empty base has no blank line and drops the 2.
    const bool duties_match = cache.block_end == parts.base.size() + block_length
                              && std::string_view(cache.text).substr(0, cache.block_end).ends_with(duties.text);
    if (!duties_match || !cache_matches(cache, parts)) {
        cache.text = duties_insert_into_instructions(duties.text, system_prompt, sections);
        cache.block_end = cache.text.size() - parts.remainder.size();
        cache.prefix_len = parts.base.size();
        // The head never reaches past the base, so the inserted block does not move it.
        cache.split_at = stable_head(system_prompt, parts.base.size());
    }
    // The cached split does not depend on the provider, so a change of provider needs no rebuild;
    // for the others the whole text counts as head.
    const bool split_provider = provider == "codex" || provider == "openai";
    return {cache.text, split_provider ? cache.split_at : cache.text.size()};
}

} // namespace quarnel::agent
