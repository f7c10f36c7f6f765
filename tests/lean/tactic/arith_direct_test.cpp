// The direct arithmetic closers: numerals read under reduction, unary order proofs within their
// bounds, the `Int.le` case split, and the contradiction of two numerals in the wrong order.
// Every proof found is checked by the kernel against the proposition it claims.
#include "lean/prelude/prelude.h"
#include "lean/tactic/tactic.h"
#include "lean/verify.h"

#include <gtest/gtest.h>

namespace quarnel::lean {
namespace arith_direct_tests {

struct ArithDirect : ::testing::Test {
    Environment env{prelude_env()};
    ElabContext ctx;
    LocalContext lctx;

    ArithDirect() { ctx.env = &env; }

    static Expr lit(uint64_t n) { return mk_nat_lit(n); }
    static Expr nle(Expr a, Expr b) { return mk_app2(mk_const("Nat.le"), std::move(a), std::move(b)); }
    static Expr ile(Expr a, Expr b) { return mk_app2(mk_const("Int.le"), std::move(a), std::move(b)); }
    static Expr ofnat(Expr n) { return mk_app(mk_const("Int.ofNat"), std::move(n)); }
    static Expr negsucc(Expr n) { return mk_app(mk_const("Int.negSucc"), std::move(n)); }
    static Expr succs(uint64_t n, Expr base)
    {
        for (uint64_t i = 0; i < n; ++i)
            base = mk_app(mk_const("Nat.succ"), std::move(base));
        return base;
    }
    void expect_proves(const std::optional<Expr>& p, const Expr& prop)
    {
        ASSERT_TRUE(p.has_value()) << expr_to_string(prop);
        auto ok = check_type(ctx, lctx, *p, prop);
        EXPECT_TRUE(ok.has_value()) << expr_to_string(prop) << ": " << (ok ? "" : kernel_error_text(ok.error()));
    }
};

TEST_F(ArithDirect, NumeralValues)
{
    struct Row {
        Expr term;
        std::optional<uint64_t> value;
    };
    const Row rows[] = {
        {mk_const("Nat.zero"), 0},
        {lit(41), 41},
        {succs(3, lit(4)), 7},
        {succs(255, mk_const("Nat.zero")), 255},
        {succs(256, mk_const("Nat.zero")), std::nullopt},
        {succs(1, lit(UINT64_MAX)), std::nullopt},                            // the sum overflows
        {mk_app2(mk_const("Nat.add"), lit(2), lit(3)), 5},                    // read under reduction
        {mk_const("Nat.succ"), std::nullopt},
        {mk_const("Bool.true"), std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(nat_numeral_value(ctx, lctx, row.term), row.value) << expr_to_string(row.term);
    EXPECT_TRUE(expr_eq(nat_numeral(2), succs(2, mk_const("Nat.zero"))));
}

// The fuel bounds the reading of a whole numeral, not each successor layer: ten layers that
// each take 40 steps of reduction fit in a budget of 100 one by one but not all together.
TEST_F(ArithDirect, NumeralReadingSharesOneBudget)
{
    const Expr id = mk_lam("x", BinderKind::Explicit, mk_const("Nat"), mk_bvar(0));
    auto slow_layers = [&](uint64_t layers) {
        Expr e = mk_const("Nat.zero");
        for (uint64_t i = 0; i < layers; ++i) {
            e = mk_app(mk_const("Nat.succ"), std::move(e));
            for (int j = 0; j < 40; ++j)
                e = mk_app(id, std::move(e));
        }
        return e;
    };
    EXPECT_EQ(nat_numeral_value(ctx, lctx, slow_layers(10)), 10u); // the default budget
    ctx.limits.max_fuel = 100;
    EXPECT_EQ(nat_numeral_value(ctx, lctx, slow_layers(1)), 1u);
    EXPECT_EQ(nat_numeral_value(ctx, lctx, slow_layers(10)), std::nullopt);
}

TEST_F(ArithDirect, NatOrderBetweenNumerals)
{
    auto p = nat_le_numerals(ctx, lctx, lit(3), lit(5));
    expect_proves(p, nle(lit(3), lit(5)));
    // refl at the unary 3, then two steps.
    Expr three = nat_numeral(3);
    Expr want = mk_app3(mk_const("Nat.le.step"), three, nat_numeral(4),
                        mk_app3(mk_const("Nat.le.step"), three, three, mk_app(mk_const("Nat.le.refl"), three)));
    EXPECT_TRUE(expr_eq(*p, want)) << expr_to_string(*p);

    expect_proves(nat_le_numerals(ctx, lctx, lit(0), lit(128)), nle(lit(0), lit(128)));
    EXPECT_FALSE(nat_le_numerals(ctx, lctx, lit(0), lit(129)).has_value()); // gap over the bound
    EXPECT_FALSE(nat_le_numerals(ctx, lctx, lit(5), lit(3)).has_value());

    // Large numerals a small gap apart: the base stays a literal rather than a unary chain as
    // long as the number, which the kernel could not compare within its depth limit.
    expect_proves(nat_le_numerals(ctx, lctx, lit(100000), lit(100002)), nle(lit(100000), lit(100002)));
    expect_proves(nat_le_numerals(ctx, lctx, lit(200), lit(201)), nle(lit(200), lit(201)));
    EXPECT_TRUE(expr_eq(nat_numeral(32), succs(32, mk_const("Nat.zero"))));
    EXPECT_TRUE(expr_eq(nat_numeral(33), lit(33)));
}

TEST_F(ArithDirect, IntOrderByCases)
{
    EXPECT_TRUE(expr_eq(*int_le_close_direct(ctx, lctx, negsucc(lit(4)), ofnat(lit(0))), mk_const("True.intro")));
    expect_proves(int_le_close_direct(ctx, lctx, negsucc(lit(4)), ofnat(lit(0))), ile(negsucc(lit(4)), ofnat(lit(0))));
    expect_proves(int_le_close_direct(ctx, lctx, ofnat(lit(2)), ofnat(lit(6))), ile(ofnat(lit(2)), ofnat(lit(6))));
    expect_proves(int_le_close_direct(ctx, lctx, negsucc(lit(5)), negsucc(lit(2))), ile(negsucc(lit(5)), negsucc(lit(2))));
    EXPECT_FALSE(int_le_close_direct(ctx, lctx, negsucc(lit(2)), negsucc(lit(5))).has_value()); // 5 ≤ 2 over Nat
    EXPECT_FALSE(int_le_close_direct(ctx, lctx, ofnat(lit(0)), negsucc(lit(0))).has_value());

    // Sides that reduce to one term: `Int.le_refl` of the reduced left side.
    Expr sum = mk_app2(mk_const("Int.add"), ofnat(lit(1)), ofnat(lit(1)));
    auto p = int_le_close_direct(ctx, lctx, sum, ofnat(lit(2)));
    expect_proves(p, ile(sum, ofnat(lit(2))));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(expr_app_spine(*p).head.const_name(), "Int.le_refl");
}

TEST_F(ArithDirect, DirectCloserByGoalShape)
{
    Expr eq_ok = mk_app3(mk_const("Eq", {level_one()}), mk_const("Nat"), mk_app2(mk_const("Nat.add"), lit(2), lit(3)), lit(5));
    expect_proves(arith_close_direct(ctx, lctx, eq_ok), eq_ok);
    Expr eq_bad = mk_app3(mk_const("Eq", {level_one()}), mk_const("Nat"), lit(2), lit(3));
    EXPECT_FALSE(arith_close_direct(ctx, lctx, eq_bad).has_value());
    expect_proves(arith_close_direct(ctx, lctx, nle(lit(1), lit(9))), nle(lit(1), lit(9)));
    EXPECT_FALSE(arith_close_direct(ctx, lctx, mk_const("True")).has_value());
}

TEST_F(ArithDirect, ContradictionOfTwoNumerals)
{
    uint64_t h = local_push(lctx, "h", nle(lit(7), lit(3)));
    auto p = int_numeral_contradiction(ctx, lctx, lit(7), lit(3), mk_fvar(h));
    expect_proves(p, mk_const("False"));
    EXPECT_FALSE(int_numeral_contradiction(ctx, lctx, lit(3), lit(7), mk_fvar(h)).has_value());
    uint64_t far = local_push(lctx, "far", nle(lit(200), lit(0)));
    EXPECT_FALSE(int_numeral_contradiction(ctx, lctx, lit(200), lit(0), mk_fvar(far)).has_value()); // gap 200
    uint64_t big = local_push(lctx, "big", nle(lit(100001), lit(100000)));
    expect_proves(int_numeral_contradiction(ctx, lctx, lit(100001), lit(100000), mk_fvar(big)), mk_const("False"));
}

// Through a whole check, as a proof is written.
TEST(ArithDirectTactics, DecideAndTrivialCloseNumeralOrders)
{
    struct Row {
        const char* text;
        bool ok;
    };
    const Row rows[] = {
        {"theorem t : 2 ≤ 5 := by decide", true},
        {"theorem t : 3 < 10 := by decide", true},
        {"theorem t : 2 ≤ 5 := by trivial", true},
        {"theorem t : 5 ≤ 2 := by decide", false},
        {"theorem t : Int.le (Int.negSucc 4) (Int.ofNat 0) := by decide", true},
        {"theorem t : Int.le (Int.ofNat 1) (Int.ofNat 3) := by decide", true},
        {"theorem t : Int.le (Int.ofNat 3) (Int.ofNat 1) := by decide", false},
        {"theorem t : 100000 ≤ 100001 := by decide", true},
        {"theorem t : 200 ≤ 201 := by decide", true},
        {"theorem t : (100000 : Int) ≤ 100001 := by omega", true},
        {"theorem t : (-100001 : Int) ≤ -100000 := by trivial", true},
        {"theorem t (h : (100001 : Int) ≤ 100000) : False := by omega", true},
    };
    for (const Row& row : rows) {
        LeanVerdict v = lean_verify_text(row.text, {});
        ASSERT_FALSE(v.error.has_value()) << row.text << ": " << *v.error;
        ASSERT_EQ(v.results.size(), 1u) << row.text;
        EXPECT_EQ(v.results[0].status == DeclStatus::Ok, row.ok)
            << row.text << ": " << v.results[0].message.value_or("");
    }
}

} // namespace arith_direct_tests
} // namespace quarnel::lean
