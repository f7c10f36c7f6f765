// The prelude's lemma library as user proofs cite it: binder kinds, the literal forms the
// statements are written in, and the axioms a citation brings along.
#include "lean/prelude/prelude.h"
#include "lean/verify.h"
#include "tests/lean/last_result.h"

#include <gtest/gtest.h>

namespace quarnel::lean {
namespace prelude_lemma_tests {

struct Row {
    const char* text;
    const char* status;         // of the text's last declaration
    const char* axioms = "";    // its standard axioms, joined by spaces
};

TEST(PreludeLemmas, CitedByProofs)
{
    const Row rows[] = {
        {"theorem t (a b c : Int) (h1 : a ≤ b) (h2 : b ≤ c) : a ≤ c := Int.le_trans a b c h1 h2", "ok"},
        {"theorem t (a b c : Nat) (h1 : a ≤ b) (h2 : b ≤ c) : a ≤ c := Nat.le_trans h1 h2", "ok"},
        {"theorem t (n : Nat) : n + 0 = n := Nat.add_zero n", "ok"},
        {"theorem t (n m : Nat) : n + m = m + n := Nat.add_comm n m", "ok"},
        {"theorem t (n : Nat) : ¬ (n + 1 ≤ n) := Nat.not_succ_le_self n", "ok"},
        {"theorem t (xs : List Nat) : xs ++ [] = xs := List.append_nil xs", "ok"},
        {"theorem t (p q : Prop) (h : ¬ (p ∨ q)) : ¬p ∧ ¬q := by\n  have e : ¬ (p ∨ q) ↔ ¬p ∧ ¬q := not_or\n  exact Iff.mp e h", "ok"},
        {"theorem t (p q : Prop) (h : ¬ (p ∧ q)) : p → ¬q := by\n  have e : ¬ (p ∧ q) ↔ (p → ¬q) := Classical.not_and\n  exact Iff.mp e h", "ok"},
        {"theorem t (p : Prop) (h : ¬¬p) : p := by\n  have e : ¬¬p ↔ p := Classical.not_not\n  exact Iff.mp e h", "ok", "Classical.choice propext"},
        {"theorem t (P : Prop) : P ↔ P := Iff.refl P", "ok"},
    };
    for (const Row& row : rows) {
        LeanVerdict v = lean_verify_text(row.text, {});
        EXPECT_EQ(test::last_result(v), row.status) << row.text;
        if (v.results.empty())
            continue;
        std::string axioms;
        for (const std::string& a : v.results.back().standard_axioms)
            axioms += (axioms.empty() ? "" : " ") + a;
        EXPECT_EQ(axioms, row.axioms) << row.text;
    }
}

TEST(PreludeLemmas, StatementForms)
{
    auto env = prelude_env();
    ASSERT_TRUE(env->contains("forall_congr'"));
    ASSERT_TRUE(env->contains("Int.le_of_add_le_add_right"));
    ASSERT_TRUE(env->contains("Nat.sub_self"));
    // `Int.le_add_one` adds the literal 1, the form `Int.lt` unfolds to; the integer group
    // writes one as a successor of zero.
    const Declaration* d = env->lookup("Int.le_add_one");
    ASSERT_NE(d, nullptr);
    const Expr one_lit = mk_app(mk_const("Int.ofNat"), mk_nat_lit(1));
    const Expr body = d->type.binder_body();
    EXPECT_TRUE(expr_eq(expr_app_spine(expr_app_spine(body).args[1]).args[1], one_lit)) << expr_to_string(body);
    const Declaration* n = env->lookup("Int.not_add_one_le_self");
    ASSERT_NE(n, nullptr);
    EXPECT_FALSE(expr_mentions_const(n->type, "Nat.lt"));
    EXPECT_TRUE(expr_mentions_const(n->type, "Nat.succ"));
}

} // namespace prelude_lemma_tests
} // namespace quarnel::lean
