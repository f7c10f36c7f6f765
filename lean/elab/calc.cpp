// calc chains: each step's relation and proof are elaborated and checked, then folded into one
// proof with the equality lemmas and the transitivity lemmas of the orders on Nat and Int.
#include "lean/elab/elab.h"

namespace quarnel::lean {

using syntax::CalcStep;

namespace {

// Elaborates a calc chain step by step and folds the proofs from left to right into one. A
// relation is handled as an index into CALC_RELS, which tells how to state it and how it combines.
// For each step, calc_step_relation elaborates the right side and states the proposition,
// calc_step_proof checks the proof against it, and elab_calc joins the result to what is proved so
// far. The index order is shared between the table, the surface relation numbers and the
// arithmetic in elab_calc, so they must change together.
struct CalcRelRow {
    const char* constant; // null: equality
    // `a ≥ b` is stated as `b ≤ a`, so swapped rows take their operands, and later their
    // transitivity proofs, in reverse.
    bool swapped;
    bool strict;
    bool is_int;
};

// By kind: 0 equality, 1-4 Nat ≤ < ≥ >, 5-8 Int ≤ < ≥ >.
constexpr CalcRelRow CALC_RELS[] = {
    {nullptr, false, false, false}, {"Nat.le", false, false, false}, {"Nat.lt", false, true, false},
    {"Nat.le", true, false, false}, {"Nat.lt", true, true, false},   {"Int.le", false, false, true},
    {"Int.lt", false, true, true},  {"Int.le", true, false, true},   {"Int.lt", true, true, true},
};

// Kind 3 with a = 5 and b = 2 selects the swapped `Nat.le` row and gives `Nat.le 2 5`. Equality
// works over any type and so needs the universe level of T, whose computation can fail; the order
// constants take no level.
KResult<Expr> calc_relation_prop(const ElabContext& ctx, const LocalContext& lctx, const Expr& T, uint8_t kind,
                                 const Expr& a, const Expr& b)
{
    const CalcRelRow& row = CALC_RELS[kind];
    if (!row.constant) {
        auto u = sort_level_of(ctx, lctx, T);
        if (!u)
            return std::unexpected(std::move(u.error()));
        return mk_app3(mk_const("Eq", {*u}), T, a, b);
    }
    return row.swapped ? mk_app2(mk_const(row.constant), b, a) : mk_app2(mk_const(row.constant), a, b);
}

// The flags follow the order of the lemma's own premises. For swapped relations the caller
// therefore passes the strictness of the later step first.
const char* calc_trans_lemma(bool is_int, bool first_strict, bool second_strict)
{
    if (!first_strict && !second_strict)
        return is_int ? "Int.le_trans" : "Nat.le_trans";
    if (!first_strict)
        return is_int ? "Int.lt_of_le_of_lt" : "Nat.lt_of_le_of_lt";
    if (!second_strict)
        return is_int ? "Int.lt_of_lt_of_le" : "Nat.lt_of_lt_of_le";
    return is_int ? "Int.lt_trans" : "Nat.lt_trans";
}

ElabError at_step(const CalcStep& step, std::string message) { return ElabError{std::move(message), step.line, step.col}; }

struct StepRelation {
    Expr rhs;
    Expr type;
    uint8_t kind = 0;
    Expr proposition;
};

ElabResult<StepRelation> calc_step_relation(const ElabContext& ctx, LocalContext& lctx, const Expr& lhs, const CalcStep& step)
{
    auto t = infer_type(ctx, lctx, lhs);
    if (!t)
        return std::unexpected(at_step(step, "`calc` LHS type error: " + kernel_error_text(t.error())));
    // Reduced so that the tests for Nat and Int below see through definitions; the reduced type is
    // also what the right side is elaborated against.
    auto T = elab_whnf(ctx, lctx, *t);
    if (!T)
        return std::unexpected(at_step(step, kernel_error_text(T.error())));
    auto b = elaborate_term(ctx, lctx, *step.rhs, *T);
    if (!b)
        return std::unexpected(std::move(b.error()));
    uint8_t kind = 0;
    const uint8_t rel = uint8_t(step.rel);
    if (rel != 0) {
        const bool nat = T->kind() == ExprKind::Const && T->const_name() == "Nat";
        const bool integer = T->kind() == ExprKind::Const && T->const_name() == "Int";
        if (!nat && !integer)
            return std::unexpected(
                at_step(step, "`calc` order relation expects `Nat` or `Int`, got `" + expr_to_string(*T) + "`"));
        // Surface relations 1 to 4 match the Nat rows, and the Int rows lie four further on: `<`
        // is 2 for Nat and 6 for Int.
        kind = integer ? uint8_t(rel + 4) : rel;
    }
    auto prop = calc_relation_prop(ctx, lctx, *T, kind, lhs, *b);
    if (!prop)
        return std::unexpected(at_step(step, kernel_error_text(prop.error())));
    return StepRelation{std::move(*b), std::move(*T), kind, std::move(*prop)};
}

ElabResult<Expr> calc_step_proof(const ElabContext& ctx, LocalContext& lctx, const CalcStep& step, const Expr& proposition)
{
    auto p = elaborate_term(ctx, lctx, *step.proof, proposition);
    if (!p)
        return p;
    // Checking here ties a wrong proof to its own step, instead of letting it surface as a
    // mismatch somewhere in the folded term.
    if (auto ok = kernel_check_against(ctx, lctx, *p, proposition); !ok)
        return std::unexpected(at_step(step, "`calc` step failed: " + kernel_error_text(ok.error())));
    return p;
}

} // namespace

// Before each pass of the loop, `proof` proves `a₀ R r`, where r is the latest right side and T
// its type. A step adds `r M c` and must leave a proof of `a₀ R' c` with the new kind.
ElabResult<CalcResult> elab_calc(const ElabContext& ctx, LocalContext& lctx, uint64_t line, uint64_t col,
                                 const std::vector<CalcStep>& steps)
{
    if (steps.empty())
        return std::unexpected(ElabError{"`calc` block requires at least one step", line, col});
    const CalcStep& first = steps[0];
    if (!first.lhs)
        return std::unexpected(at_step(first, "first `calc` step cannot start with `_`"));
    auto a0 = elaborate_term(ctx, lctx, *first.lhs, std::nullopt);
    if (!a0)
        return std::unexpected(std::move(a0.error()));
    auto rel = calc_step_relation(ctx, lctx, *a0, first);
    if (!rel)
        return std::unexpected(std::move(rel.error()));
    auto P = calc_step_proof(ctx, lctx, first, rel->proposition);
    if (!P)
        return std::unexpected(std::move(P.error()));
    Expr proof = std::move(*P);
    uint8_t R = rel->kind;
    Expr r = rel->rhs;
    Expr T = rel->type;
    for (size_t i = 1; i < steps.size(); ++i) {
        const CalcStep& step = steps[i];
        Expr lhs;
        if (!step.lhs) {
            lhs = r;
        } else {
            auto l = elaborate_term(ctx, lctx, *step.lhs, T);
            if (!l)
                return std::unexpected(std::move(l.error()));
            // A written left side may differ in form from the previous right side as long as the
            // two are definitionally equal. A failed comparison is reported like a negative one.
            auto eq = kernel_is_def_eq(ctx, lctx, *l, r);
            if (!eq || !*eq)
                return std::unexpected(at_step(step, "`calc` step LHS `" + expr_to_string(*l) +
                                                         "` does not match previous RHS `" + expr_to_string(r) + "`"));
            lhs = std::move(*l);
        }
        auto srel = calc_step_relation(ctx, lctx, lhs, step);
        if (!srel)
            return std::unexpected(std::move(srel.error()));
        auto Q = calc_step_proof(ctx, lctx, step, srel->proposition);
        if (!Q)
            return std::unexpected(std::move(Q.error()));
        const uint8_t M = srel->kind;
        // These are references, so r must keep its old value until the combined proof is built; it
        // is overwritten at the end of the loop body.
        const Expr& b = r;
        const Expr& c = srel->rhs;
        const Expr& T2 = srel->type;
        Expr combined;
        uint8_t kind = R;
        if (R != 0 && M != 0) {
            const CalcRelRow& rr = CALC_RELS[R];
            const CalcRelRow& mr = CALC_RELS[M];
            // Nat cannot be mixed with Int, nor an upward relation with a downward one: `a ≤ b`
            // followed by `b ≥ c` says nothing about a and c.
            if (rr.is_int != mr.is_int || rr.swapped != mr.swapped)
                return std::unexpected(at_step(step, "cannot combine incompatible relations in `calc` chain"));
            const bool strict = rr.strict || mr.strict;
            const uint8_t base = rr.is_int ? 4 : 0;
            if (!rr.swapped) {
                // One strict link makes the whole chain strict: Nat `≤` (1) followed by `<` (2)
                // gives 2 and uses `Nat.lt_of_le_of_lt`.
                kind = uint8_t(base + (strict ? 2 : 1));
                combined = mk_app5(mk_const(calc_trans_lemma(rr.is_int, rr.strict, mr.strict)), *a0, b, c, proof, *Q);
            } else {
                // `a₀ ≥ b` and `b > c` are stored as `b ≤ a₀` and `c < b`, so the chain runs c, b,
                // a₀ with Q first. Kinds 3 and 4 give kind 4 through `Nat.lt_of_lt_of_le`.
                kind = uint8_t(base + (strict ? 4 : 3));
                combined = mk_app5(mk_const(calc_trans_lemma(rr.is_int, mr.strict, rr.strict)), c, b, *a0, *Q, proof);
            }
        } else {
            auto u = sort_level_of(ctx, lctx, T2);
            if (!u)
                return std::unexpected(at_step(step, kernel_error_text(u.error())));
            if (R != 0) {
                // Q : b = c turns a₀ R b into a₀ R c.
                auto body = calc_relation_prop(ctx, lctx, T2, R, expr_lift(*a0, 1), mk_bvar(0));
                if (!body)
                    return std::unexpected(at_step(step, kernel_error_text(body.error())));
                // The motive is `fun x => a₀ R x`. Moving a₀ under the new binder requires lifting
                // it by one, since index 0 now means x.
                Expr motive = mk_lam("x", BinderKind::Explicit, T2, std::move(*body));
                combined = mk_app6(mk_const("Eq.subst", {*u}), T2, std::move(motive), b, c, *Q, proof);
            } else if (M != 0) {
                // Here the chain so far is `a₀ = b` and Q proves `b M c`. Rewriting b into a₀
                // needs the equality the other way round, with the motive `fun x => x M c`; the
                // chain then takes on the kind of Q.
                Expr symm = mk_app4(mk_const("Eq.symm", {*u}), T2, *a0, b, proof);
                auto body = calc_relation_prop(ctx, lctx, T2, M, mk_bvar(0), expr_lift(c, 1));
                if (!body)
                    return std::unexpected(at_step(step, kernel_error_text(body.error())));
                Expr motive = mk_lam("x", BinderKind::Explicit, T2, std::move(*body));
                combined = mk_app6(mk_const("Eq.subst", {*u}), T2, std::move(motive), b, *a0, std::move(symm), *Q);
                kind = M;
            } else {
                combined = mk_app6(mk_const("Eq.trans", {*u}), T2, *a0, b, c, proof, *Q);
            }
        }
        proof = std::move(combined);
        R = kind;
        r = srel->rhs;
        T = srel->type;
    }
    // The statement is rebuilt from the first left side and the last right side, which is what the
    // folded proof establishes.
    auto prop = calc_relation_prop(ctx, lctx, T, R, *a0, r);
    if (!prop)
        return std::unexpected(ElabError{kernel_error_text(prop.error()), line, col});
    return CalcResult{std::move(proof), R, std::move(*prop)};
}

} // namespace quarnel::lean
