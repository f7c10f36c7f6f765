// The tactics that close the main goal or reduce it to the goals of a function's arguments.
#include "lean/tactic/tactic.h"

namespace quarnel::lean {

using syntax::Tactic;

namespace {

ElabResult<Expr> reduced(const ElabContext& ctx, const LocalContext& lctx, const Expr& e, const Tactic& at)
{
    auto r = elab_whnf(ctx, lctx, e);
    if (!r)
        return std::unexpected(tactic_error(at, kernel_error_text(r.error())));
    return std::move(*r);
}

bool head_is(const Expr& e, std::string_view name)
{
    return e.kind() == ExprKind::Const && e.const_name() == name;
}

// `args` has one entry per opened binder, in binder order; `goals` covers just those entries that
// are holes.
struct Applied {
    std::vector<ProofNodePtr> args;
    std::vector<TacticGoal> goals;
};

// Opens the function type's binders until its conclusion is the target, matches the
// conclusion against the target, and makes a goal of every argument matching left open.
ElabResult<Applied> apply_to_goal(TacticState& state, const ElabContext& ctx, const TacticGoal& goal, const Expr& fn_type,
                                  const Tactic& at)
{
    // For `f : (n : Nat) → P n → Q n` and the target `Q 3`, two binders are opened, matching sets
    // n to 3, and the result is the arguments 3 and a hole, with the single goal `P 3`.
    auto t = reduced(ctx, goal.context, fn_type, at);
    if (!t)
        return std::unexpected(std::move(t.error()));
    Expr T = std::move(*t);
    // The locals standing for unknown arguments go into this copy, so the goal's own context,
    // reused for the new goals, does not contain them.
    LocalContext w = local_context_clone(goal.context);
    struct Pending {
        Expr type;
        uint64_t fvar;
    };
    std::vector<Pending> pending;
    std::vector<uint64_t> ids;
    // Comparing before opening another binder matters when the target is itself a function type:
    // for `h : A → B → C` and the goal `B → C` one binder is opened, not two. The type is reduced
    // after each step so that a Pi hidden behind a definition is found.
    while (T.kind() == ExprKind::Pi && !def_eq_bool(ctx, w, T, goal.target)) {
        uint64_t f = local_push(w, T.binder_name(), T.binder_domain());
        pending.push_back({T.binder_domain(), f});
        ids.push_back(f);
        auto next = reduced(ctx, w, expr_instantiate(T.binder_body(), mk_fvar(f)), at);
        if (!next)
            return std::unexpected(std::move(next.error()));
        T = std::move(*next);
    }
    // The result of matching is dropped on purpose, because the definitional equality check below
    // decides. Sides that differ in form but compute to the same thing can still pass there.
    PlaceholderAssignment sigma;
    (void)placeholders_match_first_order(T, goal.target, ids, sigma);
    placeholders_propagate(sigma);
    Expr conclusion = placeholders_substitute(T, sigma);
    if (!def_eq_bool(ctx, goal.context, conclusion, goal.target))
        return std::unexpected(tactic_error(at, "`apply` failed: `" + expr_to_string(conclusion) + "` does not match goal `" +
                                                    expr_to_string(goal.target) + "`"));
    Applied out;
    // Walking the binders in order keeps the arguments in the order the function takes them. An
    // argument fixed by matching is used directly; for the others the known values are first
    // substituted into the type, since it may mention earlier arguments.
    for (const Pending& p : pending) {
        if (auto it = sigma.find(p.fvar); it != sigma.end()) {
            out.args.push_back(proof_term(it->second));
            continue;
        }
        uint64_t k = state.next_meta++;
        out.goals.push_back(TacticGoal{local_context_clone(goal.context), placeholders_substitute(p.type, sigma), k});
        out.args.push_back(proof_meta_ref(k));
    }
    return out;
}

// Shared last step of `apply` and `constructor`: the goal's hole is filled with the term applied
// to its arguments, and the open arguments become the next goals. If matching solved them all,
// nothing is added and the goal is closed.
ElabResult<void> apply_term(TacticState& state, const ElabContext& ctx, const TacticGoal& goal, const Expr& term,
                            const Expr& type, const Tactic& at)
{
    auto applied = apply_to_goal(state, ctx, goal, type, at);
    if (!applied)
        return std::unexpected(std::move(applied.error()));
    state.assignments[goal.meta] = proof_app(term, std::move(applied->args));
    goals_prepend(state, std::move(applied->goals));
    return {};
}

} // namespace

// The target is passed as the expected type to guide elaboration, but acceptance rests on
// `check_type`, which runs against the goal's own context and not the copy used for elaborating.
ElabResult<void> tactic_exact(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    LocalContext lctx = local_context_clone(g->context);
    auto term = elaborate_term(ctx, lctx, *t.term, g->target);
    if (!term)
        return std::unexpected(std::move(term.error()));
    if (auto ok = check_type(ctx, g->context, *term, g->target); !ok)
        return std::unexpected(tactic_error(t, "`exact` failed: " + kernel_error_text(ok.error())));
    state.assignments[g->meta] = proof_term(std::move(*term));
    return {};
}

ElabResult<void> tactic_apply(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    LocalContext lctx = local_context_clone(g->context);
    // No expected type is given, because the term's type usually ends in the target after some
    // arguments and is not the target itself.
    auto term = elaborate_term(ctx, lctx, *t.term, std::nullopt);
    if (!term)
        return std::unexpected(std::move(term.error()));
    auto type = infer_type(ctx, g->context, *term);
    if (!type)
        return std::unexpected(tactic_error(t, "`apply` failed: " + kernel_error_text(type.error())));
    return apply_term(state, ctx, *g, *term, *type, t);
}

// Uses the first declared constructor, even when the type has several; there is no attempt at the
// later ones. On an `Or` goal this picks the left side.
ElabResult<void> tactic_constructor(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    // The reduced target is used only to find the type and its parameters; `apply_term` still
    // receives the goal with its target as written.
    auto T = reduced(ctx, g->context, g->target, t);
    if (!T)
        return std::unexpected(std::move(T.error()));
    AppSpine sp = expr_app_spine(*T);
    if (sp.head.kind() != ExprKind::Const)
        return std::unexpected(tactic_error(t, "`constructor` requires an inductive goal"));
    const Declaration* d = env_lookup(*ctx.env, sp.head.const_name());
    if (!d || d->kind != DeclKind::InductiveDecl)
        return std::unexpected(tactic_error(t, "`constructor`: `" + sp.head.const_name() + "` is not an inductive type"));
    if (d->ctor_names.empty())
        return std::unexpected(tactic_error(t, "`constructor`: `" + sp.head.const_name() + "` has no constructors"));
    Expr term = mk_const(d->ctor_names.front(), sp.head.const_levels());
    // The parameters are fixed by the goal, so they are supplied here, while indices are left to
    // matching. For `p ∧ q` the term is `And.intro p q`, whose type `p → q → p ∧ q` then yields
    // the goals p and q.
    for (size_t i = 0; i < std::min<size_t>(d->num_params, sp.args.size()); ++i)
        term = mk_app(std::move(term), sp.args[i]);
    auto type = infer_type(ctx, g->context, term);
    if (!type)
        return std::unexpected(tactic_error(t, kernel_error_text(type.error())));
    return apply_term(state, ctx, *g, term, *type, t);
}

// Both propositions are arguments of the constructor, whichever side is chosen. With goal `p ∨ q`,
// `right` fills the hole with `Or.inr p q ?k` and leaves the goal q.
ElabResult<void> tactic_left_right(TacticState& state, const ElabContext& ctx, const Tactic& t, bool left)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    auto T = reduced(ctx, g->context, g->target, t);
    if (!T)
        return std::unexpected(std::move(T.error()));
    AppSpine sp = expr_app_spine(*T);
    if (!head_is(sp.head, "Or") || sp.args.size() != 2)
        return std::unexpected(tactic_error(t, "`left`/`right` requires an `Or` goal"));
    uint64_t k = state.next_meta++;
    Expr head = mk_app2(mk_const(left ? "Or.inl" : "Or.inr"), sp.args[0], sp.args[1]);
    state.assignments[g->meta] = proof_app(std::move(head), {proof_meta_ref(k)});
    goals_prepend(state, {TacticGoal{std::move(g->context), sp.args[left ? 0 : 1], k}});
    return {};
}

// `at` may be null: `trivial_prove` uses this as a probe and discards the error, which then
// carries the position 1, 1. Handles `Eq` with its three arguments, a type and two sides; other
// reflexive relations are refused.
ElabResult<Expr> rfl_prove(const ElabContext& ctx, const LocalContext& lctx, const Expr& target, const Tactic* at)
{
    auto fail = [&](std::string message) {
        return std::unexpected(at ? tactic_error(*at, std::move(message)) : ElabError{std::move(message), 1, 1});
    };
    auto T = elab_whnf(ctx, lctx, target);
    if (!T)
        return fail(kernel_error_text(T.error()));
    AppSpine sp = expr_app_spine(*T);
    if (sp.head.kind() != ExprKind::Const)
        return fail("`rfl` failed: `" + expr_to_string(target) + "` is not an equality");
    if (sp.head.const_name() != "Eq" || sp.args.size() != 3)
        return fail("`rfl` failed on `" + expr_to_string(target) + "`");
    if (!def_eq_bool(ctx, lctx, sp.args[1], sp.args[2]))
        return fail("`rfl` failed: `" + expr_to_string(sp.args[1]) + "` is not definitionally equal to `" +
                    expr_to_string(sp.args[2]) + "`");
    auto u = goal_sort_level(ctx, lctx, sp.args[0]);
    if (!u)
        return fail(kernel_error_text(u.error()));
    // The proof is reflexivity of the left side alone. Its type `a = a` is accepted for `a = b`
    // because the two sides were found definitionally equal, as with `2 + 2 = 4`.
    return mk_app2(mk_const("Eq.refl", {*u}), sp.args[0], sp.args[1]);
}

ElabResult<void> tactic_rfl(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    auto p = rfl_prove(ctx, g->context, g->target, &t);
    if (!p)
        return std::unexpected(std::move(p.error()));
    state.assignments[g->meta] = proof_term(std::move(*p));
    return {};
}

// Searches from the newest hypothesis back, so the most recent match wins. Types are compared up
// to definitional equality, not by spelling.
std::optional<Expr> assumption_find(const ElabContext& ctx, const LocalContext& lctx, const Expr& target)
{
    for (auto it = lctx.entries.rbegin(); it != lctx.entries.rend(); ++it) {
        if (def_eq_bool(ctx, lctx, it->type, target))
            return mk_fvar(it->id);
    }
    return std::nullopt;
}

ElabResult<void> tactic_assumption(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    auto h = assumption_find(ctx, g->context, g->target);
    if (!h)
        return std::unexpected(tactic_error(t, "`assumption` found no matching hypothesis"));
    state.assignments[g->meta] = proof_term(std::move(*h));
    return {};
}

// Tries three sources in turn: a hypothesis that reduces to `False`, a pair of hypotheses p and `p
// → False`, and finally the arithmetic prover. The first two are wrapped in `False.elim` to give a
// proof of the target, whatever its sort.
std::optional<Expr> contradiction_find(const ElabContext& ctx, const LocalContext& lctx, const Expr& target)
{
    auto u = goal_sort_level(ctx, lctx, target);
    if (!u)
        return std::nullopt;
    const Expr false_const = mk_const("False");
    std::vector<Expr> types;
    for (const LocalDecl& d : lctx.entries) {
        // One hypothesis type that cannot be reduced ends the whole search, arithmetic included.
        auto r = elab_whnf(ctx, lctx, d.type);
        if (!r)
            return std::nullopt;
        if (expr_eq(*r, false_const))
            return mk_app2(mk_const("False.elim", {*u}), target, mk_fvar(d.id));
        // Keeps `types[i]` the reduced type of `entries[i]`; the pair search below relies on the
        // shared index.
        types.push_back(std::move(*r));
    }
    for (const LocalDecl& b : lctx.entries) {
        for (size_t q = 0; q < lctx.entries.size(); ++q) {
            const Expr& qt = types[q];
            // Reduction has already unfolded `¬p` to `p → False`, so negations are covered. The
            // codomain must not depend on the argument and must be `False` as it stands, because
            // it was not reduced separately.
            if (qt.kind() != ExprKind::Pi || expr_has_loose_bvar(qt.binder_body(), 0) || !expr_eq(qt.binder_body(), false_const))
                continue;
            // With `hp : p` and `hn : ¬p` the result is `False.elim target (hn hp)`.
            if (def_eq_bool(ctx, lctx, b.type, qt.binder_domain()))
                return mk_app2(mk_const("False.elim", {*u}), target, mk_app(mk_fvar(lctx.entries[q].id), mk_fvar(b.id)));
        }
    }
    return arith_prove(ctx, lctx, target);
}

ElabResult<void> tactic_contradiction(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    auto p = contradiction_find(ctx, g->context, g->target);
    if (!p)
        return std::unexpected(tactic_error(t, "`contradiction` found no contradiction in context"));
    state.assignments[g->meta] = proof_term(std::move(*p));
    return {};
}

// Works on the reduced target throughout, which is definitionally equal to the given one, so a
// proof of it serves for both. `True`, reflexivity and hypotheses come before the contradiction
// search, and direct arithmetic is the last resort.
std::optional<Expr> trivial_prove(const ElabContext& ctx, const LocalContext& lctx, const Expr& target)
{
    auto T = elab_whnf(ctx, lctx, target);
    if (!T)
        return std::nullopt;
    if (expr_eq(*T, mk_const("True")))
        return mk_const("True.intro");
    if (auto p = rfl_prove(ctx, lctx, *T, nullptr))
        return std::move(*p);
    if (auto p = assumption_find(ctx, lctx, *T))
        return p;
    if (auto p = contradiction_find(ctx, lctx, *T))
        return p;
    return arith_close_direct(ctx, lctx, *T);
}

ElabResult<void> tactic_trivial(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    auto p = trivial_prove(ctx, g->context, g->target);
    if (!p)
        return std::unexpected(tactic_error(t, "`trivial` failed on `" + expr_to_string(g->target) + "`"));
    state.assignments[g->meta] = proof_term(std::move(*p));
    return {};
}

// Arithmetic goes first here, unlike in `trivial`, which is the fallback. Through that fallback
// the goal may also be closed by a hypothesis or a contradiction in the context, not just by
// evaluation.
ElabResult<void> tactic_decide(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    auto T = reduced(ctx, g->context, g->target, t);
    if (!T)
        return std::unexpected(std::move(T.error()));
    auto p = arith_close_direct(ctx, g->context, *T);
    if (!p)
        p = trivial_prove(ctx, g->context, *T);
    // The message shows the target as the user has it, not the reduced form that was tried.
    if (!p)
        return std::unexpected(tactic_error(t, "`decide` could not evaluate `" + expr_to_string(g->target) + "` to true"));
    state.assignments[g->meta] = proof_term(std::move(*p));
    return {};
}

} // namespace quarnel::lean
