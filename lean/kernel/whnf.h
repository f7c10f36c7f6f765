// lean/kernel/whnf.h: weak-head normalisation under fuel and depth limits, with built-in
// arithmetic on numerals; one reducer per check, one thread.
#pragma once

#include "lean/kernel/env.h"
#include "lean/kernel/local_context.h"

#include <optional>

namespace quarnel::lean {

// The limits of one check, as the verification options give them.
struct KernelLimits {
    uint64_t max_fuel = 200000;
    uint32_t max_depth = 512;
};

struct Reducer {
    const Environment* env = nullptr;
    uint64_t max_fuel = 200000;
    uint32_t max_depth = 512;
    uint64_t fuel_used = 0; // never reset during the reducer's life

    Reducer(const Environment& environment, KernelLimits limits)
        : env(&environment), max_fuel(limits.max_fuel), max_depth(limits.max_depth)
    {
    }
};

KResult<Expr> whnf(Reducer& r, const LocalContext& lctx, const Expr& e, uint32_t depth = 0);
// One step; nullopt when no rule applies.
KResult<std::optional<Expr>> whnf_step(Reducer& r, const LocalContext& lctx, const Expr& e, uint32_t depth);
KResult<std::optional<uint64_t>> nat_value(Reducer& r, const LocalContext& lctx, const Expr& e, uint32_t depth);
Expr nat_lit_to_ctor(const Expr& e);

} // namespace quarnel::lean
