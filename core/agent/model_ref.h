// core/agent/model_ref.h: splitting a model reference into the parts the agent and the
// settings key their entries by; pure, any thread.
#pragma once

#include "ai/effort.h"

#include <optional>
#include <string_view>

namespace quarnel::core {

struct ModelAccountSplit {
    std::string_view model; // a slice of the reference
    std::optional<ai::EffortLevel> effort;
};

// The model part before the last '@' (the whole text when there is none). Only for an
// account whose provider part (before the first '/') is "antigravity" an effort suffix of
// the model name is split off into `effort`.
ModelAccountSplit model_ref_split_account(std::string_view reference);

struct FastSuffixSplit {
    bool fast = false;
    std::string_view base; // the name without "-fast", or the whole name
};

// Whether the name carries the "-fast" speed suffix; never for the providers devin, cursor,
// windsurf, typesafe and antigravity.
FastSuffixSplit model_fast_suffix_split(std::string_view provider, std::string_view model);

} // namespace quarnel::core
