// The term operations the tactics share, on hand-built terms.
#include "lean/prelude/prelude.h"
#include "lean/tactic/tactic.h"

#include <gtest/gtest.h>

namespace quarnel::lean {
namespace term_ops_tests {

// Terms are built by hand and never elaborated, so names such as `a`, `f` or `P` need not exist in
// an environment.
Expr add(Expr a, Expr b) { return mk_app2(mk_const("Nat.add"), std::move(a), std::move(b)); }
Expr nat() { return mk_const("Nat"); }

TEST(TermOps, FindInstanceIsPreOrderOutermostFirst)
{
    // The number itself is free; x acts as a pattern variable because the same id stands in the
    // pattern and in `vars`.
    const uint64_t x = 9001;
    const std::vector<uint64_t> vars = {x};
    const Expr pattern = add(mk_fvar(x), mk_const("Nat.zero"));
    // (a + 0) + 0: the outer sum matches with x := a + 0.
    const Expr inner = add(mk_const("a"), mk_const("Nat.zero"));
    PlaceholderAssignment out;
    // ASSERT, since `out.at(x)` would throw without a binding. If the inner sum were tried first,
    // x would be `a` instead of `a + 0`.
    ASSERT_TRUE(expr_find_instance(pattern, add(inner, mk_const("Nat.zero")), vars, out));
    EXPECT_TRUE(expr_eq(out.at(x), inner));

    // Under a binder and inside an argument.
    out.clear();
    // The instance sits in an argument inside the lambda's body, so both have to be entered to
    // find it.
    const Expr lam = mk_lam("n", BinderKind::Explicit, nat(), mk_app(mk_const("f"), inner));
    ASSERT_TRUE(expr_find_instance(pattern, lam, vars, out));
    EXPECT_TRUE(expr_eq(out.at(x), mk_const("a")));

    // Not inside `let` terms, projections or literals.
    out.clear();
    // The `let` body is a bare bound variable, so the only sum is in the value; the projection
    // likewise holds it in its operand.
    EXPECT_FALSE(expr_find_instance(pattern, mk_let("y", nat(), inner, mk_bvar(0)), vars, out));
    EXPECT_FALSE(expr_find_instance(pattern, mk_proj("Prod", 0, inner), vars, out));
    EXPECT_FALSE(expr_find_instance(pattern, mk_nat_lit(0), vars, out));
}

TEST(TermOps, FindInstanceNeedsEveryVariableBound)
{
    // `unused` does not occur in the pattern. The sums match with x := a, but that is rejected,
    // and no partial binding is left in `out`.
    const uint64_t x = 9001, unused = 9002;
    const std::vector<uint64_t> vars = {x, unused};
    PlaceholderAssignment out;
    EXPECT_FALSE(expr_find_instance(add(mk_fvar(x), mk_const("Nat.zero")), add(mk_const("a"), mk_const("Nat.zero")), vars, out));
    EXPECT_TRUE(out.empty());
}

TEST(TermOps, FindInstanceOnADeepTermStops)
{
    // The pattern occurs nowhere, so no early match can cut the search short.
    Expr deep = mk_const("Nat.zero");
    for (int i = 0; i < 5000; ++i)
        deep = mk_app(mk_const("Nat.succ"), std::move(deep));
    PlaceholderAssignment out;
    EXPECT_FALSE(expr_find_instance(mk_const("absent"), deep, {}, out));
}

TEST(TermOps, LooseBoundVariables)
{
    const Expr arrow = mk_pi("_", BinderKind::Explicit, nat(), nat());
    EXPECT_FALSE(expr_has_loose_bvar(arrow.binder_body(), 0));
    const Expr all = mk_pi("x", BinderKind::Explicit, nat(), mk_app(mk_const("P"), mk_bvar(0)));
    // Index 0 is loose in the body taken alone, but bound by the binder in the whole term.
    EXPECT_TRUE(expr_has_loose_bvar(all.binder_body(), 0));
    EXPECT_FALSE(expr_has_loose_bvar(all, 0));

    // Indices above the threshold drop by one; the others stay. With threshold 0, (#1 #0) becomes
    // (#0 #0).
    EXPECT_TRUE(expr_eq(expr_lower_loose_bvars(mk_app(mk_bvar(1), mk_bvar(0)), 0), mk_app(mk_bvar(0), mk_bvar(0))));
    // Under a binder the threshold moves up by one.
    const Expr lam = mk_lam("y", BinderKind::Explicit, mk_bvar(1), mk_app(mk_bvar(0), mk_bvar(2)));
    EXPECT_TRUE(expr_eq(expr_lower_loose_bvars(lam, 0), mk_lam("y", BinderKind::Explicit, mk_bvar(0), mk_app(mk_bvar(0), mk_bvar(1)))));
    EXPECT_TRUE(expr_eq(expr_lower_loose_bvars(mk_bvar(3), 3), mk_bvar(3)));
}

TEST(TermOps, RecursorApplyType)
{
    Environment env{prelude_env()};
    ElabContext ctx;
    // The context keeps a pointer, so `env` must outlive it.
    ctx.env = &env;
    LocalContext lctx;
    const syntax::Tactic at{};
    const Expr pi = mk_pi("n", BinderKind::Explicit, nat(), mk_app(mk_const("P"), mk_bvar(0)));
    auto r = recursor_apply_type(ctx, lctx, pi, mk_const("Nat.zero"), at);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(expr_eq(*r, mk_app(mk_const("P"), mk_const("Nat.zero"))));
    // `Prop` is a sort with no binder to fill, so the call reports an error instead of a type.
    auto bad = recursor_apply_type(ctx, lctx, mk_prop(), mk_const("Nat.zero"), at);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "expected Pi type in recursor");
}

} // namespace term_ops_tests
} // namespace quarnel::lean
