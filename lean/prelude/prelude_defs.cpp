// The prelude's computable definitions, written with the recursors of the core types, and the
// logic group (connectives, equality lemmas, the subtype and the classical statements).
#include "lean/prelude/prelude.h"

#include "lean/prelude/prelude_terms.h"

namespace quarnel::lean {

using namespace prelude_terms;

namespace {

// fun (_ : dom) => body, with a body that does not use the variable.
Expr const_fun(Expr dom, Expr body) { return mk_lam("_", BinderKind::Explicit, std::move(dom), expr_lift(body, 1)); }
// Level one is the universe of the motive's result. It fits Nat, Int, Bool and functions between
// them, and also Prop-valued motives, because Prop itself lives in Sort 1.
Expr nat_rec1() { return C("Nat.rec", {level_one()}); }
Expr int_rec1() { return C("Int.rec", {level_one()}); }
Expr bool_rec1() { return C("Bool.rec", {level_one()}); }
Expr NatT() { return C("Nat"); }
Expr IntT() { return C("Int"); }
Expr BoolT() { return C("Bool"); }
Expr succ(Expr e) { return app(C("Nat.succ"), {std::move(e)}); }

} // namespace

// Each recursor call passes the motive, then one case per constructor in declaration order, and
// last the value being taken apart; the list recursor takes the element type before all of these.
// Swapping two cases of the same type would still typecheck but change the meaning.
void prelude_add_recursor_defs(Environment& env, const PreludeOptions& o)
{
    const Expr nn = arrow(NatT(), NatT());
    const Expr nnn = arrow(NatT(), nn);
    {
        Var a = var("a", NatT()), b = var("b", NatT()), u = var("_", NatT()), ih = var("ih", NatT());
        // Recurses on b, starting from a and adding one succ per step: 2 + 3 goes 2, 3, 4, 5. So a
        // + 0 and a + succ b reduce by computation, while 0 + b with an unknown b does not.
        add_def(env, "Nat.add", {}, nnn,
                fun_({a, b}, app(nat_rec1(), {const_fun(NatT(), NatT()), a, fun_({u, ih}, succ(ih)), b})));
    }
    {
        Var n = var("n", NatT()), m = var("m", NatT()), u = var("_", NatT());
        // The step case returns the smaller number m and ignores the recursive result, so pred 5
        // is 4. The zero case makes pred 0 equal 0.
        add_def(env, "Nat.pred", {}, nn,
                fun_({n}, app(nat_rec1(), {const_fun(NatT(), NatT()), C("Nat.zero"), fun_({m, u}, m), n})));
    }
    {
        Var a = var("a", NatT()), b = var("b", NatT()), u = var("_", NatT()), ih = var("ih", NatT());
        // Applies Nat.pred b times to a, so the result stops at zero: 2 - 3 goes 2, 1, 0, 0. It
        // needs Nat.pred to be declared already.
        add_def(env, "Nat.sub", {}, nnn,
                fun_({a, b}, app(nat_rec1(), {const_fun(NatT(), NatT()), a, fun_({u, ih}, app(C("Nat.pred"), {ih})), b})));
    }
    {
        Var a = var("a", NatT()), b = var("b", NatT()), u = var("_", NatT()), ih = var("ih", NatT());
        // Adds a once for each succ in b, starting from zero: 3 * 2 goes 0, 3, 6.
        add_def(env, "Nat.mul", {}, nnn,
                fun_({a, b}, app(nat_rec1(), {const_fun(NatT(), NatT()), C("Nat.zero"),
                                              fun_({u, ih}, app(C("Nat.add"), {ih, a})), b})));
    }
    const Expr nb = arrow(NatT(), BoolT());
    const Expr nnb = arrow(NatT(), nb);
    {
        // The recursion on a returns a function Nat → Bool, so ih compares the predecessor of a
        // with whatever second number it is given. That is what lets both numbers shrink together.
        Var a = var("a", NatT()), m = var("m", NatT()), u = var("_", NatT()), ub = var("_", BoolT());
        Var ih = var("ih", nb), b = var("b", NatT()), b2 = var("b'", NatT());
        // With a at zero, the answer is true only when the other number is zero as well.
        Expr zero_case = fun_({m}, app(nat_rec1(), {const_fun(NatT(), BoolT()), C("Bool.true"),
                                                     fun_({u, ub}, C("Bool.false")), m}));
        // A successor never equals zero; otherwise both sides drop one succ. For 2 and 3 this asks
        // about 1 and 2, then 0 and 1, which the zero case answers with false.
        Expr succ_case = fun_({u, ih, b}, app(nat_rec1(), {const_fun(NatT(), BoolT()), C("Bool.false"),
                                                            fun_({b2, ub}, app(ih, {b2})), b}));
        add_def(env, "Nat.beq", {}, nnb, fun_({a}, app(nat_rec1(), {const_fun(NatT(), nb), zero_case, succ_case, a})));
    }
    {
        Var a = var("a", NatT()), u = var("_", NatT()), ub = var("_", BoolT());
        Var ih = var("ih", nb), b = var("b", NatT()), b2 = var("b'", NatT());
        // Differs from Nat.beq only here: zero is at most every number. So 1 and 3 lead to 0 and
        // 2, which is true, while 2 and 1 lead to 1 and 0, which the succ case makes false.
        Expr zero_case = fun_({u}, C("Bool.true"));
        Expr succ_case = fun_({u, ih, b}, app(nat_rec1(), {const_fun(NatT(), BoolT()), C("Bool.false"),
                                                            fun_({b2, ub}, app(ih, {b2})), b}));
        add_def(env, "Nat.ble", {}, nnb, fun_({a}, app(nat_rec1(), {const_fun(NatT(), nb), zero_case, succ_case, a})));
    }
    const Expr bb = arrow(BoolT(), BoolT());
    {
        Var x = var("x", BoolT());
        // Bool.false is the first constructor, so the first case is the answer for false: here
        // true.
        add_def(env, "Bool.not", {}, bb, fun_({x}, app(bool_rec1(), {const_fun(BoolT(), BoolT()), C("Bool.true"), C("Bool.false"), x})));
    }
    {
        Var x = var("x", BoolT()), y = var("y", BoolT());
        // Both connectives branch on x alone: for false, "and" gives false and "or" gives y; for
        // true, "and" gives y and "or" gives true.
        add_def(env, "Bool.and", {}, arrow(BoolT(), bb),
                fun_({x, y}, app(bool_rec1(), {const_fun(BoolT(), BoolT()), C("Bool.false"), y, x})));
        add_def(env, "Bool.or", {}, arrow(BoolT(), bb),
                fun_({x, y}, app(bool_rec1(), {const_fun(BoolT(), BoolT()), y, C("Bool.true"), x})));
    }
    const Level u = U("u"), v = U("v");
    {
        Var al = ivar("α", type_u(u));
        Expr list_a = app(C("List", {u}), {al});
        Var xs = var("xs", list_a), h = var("_", al), t = var("_", list_a), ih = var("ih", NatT());
        // The recursor's first level belongs to the result and the second to the list elements.
        // The result here is Nat, hence level one.
        add_def(env, "List.length", {"u"}, forall_({al, xs}, NatT()),
                fun_({al, xs}, app(C("List.rec", {level_one(), u}),
                                   {al, const_fun(list_a, NatT()), C("Nat.zero"), fun_({h, t, ih}, succ(ih)), xs})));
    }
    {
        Var al = ivar("α", type_u(u));
        Expr list_a = app(C("List", {u}), {al});
        Var xs = var("xs", list_a), ys = var("ys", list_a), h = var("h", al), t = var("_", list_a), ih = var("ih", list_a);
        // Recurses on xs and puts ys in the nil case: [1, 2] with [3] starts at [3], then conses
        // 2, then 1. The result level is succ u because a list over Type u lives in Sort (u+1).
        add_def(env, "List.append", {"u"}, forall_({al, xs, ys}, list_a),
                fun_({al, xs, ys}, app(C("List.rec", {Level::succ(u), u}),
                                       {al, const_fun(list_a, list_a), ys,
                                        fun_({h, t, ih}, app(C("List.cons", {u}), {al, h, ih})), xs})));
    }
    {
        Var al = ivar("α", type_u(u)), be = ivar("β", type_u(v));
        Expr list_a = app(C("List", {u}), {al});
        Expr list_b = app(C("List", {v}), {be});
        Var f = var("f", arrow(al, be)), xs = var("xs", list_a), h = var("h", al), t = var("_", list_a), ih = var("ih", list_b);
        // The result is a list over β, so its level is succ v, and both nil and cons are built at
        // β and v while the recursion still runs over the list of α.
        add_def(env, "List.map", {"u", "v"}, forall_({al, be, f, xs}, list_b),
                fun_({al, be, f, xs}, app(C("List.rec", {Level::succ(v), u}),
                                          {al, const_fun(list_a, list_b), app(C("List.nil", {v}), {be}),
                                           fun_({h, t, ih}, app(C("List.cons", {v}), {be, app(f, {h}), ih})), xs})));
    }
    {
        Var al = ivar("α", type_u(u)), be = ivar("β", type_u(v));
        Var p = var("p", app(C("Prod", {u, v}), {al, be}));
        // Projection indices start at 0 and count the fields of Prod.mk only, not the two type
        // parameters before them.
        add_def(env, "Prod.fst", {"u", "v"}, forall_({al, be, p}, al), fun_({al, be, p}, mk_proj("Prod", 0, p)));
        add_def(env, "Prod.snd", {"u", "v"}, forall_({al, be, p}, be), fun_({al, be, p}, mk_proj("Prod", 1, p)));
    }
    {
        Var i = var("i", IntT()), n = var("n", NatT()), k = var("k", NatT()), ui = var("_", IntT());
        // A second split on n is needed because zero must stay ofNat 0. For n = k+1 the result is
        // negSucc k, so 3 becomes negSucc 2, which is -3.
        Expr of_nat_case = fun_({n}, app(nat_rec1(), {const_fun(NatT(), IntT()), app(C("Int.ofNat"), {C("Nat.zero")}),
                                                      fun_({k, ui}, app(C("Int.negSucc"), {k})), n}));
        // negSucc n is -(n+1), so its negation is ofNat (n+1); negSucc 2 goes back to 3.
        Expr neg_case = fun_({n}, app(C("Int.ofNat"), {succ(n)}));
        add_def(env, "Int.neg", {}, arrow(IntT(), IntT()),
                fun_({i}, app(int_rec1(), {const_fun(IntT(), IntT()), of_nat_case, neg_case, i})));
    }
    {
        Var n = var("n", NatT());
        // The integer is an index, not a parameter, and the one constructor only reaches values of
        // the form ofNat n, so no negSucc value can satisfy it.
        add_inductive(env, o, "Int.NonNeg", "Int.NonNeg", {}, arrow(IntT(), mk_prop()), 0,
                      {{"Int.NonNeg.mk", forall_({n}, app(C("Int.NonNeg"), {app(C("Int.ofNat"), {n})}))}});
    }
    {
        Var a = var("a", IntT()), n = var("n", NatT()), b = var("b", IntT()), m = var("m", NatT()), u2 = var("_", NatT());
        Expr ip = arrow(IntT(), mk_prop());
        // For a = ofNat n: compare the naturals if b is ofNat m, and give False if b is negative.
        Expr pos = fun_({n, b}, app(int_rec1(), {const_fun(IntT(), mk_prop()), fun_({m}, app(C("Nat.le"), {n, m})),
                                                 const_fun(NatT(), C("False")), b}));
        // For a = negSucc n: a non-negative b gives True, and two negatives compare the other way
        // round. -3 ≤ -2 has n = 2 and m = 1 and becomes 1 ≤ 2.
        Expr neg = fun_({n, b}, app(int_rec1(), {const_fun(IntT(), mk_prop()), const_fun(NatT(), C("True")),
                                                 fun_({m}, app(C("Nat.le"), {m, n})), b}));
        (void)u2;
        add_def(env, "Int.le", {}, arrow(IntT(), ip), fun_({a}, app(int_rec1(), {const_fun(IntT(), ip), pos, neg, a})));
    }
    {
        Var m = var("m", NatT()), n = var("n", NatT());
        // The integer m - n for two naturals. The test n ≤ m picks the branch, with the false case
        // first, so Nat.sub is used in the direction where it does not cut off. For 2 and 5 the
        // test is false, n - m is 3, its pred is 2, and negSucc 2 is -3.
        add_def(env, "Int.subNatNat", {}, arrow(NatT(), arrow(NatT(), IntT())),
                fun_({m, n}, app(bool_rec1(), {const_fun(BoolT(), IntT()),
                                               app(C("Int.negSucc"), {app(C("Nat.pred"), {app(C("Nat.sub"), {n, m})})}),
                                               app(C("Int.ofNat"), {app(C("Nat.sub"), {m, n})}),
                                               app(C("Nat.ble"), {n, m})})));
    }
    {
        Var a = var("a", IntT()), m = var("m", NatT()), b = var("b", IntT()), n = var("n", NatT());
        Expr ii = arrow(IntT(), IntT());
        // A non-negative m plus negSucc n is m - (n+1), left to Int.subNatNat to find the sign: 5
        // + (-3) has n = 2 and becomes 5 - 3.
        Expr pos = fun_({m, b}, app(int_rec1(), {const_fun(IntT(), IntT()),
                                                 fun_({n}, app(C("Int.ofNat"), {app(C("Nat.add"), {m, n})})),
                                                 fun_({n}, app(C("Int.subNatNat"), {m, succ(n)})), b}));
        // The mixed case mirrors the one above. For two negatives, -(m+1) - (n+1) is -(m+n+2),
        // hence the extra succ: -2 + -3 has m = 1 and n = 2 and gives negSucc 4, which is -5.
        Expr neg = fun_({m, b}, app(int_rec1(), {const_fun(IntT(), IntT()),
                                                 fun_({n}, app(C("Int.subNatNat"), {n, succ(m)})),
                                                 fun_({n}, app(C("Int.negSucc"), {succ(app(C("Nat.add"), {m, n}))})), b}));
        add_def(env, "Int.add", {}, arrow(IntT(), ii), fun_({a}, app(int_rec1(), {const_fun(IntT(), ii), pos, neg, a})));
    }
    {
        Var a = var("a", IntT()), b = var("b", IntT());
        add_def(env, "Int.sub", {}, arrow(IntT(), arrow(IntT(), IntT())),
                fun_({a, b}, app(C("Int.add"), {a, app(C("Int.neg"), {b})})));
        // a < b means a + 1 ≤ b, with the 1 written as a numeric literal under Int.ofNat, not as
        // succ zero. Lemmas that should match an unfolded Int.lt need that same form.
        add_def(env, "Int.lt", {}, arrow(IntT(), arrow(IntT(), mk_prop())),
                fun_({a, b}, app(C("Int.le"), {app(C("Int.add"), {a, app(C("Int.ofNat"), {mk_nat_lit(1)})}), b})));
    }
}

// Definitions here carry a body, while add_theorem receives only a statement. Of the declarations
// in this group, only the definitions can therefore be unfolded.
void prelude_add_logic(Environment& env, const PreludeOptions& o)
{
    const Level u = U("u"), v = U("v");
    const Expr P = mk_prop();
    {
        Var c = ivar("C", sort(u)), h = var("h", C("False"));
        // False has no constructors, so its recursor takes no cases, just the constant motive and
        // the proof h. C may be in any Sort, so this closes proof goals and data goals alike.
        add_def(env, "False.elim", {"u"}, forall_({c, h}, c), fun_({c, h}, app(C("False.rec", {u}), {const_fun(C("False"), c), h})));
    }
    {
        Var a = ivar("a", P), b = ivar("b", sort(u)), h1 = var("h1", a), h2 = var("h2", app(C("Not"), {a}));
        // Not a unfolds to a → False, so h2 can be applied to h1 directly, and False.elim turns
        // the result into b.
        add_def(env, "absurd", {"u"}, forall_({a, b, h1, h2}, b),
                fun_({a, b, h1, h2}, app(C("False.elim", {u}), {b, app(h2, {h1})})));
    }
    {
        Var a = ivar("a", P), b = ivar("b", P), h = var("h", app(C("And"), {a, b}));
        add_theorem(env, "And.left", {}, forall_({a, b, h}, a));
        add_theorem(env, "And.right", {}, forall_({a, b, h}, b));
    }
    {
        Var a = ivar("a", P), b = ivar("b", P), mp = var("mp", arrow(a, b)), mpr = var("mpr", arrow(b, a));
        add_theorem(env, "Iff.intro", {}, forall_({a, b, mp, mpr}, app(C("Iff"), {a, b})));
        Var h = var("h", app(C("Iff"), {a, b}));
        // The conclusion is itself an arrow, so a caller can pass the proof of a as a further
        // argument.
        add_theorem(env, "Iff.mp", {}, forall_({a, b, h}, arrow(a, b)));
        add_theorem(env, "Iff.mpr", {}, forall_({a, b, h}, arrow(b, a)));
    }
    {
        Var al = ivar("α", sort(u));
        // The motive ends in Prop, so Eq.subst rewrites inside propositions only and cannot
        // transport data. It is implicit and has to be found from the use.
        Var motive = ivar("motive", arrow(al, P));
        Var a = ivar("a", al), b = ivar("b", al), c = ivar("c", al);
        auto eq = [&](const Expr& x, const Expr& y) { return app(C("Eq", {u}), {al, x, y}); };
        Var h = var("h", eq(a, b)), ha = var("ha", app(motive, {a}));
        add_theorem(env, "Eq.subst", {"u"}, forall_({al, motive, a, b, h, ha}, app(motive, {b})));
        add_theorem(env, "Eq.symm", {"u"}, forall_({al, a, b, h}, eq(b, a)));
        Var h1 = var("h1", eq(a, b)), h2 = var("h2", eq(b, c));
        add_theorem(env, "Eq.trans", {"u"}, forall_({al, a, b, c, h1, h2}, eq(a, c)));
        Var be = ivar("β", sort(v));
        Var f = var("f", arrow(al, be));
        // α and β have separate levels, so the resulting equation is stated at v, the level of f's
        // result.
        add_theorem(env, "congrArg", {"u", "v"},
                    forall_({al, be, f, a, b, h}, app(C("Eq", {v}), {be, app(f, {a}), app(f, {b})})));
    }
    {
        Var al = ivar("α", sort(u)), p = var("p", arrow(al, P));
        Var ip = ivar("p", arrow(al, P));
        Var val = var("val", al), prop = var("property", app(ip, {val}));
        // p is explicit in the type but implicit in the constructor, hence the two variables p and
        // ip, which share the binder name p.
        add_inductive(env, o, "Subtype", "Subtype", {"u"}, forall_({al, p}, sort(u)), 2,
                      {{"Subtype.mk", forall_({al, ip, val, prop}, app(C("Subtype", {u}), {al, ip}))}});
        Var s = var("s", app(C("Subtype", {u}), {al, ip}));
        add_def(env, "Subtype.val", {"u"}, forall_({al, ip, s}, al), fun_({al, ip, s}, mk_proj("Subtype", 0, s)));
        // The type of the second field depends on the first: it is p applied to Subtype.val of the
        // same s. Subtype.val must therefore be declared before it.
        add_def(env, "Subtype.property", {"u"},
                forall_({al, ip, s}, app(ip, {app(C("Subtype.val", {u}), {al, ip, s})})),
                fun_({al, ip, s}, mk_proj("Subtype", 1, s)));
    }
    const Level one = level_one();
    auto eqb = [&](const Expr& x, const Expr& y) { return app(C("Eq", {one}), {C("Bool"), x, y}); };
    {
        Var h = var("h", eqb(C("Bool.true"), C("Bool.false")));
        add_theorem(env, "Classical.true_ne_false", {}, forall_({h}, C("False")));
    }
    {
        Var a = var("a", P), b = var("b", P), x = var("x", C("Bool"));
        // Holds of x when x is true and a holds, or x is false and b holds. If a is True then true
        // qualifies; if b is True then false does.
        add_def(env, "Classical.pick_pred", {}, forall_({a, b}, arrow(C("Bool"), P)),
                fun_({a, b, x}, app(C("Or"), {app(C("And"), {eqb(x, C("Bool.true")), a}),
                                             app(C("And"), {eqb(x, C("Bool.false")), b})})));
        add_def(env, "Classical.pick_type", {}, forall_({a, b}, mk_type()),
                fun_({a, b}, app(C("Subtype", {one}), {C("Bool"), app(C("Classical.pick_pred"), {a, b})})));
    }
    {
        Var p = var("p", P);
        auto pick_type = [&](const Expr& a, const Expr& b) { return app(C("Classical.pick_type"), {a, b}); };
        auto pick_pred = [&](const Expr& a, const Expr& b) { return app(C("Classical.pick_pred"), {a, b}); };
        Var heq = var("heq", app(C("Eq", {one}), {P, p, C("True")}));
        Var h1 = var("h1", app(C("Nonempty", {one}), {pick_type(C("True"), p)}));
        Var h2 = var("h2", app(C("Nonempty", {one}), {pick_type(p, C("True"))}));
        // The Bool that choice picks from pick_type a b, given a proof h that this type is
        // nonempty.
        auto chosen = [&](const Expr& a, const Expr& b, const Expr& h) {
            return app(C("Subtype.val", {one}),
                       {C("Bool"), pick_pred(a, b), app(C("Classical.choice", {one}), {pick_type(a, b), h})});
        };
        // If p equals True, the pairs (True, p) and (p, True) give the same predicate, so choice
        // picks the same Bool from both types. With Classical.true_ne_false this is the core of
        // deriving the excluded middle from choice: when the two picks differ, p cannot hold.
        add_theorem(env, "Classical.pick_eq_of_eq", {},
                    forall_({p, heq, h1, h2}, eqb(chosen(C("True"), p, h1), chosen(p, C("True"), h2))));
        add_theorem(env, "Classical.em", {}, forall_({p}, app(C("Or"), {p, app(C("Not"), {p})})));
        Var ip = ivar("p", P);
        Var h = var("h", app(C("Not"), {app(C("Not"), {ip})}));
        add_theorem(env, "Classical.byContradiction", {}, forall_({ip, h}, ip));
    }
}

} // namespace quarnel::lean
