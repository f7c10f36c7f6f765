// The arithmetic procedure through whole checks: contradictions among the hypotheses, order
// goals by the provers' rules and by chains of hypotheses, and the tactic's failure message.
#include "lean/prelude/prelude.h"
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

// Proofs a full Lean 4 accepts that lie outside what this checker reads or its procedure proves:
// each keeps its own message, so that "outside the subset" reads apart from "wrong". Beside them
// the nearest forms the checker does prove, each next to a false twin that it must refuse.
TEST(ArithProve, OutsideTheSubsetKeepsItsMessageAndTheNearFormsProve)
{
    struct Row {
        const char* text;
        const char* expected;
    };
    // A refused term proof: the kernel's message names both types, which the rows leave out.
    const char* const MISMATCH = "fail: type mismatch: expected `";
    const Row rows[] = {
        // `b + 1` is `Nat.add b 1`, not a successor: no rule takes it apart.
        {"theorem t (a b : Nat) (h : a ≤ b) : a < b + 1 := by omega",
         "fail: `omega` could not prove `((Nat.lt ?fv0) ((Nat.add ?fv1) (Nat.succ Nat.zero)))`"},
        {"theorem t (a b : Nat) (h : a ≤ b) : a < Nat.succ b := by omega", "ok"},
        {"theorem t (a b : Nat) (h : a ≤ b) : Nat.succ b < a := by omega",
         "fail: `omega` could not prove `((Nat.lt (Nat.succ ?fv1)) ?fv0)`"},
        {"theorem t (a b : Nat) (h : a ≤ b) : a ≤ b + 1 := by omega",
         "fail: `omega` could not prove `((Nat.le ?fv0) ((Nat.add ?fv1) (Nat.succ Nat.zero)))`"},
        {"theorem t (a b : Nat) (h : a ≤ b) : a ≤ Nat.succ b := by omega", "ok"},
        {"theorem t (a b : Nat) (h : a ≤ Nat.succ b) : a ≤ b := by omega",
         "fail: `omega` could not prove `((Nat.le ?fv0) ?fv1)`"},
        // On the left a sum meets a hypothesis's successor by reduction.
        {"theorem t (a b : Nat) (h : a < b) : a + 1 ≤ b := by omega", "ok"},
        {"theorem t (a b : Nat) (h : a < b) : b + 1 ≤ a := by omega",
         "fail: `omega` could not prove `((Nat.le ((Nat.add ?fv1) (Nat.succ Nat.zero))) ?fv0)`"},
        // Equations: only sides that reduce to one term.
        {"theorem t (a b : Nat) : a + b = b + a := by omega",
         "fail: `omega` could not prove `(((Eq Nat) ((Nat.add ?fv0) ?fv1)) ((Nat.add ?fv1) ?fv0))`"},
        {"theorem t (a b : Nat) : a + b = b + a := Nat.add_comm a b", "ok"},
        {"theorem t (a b : Nat) : a + b = b + a := Nat.add_comm a a", MISMATCH},
        {"theorem t (n : Nat) : n * 2 = n + n := by omega",
         "fail: `omega` could not prove `(((Eq Nat) ((Nat.mul ?fv0) (Nat.succ (Nat.succ Nat.zero)))) ((Nat.add ?fv0) ?fv0))`"},
        {"theorem t (n : Nat) : n + 0 = n := by omega", "ok"},
        {"theorem t (n : Nat) : n + 1 = n := by omega",
         "fail: `omega` could not prove `(((Eq Nat) ((Nat.add ?fv0) (Nat.succ Nat.zero))) ?fv0)`"},
        // A contradiction needs a chain of hypotheses; a ≤ a + b is none.
        {"theorem t (a b : Nat) (h : 3 ≤ a) (h2 : a + b = 2) : False := by omega", "fail: `omega` could not prove `False`"},
        {"theorem t (a : Nat) (h : 3 ≤ a) (h2 : a = 2) : False := by omega", "ok"},
        {"theorem t (a : Nat) (h : 2 ≤ a) (h2 : a = 2) : False := by omega", "fail: `omega` could not prove `False`"},
        // Names the prelude lacks, and dotted access on a local.
        {"theorem t (a b : Nat) (h : a ≤ b) : a < b + 1 := Nat.lt_succ_of_le h", "fail: unknown identifier `Nat.lt_succ_of_le`"},
        {"theorem t (a b : Nat) (h : a ≤ b) : Nat.succ a ≤ Nat.succ b := Nat.succ_le_succ h", "ok"},
        {"theorem t (a b : Nat) (h : a ≤ b) : Nat.succ b ≤ Nat.succ a := Nat.succ_le_succ h", MISMATCH},
        {"theorem t (xs : List Nat) : xs.length = xs.length := rfl", "fail: unknown identifier `xs.length`"},
        {"theorem t (xs : List Nat) : List.length xs = List.length xs := rfl", "ok"},
        {"theorem t (xs : List Nat) : List.length (0 :: xs) = List.length xs := rfl", MISMATCH},
        // `*` is the Nat product only.
        {"theorem t (x y : Int) (h : 2 * x + 1 = 2 * y) : False := by omega", "fail: type mismatch: expected `Nat`, got `Int`"},
        // `%` is no token: the whole text stops at it, outside comments only.
        {"theorem t (n : Nat) : n % 2 = n % 2 := rfl", "error: line 1:25: unexpected character `%`"},
        {"theorem t (n : Nat) : n = n := rfl -- 50% of it\n/- 10% -/", "ok"},
    };
    for (const Row& row : rows) {
        const std::string got = test::last_result(row.text);
        if (row.expected == MISMATCH)
            EXPECT_TRUE(got.starts_with(MISMATCH)) << row.text << "\n" << got;
        else
            EXPECT_EQ(got, row.expected) << row.text;
    }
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

// One run of the procedure draws on one budget: twenty hypotheses whose left sides each take
// some forty steps to reduce fit in a budget of 400 one check at a time, not all together.
TEST(ArithProve, ARunSharesOneBudget)
{
    Environment env{prelude_env()};
    ElabContext ctx;
    ctx.env = &env;
    LocalContext lctx;
    const Expr nat = mk_const("Nat");
    const uint64_t a = local_push(lctx, "a", nat), b = local_push(lctx, "b", nat), c = local_push(lctx, "c", nat);
    const Expr id = mk_lam("x", BinderKind::Explicit, nat, mk_bvar(0));
    Expr slow_b = mk_fvar(b);
    for (int i = 0; i < 40; ++i)
        slow_b = mk_app(id, std::move(slow_b));
    auto le = [](Expr x, Expr y) { return mk_app2(mk_const("Nat.le"), std::move(x), std::move(y)); };
    for (int i = 0; i < 20; ++i)
        local_push(lctx, "h" + std::to_string(i), le(slow_b, mk_fvar(c)));
    local_push(lctx, "h", le(mk_fvar(a), mk_fvar(c)));
    const Expr goal = le(mk_fvar(a), mk_fvar(c));
    EXPECT_TRUE(arith_prove(ctx, lctx, goal).has_value()); // the default budget
    ctx.limits.max_fuel = 400;
    EXPECT_FALSE(arith_prove(ctx, lctx, goal).has_value());
}

} // namespace arith_prove_tests
} // namespace quarnel::lean
