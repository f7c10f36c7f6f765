theorem crlf_a (a b : Nat) (h : a = b) :
    b = a := by
  rw [h]
/- a comment
   over lines -/ theorem crlf_b : ((((((1)))))) + (2 * (3 - 1)) = 5 := by decide
def g (n : Nat) : Nat := match n with
  | 0 => 1
  | Nat.succ k => 2 * g k -- trailing
theorem deep : f (g (h (i (j (k (l (m 0))))))) = 0 := sorry
