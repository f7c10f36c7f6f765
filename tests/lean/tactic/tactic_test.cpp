// Tactic proofs through whole checks: each row is a small text and the result its declaration
// gets. The messages are the checker's own, so a row pins both the outcome and its wording.
#include "lean/tactic/tactic.h"
#include "lean/verify.h"
#include "tests/lean/last_result.h"

#include <gtest/gtest.h>

namespace quarnel::lean {
namespace tactic_tests {

// Both strings are compared and printed whole, so `expected` must hold the complete message, line
// breaks and indentation included. A text may declare helpers first, as the `tr` rows do; the
// expectation is then about the theorem `t` that follows.
struct Row {
    const char* text;
    const char* expected;
};

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The text is
// streamed into the failure because every row fails at the same source line and could not be told
// apart otherwise.
void check_rows(const std::vector<Row>& rows)
{
    for (const Row& row : rows)
        EXPECT_EQ(test::last_result(row.text), row.expected) << row.text;
}

// Pins how the runner ends a block: leftover goals are an error even without `done`, a tactic with
// no goal left is an error too, and `done` itself passes on an empty goal list.
TEST(Tactic, RunnerDoneSorryAndAllGoals)
{
    // With `t1 <;> t2` the second tactic runs on the goals the first one leaves. After `exact h`
    // there are none, so `rfl` never gets to fail on `p`; after `constructor` there are two and
    // `assumption` closes both. The message counts all open goals but prints just the first:
    // splitting (a ∧ b) ∧ c gives a ∧ b and c, splitting again gives a, b and c, hence 3 remaining
    // with the goal `a` shown as ?fv0.
    check_rows({
        {"theorem t : True := by trivial", "ok"},
        {"theorem t (p : Prop) (h : p) : p := by done",
         "fail: unsolved goal (1 remaining):\n  p : Prop\n  h : ?fv0\n  ⊢ ?fv0"},
        {"theorem t : True := by\n  trivial\n  trivial", "fail: no goals to be solved"},
        {"theorem t : True := by\n  trivial\n  done", "ok"},
        {"theorem t (p : Prop) (h : p) : p := by exact h <;> rfl", "ok"},
        {"theorem t (a b : Prop) (ha : a) (hb : b) : a ∧ b := by constructor <;> assumption", "ok"},
        {"theorem t (a b c : Prop) (hc : c) : a → b → c := by\n  intro x <;> intro y\n  exact hc", "ok"},
        {"theorem t (a b c : Prop) : (a ∧ b) ∧ c := by\n  constructor\n  constructor",
         "fail: unsolved goal (3 remaining):\n  a : Prop\n  b : Prop\n  c : Prop\n  ⊢ ?fv0"},
        {"theorem t : 1 = 2 := by sorry", "sorry: declaration depends on `sorry`/`admit`"},
        {"theorem t : 1 = 2 := by admit", "sorry: declaration depends on `sorry`/`admit`"},
        {"theorem t : Nat := by exact 1", "fail: universe error: theorem `t` type must be a `Prop`, got `Sort 1`"},
    });
}

// Covers the tactics that close or split a goal without naming new facts. Local variables print as
// `?fv` and a number instead of their source name, so with binders (p q : Prop) a mismatch between
// p and q reads ?fv0 against ?fv1.
TEST(Tactic, ClosingTactics)
{
    // In the first `tr` row the lemma has six binders; matching c with r settles one and leaves a,
    // b, f, g and x, so 5 remain and the first asks for a `Prop`. `constructor` on an `Or` goal
    // takes the left side, which is why `exact hp` can follow it. `rfl` has two failures: a goal
    // that is not an equality, such as ≤ or ↔, is refused by its shape, while 2 + 2 = 5 is
    // compared and reported with both sides. `contradiction` is tried with h and h' in both
    // orders, since neither may depend on coming first.
    check_rows({
        {"theorem t (p q : Prop) (h : q) : p := by exact h",
         "fail: `exact` failed: type mismatch: expected `?fv0`, got `?fv1`"},
        {"theorem t (p q : Prop) (f : p → q) (hp : p) : q := by\n  apply f\n  exact hp", "ok"},
        {"theorem t (p q : Prop) (f : p → q) : q := by apply f",
         "fail: unsolved goal (1 remaining):\n  p : Prop\n  q : Prop\n  f : (?fv0 → ?fv1)\n  ⊢ ?fv0"},
        {"theorem t (q : Prop) (h : q) : q := by apply h", "ok"},
        {"theorem t (p q : Prop) (f : p → q) : p := by apply f", "fail: `apply` failed: `?fv1` does not match goal `?fv0`"},
        // Every binder of the lemma is opened, the arrow of its conclusion too; the conclusion
        // fixes only c, so a, b and the hypotheses are goals in binder order.
        {"theorem tr (a b c : Prop) (f : a → b) (g : b → c) (x : a) : c := g (f x)\n"
         "theorem t (p r : Prop) : r := by apply tr",
         "fail: unsolved goal (5 remaining):\n  p : Prop\n  r : Prop\n  ⊢ Prop"},
        // Closing the goal of an open argument does not reach into the later goals, which keep
        // its placeholder.
        {"theorem tr (a b : Prop) (f : a → b) (x : a) : b := f x\n"
         "theorem t (p q : Prop) (f : p → q) (hp : p) : q := by\n  apply tr\n  exact p\n  exact f\n  exact hp",
         "fail: `exact` failed: type mismatch: expected `(?fv4 → ?fv1)`, got `(?fv0 → ?fv1)`"},
        {"theorem t (p q : Prop) (hp : p) (hq : q) : p ∧ q := by\n  constructor\n  exact hp\n  exact hq", "ok"},
        {"theorem t (p q : Prop) (hp : p) : p ∨ q := by\n  constructor\n  exact hp", "ok"},
        {"theorem t (p : Prop) (hp : p) : p ↔ p := by\n  constructor\n  intro h\n  exact h\n  intro h\n  exact h", "ok"},
        {"theorem t (p q : Prop) (hq : q) : p ∨ q := by\n  right\n  exact hq", "ok"},
        {"theorem t (p q : Prop) (hp : p) : p ∨ q := by\n  left\n  exact hp", "ok"},
        {"theorem t (p : Prop) (hp : p) : p := by left", "fail: `left`/`right` requires an `Or` goal"},
        {"theorem t : 2 + 2 = 4 := by rfl", "ok"},
        {"theorem t (a : Nat) : a ≤ a := by rfl", "fail: `rfl` failed on `((Nat.le ?fv0) ?fv0)`"},
        {"theorem t : 2 + 2 = 5 := by rfl", "fail: `rfl` failed: `((Nat.add (Nat.succ (Nat.succ Nat.zero))) (Nat.succ "
                                            "(Nat.succ Nat.zero)))` is not definitionally equal to `(Nat.succ (Nat.succ "
                                            "(Nat.succ (Nat.succ (Nat.succ Nat.zero)))))`"},
        {"theorem t (p : Prop) : p ↔ p := by rfl", "fail: `rfl` failed on `((Iff ?fv0) ?fv0)`"},
        {"theorem t (p : Prop) (h1 : p) (h2 : p) : p := by assumption", "ok"},
        {"theorem t (p q : Prop) (h : q) : p := by assumption", "fail: `assumption` found no matching hypothesis"},
        {"theorem t (p q : Prop) (h : ¬p) (h' : p) : q := by contradiction", "ok"},
        {"theorem t (p q : Prop) (h' : p) (h : ¬p) : q := by contradiction", "ok"},
        {"theorem t (q : Prop) (h : False) : q := by contradiction", "ok"},
        {"theorem t (p q : Prop) (h : p) : q := by contradiction", "fail: `contradiction` found no contradiction in context"},
        {"theorem t (a : Nat) : a = a := by trivial", "ok"},
        {"theorem t (p : Prop) (h : p) : p := by trivial", "ok"},
        {"theorem t (p : Prop) : p := by trivial", "fail: `trivial` failed on `?fv0`"},
        {"theorem t : 3 * 3 = 9 := by decide", "ok"},
        {"theorem t (p : Prop) : p ∨ ¬p := by decide", "fail: `decide` could not evaluate `((Or ?fv0) (Not ?fv0))` to true"},
    });
}

// Covers tactics that change the goal or the context and leave the proof to a later step, so most
// passing rows need a closing tactic after them.
TEST(Tactic, ReshapingTactics)
{
    // `intro h hp` goes through the negation and the arrow in one step and leaves False. After a
    // bare `intros` only a is in the context: b stays in the target and prints as a plain arrow,
    // because a = a does not mention it. A `have` without a name is reached as `this`, and a wrong
    // proof is reported against the `have` itself, not against the later `exact`.
    check_rows({
        {"theorem t (p : Prop) : ¬p → p → False := by\n  intro h hp\n  exact h hp", "ok"},
        {"theorem t : ∀ a b : Nat, a + b = a + b := by\n  intro a b\n  rfl", "ok"},
        {"theorem t : ∀ a b : Nat, a = a := by\n  intros\n  done",
         "fail: unsolved goal (1 remaining):\n  a : Nat\n  ⊢ (Nat → (((Eq Nat) ?fv2) ?fv2))"},
        {"theorem t : True := by intro h", "fail: `intro` failed: target `True` is not a function/forall"},
        {"theorem t (p : Prop) (h : False) : p := by\n  exfalso\n  exact h", "ok"},
        {"theorem t : 2 + 2 = 4 := by\n  have h : 2 + 2 = 4 := rfl\n  exact h", "ok"},
        {"theorem t (p : Prop) (hp : p) : p := by\n  have : p := hp\n  exact this", "ok"},
        {"theorem t (p q : Prop) (hq : q) : p := by\n  have h : p := hq\n  exact h",
         "fail: `have h` proof mismatch: type mismatch: expected `?fv0`, got `?fv1`"},
    });
}

// Checks that each constructor of the analysed type gives one goal, with or without named
// alternatives, and that equations are treated differently by `cases` and `induction`.
TEST(Tactic, CasesInductionAndObtain)
{
    // False has no constructors, so `cases h` leaves no goal and ends the proof. For n + 0 = n
    // both branches close by `rfl` without the induction hypothesis. A bare `induction n` leaves
    // two goals, the first with zero put for n: 0 + 0 = 0. With h : x = 5, `cases h` puts 5 for x,
    // so x + 1 = 6 becomes 5 + 1 = 6 and computes; this works with the equation either way round.
    // `induction h` on the same hypothesis leaves x, h and the goal as they were.
    check_rows({
        {"theorem t (a b : Prop) (h : a ∧ b) : b := by\n  cases h with\n  | intro ha hb => exact hb", "ok"},
        {"theorem t (a b : Prop) (h : a ∧ b) : b ∧ a := by\n  obtain ⟨ha, hb⟩ := h\n  exact ⟨hb, ha⟩", "ok"},
        {"theorem t (a b : Prop) (h : a ∨ b) : b ∨ a := by\n  cases h with\n  | inl ha => exact Or.inr ha\n  | inr hb => exact Or.inl hb",
         "ok"},
        {"theorem t (q : Prop) (h : False) : q := by cases h", "ok"},
        {"theorem t (p : Nat → Prop) (h : ∃ x, p x) : ∃ y, p y := by\n  obtain ⟨w, hw⟩ := h\n  exact ⟨w, hw⟩", "ok"},
        {"theorem t (n : Nat) : n + 0 = n := by\n  induction n with\n  | zero => rfl\n  | succ k ih => rfl", "ok"},
        {"theorem t (n : Nat) : 0 + n = n := by\n  induction n\n  done",
         "fail: unsolved goal (2 remaining):\n  n : Nat\n  ⊢ (((Eq Nat) ((Nat.add Nat.zero) Nat.zero)) Nat.zero)"},
        {"theorem t (x : Nat) (h : x = 5) : x + 1 = 6 := by\n  cases h\n  rfl", "ok"},
        {"theorem t (x : Nat) (h : 5 = x) : x + 1 = 6 := by\n  cases h\n  rfl", "ok"},
        {"theorem t (x : Nat) (h : x = 5) : x + 1 = 6 := by\n  induction h\n  done",
         "fail: unsolved goal (1 remaining):\n  x : Nat\n  h : (((Eq Nat) ?fv0) (Nat.succ (Nat.succ (Nat.succ (Nat.succ (Nat.succ Nat.zero))))))\n"
         "  ⊢ (((Eq Nat) ((Nat.add ?fv0) (Nat.succ Nat.zero))) (Nat.succ (Nat.succ (Nat.succ (Nat.succ (Nat.succ (Nat.succ "
         "Nat.zero)))))))"},
        {"theorem t (f : Nat → Nat) : True := by cases f", "fail: `cases`/`induction`: `(Nat → Nat)` is not an inductive type"},
    });
}

// Checks which occurrences and which direction a rewrite uses, and that `rw` closes the goal by
// itself once both sides agree.
TEST(Tactic, Rewriting)
{
    // In the first row both a's are replaced, giving b + b = b + b, and no further tactic is
    // needed. With [h1, h2] the goal a = c becomes b = c and then c = c, so the order of the rules
    // matters. When the result is no closed equality, as p b, the goal stays open for `exact hp`.
    // A rule whose left side does not occur is an error, and so is an `Iff` hypothesis, even where
    // its left side is the whole goal.
    check_rows({
        {"theorem t (a b : Nat) (h : a = b) : a + a = b + b := by rw [h]", "ok"},
        {"theorem t (a b : Nat) (h : a = b) : b + 1 = a + 1 := by rw [← h]", "ok"},
        {"theorem t (a b c : Nat) (h1 : a = b) (h2 : b = c) : a = c := by rw [h1, h2]", "ok"},
        {"theorem t (a b : Nat) (h : a = b) (p : Nat → Prop) (hp : p b) : p a := by\n  rw [h]\n  exact hp", "ok"},
        {"theorem t (a b c : Nat) (h : a = b) : c = c + 0 := by rw [h]",
         "fail: `rw` could not match equality inside `(((Eq Nat) ?fv2) ((Nat.add ?fv2) Nat.zero))`"},
        {"theorem t (p q : Prop) (h : p ↔ q) (hq : q) : p := by rw [h]", "fail: `rw` could not match equality inside `?fv0`"},
    });
}

// `by_contra` replaces a `Prop` goal by False and adds its negation; `calc` joins its steps into
// one equation that must fit the goal.
TEST(Tactic, ByContraAndCalc)
{
    // Without a name the negated goal is called `h`, which the second row relies on. In `calc` the
    // `_` stands for the right side of the step before, so a = b and b = c give a = c. That result
    // is not turned round: against the goal c = a it is a mismatch.
    check_rows({
        {"theorem t (a b : Nat) (h1 : a < b) (h2 : b < a) : a = b := by\n  by_contra hc\n  omega", "ok"},
        {"theorem t (p : Prop) (hp : p) : p := by\n  by_contra\n  exact h hp", "ok"},
        {"def d : Nat := by by_contra", "fail: `by_contra` requires a `Prop` goal, got `Nat`"},
        {"theorem t (a b c : Nat) (h1 : a = b) (h2 : b = c) : a = c := by\n  calc a = b := h1\n    _ = c := h2", "ok"},
        {"theorem t (a b c : Nat) (h1 : a = b) (h2 : b = c) : c = a := by\n  calc a = b := h1\n    _ = c := h2",
         "fail: `calc` result does not match goal: type mismatch: expected `(((Eq Nat) ?fv2) ?fv0)`, got `(((Eq Nat) ?fv0) ?fv2)`"},
    });
}

// `simp` counts as a success even when it leaves the goal open, so a row can fail with an unsolved
// goal but not with a `simp` message. The last check stands outside the table because it compares
// just the start of the message: which form the goal has when the passes run out is not pinned.
TEST(Tactic, Simp)
{
    // With h : x = 3 the goal x + 1 = 4 turns into 3 + 1 = 4, which holds by computation. In the
    // `only [h]` row two rules are needed together, the default one for x + 0 and h to make both
    // sides y.
    check_rows({
        {"theorem t (x : Nat) : x + 0 = x := by simp", "ok"},
        {"theorem t (x : Nat) : 0 + x = x := by simp", "ok"},
        {"theorem t (x y : Nat) : (x + 0) + (0 + y) = x + y := by simp", "ok"},
        // A hypothesis rewrites without being named.
        {"theorem t (x : Nat) (h : x = 3) : x + 1 = 4 := by simp", "ok"},
        // A rule that does not elaborate is passed over; `only` keeps the default equations.
        {"theorem t (x : Nat) : x + 0 = x := by simp [foo]", "ok"},
        {"theorem t (x y : Nat) (h : x = y) : x + 0 = y := by simp only [h]", "ok"},
        // The first rule closes the goal; simp stops there.
        {"theorem t (a b : Nat) (h : a = b) : a = b := by simp [h]", "ok"},
        {"theorem t (xs : List Nat) : [] ++ xs = xs := by simp", "ok"},
        {"theorem t (b : Bool) : Bool.not (Bool.not b) = b := by simp", "ok"},
        // Nothing to change: success, the goal left for the next tactic.
        {"theorem t (p : Prop) : p := by simp", "fail: unsolved goal (1 remaining):\n  p : Prop\n  ⊢ ?fv0"},
        {"theorem t (p q : Prop) (hq : q) (f : q → p) : p := by\n  simp\n  exact f hq", "ok"},
    });
    // A hypothesis whose right side holds its left side rewrites until the passes are spent.
    EXPECT_TRUE(test::last_result("theorem t (a : Nat) (h : a = a + 0) (p : Nat → Prop) : p a := by simp").starts_with(
        "fail: unsolved goal (1 remaining):"));
}

// A wrong proof built by a tactic is caught when the kernel checks the declaration.
TEST(Tactic, ProofsAreRecheckedByTheKernel)
{
    // The third argument takes the place of the tactic engine, so the text of the `by` block has
    // no influence on the term that comes back.
    LeanVerdict v = lean_verify_text("theorem t (p : Prop) : p := by trivial\n", {},
                                     [](const ElabContext&, LocalContext&, const syntax::Term&, const Expr&) -> ElabResult<Expr> {
                                         // A proof of True is returned whatever the goal is. Here
                                         // the goal is p, so the term is well formed but has the
                                         // wrong type.
                                         return mk_const("True.intro");
                                     });
    // ASSERT, because the next line reads the first element.
    ASSERT_EQ(v.results.size(), 1u);
    EXPECT_EQ(v.results[0].status, DeclStatus::Fail);
}

// A tactic step draws on one budget however many kernel calls it makes: twenty hypotheses that
// are slow to compare with the goal fit in the budget one at a time, but not all together.
TEST(Tactic, AStepSharesOneBudget)
{
    // The twenty hypotheses differ only in name. None of them is the goal, but that shows only
    // after `it 200` has been worked on.
    std::string hypotheses;
    for (int i = 0; i < 20; ++i)
        hypotheses += " (h" + std::to_string(i) + " : it 200 + b ≤ c)";
    // `it n` runs n steps of the recursor that each pass their argument on, so `it 200` takes 200
    // steps to reach 0. The matching hypothesis h stands first in the text, yet the tight run
    // below fails, which shows that the slow ones are compared before it.
    const std::string text = "def it (n : Nat) : Nat := @Nat.rec (fun _ => Nat → Nat) (fun a => a) (fun _ r a => r a) n 0\n"
                             "theorem t (a b c : Nat) (h : a ≤ c)" + hypotheses + " : a ≤ c := by assumption\n";
    // With the default budget the search gets past all twenty and finds h, so the failure below is
    // caused by the budget alone.
    EXPECT_EQ(test::last_result(lean_verify_text(text, {})), "ok");
    VerifyOptions tight;
    tight.step_budget = 3000;
    // Running out inside the search reads as an ordinary miss, not as the fuel error a declaration
    // gets elsewhere.
    EXPECT_EQ(test::last_result(lean_verify_text(text, tight)), "fail: `assumption` found no matching hypothesis");
}

} // namespace tactic_tests
} // namespace quarnel::lean
