// lean/kernel/inductive.h: checking an inductive type and adding it with its constructors and
// recursor (with the reduction rules iota reduction runs); the environment's own thread.
#pragma once

#include "lean/kernel/check.h"

#include <string>
#include <utility>
#include <vector>

namespace quarnel::lean {

struct InductiveInput {
    std::string name;
    std::vector<std::string> level_params;
    // Full constructor types, parameters included, naming the type by Const.
    std::vector<std::pair<std::string, Expr>> ctors;
    Expr type; // Π (parameters) (indices), Sort u
    uint64_t num_params = 0;
};

enum class InductiveCheck : uint8_t { Unchecked, Checked };

// Adds the type, its constructors and "NAME.rec"; on failure the environment is unchanged.
KResult<void> kernel_add_inductive(Environment& env, InductiveInput input, KernelLimits limits, InductiveCheck check);

} // namespace quarnel::lean
