// Terms and universe levels: binder operations, equality, printing and level arithmetic.
#include "lean/kernel/expr.h"

#include <gtest/gtest.h>

namespace quarnel::lean {
namespace expr_level_tests {

// These tests build small terms and levels by hand, apply one kernel operation and check the
// outcome in one of three ways: structurally, by node address where sharing matters, or as printed
// text. Bound variables are numbered outward from the innermost binder, while free variables carry
// ids, so most binder tests come down to which numbers shift. The tests share only the three
// builders that start here and keep no state between them.
Expr nat() { return mk_const("Nat"); }
Level u() { return Level::param("u"); }
Level v() { return Level::param("v"); }

// Inside the lambda, the index being replaced is #1, because #0 belongs to the lambda itself. So
// #0 stays, #1 becomes the value with its own #0 raised to #1, and #2 drops to #1 because one
// outer binder is gone.
TEST(ExprBinders, InstantiateUnderABinderLiftsTheValueAndLowersHigherIndices)
{
    Expr v0 = mk_fvar(3);
    Expr value = mk_app(mk_const("f"), mk_bvar(0)); // a loose index in the value is lifted under the binder
    Expr body = mk_lam("x", BinderKind::Explicit, nat(), mk_app(mk_app(mk_bvar(0), mk_bvar(1)), mk_bvar(2)));
    Expr got = expr_instantiate(body, value);
    Expr want = mk_lam("x", BinderKind::Explicit, nat(),
                       mk_app(mk_app(mk_bvar(0), mk_app(mk_const("f"), mk_bvar(1))), mk_bvar(1)));
    EXPECT_TRUE(expr_eq(got, want)) << expr_to_string(got);
    (void)v0;
}

TEST(ExprBinders, AbstractingOneFVarShiftsLooseIndices)
{
    // The free variable 7 becomes #0, so the loose #0 already there has to move up to #1 or the
    // two would be confused.
    Expr got = expr_abstract_fvar(mk_app(mk_fvar(7), mk_bvar(0)), 7);
    EXPECT_TRUE(expr_eq(got, mk_app(mk_bvar(0), mk_bvar(1))));
}

TEST(ExprBinders, AbstractManyThenInstantiateManyGivesTheTermBack)
{
    Expr e = mk_pi("y", BinderKind::Implicit, mk_fvar(1), mk_app(mk_app(mk_fvar(2), mk_bvar(0)), mk_fvar(1)));
    const uint64_t ids[] = {1, 2};
    Expr abstracted = expr_abstract_fvars(e, ids);
    // Values are paired with ids by position, so both arrays must keep the same order for the
    // round trip to restore the term.
    const Expr values[] = {mk_fvar(1), mk_fvar(2)};
    EXPECT_TRUE(expr_eq(expr_instantiate_many(abstracted, values), e));
    EXPECT_FALSE(abstracted.has_fvar());
}

TEST(ExprBinders, UnchangedSubtermsStayShared)
{
    Expr closed = mk_app(mk_const("f"), mk_const("a"));
    Expr e = mk_app(closed, mk_fvar(4));
    Expr got = expr_abstract_fvar(e, 4);
    // Node addresses are compared because expr_eq would also accept a rebuilt copy. The closed
    // part has neither the free variable nor a loose index, so abstracting and lifting both hand
    // back the same node.
    EXPECT_EQ(got.app_fn().node(), closed.node());
    Expr same = expr_lift(closed, 3);
    EXPECT_EQ(same.node(), closed.node());
}

TEST(ExprLevels, LevelParamsInstantiateAndEmptyListsCopy)
{
    Expr e = mk_app(mk_const("List", {u()}), mk_sort(Level::succ(u())));
    const std::string names[] = {"u"};
    const Level levels[] = {level_one()};
    EXPECT_EQ(expr_to_string(expr_instantiate_level_params(e, names, levels)), "(List Type 1)");
    EXPECT_EQ(expr_instantiate_level_params(e, {}, {}).node(), e.node());
    const std::string other[] = {"w", "u"};
    Expr kept = expr_instantiate_level_params(mk_sort(u()), other, levels); // "u" is beyond the value list
    EXPECT_EQ(expr_to_string(kept), "Sort u");
}

TEST(ExprPrint, SortsPrintByTheirLevels)
{
    // One successor is peeled off to print Type: level 2 gives "Type 1", and two successors over a
    // max leave one as "+ 1". A level without an outer successor, such as the max of u and v + 1,
    // prints after Sort.
    struct Case {
        Level level;
        const char* text;
    } cases[] = {
        {Level::zero(), "Prop"},
        {level_one(), "Type"},
        {level_of_nat(2), "Type 1"},
        {Level::succ(u()), "Type u"},
        {u(), "Sort u"},
        {Level::max(u(), Level::succ(v())), "Sort max u v + 1"},
        {Level::succ(Level::succ(Level::max(u(), v()))), "Type (max u v) + 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expr_to_string(mk_sort(c.level)), c.text);
}

TEST(ExprPrint, ArrowsAndForallsAndTheNestingLimit)
{
    // A Pi prints as an arrow when its body does not use the bound variable; the next case uses #0
    // and so needs the ∀ form.
    EXPECT_EQ(expr_to_string(mk_pi("x", BinderKind::Explicit, nat(), nat())), "(Nat → Nat)");
    EXPECT_EQ(expr_to_string(mk_pi("n", BinderKind::Explicit, nat(), mk_app(mk_const("P"), mk_bvar(0)))),
              "(∀ (n : Nat), (P #0))");
    EXPECT_EQ(expr_to_string(mk_let("x", nat(), mk_nat_lit(3), mk_proj("Prod", 1, mk_bvar(0)))),
              "(let x : Nat := 3; #0.1)");
    auto nested = [](int depth) {
        Expr e = mk_const("z");
        for (int i = 0; i < depth; ++i)
            e = mk_app(mk_const("s"), e);
        return e;
    };
    EXPECT_EQ(expr_to_string(nested(48)).find("…"), std::string::npos);
    EXPECT_NE(expr_to_string(nested(49)).find("…"), std::string::npos);
}

TEST(ExprPrint, ATermSharedIntoAnExponentialTreePrintsInBoundedText)
{
    // Forty levels stay below the nesting limit of the previous test, so the text needs a bound on
    // its total size as well.
    Expr e = mk_const("x");
    for (int i = 0; i < 40; ++i)
        e = mk_app(e, e); // 2^40 leaves, 41 nodes
    std::string text = expr_to_string(e);
    EXPECT_LT(text.size(), 70000u);
    EXPECT_NE(text.find("…"), std::string::npos);
}

TEST(ExprEquality, BinderNamesMatterOnlyToStrictEquality)
{
    Expr a = mk_lam("x", BinderKind::Explicit, nat(), mk_bvar(0));
    Expr b = mk_lam("y", BinderKind::Implicit, nat(), mk_bvar(0));
    EXPECT_FALSE(expr_eq(a, b));
    EXPECT_TRUE(expr_equiv(a, b));
    Expr s1 = mk_sort(Level::max(u(), v()));
    Expr s2 = mk_sort(Level::max(v(), u()));
    EXPECT_FALSE(expr_eq(s1, s2));
    EXPECT_TRUE(expr_equiv(s1, s2));
}

TEST(ExprRelease, ADeepTermIsFreedWithoutRecursion)
{
    Expr e = mk_const("z");
    // Deep enough that nested destructors would overflow an 8 MiB stack.
    for (int i = 0; i < 200000; ++i)
        e = mk_app(mk_const("s"), std::move(e));
    e = Expr();
    SUCCEED();
}

TEST(Levels, MaxImaxAndEquivalence)
{
    // The lower-case functions simplify: max of u + 1 and u is u + 1, and a successor common to
    // both sides moves outside. Level::max keeps the node as given, which is why level_pred finds
    // no outer successor in the last case and returns zero.
    auto s = [](Level l) { return Level::succ(std::move(l)); };
    EXPECT_TRUE(level_eq(level_max(s(u()), u()), s(u())));
    EXPECT_TRUE(level_eq(level_max(s(s(u())), s(v())), s(Level::max(s(u()), v()))));
    EXPECT_TRUE(level_max(Level::zero(), Level::zero()).is_zero());
    EXPECT_TRUE(level_imax(u(), Level::zero()).is_zero());
    EXPECT_TRUE(level_eq(level_imax(u(), s(v())), Level::max(u(), s(v()))));
    EXPECT_TRUE(level_equiv(Level::max(u(), v()), Level::max(v(), u())));
    EXPECT_FALSE(level_equiv(u(), v()));
    EXPECT_TRUE(level_geq(s(u()), u()));
    EXPECT_FALSE(level_geq(u(), s(u())));
    EXPECT_EQ(level_to_string(level_pred(s(u()))), "u");
    EXPECT_TRUE(level_pred(Level::max(s(u()), s(v()))).is_zero());
}

} // namespace tests
} // namespace quarnel::lean
