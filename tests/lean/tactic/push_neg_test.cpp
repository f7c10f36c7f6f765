// Pushing negations: the rewritten proposition, the proof the kernel accepts for `Iff` old new,
// and the tactic on goals and hypotheses.
#include "lean/prelude/prelude.h"
#include "lean/tactic/tactic.h"
#include "lean/verify.h"

#include <gtest/gtest.h>

namespace quarnel::lean {
namespace push_neg_tests {

// Gives every test a fresh prelude environment and a local context holding two propositions, P and
// Q, as free variables. Expected terms must use these same variables, because results are compared
// structurally.
struct PushNeg : ::testing::Test {
    Environment env{prelude_env()};
    ElabContext ctx;
    LocalContext lctx;
    Expr P, Q;

    PushNeg()
    {
        // Points into this same object, so the context is valid just as long as the fixture lives.
        ctx.env = &env;
        P = mk_fvar(local_push(lctx, "P", mk_prop()));
        Q = mk_fvar(local_push(lctx, "Q", mk_prop()));
    }
    static Expr not_(Expr e) { return mk_app(mk_const("Not"), std::move(e)); }
    static Expr and_(Expr a, Expr b) { return mk_app2(mk_const("And"), std::move(a), std::move(b)); }

    // The pushed proposition, with its proof checked against `Iff` old new.
    std::optional<Expr> pushed(const Expr& p)
    {
        // An empty result means there was nothing to push; it is passed on as such, with no proof
        // to check.
        auto r = push_neg_prop(ctx, lctx, p, 0);
        if (!r)
            return std::nullopt;
        // The given proposition stands on the left of the `Iff`, so a proof of the reverse
        // direction's statement would be refused. A refusal is recorded without stopping, and the
        // shape is still returned for comparison.
        auto ok = check_type(ctx, lctx, r->proof, mk_app2(mk_const("Iff"), p, r->prop));
        EXPECT_TRUE(ok.has_value()) << expr_to_string(p) << ": " << (ok ? "" : kernel_error_text(ok.error()));
        return r->prop;
    }
};

TEST_F(PushNeg, Shapes)
{
    const Expr nat = mk_const("Nat");
    const Expr a = mk_nat_lit(2), b = mk_nat_lit(3);
    struct Row {
        Expr in;
        std::optional<Expr> out;
    };
    // The comparison looks at shape, not truth: ¬ 2 ≤ 3 must become 3 < 2, though both are false.
    // In the third row two changes combine: ¬(P ∧ ¬¬Q) turns into P → ¬Q, with the inner negations
    // reduced as well. An empty `out` expects no change.
    const Row rows[] = {
        {not_(not_(P)), P},
        {not_(not_(not_(P))), not_(P)},
        {not_(and_(P, not_(not_(Q)))), mk_pi("_", BinderKind::Explicit, P, not_(Q))},
        {not_(mk_app2(mk_const("Nat.le"), a, b)), mk_app2(mk_const("Nat.lt"), b, a)},
        {not_(mk_app2(mk_const("Nat.lt"), a, b)), mk_app2(mk_const("Nat.le"), b, a)},
        {not_(mk_app2(mk_const("Int.le"), mk_const("x"), mk_const("y"))), std::nullopt},
        {not_(mk_pi("_", BinderKind::Explicit, P, Q)), and_(P, not_(Q))},
        {and_(not_(not_(P)), Q), and_(P, Q)},
        {and_(P, Q), std::nullopt},
    };
    for (const Row& row : rows) {
        auto got = pushed(row.in);
        // Fatal, because `row.out` is dereferenced below whenever `got` has a value.
        ASSERT_EQ(got.has_value(), row.out.has_value()) << expr_to_string(row.in);
        if (got) {
            EXPECT_TRUE(expr_eq(*got, *row.out)) << expr_to_string(row.in) << " gave " << expr_to_string(*got);
        }
    }
    // ¬ ∀ n, n ≤ 3 becomes ∃ n, ¬ n ≤ 3.
    const Expr body = mk_app2(mk_const("Nat.le"), mk_bvar(0), b);
    auto ex = pushed(not_(mk_pi("n", BinderKind::Explicit, nat, body)));
    ASSERT_TRUE(ex.has_value());
    // Just the head is compared here; `pushed` has already had the equivalence checked by the
    // kernel.
    EXPECT_EQ(expr_app_spine(*ex).head.const_name(), "Exists");
}

TEST_F(PushNeg, DepthLimit)
{
    // Past the limit before the first change: no change.
    Expr deep = not_(not_(P));
    // Buries the double negation under 20 conjunctions, against 3 in the second half. The limit
    // lies somewhere between, and the test does not pin its exact value.
    for (int i = 0; i < 20; ++i)
        deep = and_(Q, deep);
    EXPECT_FALSE(pushed(deep).has_value());
    Expr shallow = not_(not_(P));
    for (int i = 0; i < 3; ++i)
        shallow = and_(Q, shallow);
    EXPECT_TRUE(pushed(shallow).has_value());
}

TEST(PushNegTactic, GoalsAndHypotheses)
{
    struct Row {
        const char* text;
        const char* result;
        const char* axioms;
    };
    // The third row shows that a goal with nothing to push is left as it is and the tactic still
    // succeeds. The axioms column separates the double negation, which needs classical axioms,
    // from the numeral orders, which need none.
    const Row rows[] = {
        {"theorem t (p : Prop) (h : p) : ¬¬p := by\n  push_neg\n  exact h", "ok", "Classical.choice propext"},
        {"theorem t (a b : Nat) (h : b < a) : ¬ (a ≤ b) := by\n  push_neg\n  exact h", "ok", ""},
        {"theorem t (p : Prop) (hp : p) : p := by\n  push_neg\n  exact hp", "ok", ""},
        {"theorem t (p q : Prop) (h : ¬(p ∨ q)) : ¬p := by\n  push_neg at h\n  exact And.left h", "ok", ""},
        {"theorem t (P : Nat → Prop) (h : ¬ (∃ n, P n)) : ∀ n, ¬ P n := by\n  push_neg at h\n  exact h", "ok", ""},
        {"theorem t (p : Prop) (hp : p) : p := by push_neg at h", "fail: `push_neg at h`: unknown hypothesis `h`", ""},
    };
    for (const Row& row : rows) {
        LeanVerdict v = lean_verify_text(row.text, {});
        // An error for the text as a whole is kept apart from a failed declaration, which the last
        // row expects.
        ASSERT_FALSE(v.error.has_value()) << row.text << ": " << *v.error;
        ASSERT_EQ(v.results.size(), 1u) << row.text;
        const DeclResult& r = v.results[0];
        std::string got(decl_status_word(r.status));
        if (r.message)
            got += ": " + *r.message;
        EXPECT_EQ(got, row.result) << row.text;
        std::string axioms;
        // Joined with spaces in the order reported, so a row must list its axioms in that order.
        for (const std::string& a : r.standard_axioms)
            axioms += (axioms.empty() ? "" : " ") + a;
        EXPECT_EQ(axioms, row.axioms) << row.text;
    }
}

} // namespace push_neg_tests
} // namespace quarnel::lean
