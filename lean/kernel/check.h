// lean/kernel/check.h: the judge of the kernel: type inference, checking against an expected
// type, definitional equality and universe levels of types, in a local context. One type
// checker per declaration check; one thread.
#pragma once

#include "lean/kernel/whnf.h"

namespace quarnel::lean {

struct TypeChecker {
    const Environment* env;
    Reducer reducer;

    TypeChecker(const Environment& environment, KernelLimits limits)
        : env(&environment), reducer(environment, limits)
    {
    }
};

KResult<Expr> tc_infer(TypeChecker& tc, LocalContext& lctx, const Expr& e, uint32_t depth = 0);
KResult<void> tc_check(TypeChecker& tc, LocalContext& lctx, const Expr& e, const Expr& expected, uint32_t depth = 0);
KResult<bool> tc_is_def_eq(TypeChecker& tc, LocalContext& lctx, const Expr& a, const Expr& b, uint32_t depth = 0);
KResult<Level> tc_type_level(TypeChecker& tc, LocalContext& lctx, const Expr& type, uint32_t depth);
// As tc_type_level at depth 0, always normalising the inferred type first.
KResult<Level> type_level(TypeChecker& tc, LocalContext& lctx, const Expr& type);
KResult<Expr> tc_infer_proj(TypeChecker& tc, LocalContext& lctx, const std::string& struct_name, uint64_t index,
                            const Expr& structure, uint32_t depth);

inline KResult<Expr> tc_whnf(TypeChecker& tc, const LocalContext& lctx, const Expr& e, uint32_t depth = 0)
{
    return whnf(tc.reducer, lctx, e, depth);
}

} // namespace quarnel::lean
