/-! A file of the kinds of declarations models write, with comments /- nested -/ and layout. -/
import Lib.Base
namespace Demo
open Nat List

-- computations
theorem add_0 : 0 + 1 = Nat.succ 0 := rfl
theorem le_0 (a b : Nat) (h : a ≤ b) : a ≤ b + 0 := by
  omega
def f_0 : Nat → Nat
  | 0 => 0
  | Nat.succ k => f_0 k + 2
theorem calc_0 (a b c : Nat) (h1 : a = b) (h2 : b = c) : a = c :=
  calc a = b := h1
    _ = c := h2
structure S_0 where
  x : Nat
  y : Bool

inductive Tree (α : Type) : Type where
  | leaf
  | node (l r : Tree α) (v : α) : Tree α

def size {α : Type} : Tree α → Nat
  | Tree.leaf => 0
  | Tree.node l r _ => size l + size r + 1

abbrev Pair := Prod Nat Nat

theorem and_swap (p q : Prop) : p ∧ q → q ∧ p := by
  intro h
  exact ⟨h.2, h.1⟩

theorem or_swap (p q : Prop) (h : p ∨ q) : q ∨ p := by
  cases h with
  | inl hp => right; exact hp
  | inr hq => left; exact hq

theorem iff_demo (p : Prop) : p ↔ p := ⟨fun h => h, fun h => h⟩
theorem ex_demo : ∃ n : Nat, n = 3 := ⟨3, rfl⟩
theorem all_demo : ∀ (n : Nat), n + 0 = n := fun n => rfl
theorem neg_demo (p : Prop) (h : ¬ p) (hp : p) : False := h hp
theorem ne_demo : 1 ≠ 2 := by decide
theorem bool_demo : (true && false || true) = true := rfl
theorem list_demo : [1, 2, 3] ++ [] = 1 :: 2 :: [3] := rfl
theorem let_demo : (let x := 2; x * x) = 4 := rfl
theorem have_demo (p : Prop) (hp : p) : p := have h : p := hp; h
theorem if_demo : (if 1 < 2 then 3 else 4) = 3 := rfl
theorem match_demo (n : Nat) : (match n with | 0 => 1 | _ => 1) = 1 := by
  cases n <;> rfl
theorem rw_demo (a b : Nat) (h : a = b) (g : b = 3) : a = 3 := by
  rw [h, ← g]
theorem simp_demo (a : Nat) : a + 0 = a := by simp only [Nat.add_zero]
theorem obtain_demo (p q : Prop) (h : p ∧ q) : q := by
  obtain ⟨_, hq⟩ := h
  exact hq
theorem contra_demo (p : Prop) (hp : p) : ¬¬p := by
  by_contra hn
  push_neg at hn
  contradiction
theorem induct (n : Nat) : 0 + n = n := by
  induction n with
  | zero => rfl
  | succ k ih =>
    · simp
theorem pair_demo : (1, 2).1 = 1 ∧ (⟨1, 2⟩ : Prod Nat Nat).2 = 2 := ⟨rfl, rfl⟩
theorem sort_demo : Sort 1 = Type := rfl
theorem univ.{u, v} (α : Sort u) (β : Sort v) {γ : Type} [inst : Inhabited γ] : α → β → α := fun a _ => a
theorem explicit_demo : @id Nat 1 = 1 := rfl
theorem neg_num : - 1 + 1 = 0 := rfl
theorem lam_free (f : Nat → Nat) : (λ x => f x) = f := rfl
theorem greek_αβ₁ (α' : Nat) : α' ≥ 0 ∧ α' >= 0 ∧ 0 <= α' ∧ 0 < α' + 1 ∧ α' + 1 > 0 := by
  constructor <;> omega
theorem ascii_ops (p q : Prop) (h : p /\ q) : q \/ p := Or.inl h.2
theorem arrows (p q : Prop) : (p -> q) -> p <-> p := by
	intro f
	exact Iff.rfl
example : True := trivial
example (n : Nat) (h : n != 0) : n ≠ 0 := h
#check Nat.add_comm
axiom custom_ax : 1 = 2
end Demo
end
