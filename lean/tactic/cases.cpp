// `cases`, `induction` and `obtain`: the recursor of the scrutinee's type applied with a motive
// built from the goal, one new goal per constructor.
#include "lean/tactic/tactic.h"

namespace quarnel::lean {

using syntax::Tactic;
using syntax::TacticKind;

namespace {

// Reports a kernel failure at the tactic's own position, so the callers below can pass the error
// on unchanged.
ElabResult<Expr> reduced_at(const ElabContext& ctx, const LocalContext& lctx, const Expr& e, const Tactic& at)
{
    auto r = elab_whnf(ctx, lctx, e);
    if (!r)
        return std::unexpected(tactic_error(at, kernel_error_text(r.error())));
    return std::move(*r);
}

} // namespace

// Builds the term `rec params motive minors indices scrutinee`. The type of the part applied so
// far is tracked in `rho`, which yields the expected type of the next minor premise. Each minor
// becomes a chain of lambdas ending in a fresh hole, and that hole is the goal for the
// constructor.
ElabResult<void> tactic_cases(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    LocalContext lctx = local_context_clone(g->context);
    auto e = elaborate_term(ctx, lctx, *t.term, std::nullopt);
    if (!e)
        return std::unexpected(std::move(e.error()));
    auto T = infer_type(ctx, g->context, *e);
    if (!T)
        return std::unexpected(tactic_error(t, kernel_error_text(T.error())));
    // Reduction unfolds a definition that stands for an inductive type, so that the head constant
    // and its arguments can be read off the spine.
    auto Tr = reduced_at(ctx, g->context, *T, t);
    if (!Tr)
        return std::unexpected(std::move(Tr.error()));
    const AppSpine sp = expr_app_spine(*Tr);
    if (sp.head.kind() != ExprKind::Const)
        return std::unexpected(
            tactic_error(t, "`cases`/`induction`: `" + expr_to_string(*Tr) + "` is not an inductive type"));
    const std::string& name = sp.head.const_name();
    // An equation with a variable on one side substitutes the variable instead.
    if (t.kind != TacticKind::TacInduction && name == "Eq" && sp.args.size() == 3) {
        // Abstracting the variable turns its occurrences into bound variable 0, so a loose 0 means
        // it occurs on the other side. For `x = x + 1` it does, and the equation goes to the
        // recursor instead.
        auto free_of = [](const Expr& var, const Expr& in) {
            return var.kind() == ExprKind::FVar && !expr_has_loose_bvar(expr_abstract_fvar(in, var.fvar_id()), 0);
        };
        // False means the left side is the variable, true the right. The left is tried first, so
        // `x = y` between two variables gives false; unset means neither side qualifies.
        std::optional<bool> reversed;
        if (free_of(sp.args[1], sp.args[2]))
            reversed = false;
        else if (free_of(sp.args[2], sp.args[1]))
            reversed = true;
        if (reversed) {
            // If no rewrite step comes back, control falls through to the recursor, so an unused
            // equation is not an error here.
            if (std::optional<RewriteStep> step = rewrite_target(ctx, g->context, g->target, *e, *reversed)) {
                const uint64_t k = state.next_meta++;
                state.assignments[g->meta] = proof_app(std::move(step->partial), {proof_meta_ref(k)});
                goals_prepend(state, {TacticGoal{std::move(g->context), std::move(step->new_target), k}});
                return {};
            }
        }
    }
    const Declaration* R = env_lookup(*ctx.env, name + ".rec");
    if (!R || R->kind != DeclKind::RecDecl)
        return std::unexpected(tactic_error(t, "no recursor found for `" + name + "`"));
    auto u = goal_sort_level(ctx, g->context, g->target);
    if (!u)
        return std::unexpected(tactic_error(t, kernel_error_text(u.error())));
    std::vector<Level> levels;
    // A recursor that can eliminate into any sort has one level parameter more than its type, and
    // that one comes first. `Nat.rec` takes the goal's level; `Or.rec` has no extra parameter and
    // gets just the type's own levels.
    if (R->level_params.size() == sp.head.const_levels().size() + 1)
        levels.push_back(*u);
    for (const Level& l : sp.head.const_levels())
        levels.push_back(l);
    // The spine lists parameters before indices. With two parameters and one index, `Eq A a b`
    // splits into [A, a] and [b]; the `min` calls keep the slices inside the spine.
    const size_t n_params = std::min<size_t>(R->num_params, sp.args.size());
    const size_t n_indices = std::min<size_t>(R->num_indices, sp.args.size() - n_params);
    const std::vector<Expr> params(sp.args.begin(), sp.args.begin() + long(n_params));
    const std::vector<Expr> indices(sp.args.begin() + long(n_params), sp.args.begin() + long(n_params + n_indices));

    // A variable scrutinee is replaced by the motive's binder throughout the target, so each
    // constructor goal speaks of its own case. For a compound scrutinee the target is only shifted
    // under the binder and stays the same in the new goals.
    Expr body = e->kind() == ExprKind::FVar ? expr_abstract_fvar(g->target, e->fvar_id()) : expr_lift(g->target, 1);
    Expr motive = mk_lam("t", BinderKind::Explicit, *Tr, body);
    // Wrapping from the last index to the first leaves the first one outermost, the order in which
    // the recursor applies the motive. An index that is a variable is generalised as well; others
    // need a shift to make room for the binder.
    for (size_t i = indices.size(); i-- > 0;) {
        motive = indices[i].kind() == ExprKind::FVar ? expr_abstract_fvar(motive, indices[i].fvar_id()) : expr_lift(motive, 1);
        motive = mk_lam("i", BinderKind::Explicit, mk_const("Nat"), motive);
    }
    Expr head = mk_const(name + ".rec", levels);
    for (const Expr& p : params)
        head = mk_app(std::move(head), p);
    head = mk_app(std::move(head), motive);

    Expr rho = expr_instantiate_level_params(R->type, R->level_params, levels);
    for (const Expr& p : params) {
        auto next = recursor_apply_type(ctx, g->context, rho, p, t);
        if (!next)
            return std::unexpected(std::move(next.error()));
        rho = std::move(*next);
    }
    {
        auto next = recursor_apply_type(ctx, g->context, rho, motive, t);
        if (!next)
            return std::unexpected(std::move(next.error()));
        rho = std::move(*next);
    }
    std::vector<ProofNodePtr> args;
    std::vector<TacticGoal> goals;
    size_t n = 0;
    for (uint64_t j = 0; j < R->num_minors; ++j) {
        auto r = reduced_at(ctx, g->context, rho, t);
        if (!r)
            return std::unexpected(std::move(r.error()));
        if (r->kind() != ExprKind::Pi)
            return std::unexpected(tactic_error(t, "malformed recursor type"));
        auto minor = reduced_at(ctx, g->context, r->binder_domain(), t);
        if (!minor)
            return std::unexpected(std::move(minor.error()));
        size_t k = 0, explicit_count = 0;
        for (Expr p = *minor; p.kind() == ExprKind::Pi; p = p.binder_body()) {
            ++k;
            explicit_count += p.binder_kind() != BinderKind::Implicit;
        }
        // `n` runs on across constructors, so one list of names serves them in order: for `Or`
        // with names [ha, hb], the first case takes ha and the second hb.
        const size_t left = n < t.names.size() ? t.names.size() - n : 0;
        // Implicit binders keep their own names when the names left exactly cover the explicit
        // ones. With one implicit and two explicit binders, two names go to the explicit ones,
        // while three names are handed out to the binders in order.
        const bool keep = explicit_count == left && explicit_count < k;
        LocalContext gj = local_context_clone(g->context);
        struct Local {
            std::string name;
            BinderKind kind;
            Expr type;
            uint64_t fvar;
        };
        std::vector<Local> locals;
        Expr current = *minor;
        // Opens fields and induction hypotheses alike. The body is reduced after every binder,
        // which also evaluates the applied motive; if the goal is itself a Pi, its leading binders
        // are therefore introduced here too.
        while (current.kind() == ExprKind::Pi) {
            std::string hyp = current.binder_name();
            if (!(keep && current.binder_kind() == BinderKind::Implicit) && n < t.names.size())
                hyp = t.names[n++];
            uint64_t f = local_push(gj, hyp, current.binder_domain());
            locals.push_back({hyp, current.binder_kind(), current.binder_domain(), f});
            auto next = reduced_at(ctx, gj, expr_instantiate(current.binder_body(), mk_fvar(f)), t);
            if (!next)
                return std::unexpected(std::move(next.error()));
            current = std::move(*next);
        }
        const uint64_t meta = state.next_meta++;
        ProofNodePtr node = proof_meta_ref(meta);
        // Going backwards puts the first local in the outermost lambda, matching the binder order
        // of the minor premise.
        for (size_t i = locals.size(); i-- > 0;)
            node = proof_lam(locals[i].name, locals[i].kind, locals[i].type, node, locals[i].fvar);
        args.push_back(std::move(node));
        goals.push_back(TacticGoal{std::move(gj), std::move(current), meta});
        // The types of later premises do not depend on the proof of an earlier one, so a dummy
        // term is enough to step past this binder.
        rho = expr_instantiate(r->binder_body(), mk_const("True.intro"));
    }
    // After the minors the recursor expects the indices and then the scrutinee.
    for (const Expr& i : indices)
        args.push_back(proof_term(i));
    args.push_back(proof_term(*e));
    state.assignments[g->meta] = proof_app(std::move(head), std::move(args));
    goals_prepend(state, std::move(goals));
    return {};
}

} // namespace quarnel::lean
