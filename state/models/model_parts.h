// state/models/model_parts.h: the parts of a model reference the agent and the settings key
// their entries by, and the per-model rules built on them; pure, any thread.
#pragma once

#include "ai/effort.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::state {

struct FastSuffixSplit {
    bool fast = false;
    std::string_view base; // the name without "-fast", or the whole name
};

struct ModelRefParts {
    std::string_view provider; // cut at its first '/'
    std::string_view model;    // the model part (antigravity: without its effort suffix)
    std::string_view last;     // the model part's last path segment
};

// The parts of model_ref_split (state/models/model_ref.h), `provider` the account in force when
// the reference names none, and the model part's last segment.
ModelRefParts model_ref_parts(std::string_view provider, std::string_view reference);

// True when the model part's last segment begins with "gemini-pro-orchestrator", in any case.
bool gemini_pro_orchestrator_check(std::string_view reference);

// Whether the model takes an effort level as a control of its own; false where the provider
// fixes it or the model name carries it.
bool model_has_own_effort(std::string_view provider, std::string_view reference);

// 0 Claude-style, 1 other, 2 Gemini-style output budgets.
enum class OutputFamily : uint8_t { Claude = 0, Other = 1, Gemini = 2 };
OutputFamily output_budget_family(std::string_view provider, std::string_view last_segment);

// The output cap of a model for a requested limit (0: none requested).
uint32_t model_output_cap(std::string_view provider, std::string_view reference, uint64_t requested);

// The thinking budget of a level (none for no level).
std::optional<uint64_t> effort_thinking_budget(std::optional<ai::EffortLevel> level);

// The output limit of a model at an effort level; `efforts` is the model's EffortSet (none when
// not known), `catalog_cap` the catalog's output cap (0: none), `explicit_limit` a configured
// limit (0: none).
uint32_t effort_output_limit(std::string_view provider, std::string_view reference, ai::EffortLevel level,
                             std::optional<ai::EffortSet> efforts, uint64_t catalog_cap, uint32_t explicit_limit);

// Whether the name carries the "-fast" speed suffix; never for the providers devin, cursor,
// windsurf, typesafe and antigravity.
FastSuffixSplit model_fast_suffix_split(std::string_view provider, std::string_view model);

} // namespace quarnel::state
