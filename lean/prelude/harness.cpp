// The harness theory: reachability of transition systems, ratchets, append-only prefixes and
// caches, step budgets, retries, slot rotation and failover, under the namespace `Harness`.
// Definitions carry their values so they unfold; theorems are trusted statements like the
// prelude's own lemmas. Numbers are built from `Nat.zero` and `Nat.succ`, not from literals.
#include "lean/prelude/prelude.h"

#include "lean/prelude/prelude_terms.h"

namespace quarnel::lean {

// Its own namespace: the unity build joins this file with the other prelude files.
namespace harness_theory {

using namespace prelude_terms;

namespace {

Expr NatT() { return C("Nat"); }
Expr succ(Expr e) { return app(C("Nat.succ"), {std::move(e)}); }
Expr nle(Expr a, Expr b) { return app(C("Nat.le"), {std::move(a), std::move(b)}); }
Expr nlt(Expr a, Expr b) { return app(C("Nat.lt"), {std::move(a), std::move(b)}); }
// Eq takes the Sort level of its type: Nat and Bool live in Type, which is Sort 1, hence
// level_one.
Expr eq_nat(Expr a, Expr b) { return app(C("Eq", {level_one()}), {NatT(), std::move(a), std::move(b)}); }
Expr eq_bool(Expr a, Expr b) { return app(C("Eq", {level_one()}), {C("Bool"), std::move(a), std::move(b)}); }
// List counts its level from Type, so elements in Type need level zero, the default Level. The
// list type itself is again in Type, and so Eq and Exists over lists take level_one.
Expr list0(const Expr& a) { return app(C("List", {Level()}), {a}); }
Expr append0(const Expr& a, Expr x, Expr y) { return app(C("List.append", {Level()}), {a, std::move(x), std::move(y)}); }
Expr length0(const Expr& a, Expr x) { return app(C("List.length", {Level()}), {a, std::move(x)}); }
Expr rel(const Expr& s) { return arrow(s, arrow(s, mk_prop())); }
Expr reachable(Expr s, Expr step, Expr a, Expr b)
{
    return app(C("Harness.Reachable"), {std::move(s), std::move(step), std::move(a), std::move(b)});
}
// Arguments are passed in full, including those bound with ivar. Passing fewer gives a partial
// application, which is how StepProgress and RotationStep become relations for Reachable.
Expr H(const char* name, std::initializer_list<Expr> args) { return app(C(std::string("Harness.") + name), args); }

// Two naturals to a proposition: fun (x : Nat) (y : Nat) => body.
void add_nat_relation(Environment& env, const char* name, const char* x, const char* y, Expr (*body)(Expr, Expr))
{
    Var a = var(x, NatT()), b = var(y, NatT());
    // The same two variables close the type and the value, so WithinSteps is a Nat -> Nat -> Prop
    // that unfolds to its comparison.
    add_def(env, std::string("Harness.") + name, {}, forall_({a, b}, mk_prop()), fun_({a, b}, body(a, b)));
}

// Declares what the other two groups build on, Reachable for runs of steps and Prefix for cache
// hits, so it has to come before them.
void add_harness_group(Environment& env, const PreludeOptions& o)
{
    {
        Var S = ivar("S", mk_type()), step = var("step", rel(S)), s0 = var("s0", S), s = var("s", S);
        Var a = ivar("a", S), b = ivar("b", S);
        Var hr = var("hr", reachable(S, step, s0, a)), hs = var("hs", app(step, {a, b}));
        // The first three binders, S, step and s0, are parameters fixed throughout a derivation,
        // while the end state is an index that each constructor sets. The refl constructor covers
        // zero steps; step extends a path at its far end, from a proof of reaching a and one step
        // from a to b.
        add_inductive(env, o, "Harness.Reachable", "Harness.Reachable", {}, forall_({S, step, s0, s}, mk_prop()), 3,
                      {{"Harness.Reachable.refl", forall_({S, step, s0}, reachable(S, step, s0, s0))},
                       {"Harness.Reachable.step", forall_({S, step, s0, a, b, hr, hs}, reachable(S, step, s0, b))}});
    }
    {
        Var S = ivar("S", mk_type()), step = ivar("step", rel(S)), inv = ivar("inv", arrow(S, mk_prop()));
        Var s0 = ivar("s0", S), s = ivar("s", S);
        Var a = var("a", S), b = var("b", S), ha = var("ha", app(inv, {a})), hab = var("hab", app(step, {a, b}));
        // The premise hstep covers a step from any state where inv holds, not just from reachable
        // ones, so inv has to be strong enough to carry itself forward.
        Var h0 = var("h0", app(inv, {s0})), hstep = var("hstep", forall_({a, b, ha, hab}, app(inv, {b})));
        Var hr = var("hr", reachable(S, step, s0, s));
        add_theorem(env, "Harness.invariant_induction", {}, forall_({S, step, inv, s0, h0, hstep, s, hr}, app(inv, {s})));
        Var ia = ivar("a", S), ib = ivar("b", S), ic = ivar("c", S);
        Var h1 = var("h1", reachable(S, step, ia, ib)), h2 = var("h2", reachable(S, step, ib, ic));
        add_theorem(env, "Harness.reachable_trans", {}, forall_({S, step, ia, ib, ic, h1, h2}, reachable(S, step, ia, ic)));
    }
    {
        Var ceiling = var("ceiling", NatT()), next = var("next", NatT());
        // The old ceiling comes first, the reverse of the order in Nat.le: Ratchet 5 3 means 3 ≤
        // 5, so a ceiling can stay or drop but not rise.
        add_def(env, "Harness.Ratchet", {}, forall_({ceiling, next}, mk_prop()), fun_({ceiling, next}, nle(next, ceiling)));
        Var c = var("c", NatT());
        add_theorem(env, "Harness.ratchet_refl", {}, forall_({c}, H("Ratchet", {c, c})));
        Var ia = ivar("a", NatT()), ib = ivar("b", NatT()), ic = ivar("c", NatT());
        Var h1 = var("h1", H("Ratchet", {ia, ib})), h2 = var("h2", H("Ratchet", {ib, ic}));
        add_theorem(env, "Harness.ratchet_trans", {}, forall_({ia, ib, ic, h1, h2}, H("Ratchet", {ia, ic})));
        Var c0 = ivar("c0", NatT()), c1 = ivar("c1", NatT()), v = ivar("v", NatT());
        Var hr = var("hr", H("Ratchet", {c0, c1})), hv = var("hv", nle(v, c1));
        // What fits under the new ceiling also fits under the old one: c0 = 5, c1 = 3 and v = 2
        // give 2 ≤ 3 ≤ 5.
        add_theorem(env, "Harness.ratchet_preserves_bound", {}, forall_({c0, c1, v, hr, hv}, nle(v, c0)));
    }
    {
        Var al = ivar("α", mk_type());
        Var a = var("a", list0(al)), b = var("b", list0(al)), rest = var("rest", list0(al));
        // A prefix is stated through a witness, some rest with a ++ rest = b. For a = [1] and b =
        // [1, 2] it is [2]; a list is its own prefix through the empty list.
        Expr exists = app(C("Exists", {level_one()}), {list0(al), fun_({rest}, app(C("Eq", {level_one()}),
                                                                                     {list0(al), append0(al, a, rest), b}))});
        add_def(env, "Harness.Prefix", {}, forall_({al, a, b}, mk_prop()), fun_({al, a, b}, exists));
        auto prefix = [&](Expr x, Expr y) { return H("Prefix", {al, std::move(x), std::move(y)}); };
        Var j = var("j", list0(al)), extra = var("extra", list0(al));
        add_theorem(env, "Harness.append_preserves_prefix", {}, forall_({al, j, extra}, prefix(j, append0(al, j, extra))));
        add_theorem(env, "Harness.prefix_refl", {}, forall_({al, j}, prefix(j, j)));
        Var ia = ivar("a", list0(al)), ib = ivar("b", list0(al)), ic = ivar("c", list0(al));
        Var h1 = var("h1", prefix(ia, ib)), h2 = var("h2", prefix(ib, ic));
        add_theorem(env, "Harness.prefix_trans", {}, forall_({al, ia, ib, ic, h1, h2}, prefix(ia, ic)));
        Var h = var("h", prefix(ia, ib));
        add_theorem(env, "Harness.prefix_length_le", {},
                    forall_({al, ia, ib, h}, nle(length0(al, ia), length0(al, ib))));
    }
}

void add_ops_group(Environment& env)
{
    add_theorem(env, "Bool.false_ne_true", {}, app(C("Not"), {eq_bool(C("Bool.false"), C("Bool.true"))}));
    add_theorem(env, "Bool.true_ne_false", {}, app(C("Not"), {eq_bool(C("Bool.true"), C("Bool.false"))}));
    Var a = var("a", NatT()), b = var("b", NatT()), n = var("n", NatT());
    // This holds under truncation too: 2 - 4 and 1 - 3 are both 0.
    add_theorem(env, "Nat.sub_succ_succ", {},
                forall_({a, b}, eq_nat(app(C("Nat.sub"), {succ(a), succ(b)}), app(C("Nat.sub"), {a, b}))));
    // Added only when the environment lacks the name, so that an existing lemma does not get a
    // second declaration.
    if (!env_contains(env, "Nat.sub_self"))
        add_theorem(env, "Nat.sub_self", {}, forall_({n}, eq_nat(app(C("Nat.sub"), {n, n}), C("Nat.zero"))));
    {
        // These two turn the result of the boolean test into an order fact, with the operands
        // swapped in the false case: Nat.ble 3 2 is false and gives 2 < 3.
        Var ht = var("h", eq_bool(app(C("Nat.ble"), {a, b}), C("Bool.true")));
        add_theorem(env, "Nat.ble_true_le", {}, forall_({a, b, ht}, nle(a, b)));
        Var hf = var("h", eq_bool(app(C("Nat.ble"), {a, b}), C("Bool.false")));
        add_theorem(env, "Nat.ble_false_gt", {}, forall_({a, b, hf}, nlt(b, a)));
    }
    // WithinSteps allows used = limit, while CanStep does not. At limit 10, used = 9 may step and
    // lands on 10, which is within the limit but cannot step again.
    add_nat_relation(env, "WithinSteps", "used", "limit", [](Expr x, Expr y) { return nle(std::move(x), std::move(y)); });
    add_nat_relation(env, "CanStep", "used", "limit", [](Expr x, Expr y) { return nlt(std::move(x), std::move(y)); });
    Var used = var("used", NatT()), limit = var("limit", NatT());
    {
        Var x = var("a", NatT()), y = var("b", NatT());
        // The limit comes first so that StepProgress applied to it alone is a relation on Nat, the
        // shape Reachable expects; RotationStep puts pool first for the same reason. The guard
        // tests the count before the step.
        add_def(env, "Harness.StepProgress", {}, forall_({limit, x, y}, mk_prop()),
                fun_({limit, x, y}, app(C("And"), {H("CanStep", {x, limit}), eq_nat(y, succ(x))})));
        // The arguments run used, limit, but the subtraction is limit - used: 3 used of 10 leaves
        // 7.
        add_def(env, "Harness.remaining", {}, forall_({used, limit}, NatT()), fun_({used, limit}, app(C("Nat.sub"), {limit, used})));
        add_theorem(env, "Harness.step_zero_valid", {}, forall_({limit}, H("WithinSteps", {C("Nat.zero"), limit})));
        Var h = var("h", H("CanStep", {used, limit}));
        add_theorem(env, "Harness.step_preserves_limit", {}, forall_({used, limit, h}, H("WithinSteps", {succ(used), limit})));
        Var hp = var("h", H("StepProgress", {limit, x, y}));
        add_theorem(env, "Harness.step_transition_within", {}, forall_({limit, x, y, hp}, H("WithinSteps", {y, limit})));
        Var hr = var("hr", reachable(NatT(), H("StepProgress", {limit}), C("Nat.zero"), used));
        add_theorem(env, "Harness.step_reachable_within", {}, forall_({limit, used, hr}, H("WithinSteps", {used, limit})));
        add_theorem(env, "Harness.exhausted_cannot_step", {}, forall_({limit}, app(C("Not"), {H("CanStep", {limit, limit})})));
        add_theorem(env, "Harness.remaining_zero_at_limit", {}, forall_({limit}, eq_nat(H("remaining", {limit, limit}), C("Nat.zero"))));
        // The premise h is needed because subtraction stops at zero: with limit 10, used = 9 gives
        // 0 < 1, but used = 10 would give 0 < 0.
        add_theorem(env, "Harness.remaining_decreases", {},
                    forall_({used, limit, h}, nlt(H("remaining", {succ(used), limit}), H("remaining", {used, limit}))));
    }
    add_nat_relation(env, "RetryBounded", "retries", "cap", [](Expr x, Expr y) { return nle(std::move(x), std::move(y)); });
    {
        Var r = var("r", NatT()), cap = var("cap", NatT()), h = var("h", nlt(r, cap));
        // Strict before the increment, inclusive after it: with cap 3, r = 2 may become 3, and
        // then 3 < 3 refuses another retry.
        add_theorem(env, "Harness.retry_preserves_cap", {}, forall_({r, cap, h}, H("RetryBounded", {succ(r), cap})));
        add_theorem(env, "Harness.retry_cap_stops", {}, forall_({cap}, app(C("Not"), {nlt(cap, cap)})));
    }
    // Slots count from zero, so the last one is pool - 1 and an empty pool has no valid slot.
    add_nat_relation(env, "ValidSlot", "idx", "pool", [](Expr x, Expr y) { return nlt(std::move(x), std::move(y)); });
    Var idx = var("idx", NatT()), pool = var("pool", NatT());
    {
        // Bool.rec takes the `false` case first: wrap to zero unless idx + 1 is still a slot.
        Var u = var("_", C("Bool"));
        // The motive is constantly Nat, which sits in Sort 1, hence level_one. The test is idx + 2
        // ≤ pool: with pool 3, slot 1 tests 3 ≤ 3 and moves to 2, while slot 2 tests 4 ≤ 3 and
        // wraps to 0.
        Expr value = app(C("Bool.rec", {level_one()}),
                         {fun_({u}, NatT()), C("Nat.zero"), succ(idx), app(C("Nat.ble"), {succ(succ(idx)), pool})});
        add_def(env, "Harness.rotate_next", {}, forall_({idx, pool}, NatT()), fun_({idx, pool}, value));
        Var h = var("h", H("ValidSlot", {idx, pool}));
        add_theorem(env, "Harness.valid_slot_pool_pos", {}, forall_({idx, pool, h}, nlt(C("Nat.zero"), pool)));
        // Both branches stay in range: idx + 1 by the test, and 0 because a valid idx implies a
        // pool that is not empty.
        add_theorem(env, "Harness.rotate_preserves_valid", {},
                    forall_({idx, pool, h}, H("ValidSlot", {H("rotate_next", {idx, pool}), pool})));
        Var hvalid = var("hvalid", H("ValidSlot", {idx, pool})), h2 = var("h2", nle(succ(succ(C("Nat.zero"))), pool));
        // The premise h2 asks for at least two slots. With pool 1, slot 0 wraps to 0 and would
        // switch to itself.
        add_theorem(env, "Harness.rotate_no_self_switch", {},
                    forall_({idx, pool, hvalid, h2}, app(C("Not"), {eq_nat(H("rotate_next", {idx, pool}), idx)})));
    }
    {
        Var x = var("a", NatT()), y = var("b", NatT());
        add_def(env, "Harness.RotationStep", {}, forall_({pool, x, y}, mk_prop()),
                fun_({pool, x, y}, app(C("And"), {H("ValidSlot", {x, pool}), eq_nat(y, H("rotate_next", {x, pool}))})));
        Var s0 = var("s0", NatT()), s = var("s", NatT());
        Var h0 = var("h0", H("ValidSlot", {s0, pool})), hr = var("hr", reachable(NatT(), H("RotationStep", {pool}), s0, s));
        // The premise h0 is needed for a run of zero steps, where s is s0 itself and no
        // RotationStep vouches for it.
        add_theorem(env, "Harness.rotation_reachable_valid", {}, forall_({pool, s0, s, h0, hr}, H("ValidSlot", {s, pool})));
    }
    add_nat_relation(env, "FailoverWithin", "attempts", "pool", [](Expr x, Expr y) { return nle(std::move(x), std::move(y)); });
    {
        Var attempts = var("attempts", NatT()), h = var("h", nlt(attempts, pool));
        add_theorem(env, "Harness.failover_preserves_bound", {},
                    forall_({attempts, pool, h}, H("FailoverWithin", {succ(attempts), pool})));
        // Once attempts equals pool, the strict test that failover_preserves_bound asks for cannot
        // hold.
        add_theorem(env, "Harness.failover_exhausted_stops", {}, forall_({pool}, app(C("Not"), {nlt(pool, pool)})));
    }
}

void add_cache_group(Environment& env)
{
    Var al = ivar("α", mk_type());
    auto prefix = [&](Expr x, Expr y) { return H("Prefix", {al, std::move(x), std::move(y)}); };
    auto hit = [&](Expr x, Expr y) { return H("CacheHit", {al, std::move(x), std::move(y)}); };
    {
        Var cached = var("cached", list0(al)), cur = var("cur", list0(al));
        // A hit needs the whole cached list at the front of the current one: [1, 2] hits [1, 2, 3]
        // but not [1, 3]. CacheHit unfolds to Prefix, so facts about prefixes carry over.
        add_def(env, "Harness.CacheHit", {}, forall_({al, cached, cur}, mk_prop()), fun_({al, cached, cur}, prefix(cached, cur)));
    }
    // The old frontier comes first and can stay or grow, the opposite direction from Ratchet.
    add_nat_relation(env, "FrontierMono", "f0", "f1", [](Expr x, Expr y) { return nle(std::move(x), std::move(y)); });
    {
        Var f = var("f", NatT());
        add_theorem(env, "Harness.frontier_refl", {}, forall_({f}, H("FrontierMono", {f, f})));
        Var ia = ivar("a", NatT()), ib = ivar("b", NatT()), ic = ivar("c", NatT());
        Var h1 = var("h1", H("FrontierMono", {ia, ib})), h2 = var("h2", H("FrontierMono", {ib, ic}));
        add_theorem(env, "Harness.frontier_trans", {}, forall_({ia, ib, ic, h1, h2}, H("FrontierMono", {ia, ic})));
    }
    Var sealed = var("sealed", list0(al));
    {
        Var new_tail = var("new_tail", list0(al));
        add_theorem(env, "Harness.fold_preserves_sealed", {}, forall_({al, sealed, new_tail}, hit(sealed, append0(al, sealed, new_tail))));
        Var ia = ivar("a", list0(al)), ib = ivar("b", list0(al)), ic = ivar("c", list0(al));
        Var h1 = var("h1", prefix(ia, ib)), h2 = var("h2", prefix(ib, ic));
        add_theorem(env, "Harness.sealed_prefix_preserved", {}, forall_({al, ia, ib, ic, h1, h2}, hit(ia, ic)));
        Var extra = var("extra", list0(al)), tail = var("tail", list0(al));
        // The appends nest to the left, so sealed stays in front whatever extra and tail hold.
        add_theorem(env, "Harness.frontier_extend_preserves_cache", {},
                    forall_({al, sealed, extra, tail}, hit(sealed, append0(al, append0(al, sealed, extra), tail))));
        Var cached = ivar("cached", list0(al)), cur = ivar("cur", list0(al));
        Var h = var("h", hit(cached, cur));
        add_theorem(env, "Harness.cache_hit_length_le", {},
                    forall_({al, cached, cur, h}, nle(length0(al, cached), length0(al, cur))));
    }
    {
        Var step = ivar("step", rel(list0(al))), isealed = ivar("sealed", list0(al)), s0 = ivar("s0", list0(al));
        Var s = ivar("s", list0(al));
        Var a = var("a", list0(al)), b = var("b", list0(al));
        Var ha = var("ha", hit(isealed, a)), hab = var("hab", app(step, {a, b}));
        Var h0 = var("h0", hit(isealed, s0)), hstep = var("hstep", forall_({a, b, ha, hab}, hit(isealed, b)));
        Var hr = var("hr", reachable(list0(al), step, s0, s));
        // This is the shape of invariant_induction with lists as states and a hit on sealed as the
        // invariant. The step relation is arbitrary, so whoever applies the theorem must prove
        // hstep for their own steps.
        add_theorem(env, "Harness.reachable_preserves_cache", {},
                    forall_({al, step, isealed, s0, h0, hstep, s, hr}, hit(isealed, s)));
    }
}

} // namespace
} // namespace harness_theory

// The statements added here name Harness.Reachable, so add_harness_group has to run on the same
// environment first, as harness_build does.
void harness_ops_build(Environment& env) { harness_theory::add_ops_group(env); }

void harness_build(Environment& env, const PreludeOptions& options)
{
    harness_theory::add_harness_group(env, options);
    harness_ops_build(env);
    harness_theory::add_cache_group(env);
}

} // namespace quarnel::lean
