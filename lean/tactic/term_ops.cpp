// Term operations several tactics share: the first instance of a lemma's pattern inside a
// term, and the type of a recursor after one more argument.
#include "lean/tactic/tactic.h"

namespace quarnel::lean {

namespace {

// Terms nested deeper than this are not searched further: the search answers no instance
// rather than run out of stack.
constexpr uint32_t FIND_DEPTH_LIMIT = 512;

bool find_at(const Expr& pattern, const Expr& term, const std::vector<uint64_t>& vars, PlaceholderAssignment& out,
             uint32_t depth)
{
    if (depth > FIND_DEPTH_LIMIT)
        return false;
    PlaceholderAssignment sigma;
    if (placeholders_match_first_order(pattern, term, vars, sigma)) {
        bool all_bound = true;
        for (uint64_t v : vars)
            all_bound = all_bound && sigma.contains(v);
        if (all_bound) {
            out = std::move(sigma);
            return true;
        }
    }
    switch (term.kind()) {
    case ExprKind::App:
        return find_at(pattern, term.app_fn(), vars, out, depth + 1) || find_at(pattern, term.app_arg(), vars, out, depth + 1);
    case ExprKind::Lam:
    case ExprKind::Pi:
        return find_at(pattern, term.binder_domain(), vars, out, depth + 1) ||
               find_at(pattern, term.binder_body(), vars, out, depth + 1);
    default: return false;
    }
}

} // namespace

bool expr_find_instance(const Expr& pattern, const Expr& term, const std::vector<uint64_t>& vars, PlaceholderAssignment& out)
{
    return find_at(pattern, term, vars, out, 0);
}

ElabResult<Expr> recursor_apply_type(const ElabContext& ctx, const LocalContext& lctx, const Expr& type, const Expr& arg,
                                     const syntax::Tactic& at)
{
    auto r = elab_whnf(ctx, lctx, type);
    if (!r)
        return std::unexpected(tactic_error(at, kernel_error_text(r.error())));
    if (r->kind() != ExprKind::Pi)
        return std::unexpected(tactic_error(at, "expected Pi type in recursor"));
    return expr_instantiate(r->binder_body(), arg);
}

} // namespace quarnel::lean
