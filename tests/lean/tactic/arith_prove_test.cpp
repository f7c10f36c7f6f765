// The arithmetic procedure through whole checks: contradictions among the hypotheses, order
// goals by the provers' rules and by chains of hypotheses, and the tactic's failure message.
#include "lean/tactic/tactic.h"
#include "lean/verify.h"
#include "tests/lean/last_result.h"

#include <gtest/gtest.h>

namespace quarnel::lean {
namespace arith_prove_tests {

TEST(ArithProve, OmegaProvesAndRefutes)
{
    struct Row {
        const char* text;
        const char* expected;
    };
    const Row rows[] = {
        // Contradictions.
        {"theorem t (a b : Nat) (h1 : a < b) (h2 : b < a) : False := by omega", "ok"},
        {"theorem t (n : Nat) (h : n + 1 ≤ 0) (p : Prop) : p := by omega", "ok"},
        {"theorem t (x : Int) (h : x + 1 ≤ x) : 1 = 2 := by omega", "ok"},
        {"theorem t (h : Int.le (Int.ofNat 3) (Int.negSucc 0)) : False := by omega", "ok"},
        {"theorem t (h : Int.le (Int.ofNat 7) (Int.ofNat 3)) : False := by omega", "ok"},
        // Goals.
        {"theorem t (a b k : Nat) (h1 : a ≤ b) (h2 : b ≤ k) : a ≤ k := by omega", "ok"},
        {"theorem t (a b k : Nat) (h1 : a < b) (h2 : b ≤ k) : a < k := by omega", "ok"},
        // The successor of the goal's left side has no edge of its own: not found.
        {"theorem t (a b k : Nat) (h1 : a ≤ b) (h2 : b < k) : a < k := by omega",
         "fail: `omega` could not prove `((Nat.lt ?fv0) ?fv2)`"},
        {"theorem t (x y : Nat) : x - y ≤ x := by omega", "ok"},
        {"theorem t (a k : Nat) : a ≤ a + k := by linarith", "ok"},
        {"theorem t (a k : Nat) : a ≤ k + a := by omega", "ok"},
        {"theorem t (a b : Nat) (h : a ≤ b) : a ≤ Nat.succ b := by omega", "ok"},
        {"theorem t (a u v : Nat) (h : a ≤ v + u) : a ≤ u + v := by omega", "ok"},
        {"theorem t (x y u v : Int) (h1 : x ≤ u) (h2 : y ≤ v) : x + y ≤ u + v := by omega", "ok"},
        {"theorem t (e x : Int) (h : e ≤ x) : e ≤ x + 1 := by omega", "ok"},
        {"theorem t (x y f : Int) (h : x ≤ f + y) : x - y ≤ f := by omega", "ok"},
        {"theorem t (x y : Int) (h : -x ≤ -y) : y ≤ x := by omega", "ok"},
        {"theorem t (k n : Nat) (h : n ≤ k) : Harness.Ratchet k n := by omega", "ok"},
        {"theorem t : 2 ≤ 5 := by omega", "ok"},
        {"theorem t (a b : Nat) (h : a = b) : b ≤ a := by omega", "ok"},
        // A negated hypothesis gives no fact.
        {"theorem t (a b : Nat) (h : ¬ (a ≤ b)) : b ≤ a := by omega",
         "fail: `omega` could not prove `((Nat.le ?fv1) ?fv0)`"},
        {"theorem t (a b : Nat) : a ≤ b := by omega", "fail: `omega` could not prove `((Nat.le ?fv0) ?fv1)`"},
        {"theorem t (p : Prop) : p := by omega", "fail: `omega` could not prove `?fv0`"},
        // `contradiction` ends with the procedure.
        {"theorem t (a : Nat) (h : a + 1 ≤ a) (q : Prop) : q := by contradiction", "ok"},
        {"theorem t (a b : Nat) (h : a ≤ b) (q : Prop) : q := by contradiction",
         "fail: `contradiction` found no contradiction in context"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(test::last_result(row.text), row.expected) << row.text;
}

TEST(ArithProve, ChainsAndDepthAreBounded)
{
    // A chain of 70 hypotheses needs more expansions than the search allows.
    std::string text = "theorem t";
    for (int i = 0; i <= 70; ++i)
        text += " (x" + std::to_string(i) + " : Nat)";
    for (int i = 0; i < 70; ++i)
        text += " (h" + std::to_string(i) + " : x" + std::to_string(i) + " ≤ x" + std::to_string(i + 1) + ")";
    EXPECT_TRUE(test::last_result(text + " : x0 ≤ x70 := by omega").starts_with("fail: `omega` could not prove")) << test::last_result(text + " : x0 ≤ x70 := by omega");
    EXPECT_EQ(test::last_result(text + " : x0 ≤ x20 := by omega"), "ok");
    // Eight nested successors on both sides need eight decompositions.
    std::string a = "a", b = "b";
    for (int i = 0; i < 8; ++i) {
        a = "Nat.succ (" + a + ")";
        b = "Nat.succ (" + b + ")";
    }
    EXPECT_TRUE(test::last_result("theorem t (a b : Nat) (h : a ≤ b) : " + a + " ≤ " + b + " := by omega").starts_with("fail: `omega`"));
    EXPECT_EQ(test::last_result("theorem t (a b : Nat) (h : a ≤ b) : Nat.succ (Nat.succ a) ≤ Nat.succ (Nat.succ b) := by omega"), "ok");
}

} // namespace arith_prove_tests
} // namespace quarnel::lean
