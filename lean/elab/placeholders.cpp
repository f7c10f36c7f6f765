// Placeholders: substitution, first-order matching with a retry after normalisation, and the
// propagation of assignments into one another.
#include "lean/elab/elab.h"

#include <algorithm>

namespace quarnel::lean {

// Replaces assigned placeholders, which are free variables whose ids are keys, by their values. An
// inserted value is not searched again: with 1 := f ?2 and 2 := a, `?1` becomes `f ?2`. Resolving
// such chains is the work of placeholders_propagate.
Expr placeholders_substitute(const Expr& e, const PlaceholderAssignment& assignment)
{
    if (assignment.empty() || !e.has_fvar())
        return e;
    switch (e.kind()) {
    case ExprKind::FVar: {
        auto it = assignment.find(e.fvar_id());
        return it == assignment.end() ? e : it->second;
    }
    case ExprKind::App: return mk_app(placeholders_substitute(e.app_fn(), assignment), placeholders_substitute(e.app_arg(), assignment));
    case ExprKind::Lam:
        return mk_lam(e.binder_name(), e.binder_kind(), placeholders_substitute(e.binder_domain(), assignment),
                      placeholders_substitute(e.binder_body(), assignment));
    case ExprKind::Pi:
        return mk_pi(e.binder_name(), e.binder_kind(), placeholders_substitute(e.binder_domain(), assignment),
                     placeholders_substitute(e.binder_body(), assignment));
    case ExprKind::Let:
        return mk_let(e.binder_name(), placeholders_substitute(e.let_type(), assignment),
                      placeholders_substitute(e.let_value(), assignment), placeholders_substitute(e.let_body(), assignment));
    case ExprKind::Proj: return mk_proj(e.proj_struct(), e.proj_index(), placeholders_substitute(e.proj_expr(), assignment));
    case ExprKind::BVar:
    case ExprKind::Sort:
    case ExprKind::Const:
    case ExprKind::NatLit: return e;
    }
    return e;
}

// Stops at the first hit. Only the term itself is searched, not the types of its free variables.
bool placeholders_mentioned(const Expr& e, const std::vector<uint64_t>& ids)
{
    if (ids.empty() || !e.has_fvar())
        return false;
    switch (e.kind()) {
    case ExprKind::FVar: return std::find(ids.begin(), ids.end(), e.fvar_id()) != ids.end();
    case ExprKind::App: return placeholders_mentioned(e.app_fn(), ids) || placeholders_mentioned(e.app_arg(), ids);
    case ExprKind::Lam:
    case ExprKind::Pi: return placeholders_mentioned(e.binder_domain(), ids) || placeholders_mentioned(e.binder_body(), ids);
    case ExprKind::Let:
        return placeholders_mentioned(e.let_type(), ids) || placeholders_mentioned(e.let_value(), ids) ||
               placeholders_mentioned(e.let_body(), ids);
    case ExprKind::Proj: return placeholders_mentioned(e.proj_expr(), ids);
    case ExprKind::BVar:
    case ExprKind::Sort:
    case ExprKind::Const:
    case ExprKind::NatLit: return false;
    }
    return false;
}

// Walks pattern and target in step without reducing either. Entries already present act as
// constraints. On failure the bindings made so far stay in `assignment`, which is why
// placeholders_match passes a copy.
bool placeholders_match_first_order(const Expr& pattern, const Expr& target, const std::vector<uint64_t>& ids,
                                    PlaceholderAssignment& assignment)
{
    // Tested before the kinds are compared, since a placeholder may stand for a target of any
    // kind.
    if (pattern.kind() == ExprKind::FVar && std::find(ids.begin(), ids.end(), pattern.fvar_id()) != ids.end()) {
        auto it = assignment.find(pattern.fvar_id());
        // A repeated placeholder must meet the same term: `Prod ?a ?a` against `Prod Nat Bool`
        // binds ?a to Nat, then fails on Bool.
        if (it != assignment.end())
            return expr_eq(it->second, target);
        assignment.emplace(pattern.fvar_id(), target);
        return true;
    }
    if (pattern.kind() != target.kind())
        return false;
    switch (pattern.kind()) {
    // Both sides have gone under the same number of binders, so the indices can be compared
    // directly.
    case ExprKind::BVar: return pattern.bvar_index() == target.bvar_index();
    case ExprKind::FVar: return pattern.fvar_id() == target.fvar_id();
    case ExprKind::Sort: return level_eq(pattern.sort_level(), target.sort_level());
    case ExprKind::Const: return pattern.const_name() == target.const_name();
    case ExprKind::App:
        return placeholders_match_first_order(pattern.app_fn(), target.app_fn(), ids, assignment) &&
               placeholders_match_first_order(pattern.app_arg(), target.app_arg(), ids, assignment);
    case ExprKind::Pi:
        return placeholders_match_first_order(pattern.binder_domain(), target.binder_domain(), ids, assignment) &&
               placeholders_match_first_order(pattern.binder_body(), target.binder_body(), ids, assignment);
    case ExprKind::NatLit: return pattern.nat_value() == target.nat_value();
    case ExprKind::Lam:
    case ExprKind::Let:
    case ExprKind::Proj: return false;
    }
    return false;
}

// Tries the terms as written, then once more in weak head normal form. Each try has its own copy
// of the assignment, so the caller's changes only on success.
bool placeholders_match(const ElabContext& ctx, const LocalContext& lctx, const Expr& pattern, const Expr& target,
                        const std::vector<uint64_t>& ids, PlaceholderAssignment& assignment)
{
    PlaceholderAssignment first = assignment;
    if (placeholders_match_first_order(pattern, target, ids, first)) {
        assignment = std::move(first);
        return true;
    }
    auto wp = elab_whnf(ctx, lctx, pattern);
    auto wt = elab_whnf(ctx, lctx, target);
    PlaceholderAssignment second = assignment;
    // A side that fails to normalise is matched as written. If a definition stands for `List Nat`,
    // `List ?a` fails above and can match here once it is unfolded.
    if (placeholders_match_first_order(wp ? *wp : pattern, wt ? *wt : target, ids, second)) {
        assignment = std::move(second);
        return true;
    }
    return false;
}

// Substitutes the values into one another until nothing changes or the rounds run out. The bound
// also ends cycles: 1 := f ?1 alone gets one round and stops at `f (f ?1)`.
void placeholders_propagate(PlaceholderAssignment& assignment)
{
    const size_t rounds = std::min<size_t>(assignment.size(), 8);
    for (size_t r = 0; r < rounds; ++r) {
        // Reading from a frozen copy makes the result independent of iteration order. For 1 := f
        // ?2, 2 := g ?3, 3 := a, round one gives 1 := f (g ?3) and 2 := g a, round two gives 1 :=
        // f (g a), and round three finds no change.
        const PlaceholderAssignment snapshot = assignment;
        bool changed = false;
        for (auto& [id, value] : assignment) {
            Expr next = placeholders_substitute(value, snapshot);
            if (!expr_eq(next, value)) {
                value = std::move(next);
                changed = true;
            }
        }
        if (!changed)
            return;
    }
}

} // namespace quarnel::lean
