/*
 * Infers the types of kernel expressions and decides whether two expressions are definitionally
 * equal. The two jobs call each other: inference compares an argument's type with the domain it
 * must fit, and equality infers types when it tries proof irrelevance. A binder is entered by
 * pushing a local and putting its free variable in place of the bound one. The local context and
 * the fuel count are shared by the whole recursion, so locals must be popped when a judgement
 * returns, while depth is passed down by argument.
 */
#include "lean/kernel/check.h"

namespace quarnel::lean {

namespace {

// Pops what a judgement pushed, on success and failure alike.
struct LocalsPushed {
    LocalContext& lctx;
    // Raised right after each local_push, so an early return pops exactly what has been pushed so
    // far.
    size_t count = 0;
    explicit LocalsPushed(LocalContext& l) : lctx(l) {}
    ~LocalsPushed()
    {
        for (size_t i = 0; i < count; ++i)
            local_pop(lctx);
    }
    LocalsPushed(const LocalsPushed&) = delete;
    LocalsPushed& operator=(const LocalsPushed&) = delete;
};

// Runs on entry to tc_infer and tc_is_def_eq. Depth bounds one chain of calls, while fuel adds up
// over the calls sharing the checker and is not reset here. With max_fuel 2, a third charge fails.
KResult<void> charge(TypeChecker& tc, uint32_t depth)
{
    if (depth > tc.reducer.max_depth)
        return std::unexpected(KernelError::of(KernelErrorKind::MaxDepthExceeded));
    tc.reducer.fuel_used += 1;
    if (tc.reducer.fuel_used > tc.reducer.max_fuel)
        return std::unexpected(KernelError::of(KernelErrorKind::OutOfFuel));
    return {};
}

// Rebuilds a telescope from the innermost binder outwards: binders x, y and body t give `Pi x, Pi
// y, t`. Domains come from the original nodes with their bound indices intact, so `body` must be
// abstracted over the same binders in the same order.
Expr wrap_binders(ExprKind kind, const std::vector<const Expr*>& binders, Expr body)
{
    for (size_t i = binders.size(); i-- > 0;) {
        const Expr& b = *binders[i];
        body = kind == ExprKind::Lam ? mk_lam(b.binder_name(), b.binder_kind(), b.binder_domain(), std::move(body))
                                     : mk_pi(b.binder_name(), b.binder_kind(), b.binder_domain(), std::move(body));
    }
    return body;
}

// Strips one Pi per argument but delays substitution, so `t` may hold loose indices for the
// arguments in `pending`. For f : (n : Nat) -> V n -> W n applied to 3 and v, the domains checked
// are Nat and V 3, and the result is W 3.
KResult<Expr> infer_app(TypeChecker& tc, LocalContext& lctx, const Expr& e, uint32_t depth)
{
    AppSpine sp = expr_app_spine(e);
    auto head_type = tc_infer(tc, lctx, sp.head, depth + 1);
    if (!head_type)
        return head_type;
    Expr t = std::move(*head_type);
    std::vector<Expr> pending;
    for (const Expr& a : sp.args) {
        // The next Pi may be hidden behind a definition or a substituted argument, so the delayed
        // arguments go in before normalising.
        if (t.kind() != ExprKind::Pi) {
            auto w = whnf(tc.reducer, lctx, expr_instantiate_many(t, pending), depth + 1);
            if (!w)
                return w;
            // These are now substituted; keeping them would make later indices pick the wrong
            // arguments.
            pending.clear();
            t = std::move(*w);
            if (t.kind() != ExprKind::Pi)
                return std::unexpected(KernelError::of(KernelErrorKind::ExpectedPi, expr_to_string(t)));
        }
        auto ok = tc_check(tc, lctx, a, expr_instantiate_many(t.binder_domain(), pending), depth + 1);
        if (!ok)
            return std::unexpected(std::move(ok.error()));
        pending.push_back(a);
        // binder_body refers into `t`, so it is copied out before `t` is overwritten.
        Expr body = t.binder_body();
        t = std::move(body);
    }
    return expr_instantiate_many(t, pending);
}

// Takes a run of nested lambdas in one loop, so the number of binders does not add to the depth.
// The body's type is inferred with the locals in place; they are then turned back into bound
// indices and the original domains are wrapped around as Pis.
KResult<Expr> infer_lam(TypeChecker& tc, LocalContext& lctx, const Expr& e, uint32_t depth)
{
    LocalsPushed pushed(lctx);
    std::vector<const Expr*> binders;
    std::vector<Expr> fvars;
    std::vector<uint64_t> ids;
    const Expr* cur = &e;
    while (cur->kind() == ExprKind::Lam) {
        // A domain may mention earlier binders, so the free variables made so far go in first.
        Expr dom = expr_instantiate_many(cur->binder_domain(), fvars);
        auto lvl = tc_type_level(tc, lctx, dom, depth + 1);
        if (!lvl)
            return std::unexpected(std::move(lvl.error()));
        uint64_t id = local_push(lctx, cur->binder_name(), dom);
        ++pushed.count;
        ids.push_back(id);
        fvars.push_back(mk_fvar(id));
        binders.push_back(cur);
        cur = &cur->binder_body();
    }
    auto body_type = tc_infer(tc, lctx, expr_instantiate_many(*cur, fvars), depth + 1);
    if (!body_type)
        return body_type;
    return wrap_binders(ExprKind::Pi, binders, expr_abstract_fvars(*body_type, ids));
}

// The result is a sort whose level is folded with imax from the innermost domain outwards. Since
// imax is 0 when its second argument is 0, `(n : Nat) -> p n` with p n a proposition gets imax 1 0
// = 0 and is a proposition itself.
KResult<Expr> infer_pi(TypeChecker& tc, LocalContext& lctx, const Expr& e, uint32_t depth)
{
    LocalsPushed pushed(lctx);
    std::vector<Level> levels;
    std::vector<Expr> fvars;
    const Expr* cur = &e;
    while (cur->kind() == ExprKind::Pi) {
        Expr dom = expr_instantiate_many(cur->binder_domain(), fvars);
        auto lvl = tc_type_level(tc, lctx, dom, depth + 1);
        if (!lvl)
            return std::unexpected(std::move(lvl.error()));
        levels.push_back(std::move(*lvl));
        uint64_t id = local_push(lctx, cur->binder_name(), dom);
        ++pushed.count;
        fvars.push_back(mk_fvar(id));
        cur = &cur->binder_body();
    }
    auto lb = tc_type_level(tc, lctx, expr_instantiate_many(*cur, fvars), depth + 1);
    if (!lb)
        return std::unexpected(std::move(lb.error()));
    Level u = std::move(*lb);
    for (size_t i = levels.size(); i-- > 0;)
        u = level_imax(levels[i], u);
    return mk_sort(std::move(u));
}

// The value is checked against its declared type before the local exists, so it cannot refer to
// itself.
KResult<Expr> infer_let(TypeChecker& tc, LocalContext& lctx, const Expr& e, uint32_t depth)
{
    auto lvl = tc_type_level(tc, lctx, e.let_type(), depth + 1);
    if (!lvl)
        return std::unexpected(std::move(lvl.error()));
    auto vt = tc_infer(tc, lctx, e.let_value(), depth + 1);
    if (!vt)
        return vt;
    auto eq = tc_is_def_eq(tc, lctx, *vt, e.let_type(), depth + 1);
    if (!eq)
        return std::unexpected(std::move(eq.error()));
    if (!*eq)
        return std::unexpected(KernelError::type_mismatch(expr_to_string(e.let_type()), expr_to_string(*vt)));
    LocalsPushed pushed(lctx);
    // The local carries its value, so typing the body may rely on what the name stands for.
    uint64_t id = local_push(lctx, e.binder_name(), e.let_type(), e.let_value());
    ++pushed.count;
    auto bt = tc_infer(tc, lctx, expr_instantiate(e.let_body(), mk_fvar(id)), depth + 1);
    if (!bt)
        return bt;
    // The local is about to be popped, so its value replaces it in the type; otherwise a dangling
    // free variable would escape.
    return expr_instantiate(expr_abstract_fvar(*bt, id), e.let_value());
}

} // namespace

KResult<Expr> tc_infer(TypeChecker& tc, LocalContext& lctx, const Expr& e, uint32_t depth)
{
    if (auto c = charge(tc, depth); !c)
        return std::unexpected(std::move(c.error()));
    switch (e.kind()) {
    // Binder bodies are instantiated before they are inferred, so a loose index met here has no
    // type to look up.
    case ExprKind::BVar: return std::unexpected(KernelError::unknown_fvar(e.bvar_index()));
    case ExprKind::FVar: {
        const LocalDecl* d = local_lookup(lctx, e.fvar_id());
        if (!d)
            return std::unexpected(KernelError::unknown_fvar(e.fvar_id()));
        return d->type;
    }
    case ExprKind::Sort: return mk_sort(Level::succ(e.sort_level()));
    case ExprKind::Const: return const_type(*tc.env, e.const_name(), e.const_levels());
    case ExprKind::NatLit: return mk_const("Nat");
    case ExprKind::App: return infer_app(tc, lctx, e, depth);
    case ExprKind::Lam: return infer_lam(tc, lctx, e, depth);
    case ExprKind::Pi: return infer_pi(tc, lctx, e, depth);
    case ExprKind::Let: return infer_let(tc, lctx, e, depth);
    case ExprKind::Proj: return tc_infer_proj(tc, lctx, e.proj_struct(), e.proj_index(), e.proj_expr(), depth + 1);
    }
    return std::unexpected(KernelError::of(KernelErrorKind::OutOfFuel));
}

KResult<void> tc_check(TypeChecker& tc, LocalContext& lctx, const Expr& e, const Expr& expected, uint32_t depth)
{
    auto t = tc_infer(tc, lctx, e, depth);
    if (!t)
        return std::unexpected(std::move(t.error()));
    auto eq = tc_is_def_eq(tc, lctx, *t, expected, depth);
    if (!eq)
        return std::unexpected(std::move(eq.error()));
    if (!*eq)
        return std::unexpected(KernelError::type_mismatch(expr_to_string(expected), expr_to_string(*t)));
    return {};
}

// Gives the level of the sort a type belongs to: 1 for Nat, 0 for a proposition. Normalisation is
// skipped if the inferred type is a sort already.
KResult<Level> tc_type_level(TypeChecker& tc, LocalContext& lctx, const Expr& type, uint32_t depth)
{
    auto t = tc_infer(tc, lctx, type, depth);
    if (!t)
        return std::unexpected(std::move(t.error()));
    if (t->kind() == ExprKind::Sort)
        return t->sort_level();
    auto w = whnf(tc.reducer, lctx, *t, depth);
    if (!w)
        return std::unexpected(std::move(w.error()));
    if (w->kind() == ExprKind::Sort)
        return w->sort_level();
    return std::unexpected(KernelError::of(KernelErrorKind::ExpectedSort, expr_to_string(*w)));
}

// Entry point at depth 0. Only depth starts afresh; fuel already spent on the checker still
// counts.
KResult<Level> type_level(TypeChecker& tc, LocalContext& lctx, const Expr& type)
{
    auto t = tc_infer(tc, lctx, type, 0);
    if (!t)
        return std::unexpected(std::move(t.error()));
    auto w = whnf(tc.reducer, lctx, *t, 0);
    if (!w)
        return std::unexpected(std::move(w.error()));
    if (w->kind() == ExprKind::Sort)
        return w->sort_level();
    return std::unexpected(KernelError::of(KernelErrorKind::ExpectedSort, expr_to_string(*w)));
}

namespace {

// Proof irrelevance: two proofs of one proposition are equal. Errors count as "no".
bool proof_irrelevant_eq(TypeChecker& tc, LocalContext& lctx, const Expr& wa, const Expr& wb, uint32_t depth)
{
    auto is_sort_or_pi = [](const Expr& x) { return x.kind() == ExprKind::Sort || x.kind() == ExprKind::Pi; };
    // A sort or a Pi is a type, not a proof, so inferring further would be wasted work.
    if (is_sort_or_pi(wa) || is_sort_or_pi(wb))
        return false;
    auto ta = tc_infer(tc, lctx, wa, depth + 1);
    if (!ta)
        return false;
    // Level 0 means that the type of `wa` is a proposition. For a natural number the level is 1,
    // and the answer is no before `wb` is looked at.
    auto la = tc_type_level(tc, lctx, *ta, depth + 1);
    if (!la || !la->is_zero())
        return false;
    auto tb = tc_infer(tc, lctx, wb, depth + 1);
    if (!tb)
        return false;
    auto eq = tc_is_def_eq(tc, lctx, *ta, *tb, depth + 2);
    return eq && *eq;
}

// Compares the domains, then both bodies opened with one shared variable. Binder names and kinds
// play no part.
KResult<bool> def_eq_binders(TypeChecker& tc, LocalContext& lctx, const Expr& wa, const Expr& wb, uint32_t depth)
{
    auto dom = tc_is_def_eq(tc, lctx, wa.binder_domain(), wb.binder_domain(), depth + 1);
    if (!dom || !*dom)
        return dom;
    LocalsPushed pushed(lctx);
    // Typing the variable by the domain of `wa` serves both sides, since the domains have just
    // been found equal.
    uint64_t id = local_push(lctx, wa.binder_name(), wa.binder_domain());
    ++pushed.count;
    Expr fv = mk_fvar(id);
    return tc_is_def_eq(tc, lctx, expr_instantiate(wa.binder_body(), fv), expr_instantiate(wb.binder_body(), fv),
                        depth + 1);
}

// Eta: the lambda's body, opened with a fresh variable, must equal `other` applied to that
// variable. For `fun x => f x` against f, both sides become `f x`.
KResult<bool> eta_check(TypeChecker& tc, LocalContext& lctx, const Expr& lam, const Expr& other, uint32_t depth)
{
    LocalsPushed pushed(lctx);
    uint64_t id = local_push(lctx, lam.binder_name(), lam.binder_domain());
    ++pushed.count;
    Expr fv = mk_fvar(id);
    return tc_is_def_eq(tc, lctx, expr_instantiate(lam.binder_body(), fv), mk_app(other, fv), depth + 2);
}

} // namespace

// Goes from cheap tests to costly ones: structural equality, arguments under the same constant,
// weak head normal forms, eta, then proof irrelevance. A mismatch moves on to a later test, while
// an error ends the search, except inside proof_irrelevant_eq.
KResult<bool> tc_is_def_eq(TypeChecker& tc, LocalContext& lctx, const Expr& a, const Expr& b, uint32_t depth)
{
    if (auto c = charge(tc, depth); !c)
        return std::unexpected(std::move(c.error()));
    if (expr_equiv(a, b))
        return true;
    if (a.kind() == ExprKind::App && b.kind() == ExprKind::App) {
        AppSpine sa = expr_app_spine(a);
        AppSpine sb = expr_app_spine(b);
        // Equal arguments under one constant settle the question without unfolding. Differing ones
        // prove nothing, since a function that ignores its argument gives f 1 = f 2, so that case
        // goes on to normalisation.
        if (sa.args.size() == sb.args.size() && sa.head.kind() == ExprKind::Const && expr_equiv(sa.head, sb.head)) {
            bool all = true;
            for (size_t i = 0; i < sa.args.size(); ++i) {
                auto eq = tc_is_def_eq(tc, lctx, sa.args[i], sb.args[i], depth + 1);
                if (!eq)
                    return eq;
                if (!*eq) {
                    all = false;
                    break;
                }
            }
            if (all)
                return true;
        }
    }
    auto wa_r = whnf(tc.reducer, lctx, a, depth + 1);
    if (!wa_r)
        return std::unexpected(std::move(wa_r.error()));
    auto wb_r = whnf(tc.reducer, lctx, b, depth + 1);
    if (!wb_r)
        return std::unexpected(std::move(wb_r.error()));
    const Expr& wa = *wa_r;
    const Expr& wb = *wb_r;
    if (expr_equiv(wa, wb))
        return true;
    if (wa.kind() == ExprKind::NatLit || wb.kind() == ExprKind::NatLit) {
        Expr ca = nat_lit_to_ctor(wa);
        Expr cb = nat_lit_to_ctor(wb);
        // Node identity shows whether a conversion took place. Without this test an unconverted
        // pair would be compared again unchanged until depth or fuel ran out.
        if (ca.node() != wa.node() || cb.node() != wb.node()) {
            auto eq = tc_is_def_eq(tc, lctx, ca, cb, depth + 2);
            if (!eq || *eq)
                return eq;
        }
        return proof_irrelevant_eq(tc, lctx, wa, wb, depth);
    }
    if (wa.kind() == wb.kind()) {
        // Stays false for shapes not settled below, such as applications with different argument
        // counts.
        KResult<bool> same = false;
        switch (wa.kind()) {
        case ExprKind::FVar: same = wa.fvar_id() == wb.fvar_id(); break;
        case ExprKind::Sort: same = level_equiv(wa.sort_level(), wb.sort_level()); break;
        case ExprKind::Const: {
            bool eq = wa.const_name() == wb.const_name() && wa.const_levels().size() == wb.const_levels().size();
            for (size_t i = 0; eq && i < wa.const_levels().size(); ++i)
                eq = level_equiv(wa.const_levels()[i], wb.const_levels()[i]);
            same = eq;
            break;
        }
        case ExprKind::Lam:
        case ExprKind::Pi: same = def_eq_binders(tc, lctx, wa, wb, depth); break;
        case ExprKind::App: {
            AppSpine sa = expr_app_spine(wa);
            AppSpine sb = expr_app_spine(wb);
            if (sa.args.size() != sb.args.size())
                break;
            same = tc_is_def_eq(tc, lctx, sa.head, sb.head, depth + 1);
            // Stops at the first error or mismatch, and `same` carries either one out of the loop.
            for (size_t i = 0; same && *same && i < sa.args.size(); ++i)
                same = tc_is_def_eq(tc, lctx, sa.args[i], sb.args[i], depth + 1);
            break;
        }
        case ExprKind::Proj:
            if (wa.proj_struct() == wb.proj_struct() && wa.proj_index() == wb.proj_index())
                same = tc_is_def_eq(tc, lctx, wa.proj_expr(), wb.proj_expr(), depth + 1);
            break;
        case ExprKind::BVar:
        case ExprKind::Let:
        case ExprKind::NatLit: break;
        }
        if (!same)
            return same;
        if (*same)
            return true;
    } else if (wa.kind() == ExprKind::Lam || wb.kind() == ExprKind::Lam) {
        // The kinds differ here, so exactly one side is a lambda, and it is passed first.
        auto eq = wa.kind() == ExprKind::Lam ? eta_check(tc, lctx, wa, wb, depth) : eta_check(tc, lctx, wb, wa, depth);
        if (!eq)
            return eq;
        if (*eq)
            return true;
    }
    // Two proofs may differ in shape and still be equal, so a structural mismatch is not final.
    return proof_irrelevant_eq(tc, lctx, wa, wb, depth);
}

// Finds a field's type by walking the type of the structure's sole constructor, past the
// parameters and then past the fields before `index`, which counts from 0 and excludes parameters.
KResult<Expr> tc_infer_proj(TypeChecker& tc, LocalContext& lctx, const std::string& struct_name, uint64_t index,
                            const Expr& s, uint32_t depth)
{
    auto invalid = [](std::string msg) { return std::unexpected(KernelError::of(KernelErrorKind::InvalidProjection, std::move(msg))); };
    auto st = tc_infer(tc, lctx, s, depth + 1);
    if (!st)
        return st;
    auto w = whnf(tc.reducer, lctx, *st, depth + 1);
    if (!w)
        return w;
    AppSpine sp = expr_app_spine(*w);
    if (sp.head.kind() != ExprKind::Const)
        return invalid("expected `" + struct_name + "`, got `" + expr_to_string(*w) + "`");
    if (sp.head.const_name() != struct_name)
        return invalid("expected `" + struct_name + "`, got `" + sp.head.const_name() + "`");
    const Declaration* ind = env_lookup(*tc.env, struct_name);
    if (!ind || ind->kind != DeclKind::InductiveDecl)
        return invalid("`" + struct_name + "` is not a structure");
    if (ind->ctor_names.size() != 1)
        return invalid("`" + struct_name + "` must have exactly 1 constructor");
    auto k = const_type(*tc.env, ind->ctor_names[0], sp.head.const_levels());
    if (!k)
        return k;
    Expr K = std::move(*k);
    auto not_pi = [&](const Expr& x) { return invalid("expected Pi while projecting, got `" + expr_to_string(x) + "`"); };
    for (uint64_t j = 0; j < ind->num_params && j < sp.args.size(); ++j) {
        if (K.kind() != ExprKind::Pi)
            return not_pi(K);
        Expr next = expr_instantiate(K.binder_body(), sp.args[j]);
        K = std::move(next);
    }
    for (uint64_t j = 0; j < index; ++j) {
        if (K.kind() != ExprKind::Pi)
            return not_pi(K);
        // A field's type may depend on earlier fields, so each one is replaced by its projection
        // from `s`. If the second field has type B a, index 1 yields B applied to projection 0 of
        // `s`.
        Expr next = expr_instantiate(K.binder_body(), mk_proj(struct_name, j, s));
        K = std::move(next);
    }
    // With two fields, index 2 strips both and fails here on the constructor's result type, while
    // index 3 already fails inside the loop.
    if (K.kind() != ExprKind::Pi)
        return invalid("field index " + std::to_string(index) + " out of range for `" + struct_name + "`");
    // Proofs of one proposition count as equal, so reading data out of them could give different
    // values for equal terms. Only fields that are proofs themselves may be projected.
    if (ind->is_prop) {
        auto lvl = tc_type_level(tc, lctx, K.binder_domain(), depth + 1);
        if (!lvl)
            return std::unexpected(std::move(lvl.error()));
        if (!lvl->is_zero())
            return invalid("cannot project non-Prop field from Prop `" + struct_name + "`");
    }
    return K.binder_domain();
}

} // namespace quarnel::lean
