/*
 * Builds the starting environment layer by layer and keeps one shared copy of it. build_prelude
 * adds the sorry axiom, then runs the core types, the recursor definitions, the logic group, the
 * two lemma groups and the harness over the same Environment, and later layers use constants that
 * earlier ones declare. prelude_add_core keeps the same order inside itself, so a block moved
 * above the types it mentions would refer to names not yet in the environment. prelude_env runs
 * the build under a once-flag and gives callers shared ownership of the const result.
 */
#include "lean/prelude/prelude.h"

#include "lean/prelude/prelude_terms.h"

#include <mutex>

namespace quarnel::lean {

using namespace prelude_terms;

namespace {

Expr Prop() { return mk_prop(); }
Expr Type() { return mk_type(); }
Expr Nat() { return C("Nat"); }
Expr Int() { return C("Int"); }
Expr Bool() { return C("Bool"); }

} // namespace

// The number after an inductive type's signature counts its leading parameters; arguments after
// those are indices, which a constructor may set to different values. The order of the
// constructors is also the order in which the recursor takes its cases, and
// prelude_add_recursor_defs depends on it.
void prelude_add_core(Environment& env, const PreludeOptions& o)
{
    const Level u = U("u"), v = U("v");
    // 2-4: True, False, Empty
    add_inductive(env, o, "prelude True", "True", {}, Prop(), 0, {{"True.intro", C("True")}});
    add_inductive(env, o, "prelude False", "False", {}, Prop(), 0, {});
    add_inductive(env, o, "prelude Empty", "Empty", {}, Type(), 0, {});
    {
        Var a = var("a", Prop()), b = var("b", Prop());
        Var l = var("left", a), r = var("right", b);
        add_inductive(env, o, "prelude And", "And", {}, forall_({a, b}, Prop()), 2,
                      {{"And.intro", forall_({a, b, l, r}, app(C("And"), {a, b}))}});
    }
    {
        Var a = var("a", Prop()), b = var("b", Prop());
        Var ia = ivar("a", Prop()), ib = ivar("b", Prop());
        Var h1 = var("h", ia), h2 = var("h", ib);
        add_inductive(env, o, "prelude Or", "Or", {}, forall_({a, b}, Prop()), 2,
                      {{"Or.inl", forall_({ia, ib, h1}, app(C("Or"), {ia, ib}))},
                       {"Or.inr", forall_({ia, ib, h2}, app(C("Or"), {ia, ib}))}});
    }
    {
        Var al = ivar("α", sort(u));
        Var a = var("a", al), b = var("b", al);
        // α and a are parameters and b is an index. Eq.refl only yields a = a, so case analysis on
        // a proof of a = b replaces b by a.
        add_inductive(env, o, "prelude Eq", "Eq", {"u"}, forall_({al, a, b}, Prop()), 2,
                      {{"Eq.refl", forall_({al, a}, app(C("Eq", {u}), {al, a, a}))}});
    }
    {
        Var al = ivar("α", sort(u));
        Var p = var("p", arrow(al, Prop()));
        Var w = var("w", al);
        Var h = var("h", app(p, {w}));
        // h has type p w, so the witness w must be bound before it.
        add_inductive(env, o, "prelude Exists", "Exists", {"u"}, forall_({al, p}, Prop()), 2,
                      {{"Exists.intro", forall_({al, p, w, h}, app(C("Exists", {u}), {al, p}))}});
    }
    {
        Var a = var("a", Prop());
        add_def(env, "Not", {}, arrow(Prop(), Prop()), fun_({a}, arrow(a, C("False"))));
    }
    {
        Var a = var("a", Prop()), b = var("b", Prop());
        // Iff is a definition over And, not an inductive type, so it has no constructor or
        // recursor of its own; Iff.intro and Iff.mp are stated later as theorems.
        add_def(env, "Iff", {}, forall_({a, b}, Prop()), fun_({a, b}, app(C("And"), {arrow(a, b), arrow(b, a)})));
    }
    {
        Var al = ivar("α", sort(u));
        Var a = var("a", al), b = var("b", al);
        add_def(env, "Ne", {"u"}, forall_({al, a, b}, Prop()),
                fun_({al, a, b}, app(C("Not"), {app(C("Eq", {u}), {al, a, b})})));
    }
    {
        Var p = var("p", Prop());
        Var hf = var("h", app(C("Not"), {p})), ht = var("h", p);
        // The result is in Type, not Prop, so a case split on a decision may return data such as a
        // Bool.
        add_inductive(env, o, "prelude Decidable", "Decidable", {}, forall_({p}, Type()), 1,
                      {{"Decidable.isFalse", forall_({p, hf}, app(C("Decidable"), {p}))},
                       {"Decidable.isTrue", forall_({p, ht}, app(C("Decidable"), {p}))}});
    }
    {
        Var a = ivar("a", Prop()), b = ivar("b", Prop());
        // Eq is taken at level one because the things compared are propositions, and their type
        // Prop itself lives in Sort 1.
        add_axiom(env, "propext", {}, forall_({a, b}, arrow(app(C("Iff"), {a, b}), app(C("Eq", {level_one()}), {Prop(), a, b}))),
                  AxiomClass::Standard);
    }
    {
        Var al = var("α", sort(u));
        Var val = var("val", al);
        add_inductive(env, o, "Nonempty", "Nonempty", {"u"}, forall_({al}, Prop()), 1,
                      {{"Nonempty.intro", forall_({al, val}, app(C("Nonempty", {u}), {al}))}});
    }
    {
        Var al = ivar("α", sort(u));
        // Nonempty is a proposition and gives no access to its witness; this axiom is the step
        // from it back to an element of α.
        add_axiom(env, "Classical.choice", {"u"}, forall_({al}, arrow(app(C("Nonempty", {u}), {al}), al)), AxiomClass::Standard);
    }
    {
        Var al = ivar("α", sort(u));
        Var a = ivar("a", al), b = ivar("b", al);
        Expr eq = app(C("Eq", {u}), {al, a, b});
        add_axiom(env, "Quot.sound", {"u"}, forall_({al, a, b}, arrow(eq, eq)), AxiomClass::Standard);
    }
    add_inductive(env, o, "Bool", "Bool", {}, Type(), 0, {{"Bool.false", Bool()}, {"Bool.true", Bool()}});
    add_inductive(env, o, "Nat", "Nat", {}, Type(), 0, {{"Nat.zero", Nat()}, {"Nat.succ", arrow(Nat(), Nat())}});
    {
        Var n = var("n", Nat()), m = var("m", Nat());
        Var in = ivar("n", Nat()), im = ivar("m", Nat());
        Var h = var("h", app(C("Nat.le"), {in, im}));
        // n is a parameter and m an index, since Nat.le.step raises only the right side. 2 ≤ 4 is
        // Nat.le.refl at 2 followed by two steps.
        add_inductive(env, o, "Nat.le", "Nat.le", {}, forall_({n, m}, Prop()), 1,
                      {{"Nat.le.refl", forall_({in}, app(C("Nat.le"), {in, in}))},
                       {"Nat.le.step", forall_({in, im, h}, app(C("Nat.le"), {in, app(C("Nat.succ"), {im})}))}});
    }
    // Int.negSucc n stands for -(n+1), so -1 is negSucc 0 and zero has the single form ofNat 0.
    add_inductive(env, o, "Int", "Int", {}, Type(), 0,
                  {{"Int.ofNat", arrow(Nat(), Int())}, {"Int.negSucc", arrow(Nat(), Int())}});
    {
        Var n = var("n", Nat()), m = var("m", Nat());
        // n < m unfolds to succ n ≤ m: 2 < 3 is 3 ≤ 3.
        add_def(env, "Nat.lt", {}, forall_({n, m}, Prop()), fun_({n, m}, app(C("Nat.le"), {app(C("Nat.succ"), {n}), m})));
    }
    {
        Var n = var("n", Nat()), val = var("val", Nat());
        Var lt = var("isLt", app(C("Nat.lt"), {val, n}));
        add_inductive(env, o, "Fin", "Fin", {}, forall_({n}, Type()), 1,
                      {{"Fin.mk", forall_({n, val, lt}, app(C("Fin"), {n}))}});
    }
    {
        Var al = var("α", type_u(u));
        Var ial = ivar("α", type_u(u));
        Var val = var("val", ial);
        add_inductive(env, o, "Option", "Option", {"u"}, forall_({al}, type_u(u)), 1,
                      {{"Option.none", forall_({ial}, app(C("Option", {u}), {ial}))},
                       {"Option.some", forall_({ial, val}, app(C("Option", {u}), {ial}))}});
    }
    {
        Var al = var("α", type_u(u));
        Var head = var("head", al), tail = var("tail", app(C("List", {u}), {al}));
        add_inductive(env, o, "List", "List", {"u"}, forall_({al}, type_u(u)), 1,
                      {{"List.nil", forall_({al}, app(C("List", {u}), {al}))},
                       {"List.cons", forall_({al, head, tail}, app(C("List", {u}), {al}))}});
    }
    {
        Var al = var("α", type_u(u)), be = var("β", type_u(v));
        Var fst = var("fst", al), snd = var("snd", be);
        // The larger of the two levels, so that a pair of a Type 0 and a Type 2 component lives in
        // Type 2.
        Expr ty = type_u(level_max(u, v));
        add_inductive(env, o, "Prod", "Prod", {"u", "v"}, forall_({al, be}, ty), 2,
                      {{"Prod.mk", forall_({al, be, fst, snd}, app(C("Prod", {u, v}), {al, be}))}});
    }
    {
        Var al = var("α", type_u(u)), be = var("β", type_u(v));
        Var va = var("val", al), vb = var("val", be);
        Expr ty = type_u(level_max(u, v));
        add_inductive(env, o, "Sum", "Sum", {"u", "v"}, forall_({al, be}, ty), 2,
                      {{"Sum.inl", forall_({al, be, va}, app(C("Sum", {u, v}), {al, be}))},
                       {"Sum.inr", forall_({al, be, vb}, app(C("Sum", {u, v}), {al, be}))}});
    }
}

Environment build_prelude(const PreludeOptions& options)
{
    Environment env;
    {
        Var al = var("α", sort(U("u")));
        Declaration sorry;
        sorry.kind = DeclKind::AxiomDecl;
        sorry.name = "sorryAx";
        sorry.level_params = {"u"};
        // The type says that every α has an element, so this constant closes any goal. Its own
        // axiom class keeps it apart from the Standard axioms.
        sorry.type = forall_({al}, al);
        sorry.axiom_class = AxiomClass::Sorry;
        env_add(env, std::move(sorry));
    }
    prelude_add_core(env, options);
    prelude_add_recursor_defs(env, options);
    prelude_add_logic(env, options);
    prelude_add_lemmas(env);
    prelude_add_int_lemmas(env);
    harness_build(env, options);
    return env;
}

std::shared_ptr<const Environment> prelude_env()
{
    static std::once_flag once;
    static std::shared_ptr<const Environment> shared;
    // If the build throws, the flag stays unset and the next call tries again. Nothing reached
    // from build_prelude may call prelude_env, because that would enter the same flag while it is
    // still running.
    std::call_once(once, [] { shared = std::make_shared<const Environment>(build_prelude()); });
    return shared;
}

} // namespace quarnel::lean
