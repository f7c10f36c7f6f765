// Pushing negations inward with a proof that the old proposition is equivalent to the new one,
// and the `push_neg` tactic on the goal or on a named hypothesis.
#include "lean/tactic/tactic.h"

namespace quarnel::lean {

using syntax::Tactic;

namespace {

// At most this many nested levels are worked on.
constexpr uint32_t PUSH_NEG_DEPTH_LIMIT = 16;

Expr c(std::string name, std::vector<Level> levels = {}) { return mk_const(std::move(name), std::move(levels)); }
Expr not_(Expr p) { return mk_app(c("Not"), std::move(p)); }
// Stands in for the side of a connective that did not change.
Expr iff_refl(Expr p) { return mk_app(c("Iff.refl"), std::move(p)); }

// The argument count must match exactly, so a partially applied connective is not taken for a
// proposition.
bool is_app_of(const AppSpine& sp, std::string_view name, size_t nargs)
{
    return sp.head.kind() == ExprKind::Const && sp.head.const_name() == name && sp.args.size() == nargs;
}

// Declared early because it and the helpers below call each other. A result holds the new
// proposition and a proof of `p ↔ prop`; nullopt means p is to be left as it is, which callers
// treat as no change and not as an error. Locals pushed on the way are popped before returning.
std::optional<NegPush> push_at(const ElabContext& ctx, LocalContext& lctx, const Expr& p, uint32_t depth);

// The body of a binder pushed under a fresh local; the local is gone again afterwards.
struct PushedBody {
    Expr body;  // abstracted again
    Expr proof; // abstracted again
};
std::optional<PushedBody> push_under(const ElabContext& ctx, LocalContext& lctx, const std::string& name, const Expr& type,
                                     const Expr& body, uint32_t depth)
{
    uint64_t f = local_push(lctx, name, type);
    auto r = push_at(ctx, lctx, expr_instantiate(body, mk_fvar(f)), depth + 1);
    // Popped before the result is looked at, so the context is balanced on failure as well.
    local_pop(lctx);
    if (!r)
        return std::nullopt;
    return PushedBody{expr_abstract_fvar(r->prop, f), expr_abstract_fvar(r->proof, f)};
}

// One changed side is enough for a result. For `¬¬a ∧ b` the new proposition is `a ∧ b`, proved by
// `and_congr` from the proof for `¬¬a ↔ a` and reflexivity for b.
std::optional<NegPush> push_connective(const ElabContext& ctx, LocalContext& lctx, const AppSpine& sp, const char* congr,
                                       uint32_t depth)
{
    const Expr& a = sp.args[0];
    const Expr& b = sp.args[1];
    auto ra = push_at(ctx, lctx, a, depth + 1);
    auto rb = push_at(ctx, lctx, b, depth + 1);
    if (!ra && !rb)
        return std::nullopt;
    Expr a2 = ra ? ra->prop : a, ha = ra ? ra->proof : iff_refl(a);
    Expr b2 = rb ? rb->prop : b, hb = rb ? rb->proof : iff_refl(b);
    Expr proof = mk_app_many(c(congr), std::vector<Expr>{a, b, a2, b2, ha, hb});
    return NegPush{mk_app2(sp.head, a2, b2), std::move(proof)};
}

// Covers implications too, as they are Pi types. The domain is carried over untouched: in `¬¬p →
// ¬¬q` only the conclusion becomes q.
std::optional<NegPush> push_forall(const ElabContext& ctx, LocalContext& lctx, const Expr& pi, uint32_t depth)
{
    auto u = goal_sort_level(ctx, lctx, pi.binder_domain());
    if (!u)
        return std::nullopt;
    const Expr& A = pi.binder_domain();
    auto r = push_under(ctx, lctx, pi.binder_name(), A, pi.binder_body(), depth);
    if (!r)
        return std::nullopt;
    auto lam = [&](Expr body) { return mk_lam(pi.binder_name(), pi.binder_kind(), A, std::move(body)); };
    // The congruence lemma takes the old predicate, the new one and a pointwise proof, all as
    // lambdas over the same domain.
    Expr proof = mk_app_many(c("forall_congr'", {*u}), std::vector<Expr>{A, lam(pi.binder_body()), lam(r->body), lam(r->proof)});
    return NegPush{mk_pi(pi.binder_name(), pi.binder_kind(), A, r->body), std::move(proof)};
}

std::optional<NegPush> push_exists(const ElabContext& ctx, LocalContext& lctx, const AppSpine& sp, uint32_t depth)
{
    const Expr& al = sp.args[0];
    const Expr& p = sp.args[1];
    std::string name = "x";
    BinderKind kind = BinderKind::Explicit;
    Expr body;
    if (p.kind() == ExprKind::Lam) {
        name = p.binder_name();
        kind = p.binder_kind();
        body = p.binder_body();
    } else {
        // A predicate that is not a lambda is expanded to `p x`. It moves under a new binder, so
        // its loose variables are shifted by one before bound variable 0 is applied.
        body = mk_app(expr_lift(p, 1), mk_bvar(0));
    }
    auto r = push_under(ctx, lctx, name, al, body, depth);
    if (!r)
        return std::nullopt;
    const std::vector<Level>& levels = sp.head.const_levels();
    Expr new_p = mk_lam(name, kind, al, r->body);
    // The original `p` is passed, not the expanded form, so that the left side of the equivalence
    // is the input itself.
    Expr proof = mk_app_many(c("exists_congr", levels), std::vector<Expr>{al, p, new_p, mk_lam(name, kind, al, r->proof)});
    return NegPush{mk_app2(sp.head, al, std::move(new_p)), std::move(proof)};
}

std::optional<NegPush> push_at(const ElabContext& ctx, LocalContext& lctx, const Expr& p, uint32_t depth)
{
    // Depth 16 is still worked on and depth 17 is returned unchanged. What was pushed further out
    // is kept, since callers accept nullopt from below.
    if (depth > PUSH_NEG_DEPTH_LIMIT)
        return std::nullopt;
    // The shape is read as written, without reduction, so a connective hidden behind a definition
    // is not entered.
    if (p.kind() == ExprKind::Pi)
        return push_forall(ctx, lctx, p, depth);
    AppSpine sp = expr_app_spine(p);
    if (is_app_of(sp, "Not", 1)) {
        auto first = push_neg_step(ctx, lctx, sp.args[0]);
        if (!first)
            return std::nullopt;
        // One step can expose new negations, so its result is pushed again. `¬(p ∨ ¬q)` first
        // gives `¬p ∧ ¬¬q`, then `¬p ∧ q`, and the two equivalences are joined by transitivity.
        auto rest = push_at(ctx, lctx, first->prop, depth + 1);
        // No further change below still leaves the first step as a valid result.
        if (!rest)
            return first;
        Expr proof = mk_app_many(c("Iff.trans"), std::vector<Expr>{p, first->prop, rest->prop, first->proof, rest->proof});
        return NegPush{std::move(rest->prop), std::move(proof)};
    }
    if (is_app_of(sp, "And", 2))
        return push_connective(ctx, lctx, sp, "and_congr", depth);
    if (is_app_of(sp, "Or", 2))
        return push_connective(ctx, lctx, sp, "or_congr", depth);
    if (is_app_of(sp, "Exists", 2))
        return push_exists(ctx, lctx, sp, depth);
    return std::nullopt;
}

} // namespace

// Takes the proposition under the negation, not the negation itself: the result's proof shows `¬q
// ↔ prop`. It does a single step and leaves repeating to `push_at`; nullopt means no rule fits, as
// for an atom.
std::optional<NegPush> push_neg_step(const ElabContext& ctx, const LocalContext& lctx, const Expr& q)
{
    if (q.kind() == ExprKind::Pi) {
        const Expr& A = q.binder_domain();
        const Expr& B = q.binder_body();
        auto u = goal_sort_level(ctx, lctx, A);
        if (!u)
            return std::nullopt;
        // Level zero means the domain is a proposition. If the body also ignores its binder, this
        // is a plain implication and `¬(A → B)` becomes `A ∧ ¬B`; otherwise it counts as a
        // quantifier and becomes `∃ x, ¬B`.
        if (u->is_zero() && !expr_has_loose_bvar(B, 0)) {
            // The body leaves its binder, so its remaining loose variables have to be lowered to
            // keep their meaning.
            Expr b2 = expr_lower_loose_bvars(B, 0);
            return NegPush{mk_app2(c("And"), A, not_(b2)), mk_app2(c("Classical.not_imp"), A, b2)};
        }
        Expr exists = mk_app2(c("Exists", {*u}), A, mk_lam(q.binder_name(), q.binder_kind(), A, not_(B)));
        return NegPush{std::move(exists),
                       mk_app2(c("Classical.not_forall", {*u}), A, mk_lam(q.binder_name(), q.binder_kind(), A, B))};
    }
    AppSpine sp = expr_app_spine(q);
    if (is_app_of(sp, "Not", 1))
        return NegPush{sp.args[0], mk_app(c("Classical.not_not"), sp.args[0])};
    if (sp.args.size() != 2 || sp.head.kind() != ExprKind::Const)
        return std::nullopt;
    const Expr& a = sp.args[0];
    const Expr& b = sp.args[1];
    const std::string& h = sp.head.const_name();
    // The sides are swapped and strictness flips: `¬(a ≤ b)` becomes `b < a`, and `¬(a < b)` below
    // becomes `b ≤ a`.
    if (h == "Nat.le")
        return NegPush{mk_app2(c("Nat.lt"), b, a), mk_app2(c("Nat.not_le"), a, b)};
    if (h == "Nat.lt")
        return NegPush{mk_app2(c("Nat.le"), b, a), mk_app2(c("Nat.not_lt"), a, b)};
    // Gives the implication `a → ¬b` and not a disjunction. The right side is lifted because it
    // now sits under the new binder.
    if (h == "And")
        return NegPush{mk_pi("_", BinderKind::Explicit, a, expr_lift(not_(b), 1)), mk_app2(c("Classical.not_and"), a, b)};
    if (h == "Or")
        return NegPush{mk_app2(c("And"), not_(a), not_(b)), mk_app2(c("not_or"), a, b)};
    if (h == "Exists") {
        Expr body = not_(mk_app(expr_lift(b, 1), mk_bvar(0)));
        return NegPush{mk_pi("x", BinderKind::Explicit, a, std::move(body)), mk_app2(c("not_exists", sp.head.const_levels()), a, b)};
    }
    return std::nullopt;
}

// `push_at` adds and removes locals while it runs, so it gets a copy and the caller's context can
// stay const.
std::optional<NegPush> push_neg_prop(const ElabContext& ctx, const LocalContext& lctx, const Expr& p, uint32_t depth)
{
    LocalContext work = local_context_clone(lctx);
    return push_at(ctx, work, p, depth);
}

ElabResult<void> tactic_push_neg(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    if (!t.has_name) {
        auto r = push_neg_prop(ctx, g->context, g->target, 0);
        if (!r) {
            // The goal was taken out of the state, so it has to be put back. Finding nothing to
            // push counts as success.
            goals_prepend(state, {std::move(*g)});
            return {};
        }
        const uint64_t k = state.next_meta++;
        // `Iff.mpr` turns a proof of the pushed proposition, the new hole, into a proof of the old
        // target.
        state.assignments[g->meta] = proof_app(mk_app3(c("Iff.mpr"), g->target, r->prop, r->proof), {proof_meta_ref(k)});
        goals_prepend(state, {TacticGoal{std::move(g->context), std::move(r->prop), k}});
        return {};
    }
    const LocalDecl* d = lookup_local_by_name(g->context, t.name);
    if (!d) {
        std::string message = "`push_neg at " + t.name + "`: unknown hypothesis `" + t.name + "`";
        goals_prepend(state, {std::move(*g)});
        return std::unexpected(tactic_error(t, std::move(message)));
    }
    auto r = push_neg_prop(ctx, g->context, d->type, 0);
    if (!r) {
        goals_prepend(state, {std::move(*g)});
        return {};
    }
    Expr v = mk_app4(c("Iff.mp"), d->type, r->prop, r->proof, mk_fvar(d->id));
    LocalContext next = local_context_clone(g->context);
    // The new hypothesis is added under the same name while the old one stays in the context, so
    // types and a target that refer to the old variable remain well formed.
    const uint64_t f = local_push(next, t.name, r->prop, v);
    const uint64_t k = state.next_meta++;
    // A let binding carries the converted proof, so the target itself does not change.
    state.assignments[g->meta] = proof_let(t.name, r->prop, v, proof_meta_ref(k), f);
    goals_prepend(state, {TacticGoal{std::move(next), g->target, k}});
    return {};
}

} // namespace quarnel::lean
