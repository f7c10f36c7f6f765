// agent/persona_prompt.h: the bare name of a model reference, and the two blocks a request may
// add to the system prompt without changing the prompt kept in the model record (the person's
// session duties and the execution overlay), composed once and cached so that an unchanged prompt
// gives the same bytes on every request; the caches belong to the agent's thread.
#pragma once

#include "agent/prompt_sections.h"
#include "state/settings/settings.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The model name without an account (after the last "@") and without provider parts (before the
// last "/"), ASCII letters lower-cased; other bytes are copied unchanged.
std::string model_name_bare(std::string_view reference);
// Whether the bare name is longer than 4 bytes and begins with "gpt-6".
bool model_is_gpt6(std::string_view reference);

inline constexpr std::string_view DUTIES_HEADER =
    "User-selected session duties (subject to harness and project rules and explicit human directions; not "
    "authorization for any action):\n";
static_assert(DUTIES_HEADER.size() == 133);

inline constexpr std::string_view EXECUTION_CONTRACT =
    "Execution contract:\n"
    "- Bias toward action and persist until the task is genuinely complete: never stop with a suggested next step, "
    "partial plan, or routine confirmation when an authorized action exists.\n"
    "- Ground on impacted callers and tests before finishing; run a real passing verification check yourself "
    "instead of handing runnable commands to the user.\n"
    "- Write a self-contained final answer in the user's language (no working/tool shorthand) with concrete "
    "`path:line` citations, commands run, and observed outcomes.";
static_assert(EXECUTION_CONTRACT.size() == 518);

// The session switches that decide whether the execution overlay applies.
struct OverlaySwitches {
    bool execution_overlay = false; // the settings key `execution_overlay`
    bool persona_suppressed = false; // the prompt goes out unchanged
    bool overlay_blocked = false;
    std::vector<state::KeyedValue<bool>> overlay_entries; // the `overlays` section: model name and on/off
};

// Off unless switched on and neither suppressed nor blocked; an `overlays` entry for the model name
// (without its account) decides; otherwise only on "codex" and "openai" for gpt-6.2-* models and
// gpt-6 models whose name holds "-astra".
bool execution_overlay_applies(const OverlaySwitches& switches, std::string_view provider,
                               std::string_view model_name);

// A composition cache: the composed text and what it was built from.
struct PersonaCache {
    std::string text;
    size_t prefix_len = 0; // the length of the base it was built from
    size_t block_end = 0;  // where the inserted block ends in `text`
    size_t split_at = 0;   // where the session-specific tail begins in `text`
    bool has_duties = false;
    std::string duties_copy;
};

// The person's selected session duties with the cache of the short composition (whose
// `has_duties` and `duties_copy` stay unused).
struct DutiesRecord {
    std::string text;
    PersonaCache cache;
};

// A composed system prompt (a view into the cache that made it) and the position where its
// session-specific tail begins.
struct ComposedPrompt {
    std::string_view text;
    size_t split = 0;
};

// The base, then the duties block when duties are given, then the execution contract, then the
// follow-ups instruction when it was the prompt's last part.
ComposedPrompt persona_system_prompt(PersonaCache& cache, std::string_view system_prompt,
                                     const PromptSections& sections, std::optional<std::string_view> duties);

// The instructions with the duties block in them: before the closing follow-ups instruction when
// "follow-ups" is among the sections and the text ends with it, else at the very end; the block
// is set off by two line breaks unless it opens the text.
std::string duties_insert_into_instructions(std::string_view duties, std::string_view instructions,
                                            const PromptSections& sections);

// The base, then the duties block, then the follow-ups instruction when it was the prompt's last
// part. The position is the stable-head split for "codex" and "openai", else the text's length.
ComposedPrompt persona_system_prompt_short(DutiesRecord& duties, std::string_view system_prompt,
                                           const PromptSections& sections, std::string_view provider);

} // namespace quarnel::agent
