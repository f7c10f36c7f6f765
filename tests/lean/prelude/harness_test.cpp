// The harness theory as texts cite it: unqualified names through the open namespace, the
// definitions unfolding by reduction, and no axioms from its trusted statements.
#include "lean/prelude/prelude.h"
#include "lean/verify.h"
#include "tests/lean/last_result.h"

#include <gtest/gtest.h>

namespace quarnel::lean {
namespace harness_tests {

// Short texts go through the whole verifier, and the outcome of the last declaration is compared
// as one line. Axiom names are appended to that line, so a bare "ok" also says that the cited
// lemma brought in none. Each text is checked by itself, which is why theorem names can repeat
// between rows. The second test skips the verifier and looks into the prelude environment
// directly.
TEST(Harness, CitedByTexts)
{
    struct Row {
        const char* text;
        const char* expected;
    };
    // A proof by rfl needs both sides to reduce to the same value: rotate_next 2 3 wraps round to
    // 0, and remaining 7 5 stops at 0 where plain subtraction would go negative.
    const Row rows[] = {
        {"theorem r2 : Harness.Ratchet 3 3 := Harness.ratchet_refl 3", "ok"},
        {"theorem r2 : Ratchet 3 3 := ratchet_refl 3", "ok"},
        {"theorem t (a b c : List Nat) (h1 : Prefix a b) (h2 : Prefix b c) : Prefix a c := prefix_trans h1 h2", "ok"},
        {"theorem t (step : Nat → Nat → Prop) (a b c : Nat) (h1 : Reachable step a b) (h2 : Reachable step b c) : "
         "Reachable step a c := Harness.reachable_trans h1 h2",
         "ok"},
        {"theorem t (step : Nat → Nat → Prop) (s0 : Nat) : Harness.Reachable step s0 s0 := Harness.Reachable.refl step s0", "ok"},
        {"theorem t : Harness.rotate_next 2 3 = 0 := rfl", "ok"},
        {"theorem t : Harness.rotate_next 0 3 = 1 := rfl", "ok"},
        {"theorem t : Harness.rotate_next 0 1 = 0 := rfl", "ok"},
        {"theorem t : Harness.remaining 7 5 = 0 := rfl", "ok"},
        {"theorem t : Harness.remaining 2 5 = 3 := rfl", "ok"},
        {"theorem t : Harness.Ratchet 5 4 := by decide", "ok"},
        {"theorem t (n : Nat) : Harness.WithinSteps Nat.zero n := Harness.step_zero_valid n", "ok"},
        {"theorem t (n : Nat) : WithinSteps Nat.zero n := step_zero_valid n", "ok"},
        {"theorem t (h : Harness.CanStep 3 3) : False := Harness.exhausted_cannot_step 3 h", "ok"},
        {"theorem t (a b : Nat) (h : Nat.ble a b = true) : a ≤ b := ble_true_le a b h", "ok"},
        {"def Harness.Prefix : Nat := 0", "fail: duplicate declaration `Harness.Prefix`"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(test::last_result(row.text, test::WithAxioms::Yes), row.expected) << row.text;
    // Ratchet 5 4 itself holds, as the decide row shows, but ratchet_refl 5 proves Ratchet 5 5.
    // Only the start is compared, leaving the wording of the types open.
    const std::string refused = test::last_result("theorem r3 : Ratchet 5 4 := ratchet_refl 5", test::WithAxioms::Yes);
    EXPECT_TRUE(refused.starts_with("fail: type mismatch")) << refused;
}

TEST(Harness, ThePreludeHoldsTheTheory)
{
    auto env = prelude_env();
    for (const char* name : {"Harness.Reachable.rec", "Harness.reachable_preserves_cache", "Bool.false_ne_true", "Nat.sub_succ_succ",
                             "Harness.failover_exhausted_stops", "Harness.CacheHit"})
        EXPECT_TRUE(env->contains(name)) << name;
    // One `Nat.sub_self`: the lemma library's, stated over `Nat.zero`.
    const Declaration* d = env->lookup("Nat.sub_self");
    // The test has to stop here on a null result, since the next line reads through the pointer.
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(expr_mentions_const(d->type, "Nat.zero"));
}

} // namespace harness_tests
} // namespace quarnel::lean
