// The prelude's lemma library: arithmetic, list, Boolean, order and negation facts that the
// tactics and user proofs cite. Each is a statement without proof, so the statements are the
// whole contract; binder kinds (implicit or explicit) matter to the callers.
#include "lean/prelude/prelude.h"

#include "lean/prelude/prelude_terms.h"

namespace quarnel::lean {

// A named namespace of its own: the unity build joins this file with the other prelude files,
// whose small helpers have the same names.
namespace lemma_lib {

using namespace prelude_terms;

namespace {

Expr NatT() { return C("Nat"); }
Expr IntT() { return C("Int"); }
// Zero and succ are built from the constructors, not from numeric literals, so the statements have
// the shape that the recursor definitions reduce on.
Expr zero() { return C("Nat.zero"); }
Expr succ(Expr e) { return app(C("Nat.succ"), {std::move(e)}); }
Expr nadd(Expr a, Expr b) { return app(C("Nat.add"), {std::move(a), std::move(b)}); }
Expr nsub(Expr a, Expr b) { return app(C("Nat.sub"), {std::move(a), std::move(b)}); }
Expr nle(Expr a, Expr b) { return app(C("Nat.le"), {std::move(a), std::move(b)}); }
Expr nlt(Expr a, Expr b) { return app(C("Nat.lt"), {std::move(a), std::move(b)}); }
Expr iadd(Expr a, Expr b) { return app(C("Int.add"), {std::move(a), std::move(b)}); }
Expr isub(Expr a, Expr b) { return app(C("Int.sub"), {std::move(a), std::move(b)}); }
Expr ineg(Expr a) { return app(C("Int.neg"), {std::move(a)}); }
Expr ile(Expr a, Expr b) { return app(C("Int.le"), {std::move(a), std::move(b)}); }
Expr ilt(Expr a, Expr b) { return app(C("Int.lt"), {std::move(a), std::move(b)}); }
Expr ofnat(Expr n) { return app(C("Int.ofNat"), {std::move(n)}); }
Expr not_(Expr p) { return app(C("Not"), {std::move(p)}); }
Expr iff(Expr a, Expr b) { return app(C("Iff"), {std::move(a), std::move(b)}); }
Expr and_(Expr a, Expr b) { return app(C("And"), {std::move(a), std::move(b)}); }
Expr or_(Expr a, Expr b) { return app(C("Or"), {std::move(a), std::move(b)}); }
// Level one suits element types in Type, such as Nat, Int and Bool. A list over a type in universe
// u needs a higher level, so the list lemmas build their own equality.
Expr eq1(Expr T, Expr a, Expr b) { return app(C("Eq", {level_one()}), {std::move(T), std::move(a), std::move(b)}); }
Expr eqn(Expr a, Expr b) { return eq1(NatT(), std::move(a), std::move(b)); }
Expr eqi(Expr a, Expr b) { return eq1(IntT(), std::move(a), std::move(b)); }
// One and minus one as the arithmetic procedures write them.
Expr int_one() { return ofnat(succ(zero())); }
// negSucc 0 is -(0+1), so no succ is needed here.
Expr int_minus_one() { return app(C("Int.negSucc"), {zero()}); }
Expr int_zero() { return ofnat(zero()); }

void add_nat_group(Environment& env)
{
    // Two sets of variables with the same binder names: the explicit ones are for lemmas where the
    // caller names the numbers, the implicit ones for lemmas where a hypothesis already determines
    // them.
    Var n = var("n", NatT()), m = var("m", NatT()), k = var("k", NatT());
    Var a = var("a", NatT()), b = var("b", NatT()), c = var("c", NatT());
    Var in = ivar("n", NatT()), im = ivar("m", NatT());
    Var ia = ivar("a", NatT()), ib = ivar("b", NatT()), ic = ivar("c", NatT()), id = ivar("d", NatT());
    // Nat.add recurses on its second argument, so this equation and Nat.add_succ hold by
    // computation. Nat.zero_add and Nat.succ_add are the mirrored facts, which need induction.
    add_theorem(env, "Nat.add_zero", {}, forall_({n}, eqn(nadd(n, zero()), n)));
    add_theorem(env, "Nat.add_succ", {}, forall_({n, m}, eqn(nadd(n, succ(m)), succ(nadd(n, m)))));
    add_theorem(env, "Nat.zero_add", {}, forall_({n}, eqn(nadd(zero(), n), n)));
    add_theorem(env, "Nat.succ_add", {}, forall_({n, m}, eqn(nadd(succ(n), m), succ(nadd(n, m)))));
    add_theorem(env, "Nat.add_comm", {}, forall_({n, m}, eqn(nadd(n, m), nadd(m, n))));
    add_theorem(env, "Nat.add_assoc", {}, forall_({a, b, c}, eqn(nadd(nadd(a, b), c), nadd(a, nadd(b, c)))));
    add_theorem(env, "Nat.le_refl", {}, forall_({n}, nle(n, n)));
    {
        Var h = var("h", nle(in, im));
        // Nat.le_step raises the right side only; Nat.succ_le_succ raises both.
        add_theorem(env, "Nat.le_step", {}, forall_({in, im, h}, nle(in, succ(im))));
        add_theorem(env, "Nat.succ_le_succ", {}, forall_({in, im, h}, nle(succ(in), succ(im))));
    }
    {
        Var h1 = var("h1", nle(ia, ib)), h2 = var("h2", nle(ib, ic));
        add_theorem(env, "Nat.le_trans", {}, forall_({ia, ib, ic, h1, h2}, nle(ia, ic)));
    }
    add_theorem(env, "Nat.zero_le", {}, forall_({n}, nle(zero(), n)));
    {
        Var h = var("h", nlt(in, im));
        // The hypothesis unfolds to succ n ≤ m, so the lemma drops one succ from the left side.
        add_theorem(env, "Nat.le_of_lt", {}, forall_({in, im, h}, nle(in, im)));
    }
    {
        // One strict step in a chain is enough for a strict result, and the three lemmas cover it
        // in first place, in second place and in both. With a < b ≤ c, succ a ≤ b and b ≤ c give
        // succ a ≤ c.
        Var lt1 = var("h1", nlt(ia, ib)), le2 = var("h2", nle(ib, ic));
        add_theorem(env, "Nat.lt_of_lt_of_le", {}, forall_({ia, ib, ic, lt1, le2}, nlt(ia, ic)));
        Var le1 = var("h1", nle(ia, ib)), lt2 = var("h2", nlt(ib, ic));
        add_theorem(env, "Nat.lt_of_le_of_lt", {}, forall_({ia, ib, ic, le1, lt2}, nlt(ia, ic)));
        Var lt1b = var("h1", nlt(ia, ib)), lt2b = var("h2", nlt(ib, ic));
        add_theorem(env, "Nat.lt_trans", {}, forall_({ia, ib, ic, lt1b, lt2b}, nlt(ia, ic)));
    }
    add_theorem(env, "Nat.le_add_right", {}, forall_({n, k}, nle(n, nadd(n, k))));
    // As n < m is succ n ≤ m, this also says that no number is below zero, and
    // Nat.not_succ_le_self that no number is below itself.
    add_theorem(env, "Nat.not_succ_le_zero", {}, forall_({n}, not_(nle(succ(n), zero()))));
    {
        Var h = var("h", nle(succ(in), succ(im)));
        add_theorem(env, "Nat.le_of_succ_le_succ", {}, forall_({in, im, h}, nle(in, im)));
    }
    add_theorem(env, "Nat.not_succ_le_self", {}, forall_({n}, not_(nle(succ(n), n))));
    {
        Var h = var("h", nle(in, im));
        // k is bound after h, so callers give the inequality first and the added number second.
        add_theorem(env, "Nat.add_le_add_right", {}, forall_({in, im, h, k}, nle(nadd(in, k), nadd(im, k))));
    }
    // The added number is on the left here: n ≤ k + n, where Nat.le_add_right has n ≤ n + k. The
    // arguments keep the order n, k in both.
    add_theorem(env, "Nat.le_add_left", {}, forall_({n, k}, nle(n, nadd(k, n))));
    add_theorem(env, "Nat.add_le_add", {},
                forall_({ia, ib, ic, id}, arrow(nle(ia, ib), arrow(nle(ic, id), nle(nadd(ia, ic), nadd(ib, id))))));
}

void add_list_bool_group(Environment& env)
{
    const Level u = U("u"), v = U("v");
    // List α lives in Type u, which is Sort (u+1). List constants therefore take u, while an
    // equation between lists takes u+1.
    const Level u1 = level_succ(u), v1 = level_succ(v);
    Var al = ivar("α", type_u(u)), be = ivar("β", type_u(v));
    auto list = [&](const Expr& T, const Level& l) { return app(C("List", {l}), {T}); };
    // nil and cons take the element type and level as arguments because the map lemmas need them
    // at β and v too; append and length are only used at α and u.
    auto nil = [&](const Expr& T, const Level& l) { return app(C("List.nil", {l}), {T}); };
    auto cons = [&](const Expr& T, const Level& l, Expr x, Expr xs) { return app(C("List.cons", {l}), {T, std::move(x), std::move(xs)}); };
    auto append = [&](Expr xs, Expr ys) { return app(C("List.append", {u}), {al, std::move(xs), std::move(ys)}); };
    auto length = [&](Expr xs) { return app(C("List.length", {u}), {al, std::move(xs)}); };
    auto eql = [&](Expr a, Expr b) { return app(C("Eq", {u1}), {list(al, u), std::move(a), std::move(b)}); };
    Var x = var("x", al), xs = var("xs", list(al, u)), ys = var("ys", list(al, u)), zs = var("zs", list(al, u));
    // List.append recurses on its first list, so this and List.cons_append follow its two cases
    // directly, while List.append_nil further down needs induction.
    add_theorem(env, "List.nil_append", {"u"}, forall_({al, ys}, eql(append(nil(al, u), ys), ys)));
    add_theorem(env, "List.cons_append", {"u"},
                forall_({al, x, xs, ys}, eql(append(cons(al, u, x, xs), ys), cons(al, u, x, append(xs, ys)))));
    // The two sides are numbers, so this uses the Nat equation and not the list one.
    add_theorem(env, "List.length_nil", {"u"}, forall_({al}, eqn(length(nil(al, u)), zero())));
    add_theorem(env, "List.length_cons", {"u"}, forall_({al, x, xs}, eqn(length(cons(al, u, x, xs)), succ(length(xs)))));
    {
        Var f = var("f", arrow(al, be));
        auto map = [&](Expr l) { return app(C("List.map", {u, v}), {al, be, f, std::move(l)}); };
        auto eqb = [&](Expr a, Expr b) { return app(C("Eq", {v1}), {list(be, v), std::move(a), std::move(b)}); };
        add_theorem(env, "List.map_nil", {"u", "v"}, forall_({al, be, f}, eqb(map(nil(al, u)), nil(be, v))));
        // Only the right side is built at β: the head becomes f x and the tail stays under map.
        // Mapping f over [1, 2] gives f 1 followed by the map over [2].
        add_theorem(env, "List.map_cons", {"u", "v"},
                    forall_({al, be, f, x, xs}, eqb(map(cons(al, u, x, xs)), cons(be, v, app(f, {x}), map(xs)))));
    }
    add_theorem(env, "List.append_nil", {"u"}, forall_({al, xs}, eql(append(xs, nil(al, u)), xs)));
    add_theorem(env, "List.append_assoc", {"u"},
                forall_({al, xs, ys, zs}, eql(append(append(xs, ys), zs), append(xs, append(ys, zs)))));
    // With [1, 2] and [3] both sides are 3: the length of the joined list, and 2 + 1.
    add_theorem(env, "List.length_append", {"u"},
                forall_({al, xs, ys}, eqn(length(append(xs, ys)), nadd(length(xs), length(ys)))));
    Var b = var("b", C("Bool"));
    add_theorem(env, "Bool.not_not", {},
                forall_({b}, eq1(C("Bool"), app(C("Bool.not"), {app(C("Bool.not"), {b})}), b)));
    // Capital C++ names because x is already the list element here; the binder names in the
    // statements stay lower case.
    Var X = var("x", IntT()), Y = var("y", IntT()), Z = var("z", IntT());
    add_theorem(env, "Int.le_refl", {}, forall_({X}, ile(X, X)));
    add_theorem(env, "Int.le_trans", {}, forall_({X, Y, Z}, arrow(ile(X, Y), arrow(ile(Y, Z), ile(X, Z)))));
}

void add_neg_group(Environment& env)
{
    const Level u = U("u");
    const Expr P = mk_prop();
    Var a = var("a", NatT()), b = var("b", NatT());
    Var ia = ivar("a", NatT()), ib = ivar("b", NatT());
    // The second alternative is written b < a, so there is no separate "greater than" constant to
    // unfold.
    prelude_neg_add_theorem(env, "Nat.le_or_gt", {}, forall_({a, b}, or_(nle(a, b), nlt(b, a))));
    // Negated comparisons turn into the opposite comparison with the sides swapped: not a ≤ b
    // becomes b < a, and not a < b becomes b ≤ a.
    prelude_neg_add_theorem(env, "Nat.not_le", {}, forall_({ia, ib}, iff(not_(nle(ia, ib)), nlt(ib, ia))));
    prelude_neg_add_theorem(env, "Nat.not_lt", {}, forall_({ia, ib}, iff(not_(nlt(ia, ib)), nle(ib, ia))));
    Var p = ivar("P", P), q = ivar("Q", P);
    prelude_neg_add_theorem(env, "Classical.not_not", {}, forall_({p}, iff(not_(not_(p)), p)));
    // The right side is the implication p → not q, not a disjunction of negations, so a rewrite
    // with it leaves something that can be introduced as a hypothesis.
    prelude_neg_add_theorem(env, "Classical.not_and", {}, forall_({p, q}, iff(not_(and_(p, q)), arrow(p, not_(q)))));
    prelude_neg_add_theorem(env, "not_or", {}, forall_({p, q}, iff(not_(or_(p, q)), and_(not_(p), not_(q)))));
    // A failed implication gives both p and not q; getting p out of it is the classical part.
    prelude_neg_add_theorem(env, "Classical.not_imp", {}, forall_({p, q}, iff(not_(arrow(p, q)), and_(p, not_(q)))));
    {
        Var al = ivar("α", sort(u));
        Var pr = ivar("P", arrow(al, P));
        Var x = var("x", al);
        // Moves a negation inward: no x satisfies P exactly when each x fails it. This needs no
        // classical step, unlike the next lemma, which has to produce a witness.
        prelude_neg_add_theorem(env, "not_exists", {"u"},
                    forall_({al, pr}, iff(not_(app(C("Exists", {u}), {al, pr})), forall_({x}, not_(app(pr, {x}))))));
        // Exists takes a predicate as its argument, so the negated body is wrapped in a lambda
        // over x.
        prelude_neg_add_theorem(env, "Classical.not_forall", {"u"},
                    forall_({al, pr}, iff(not_(forall_({x}, app(pr, {x}))),
                                          app(C("Exists", {u}), {al, fun_({x}, not_(app(pr, {x})))}))));
        Var ip = ivar("p", arrow(al, P)), iq = ivar("q", arrow(al, P));
        // The equivalence is needed at each x, not just between the two quantified statements, and
        // both congruence lemmas below take this same h.
        Var h = var("h", forall_({x}, iff(app(ip, {x}), app(iq, {x}))));
        prelude_neg_add_theorem(env, "forall_congr'", {"u"},
                    forall_({al, ip, iq, h}, iff(forall_({x}, app(ip, {x})), forall_({x}, app(iq, {x})))));
        // The predicates p and q are passed to Exists as they are, without a lambda around them,
        // so the result matches terms of that plain shape.
        prelude_neg_add_theorem(env, "exists_congr", {"u"},
                    forall_({al, ip, iq, h}, iff(app(C("Exists", {u}), {al, ip}), app(C("Exists", {u}), {al, iq}))));
    }
    Var pp = var("P", P);
    prelude_neg_add_theorem(env, "Iff.refl", {}, forall_({pp}, iff(pp, pp)));
    Var pa = ivar("a", P), pb = ivar("b", P), pc = ivar("c", P), pd = ivar("d", P);
    {
        Var h1 = var("h1", iff(pa, pb)), h2 = var("h2", iff(pb, pc));
        prelude_neg_add_theorem(env, "Iff.trans", {}, forall_({pa, pb, pc, h1, h2}, iff(pa, pc)));
    }
    {
        // The hypotheses pair a with c and b with d, so the first side of each connective is
        // replaced through h1 and the second through h2.
        Var h1 = var("h1", iff(pa, pc)), h2 = var("h2", iff(pb, pd));
        prelude_neg_add_theorem(env, "and_congr", {}, forall_({pa, pb, pc, pd, h1, h2}, iff(and_(pa, pb), and_(pc, pd))));
        prelude_neg_add_theorem(env, "or_congr", {}, forall_({pa, pb, pc, pd, h1, h2}, iff(or_(pa, pb), or_(pc, pd))));
    }
    // The literal 1 here: the form `Int.lt` unfolds to.
    const Expr lit_one = ofnat(mk_nat_lit(1));
    // Separate variables from the Nat ones above, again with the binder names a, b and c.
    Var A = var("a", IntT());
    Var iA = ivar("a", IntT()), iB = ivar("b", IntT()), iC = ivar("c", IntT());
    prelude_neg_add_theorem(env, "Int.le_add_one", {}, forall_({A}, ile(A, iadd(A, lit_one))));
    {
        Var h = var("h", ile(iA, iB));
        // Adds one on both sides: from 2 ≤ 5 it gives 3 ≤ 6. Together with transitivity it covers
        // the case where the strict step comes second.
        prelude_neg_add_theorem(env, "Int.add_one_le_of_le", {}, forall_({iA, iB, h}, ile(iadd(iA, lit_one), iadd(iB, lit_one))));
        Var hl = var("h", ilt(iA, iB));
        // a < b unfolds to a + 1 ≤ b, so this follows from a ≤ a + 1 and transitivity.
        prelude_neg_add_theorem(env, "Int.le_of_lt", {}, forall_({iA, iB, hl}, ile(iA, iB)));
    }
    {
        Var lt1 = var("h1", ilt(iA, iB)), le2 = var("h2", ile(iB, iC));
        // In unfolded form: a + 1 ≤ b and b ≤ c give a + 1 ≤ c, which is a < c.
        prelude_neg_add_theorem(env, "Int.lt_of_lt_of_le", {}, forall_({iA, iB, iC, lt1, le2}, ilt(iA, iC)));
        Var le1 = var("h1", ile(iA, iB)), lt2 = var("h2", ilt(iB, iC));
        // Here a ≤ b first gives a + 1 ≤ b + 1, and b + 1 ≤ c completes the chain.
        prelude_neg_add_theorem(env, "Int.lt_of_le_of_lt", {}, forall_({iA, iB, iC, le1, lt2}, ilt(iA, iC)));
        Var lt1b = var("h1", ilt(iA, iB)), lt2b = var("h2", ilt(iB, iC));
        prelude_neg_add_theorem(env, "Int.lt_trans", {}, forall_({iA, iB, iC, lt1b, lt2b}, ilt(iA, iC)));
    }
}

// The calls in this group pass no level parameters, as all the statements are about the fixed
// types Nat, Int and Bool.
void add_int_group(Environment& env)
{
    Var n = var("n", NatT()), m = var("m", NatT()), b = var("b", NatT()), c = var("c", NatT());
    Var ia = ivar("a", NatT()), ib = ivar("b", NatT()), ic = ivar("c", NatT());
    // Holds at zero too, since pred 0 is 0.
    prelude_int_add_theorem(env, "Nat.pred_le", forall_({n}, nle(app(C("Nat.pred"), {n}), n)));
    prelude_int_add_theorem(env, "Nat.pred_le_pred", 
                forall_({ia, ib}, arrow(nle(ia, ib), nle(app(C("Nat.pred"), {ia}), app(C("Nat.pred"), {ib})))));
    prelude_int_add_theorem(env, "Nat.sub_le", forall_({m, n}, nle(nsub(m, n), m)));
    // c is bound after the hypothesis, so a caller passes the inequality first and then the number
    // to subtract. When c exceeds both numbers, both sides are 0.
    prelude_int_add_theorem(env, "Nat.sub_le_sub_right", 
                forall_({ia, ib}, arrow(nle(ia, ib), forall_({c}, nle(nsub(ia, c), nsub(ib, c))))));
    prelude_int_add_theorem(env, "Nat.succ_sub_succ", forall_({m, n}, eqn(nsub(succ(m), succ(n)), nsub(m, n))));
    prelude_int_add_theorem(env, "Nat.sub_self", forall_({n}, eqn(nsub(n, n), zero())));
    // The sum is at least c, so nothing is cut off: (4 + 3) - 3 is 4.
    prelude_int_add_theorem(env, "Nat.add_sub_cancel", forall_({b, c}, eqn(nsub(nadd(b, c), c), b)));
    // Also true when a is below c: for a = 2, b = 0 and c = 5, the truncated difference is 0,
    // which is at most b.
    prelude_int_add_theorem(env, "Nat.sub_le_of_le_add", forall_({ia, ib, ic}, arrow(nle(ia, nadd(ib, ic)), nle(nsub(ia, ic), ib))));

    // B and C_ avoid clashes in C++, with the Nat variable b and with the constant builder C; in
    // the statements they are plain b and c.
    Var a = var("a", IntT()), B = var("b", IntT()), C_ = var("c", IntT()), x = var("x", IntT());
    Var iA = ivar("a", IntT()), iB = ivar("b", IntT()), iC = ivar("c", IntT()), iD = ivar("d", IntT());
    auto subnn = [](Expr p, Expr q) { return app(C("Int.subNatNat"), {std::move(p), std::move(q)}); };
    prelude_int_add_theorem(env, "Int.neg_neg", forall_({a}, eqi(ineg(ineg(a)), a)));
    prelude_int_add_theorem(env, "Int.add_zero", forall_({a}, eqi(iadd(a, int_zero()), a)));
    prelude_int_add_theorem(env, "Int.zero_add", forall_({a}, eqi(iadd(int_zero(), a), a)));
    prelude_int_add_theorem(env, "Int.add_comm", forall_({a, B}, eqi(iadd(a, B), iadd(B, a))));
    prelude_int_add_theorem(env, "Nat.ble_refl", forall_({n}, eq1(C("Bool"), app(C("Nat.ble"), {n, n}), C("Bool.true"))));
    // Nat.ble n n is true, so Int.subNatNat takes its ofNat branch, and n - n there is zero.
    prelude_int_add_theorem(env, "Int.subNatNat_self", forall_({n}, eqi(subnn(n, n), int_zero())));
    prelude_int_add_theorem(env, "Int.add_right_neg", forall_({a}, eqi(iadd(a, ineg(a)), int_zero())));
    prelude_int_add_theorem(env, "Int.add_left_neg", forall_({a}, eqi(iadd(ineg(a), a), int_zero())));
    // Says that a is not below itself, but with the one written as succ zero, unlike the literal
    // in Int.lt.
    prelude_int_add_theorem(env, "Int.not_add_one_le_self", forall_({a}, not_(ile(iadd(a, int_one()), a))));
    // Negation reverses the order, so the sides swap: 2 ≤ 5 gives -5 ≤ -2. The next lemma is the
    // converse.
    prelude_int_add_theorem(env, "Int.neg_le_neg", forall_({iA, iB}, arrow(ile(iA, iB), ile(ineg(iB), ineg(iA)))));
    prelude_int_add_theorem(env, "Int.le_of_neg_le_neg", forall_({iA, iB}, arrow(ile(ineg(iB), ineg(iA)), ile(iA, iB))));
    // Taking one away is written as adding minus one, not with Int.sub, and the lemmas below keep
    // to this form.
    prelude_int_add_theorem(env, "Int.add_one_sub_one", forall_({x}, eqi(iadd(iadd(x, int_one()), int_minus_one()), x)));
    prelude_int_add_theorem(env, "Int.sub_one_add_one", forall_({x}, eqi(iadd(iadd(x, int_minus_one()), int_one()), x)));
    prelude_int_add_theorem(env, "Int.subNatNat_succ_succ", forall_({m, n}, eqi(subnn(succ(m), succ(n)), subnn(m, n))));
    // One more on the left raises the difference by one, one more on the right lowers it. For m =
    // 2 and n = 5, 3 - 5 is -2, and so is -3 + 1.
    prelude_int_add_theorem(env, "Int.subNatNat_succ_left", forall_({m, n}, eqi(subnn(succ(m), n), iadd(subnn(m, n), int_one()))));
    prelude_int_add_theorem(env, "Int.subNatNat_succ_right", 
                forall_({m, n}, eqi(subnn(m, succ(n)), iadd(subnn(m, n), int_minus_one()))));
    // Peels one unit off a non-negative second operand, and the next lemma does it for a negative
    // one. Together they give the step cases for induction on the second operand of Int.add.
    prelude_int_add_theorem(env, "Int.add_ofNat_succ", 
                forall_({a, n}, eqi(iadd(a, ofnat(succ(n))), iadd(iadd(a, ofnat(n)), int_one()))));
    // negSucc (n+1) is one less than negSucc n: for n = 1, adding -3 equals adding -2 and then -1.
    prelude_int_add_theorem(env, "Int.add_negSucc_succ", 
                forall_({a, n}, eqi(iadd(a, app(C("Int.negSucc"), {succ(n)})),
                                    iadd(iadd(a, app(C("Int.negSucc"), {n})), int_minus_one()))));
    // Here a and b are explicit, unlike in the neighbouring order lemmas, so callers must pass
    // both before the hypothesis.
    prelude_int_add_theorem(env, "Int.sub_one_le_of_le", 
                forall_({a, B}, arrow(ile(a, B), ile(iadd(a, int_minus_one()), iadd(B, int_minus_one())))));
    // Associativity for the special case where the last term is one; Int.add_sub_one has minus
    // one. The full Int.add_assoc follows from these by moving one unit at a time.
    prelude_int_add_theorem(env, "Int.add_add_one", forall_({a, B}, eqi(iadd(iadd(a, B), int_one()), iadd(a, iadd(B, int_one())))));
    prelude_int_add_theorem(env, "Int.add_sub_one", 
                forall_({a, B}, eqi(iadd(iadd(a, B), int_minus_one()), iadd(a, iadd(B, int_minus_one())))));
    prelude_int_add_theorem(env, "Int.add_assoc", forall_({a, B, C_}, eqi(iadd(iadd(a, B), C_), iadd(a, iadd(B, C_)))));
    // The shared term is bound after the hypothesis, here and in Int.add_le_add_left, so the
    // inequality comes first in a call.
    prelude_int_add_theorem(env, "Int.add_le_add_right", 
                forall_({iA, iB}, arrow(ile(iA, iB), forall_({C_}, ile(iadd(iA, C_), iadd(iB, C_))))));
    prelude_int_add_theorem(env, "Int.add_le_add_left", 
                forall_({iA, iB}, arrow(ile(iA, iB), forall_({C_}, ile(iadd(C_, iA), iadd(C_, iB))))));
    prelude_int_add_theorem(env, "Int.add_le_add", 
                forall_({iA, iB, iC, iD}, arrow(ile(iA, iB), arrow(ile(iC, iD), ile(iadd(iA, iC), iadd(iB, iD))))));
    // Only the left operands differ, so the direction is kept; subtracting the two sides from a
    // common term would reverse it.
    prelude_int_add_theorem(env, "Int.sub_le_sub_right", 
                forall_({iA, iB}, arrow(ile(iA, iB), forall_({C_}, ile(isub(iA, C_), isub(iB, C_))))));
    // An equivalence in both directions, because Int subtraction does not stop at zero: 7 - 3 ≤ 4
    // exactly when 7 ≤ 4 + 3.
    prelude_int_add_theorem(env, "Int.sub_le_iff_le_add", 
                forall_({iA, iB, iC}, iff(ile(isub(iA, iB), iC), ile(iA, iadd(iC, iB)))));
    // The counterpart for a difference on the right: 2 ≤ 7 - 5 exactly when 2 + 5 ≤ 7.
    prelude_int_add_theorem(env, "Int.le_sub_iff_add_le", 
                forall_({iA, iB, iC}, iff(ile(iA, isub(iB, iC)), ile(iadd(iA, iC), iB))));
    // Cancels a common term. c is implicit and read off the hypothesis, so that must visibly have
    // the form a + c ≤ b + c.
    prelude_int_add_theorem(env, "Int.le_of_add_le_add_right", 
                forall_({iA, iB, iC}, arrow(ile(iadd(iA, iC), iadd(iB, iC)), ile(iA, iB))));
}

} // namespace
} // namespace lemma_lib

// Needs the core types, the recursor definitions and the logic group in env first, because the
// statements mention constants from them such as Nat.add, List.append and Int.lt.
void prelude_add_lemmas(Environment& env)
{
    lemma_lib::add_nat_group(env);
    lemma_lib::add_list_bool_group(env);
    lemma_lib::add_neg_group(env);
}

// Kept as a separate step after prelude_add_lemmas; it also adds the Nat facts about pred, sub and
// ble that belong with integer subtraction.
void prelude_add_int_lemmas(Environment& env) { lemma_lib::add_int_group(env); }

} // namespace quarnel::lean
