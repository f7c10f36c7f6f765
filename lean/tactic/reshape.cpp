// The tactics that replace the main goal by one new goal.
#include "lean/tactic/tactic.h"

namespace quarnel::lean {

using syntax::Tactic;

// Each round takes the goal that the round before put in front. For `∀ n m, P n m` with names [a,
// b], the first leaves `∀ m, P a m` and the second `P a b`.
ElabResult<void> tactic_intro(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    // No names: one binder under its own name.
    const size_t count = t.names.empty() ? 1 : t.names.size();
    for (size_t i = 0; i < count; ++i) {
        auto g = goal_take_main(state, t);
        if (!g)
            return std::unexpected(std::move(g.error()));
        // Reduction brings out a Pi behind a definition, so `intro h` works on `¬p`, which unfolds
        // to `p → False`.
        auto T = elab_whnf(ctx, g->context, g->target);
        if (!T)
            return std::unexpected(tactic_error(t, kernel_error_text(T.error())));
        if (T->kind() != ExprKind::Pi)
            return std::unexpected(
                tactic_error(t, "`intro` failed: target `" + expr_to_string(g->target) + "` is not a function/forall"));
        std::string name = t.names.empty() ? T->binder_name() : t.names[i];
        LocalContext next = local_context_clone(g->context);
        uint64_t f = local_push(next, name, T->binder_domain());
        uint64_t k = state.next_meta++;
        // The lambda records the id of the new local, which ties the variable used in the new goal
        // to this binder.
        state.assignments[g->meta] = proof_lam(name, T->binder_kind(), T->binder_domain(), proof_meta_ref(k), f);
        goals_prepend(state, {TacticGoal{std::move(next), expr_instantiate(T->binder_body(), mk_fvar(f)), k}});
    }
    return {};
}

// The new goal drops the old target entirely, which survives only as an argument of `False.elim`.
// That constant needs the target's sort level, so a target whose level cannot be found is an
// error.
ElabResult<void> tactic_exfalso(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    auto u = goal_sort_level(ctx, g->context, g->target);
    if (!u)
        return std::unexpected(tactic_error(t, "`exfalso` failed: " + kernel_error_text(u.error())));
    uint64_t k = state.next_meta++;
    state.assignments[g->meta] = proof_app(mk_app(mk_const("False.elim", {*u}), g->target), {proof_meta_ref(k)});
    goals_prepend(state, {TacticGoal{std::move(g->context), mk_const("False"), k}});
    return {};
}

// The stated type is elaborated first and then guides the proof. Both share one copy of the
// context, but the check below uses the goal's own, where the finished proof has to hold.
ElabResult<void> tactic_have(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    LocalContext lctx = local_context_clone(g->context);
    auto type = elaborate_term(ctx, lctx, *t.term, std::nullopt);
    if (!type)
        return std::unexpected(std::move(type.error()));
    auto proof = elaborate_term(ctx, lctx, *t.proof, *type);
    if (!proof)
        return std::unexpected(std::move(proof.error()));
    if (auto ok = check_type(ctx, g->context, *proof, *type); !ok)
        return std::unexpected(tactic_error(t, "`have " + t.name + "` proof mismatch: " + kernel_error_text(ok.error())));
    LocalContext next = local_context_clone(g->context);
    // The local is pushed together with its value, matching the let binding that fills the old
    // hole. The target moves over unchanged, since it cannot mention a variable created just now.
    uint64_t f = local_push(next, t.name, *type, *proof);
    uint64_t k = state.next_meta++;
    state.assignments[g->meta] = proof_let(t.name, *type, *proof, proof_meta_ref(k), f);
    goals_prepend(state, {TacticGoal{std::move(next), std::move(g->target), k}});
    return {};
}

// Fills the hole with `Classical.byContradiction` applied to the target and a function from its
// negation to `False`; the body of that function is the new goal.
ElabResult<void> tactic_by_contra(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    auto u = goal_sort_level(ctx, g->context, g->target);
    if (!u)
        return std::unexpected(tactic_error(t, "`by_contra` failed: " + kernel_error_text(u.error())));
    // The classical lemma is about propositions, so a target of another sort, such as `Nat`, is
    // turned away before anything is assigned.
    if (!u->is_zero())
        return std::unexpected(tactic_error(t, "`by_contra` requires a `Prop` goal, got `" + expr_to_string(g->target) + "`"));
    // Without a name from the user the hypothesis is called h, even if the context already has
    // one.
    const std::string name = t.has_name ? t.name : "h";
    const Expr H = mk_app(mk_const("Not"), g->target);
    LocalContext next = local_context_clone(g->context);
    uint64_t f = local_push(next, name, H);
    uint64_t k = state.next_meta++;
    state.assignments[g->meta] = proof_app(mk_app(mk_const("Classical.byContradiction"), g->target),
                                           {proof_lam(name, BinderKind::Explicit, H, proof_meta_ref(k), f)});
    goals_prepend(state, {TacticGoal{std::move(next), mk_const("False"), k}});
    return {};
}

// The chain of steps is elaborated without sight of the target, so it may prove some other
// relation. `check_type` compares the result with the goal, and on a match the goal is closed with
// no new one.
ElabResult<void> tactic_calc(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    LocalContext lctx = local_context_clone(g->context);
    auto r = elab_calc(ctx, lctx, t.line, t.col, t.steps);
    if (!r)
        return std::unexpected(std::move(r.error()));
    if (auto ok = check_type(ctx, g->context, r->proof, g->target); !ok)
        return std::unexpected(tactic_error(t, "`calc` result does not match goal: " + kernel_error_text(ok.error())));
    state.assignments[g->meta] = proof_term(std::move(r->proof));
    return {};
}

} // namespace quarnel::lean
