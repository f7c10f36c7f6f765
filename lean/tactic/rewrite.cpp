// Rewriting a goal's target with an equation, and the `rw` tactic over a list of rules.
#include "lean/tactic/tactic.h"

namespace quarnel::lean {

using syntax::Tactic;

namespace {

// Every occurrence of the closed pattern replaced by the bound variable `d` (counted at the
// binders passed); lets, literals and projections are left as they are.
Expr abstract_occurrences(const Expr& t, const Expr& pattern, uint32_t d, bool& found)
{
    // The whole term is tested before its parts, so nothing inside a match is searched.
    if (expr_eq(t, pattern)) {
        found = true;
        // In a target without loose indices, terms under n binders use 0 to n-1, so index n is
        // free for the motive's variable: `f a` gives `f #0`, and `fun x => f a` gives `fun x => f
        // #1`.
        return mk_bvar(d);
    }
    switch (t.kind()) {
    case ExprKind::App: {
        Expr f = abstract_occurrences(t.app_fn(), pattern, d, found);
        Expr a = abstract_occurrences(t.app_arg(), pattern, d, found);
        return mk_app(std::move(f), std::move(a));
    }
    case ExprKind::Lam:
    case ExprKind::Pi: {
        Expr dom = abstract_occurrences(t.binder_domain(), pattern, d, found);
        Expr body = abstract_occurrences(t.binder_body(), pattern, d + 1, found);
        return t.kind() == ExprKind::Lam ? mk_lam(t.binder_name(), t.binder_kind(), std::move(dom), std::move(body))
                                         : mk_pi(t.binder_name(), t.binder_kind(), std::move(dom), std::move(body));
    }
    default: return t;
    }
}

struct Equation {
    Expr type, lhs, rhs;
    Level level;
};

// Infers the type of `h` and reduces it, so a type that unfolds to `Eq` counts too. A statement
// still under a quantifier does not; lemma_instance in simp.cpp applies its lemmas to arguments
// first.
std::optional<Equation> equation_of(const ElabContext& ctx, const LocalContext& lctx, const Expr& h)
{
    auto T = infer_type(ctx, lctx, h);
    if (!T)
        return std::nullopt;
    auto T2 = elab_whnf(ctx, lctx, *T);
    if (!T2)
        return std::nullopt;
    AppSpine sp = expr_app_spine(*T2);
    if (sp.head.kind() != ExprKind::Const || sp.head.const_name() != "Eq" || sp.args.size() != 3)
        return std::nullopt;
    Level u = sp.head.const_levels().empty() ? level_succ(Level()) : sp.head.const_levels().front();
    return Equation{sp.args[0], sp.args[1], sp.args[2], u};
}

} // namespace

std::optional<RewriteStep> rewrite_target(const ElabContext& ctx, const LocalContext& lctx, const Expr& target, const Expr& h,
                                          bool reverse)
{
    std::optional<Equation> eq = equation_of(ctx, lctx, h);
    if (!eq)
        return std::nullopt;
    const Expr& pattern = reverse ? eq->rhs : eq->lhs;
    const Expr& replacement = reverse ? eq->lhs : eq->rhs;
    // `Eq.subst` needs a proof of `replacement = pattern`. Reversed, that is `h` itself; forward,
    // `h` states the opposite and must be flipped.
    Expr proof = reverse ? h : mk_app4(mk_const("Eq.symm", {eq->level}), eq->type, eq->lhs, eq->rhs, h);
    bool found = false;
    Expr body = abstract_occurrences(target, pattern, 0, found);
    if (!found) {
        // The pattern may show only once the target, or the sides of its equation, are unfolded.
        auto w = elab_whnf(ctx, lctx, target);
        Expr t = w ? *w : target;
        AppSpine sp = expr_app_spine(t);
        // Reducing the head of an `Eq` does not reduce its sides, so they are done one by one; a
        // side whose reduction fails is kept as it was.
        if (sp.head.kind() == ExprKind::Const && sp.head.const_name() == "Eq" && sp.args.size() == 3) {
            auto a = elab_whnf(ctx, lctx, sp.args[1]);
            auto b = elab_whnf(ctx, lctx, sp.args[2]);
            t = mk_app3(sp.head, sp.args[0], a ? *a : sp.args[1], b ? *b : sp.args[2]);
        }
        // From here the step is built on the unfolded form, so the new goal shows that form as
        // well.
        body = abstract_occurrences(t, pattern, 0, found);
        if (!found)
            return std::nullopt;
    }
    Expr motive = mk_lam("_rw", BinderKind::Explicit, eq->type, body);
    RewriteStep step;
    // With `h : a = c` and target `f a = b`, the body is `f #0 = b` and the new target `f c = b`.
    step.new_target = expr_instantiate(body, replacement);
    step.partial = mk_app5(mk_const("Eq.subst", {eq->level}), eq->type, motive, replacement, pattern, proof);
    return step;
}

// Goals and assignments change only after the rewrite has succeeded. tactic_simp relies on this
// when it passes over a failed rule and goes on.
ElabResult<void> rw_apply_rule(TacticState& state, const ElabContext& ctx, const Tactic& t, const syntax::RwRule& rule)
{
    if (state.goals.empty())
        return std::unexpected(tactic_error(t, "no goals to be solved"));
    TacticGoal& main = state.goals.front();
    LocalContext lctx = local_context_clone(main.context);
    auto h = elaborate_term(ctx, lctx, *rule.term, std::nullopt);
    if (!h)
        return std::unexpected(std::move(h.error()));
    std::optional<RewriteStep> step = rewrite_target(ctx, main.context, main.target, *h, rule.reverse);
    if (!step)
        return std::unexpected(tactic_error(t, "`rw` could not match equality inside `" + expr_to_string(main.target) + "`"));
    // Taking the goal moves it out of the list, so `main` must not be used below. The list was
    // found non-empty above, hence no check of `g`.
    auto g = goal_take_main(state, t);
    const uint64_t k = state.next_meta++;
    // The old goal is proved by the partial term applied to whatever later proves `k`.
    state.assignments[g->meta] = proof_app(std::move(step->partial), {proof_meta_ref(k)});
    goals_prepend(state, {TacticGoal{std::move(g->context), std::move(step->new_target), k}});
    return {};
}

void rw_close_by_rfl(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    if (state.goals.empty())
        return;
    const TacticGoal& main = state.goals.front();
    // A failed `rfl` is no error: the goal is taken only once a proof exists, and otherwise stays
    // open.
    if (auto p = rfl_prove(ctx, main.context, main.target, nullptr)) {
        auto g = goal_take_main(state, t);
        state.assignments[g->meta] = proof_term(std::move(*p));
    }
}

ElabResult<void> tactic_rw(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    // Each rule works on the goal left by the one before. `rfl` waits for the last rule, since
    // closing the goal earlier would turn later rules onto another goal or none.
    for (const syntax::RwRule& rule : t.rules) {
        if (auto r = rw_apply_rule(state, ctx, t, rule); !r)
            return r;
    }
    rw_close_by_rfl(state, ctx, t);
    return {};
}

} // namespace quarnel::lean
