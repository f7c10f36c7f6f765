/*
 * Reduces a term until its head can move no further. whnf repeats whnf_step, which applies one
 * rule: unfolding, substitution, projection, literal arithmetic or a recursor rule. A rule that
 * must see the shape of a subterm calls whnf again one level deeper, so the two are mutually
 * recursive. All these calls charge the same Reducer, so fuel bounds the total work of a check
 * while depth bounds the nesting.
 */
#include "lean/kernel/whnf.h"

namespace quarnel::lean {

KResult<Expr> whnf(Reducer& r, const LocalContext& lctx, const Expr& e0, uint32_t depth)
{
    Expr e = e0;
    for (;;) {
        if (depth > r.max_depth)
            return std::unexpected(KernelError::of(KernelErrorKind::MaxDepthExceeded));
        // Each pass costs one unit, including the last one that finds no rule, so a term already
        // in normal form still costs 1.
        r.fuel_used += 1;
        if (r.fuel_used > r.max_fuel)
            return std::unexpected(KernelError::of(KernelErrorKind::OutOfFuel));
        auto step = whnf_step(r, lctx, e, depth);
        if (!step)
            return std::unexpected(std::move(step.error()));
        if (!*step)
            return e;
        e = std::move(**step);
    }
}

namespace {

// Immutable and shared, so one node of each serves every thread.
const Expr& nat_zero_const()
{
    static const Expr zero = mk_const("Nat.zero");
    return zero;
}

const Expr& nat_succ_const()
{
    static const Expr succ = mk_const("Nat.succ");
    return succ;
}

} // namespace

Expr nat_lit_to_ctor(const Expr& e)
{
    if (e.kind() != ExprKind::NatLit)
        return e;
    if (e.nat_value() == 0)
        return nat_zero_const();
    return mk_app(nat_succ_const(), mk_nat_lit(e.nat_value() - 1));
}

KResult<std::optional<uint64_t>> nat_value(Reducer& r, const LocalContext& lctx, const Expr& e, uint32_t depth)
{
    auto w = whnf(r, lctx, e, depth);
    if (!w)
        return std::unexpected(std::move(w.error()));
    const Expr& v = *w;
    if (v.kind() == ExprKind::NatLit)
        return std::optional<uint64_t>(v.nat_value());
    if (v.kind() == ExprKind::Const && v.const_name() == "Nat.zero")
        return std::optional<uint64_t>(0);
    if (v.kind() == ExprKind::App && v.app_fn().kind() == ExprKind::Const && v.app_fn().const_name() == "Nat.succ") {
        auto inner = nat_value(r, lctx, v.app_arg(), depth + 1);
        if (!inner)
            return inner;
        // Adding one to UINT64_MAX would wrap to 0 and yield a false numeral, so the value counts
        // as unknown.
        if (!*inner || **inner == UINT64_MAX)
            return std::optional<uint64_t>();
        return std::optional<uint64_t>(**inner + 1);
    }
    return std::optional<uint64_t>();
}

namespace {

using StepResult = KResult<std::optional<Expr>>;

StepResult no_step() { return std::optional<Expr>(); }
StepResult stepped(Expr e) { return std::optional<Expr>(std::move(e)); }

std::optional<Expr> unfold_definition(const Declaration& d, const std::vector<Level>& levels)
{
    // Theorems and other kinds stay folded. The level counts must agree because parameters and
    // levels are paired one to one.
    if (d.kind != DeclKind::DefDecl || d.level_params.size() != levels.size() || !d.value)
        return std::nullopt;
    return expr_instantiate_level_params(d.value, d.level_params, levels);
}

// Literal arithmetic for the five built-in operations; nullopt leaves the call to delta.
KResult<std::optional<Expr>> nat_builtin(Reducer& r, const LocalContext& lctx, const std::string& name,
                                         const std::vector<Expr>& args, uint32_t depth)
{
    enum class Op { Add, Sub, Mul, Beq, Ble };
    Op op;
    if (name == "Nat.add")
        op = Op::Add;
    else if (name == "Nat.sub")
        op = Op::Sub;
    else if (name == "Nat.mul")
        op = Op::Mul;
    else if (name == "Nat.beq")
        op = Op::Beq;
    else if (name == "Nat.ble")
        op = Op::Ble;
    else
        return std::optional<Expr>();
    if (args.size() != 2)
        return std::optional<Expr>();
    auto a = nat_value(r, lctx, args[0], depth + 1);
    if (!a)
        return std::unexpected(std::move(a.error()));
    if (!*a)
        return std::optional<Expr>();
    auto b = nat_value(r, lctx, args[1], depth + 1);
    if (!b)
        return std::unexpected(std::move(b.error()));
    if (!*b)
        return std::optional<Expr>();
    uint64_t x = **a, y = **b, out = 0;
    switch (op) {
    case Op::Add:
        // A wrapped sum would be a false equation; the empty result makes whnf_step unfold the
        // definition instead.
        if (__builtin_add_overflow(x, y, &out))
            return std::optional<Expr>();
        return std::optional<Expr>(mk_nat_lit(out));
    // Natural subtraction stops at zero: 3 - 5 gives 0.
    case Op::Sub: return std::optional<Expr>(mk_nat_lit(x >= y ? x - y : 0));
    case Op::Mul:
        if (__builtin_mul_overflow(x, y, &out))
            return std::optional<Expr>();
        return std::optional<Expr>(mk_nat_lit(out));
    case Op::Beq: return std::optional<Expr>(mk_const(x == y ? "Bool.true" : "Bool.false"));
    case Op::Ble: return std::optional<Expr>(mk_const(x <= y ? "Bool.true" : "Bool.false"));
    }
    return std::optional<Expr>();
}

// Applies the rule of the constructor that heads the major premise. The arguments run parameters,
// one motive, minor premises, indices, then the major premise at position m; with P = 0, M = 2 and
// I = 0 that is a[3], so fewer than four arguments are stuck. The result is the matching minor
// premise applied to the fields, then to one induction hypothesis per recursive field.
StepResult iota_reduce(Reducer& r, const LocalContext& lctx, const Declaration& rec, const Expr& e,
                       const std::vector<Expr>& a, uint32_t depth)
{
    const uint64_t P = rec.num_params, M = rec.num_minors, I = rec.num_indices;
    const uint64_t k = a.size();
    const uint64_t m = P + 1 + M + I;
    if (k <= m)
        return no_step();
    auto major_w = whnf(r, lctx, a[m], depth + 1);
    if (!major_w)
        return std::unexpected(std::move(major_w.error()));
    Expr major = nat_lit_to_ctor(*major_w);
    AppSpine ms = expr_app_spine(major);
    if (ms.head.kind() != ExprKind::Const)
        return no_step();
    const RecRule* rule = nullptr;
    for (const RecRule& rr : rec.rules) {
        if (rr.ctor_name == ms.head.const_name()) {
            rule = &rr;
            break;
        }
    }
    if (!rule)
        return no_step();
    const uint64_t nf = rule->num_fields;
    if (ms.args.size() < P + nf)
        return no_step();
    std::vector<Expr> ctor_params(ms.args.begin(), ms.args.begin() + long(P));
    std::vector<Expr> fields(ms.args.begin() + long(P), ms.args.begin() + long(P + nf));
    Expr result = mk_app_many(a[P + 1 + rule->ctor_index], fields);
    // The recursor applied to its parameters, motive and minor premises is a subterm of the
    // application itself: shared, not rebuilt.
    const Expr* prefix_node = &e;
    // Each pass strips the last argument, back to the first index: with P = 0, M = 2 and k = 4,
    // one pass leaves the recursor with its motive and two minor premises.
    for (uint64_t j = P + M + 1; j < k; ++j)
        prefix_node = &prefix_node->app_fn();
    const Expr prefix = *prefix_node;
    for (const RecField& f : rule->rec_fields) {
        if (f.field_pos >= fields.size())
            return no_step();
        // Index arguments refer to the parameters and the fields before this one, so the
        // substitution holds those, in that order.
        std::vector<Expr> subst = ctor_params;
        for (uint64_t j = 0; j < f.field_pos && j < fields.size(); ++j)
            subst.push_back(fields[j]);
        const Expr& field = fields[f.field_pos];
        Expr ih;
        if (f.num_binders == 0) {
            // For Nat.succ applied to 2, this is the same recursor applied to 2. It is left
            // unreduced and costs fuel only if later reduction needs it.
            ih = prefix;
            for (const Expr& x : f.index_args)
                ih = mk_app(std::move(ih), expr_instantiate_many(x, subst));
            ih = mk_app(std::move(ih), field);
        } else {
            const uint32_t n = uint32_t(f.num_binders);
            // A field that is a function of n arguments gets a hypothesis under n new lambdas.
            // Outside terms are lifted by n so that their loose variables still point past those
            // lambdas. The new variables follow outermost first: n = 2 appends index 1, then index
            // 0.
            std::vector<Expr> subst2;
            for (const Expr& s : subst)
                subst2.push_back(expr_lift(s, n));
            for (uint32_t j = n; j-- > 0;)
                subst2.push_back(mk_bvar(j));
            Expr body = expr_lift(prefix, n);
            for (const Expr& x : f.index_args)
                body = mk_app(std::move(body), expr_instantiate_many(x, subst2));
            Expr applied = expr_lift(field, n);
            for (uint32_t j = n; j-- > 0;)
                applied = mk_app(std::move(applied), mk_bvar(j));
            body = mk_app(std::move(body), std::move(applied));
            for (uint32_t j = 0; j < n; ++j)
                body = mk_lam("_a", BinderKind::Explicit, mk_prop(), std::move(body));
            ih = std::move(body);
        }
        result = mk_app(std::move(result), std::move(ih));
    }
    // The motive may yield a function, so arguments after the major premise are applied to the
    // result.
    for (uint64_t j = m + 1; j < k; ++j)
        result = mk_app(std::move(result), a[j]);
    return stepped(std::move(result));
}

} // namespace

StepResult whnf_step(Reducer& r, const LocalContext& lctx, const Expr& e, uint32_t depth)
{
    switch (e.kind()) {
    case ExprKind::FVar: {
        const LocalDecl* d = local_lookup(lctx, e.fvar_id());
        if (d && d->value)
            return stepped(*d->value);
        return no_step();
    }
    case ExprKind::Const: {
        const Declaration* d = env_lookup(*r.env, e.const_name());
        if (!d)
            return no_step();
        auto v = unfold_definition(*d, e.const_levels());
        return v ? stepped(std::move(*v)) : no_step();
    }
    case ExprKind::Let: return stepped(expr_instantiate(e.let_body(), e.let_value()));
    case ExprKind::Proj: {
        auto s = whnf(r, lctx, e.proj_expr(), depth + 1);
        if (!s)
            return std::unexpected(std::move(s.error()));
        AppSpine sp = expr_app_spine(*s);
        if (sp.head.kind() != ExprKind::Const)
            return no_step();
        const Declaration* c = env_lookup(*r.env, sp.head.const_name());
        if (!c || c->kind != DeclKind::CtorDecl)
            return no_step();
        const uint64_t i = e.proj_index();
        // Constructor arguments begin with the parameters, so with two parameters field 1 is
        // argument 3.
        if (i < c->num_fields && c->num_params + i < sp.args.size())
            return stepped(sp.args[c->num_params + i]);
        return no_step();
    }
    case ExprKind::App: {
        AppSpine sp = expr_app_spine(e);
        const Expr& head = sp.head;
        switch (head.kind()) {
        case ExprKind::Lam: {
            // Takes one lambda per argument while both last, then substitutes once. With two
            // lambdas and three arguments k is 2 and the third is applied to the result; with
            // fewer arguments than lambdas, the remaining lambdas stay.
            const Expr* body = &head;
            size_t k = 0;
            while (body->kind() == ExprKind::Lam && k < sp.args.size()) {
                body = &body->binder_body();
                ++k;
            }
            Expr result = expr_instantiate_many(*body, std::span<const Expr>(sp.args.data(), k));
            for (size_t j = k; j < sp.args.size(); ++j)
                result = mk_app(std::move(result), sp.args[j]);
            return stepped(std::move(result));
        }
        case ExprKind::Const: {
            const Declaration* d = env_lookup(*r.env, head.const_name());
            if (!d)
                return no_step();
            if (d->kind == DeclKind::DefDecl) {
                // Tried before unfolding, so that numerals are computed directly instead of
                // through the definition's body.
                auto lit = nat_builtin(r, lctx, head.const_name(), sp.args, depth);
                if (!lit)
                    return std::unexpected(std::move(lit.error()));
                if (*lit)
                    return stepped(std::move(**lit));
                auto v = unfold_definition(*d, head.const_levels());
                if (!v)
                    return no_step();
                return stepped(mk_app_many(std::move(*v), sp.args));
            }
            if (d->kind == DeclKind::RecDecl)
                return iota_reduce(r, lctx, *d, e, sp.args, depth);
            return no_step();
        }
        case ExprKind::FVar:
        case ExprKind::Let:
        case ExprKind::Proj: {
            auto h = whnf(r, lctx, head, depth + 1);
            if (!h)
                return std::unexpected(std::move(h.error()));
            // An unchanged head must count as no step, otherwise whnf would rebuild the same
            // application until its fuel ran out.
            if (expr_eq(*h, head))
                return no_step();
            return stepped(mk_app_many(std::move(*h), sp.args));
        }
        case ExprKind::BVar:
        case ExprKind::Sort:
        case ExprKind::Pi:
        case ExprKind::NatLit:
        case ExprKind::App: return no_step();
        }
        return no_step();
    }
    case ExprKind::BVar:
    case ExprKind::Sort:
    case ExprKind::Lam:
    case ExprKind::Pi:
    case ExprKind::NatLit: return no_step();
    }
    return no_step();
}

} // namespace quarnel::lean
