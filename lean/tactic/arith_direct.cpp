// Arithmetic goals that need no hypotheses: orders between numerals, proved by counting steps
// of the inductive `Nat.le`; `Int.le` goals by the case split its definition performs; `Eq`
// goals by reduction. Every function answers none on a shape it does not know.
#include "lean/tactic/tactic.h"

namespace quarnel::lean {

namespace {

// Bounds that keep the unary proof terms small.
constexpr uint64_t MAX_SUCC_LAYERS = 256;
constexpr uint64_t MAX_GAP = 128;

bool const_named(const Expr& e, std::string_view name) { return e.kind() == ExprKind::Const && e.const_name() == name; }

} // namespace

std::optional<uint64_t> nat_numeral_value(const ElabContext& ctx, const LocalContext& lctx, const Expr& term)
{
    // One checker for every layer: its fuel bounds the whole reading. A checker per layer gave
    // each of the 255 layers a budget of its own, so one numeral could cost hundreds of them.
    ElabChecker checker(ctx);
    TypeChecker& tc = checker.tc;
    auto r = tc_whnf(tc, lctx, term);
    if (!r)
        return std::nullopt;
    Expr e = std::move(*r);
    uint64_t count = 0;
    for (;;) {
        if (count >= MAX_SUCC_LAYERS)
            return std::nullopt;
        if (e.kind() == ExprKind::Const)
            return e.const_name() == "Nat.zero" ? std::optional<uint64_t>(count) : std::nullopt;
        if (e.kind() == ExprKind::NatLit) {
            uint64_t v = e.nat_value();
            if (v > UINT64_MAX - count)
                return std::nullopt;
            return count + v;
        }
        if (e.kind() != ExprKind::App || !const_named(e.app_fn(), "Nat.succ"))
            return std::nullopt;
        auto next = tc_whnf(tc, lctx, e.app_arg());
        if (!next)
            return std::nullopt;
        e = std::move(*next);
        ++count;
    }
}

// Written as the elaborator writes a numeral: a unary chain as long as the number would be
// past the kernel's depth limit when compared with a literal, and past memory for a large one.
Expr nat_numeral(uint64_t n) { return nat_term(n); }

std::optional<Expr> nat_le_numerals(const ElabContext& ctx, const LocalContext& lctx, const Expr& a, const Expr& b)
{
    auto m = nat_numeral_value(ctx, lctx, a);
    auto n = nat_numeral_value(ctx, lctx, b);
    if (!m || !n || *m > *n || *n - *m > MAX_GAP)
        return std::nullopt;
    const Expr low = nat_numeral(*m);
    Expr p = mk_app(mk_const("Nat.le.refl"), low);
    Expr k = low;
    for (uint64_t i = *m; i < *n; ++i) {
        p = mk_app3(mk_const("Nat.le.step"), low, k, std::move(p));
        k = mk_app(mk_const("Nat.succ"), std::move(k));
    }
    return p;
}

std::optional<Expr> int_le_close_direct(const ElabContext& ctx, const LocalContext& lctx, const Expr& a, const Expr& b)
{
    auto ra = elab_whnf(ctx, lctx, a);
    auto rb = elab_whnf(ctx, lctx, b);
    if (!ra || !rb)
        return std::nullopt;
    if (def_eq_bool(ctx, lctx, *ra, *rb)) {
        Expr p = mk_app(mk_const("Int.le_refl"), *ra);
        if (!check_type(ctx, lctx, p, mk_app2(mk_const("Int.le"), a, b)))
            return std::nullopt;
        return p;
    }
    AppSpine sa = expr_app_spine(*ra), sb = expr_app_spine(*rb);
    if (sa.head.kind() != ExprKind::Const || sb.head.kind() != ExprKind::Const)
        return std::nullopt;
    const std::string& ha = sa.head.const_name();
    const std::string& hb = sb.head.const_name();
    if (ha == "Int.negSucc" && hb == "Int.ofNat")
        return mk_const("True.intro");
    if (sa.args.size() != 1 || sb.args.size() != 1)
        return std::nullopt;
    if (ha == "Int.ofNat" && hb == "Int.ofNat")
        return nat_le_numerals(ctx, lctx, sa.args[0], sb.args[0]);
    if (ha == "Int.negSucc" && hb == "Int.negSucc")
        return nat_le_numerals(ctx, lctx, sb.args[0], sa.args[0]);
    return std::nullopt;
}

std::optional<Expr> arith_close_direct(const ElabContext& ctx, const LocalContext& lctx, const Expr& goal)
{
    AppSpine sp = expr_app_spine(goal);
    if (sp.head.kind() != ExprKind::Const)
        return std::nullopt;
    const std::string& h = sp.head.const_name();
    if (h == "Nat.le" && sp.args.size() == 2)
        return nat_le_numerals(ctx, lctx, sp.args[0], sp.args[1]);
    if (h == "Int.le" && sp.args.size() == 2)
        return int_le_close_direct(ctx, lctx, sp.args[0], sp.args[1]);
    if (h == "Eq" && sp.args.size() == 3 && def_eq_bool(ctx, lctx, sp.args[1], sp.args[2])) {
        auto u = goal_sort_level(ctx, lctx, sp.args[0]);
        if (!u)
            return std::nullopt;
        return mk_app2(mk_const("Eq.refl", {*u}), sp.args[0], sp.args[1]);
    }
    return std::nullopt;
}

std::optional<Expr> int_numeral_contradiction(const ElabContext& ctx, const LocalContext& lctx, const Expr& x, const Expr& y,
                                              const Expr& h)
{
    auto m = nat_numeral_value(ctx, lctx, x);
    auto n = nat_numeral_value(ctx, lctx, y);
    if (!m || !n || *n >= *m || *m - *n > MAX_GAP)
        return std::nullopt;
    const Expr nn = nat_numeral(*n), nm = nat_numeral(*m);
    const Expr sn = mk_app(mk_const("Nat.succ"), nn);
    auto p = nat_le_numerals(ctx, lctx, sn, nm);
    if (!p)
        return std::nullopt;
    Expr q = mk_app(mk_app(mk_app3(mk_const("Nat.le_trans"), sn, nm, nn), std::move(*p)), h);
    return mk_app2(mk_const("Nat.not_succ_le_self"), nn, std::move(q));
}

} // namespace quarnel::lean
