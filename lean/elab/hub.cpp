// The elaboration hub: identifiers, numerals, sorts, `_`, `sorry`, ∀ and arrows, the binder
// groups, closing over binders, name resolution and the kernel services with the elaborator's
// limits.
#include "lean/elab/elab.h"

namespace quarnel::lean {

using syntax::Term;
using syntax::TermKind;

ElabError elab_error_at(const Term& term, std::string message) { return ElabError{std::move(message), term.line, term.col}; }
ElabError kernel_error_at(const Term& term, const KernelError& error)
{
    return ElabError{kernel_error_text(error), term.line, term.col};
}

// `b` moves under a new binder, so its loose indices rise by one. Without the lift, an index 0 in
// `b` would be captured by `_` instead of pointing at the binder it meant outside.
Expr mk_arrow(Expr a, Expr b) { return mk_pi("_", BinderKind::Explicit, std::move(a), expr_lift(b, 1)); }

Expr nat_term(uint64_t n)
{
    if (n > 32)
        return mk_nat_lit(n);
    // Built from the inside out: for n = 2, `t` goes from Nat.zero to succ zero to succ (succ
    // zero). 32 still gives a chain, 33 a literal.
    Expr t = mk_const("Nat.zero");
    for (uint64_t i = 0; i < n; ++i)
        t = mk_app(mk_const("Nat.succ"), std::move(t));
    return t;
}

// With shared fuel the reducer starts at the count already spent, so its limit applies to the
// running total and not to this call alone.
ElabChecker::ElabChecker(const ElabContext& ctx) : tc(*ctx.env, ctx.limits), m_shared(ctx.shared_fuel)
{
    if (m_shared)
        tc.reducer.fuel_used = *m_shared;
}

// Assigns instead of adding, because the count began at the shared value: 100 before and 30 steps
// here leave 130. Two checkers alive at once on the same counter would lose the steps of the one
// destroyed first, so keep their lifetimes apart. Early error returns also write back.
ElabChecker::~ElabChecker()
{
    if (m_shared)
        *m_shared = tc.reducer.fuel_used;
}

KResult<Expr> infer_type(const ElabContext& ctx, const LocalContext& lctx, const Expr& e)
{
    ElabChecker checker(ctx);
    TypeChecker& tc = checker.tc;
    LocalContext copy = lctx;
    return tc_infer(tc, copy, e, 0);
}

KResult<Expr> elab_whnf(const ElabContext& ctx, const LocalContext& lctx, const Expr& e)
{
    ElabChecker checker(ctx);
    TypeChecker& tc = checker.tc;
    return tc_whnf(tc, lctx, e, 0);
}

KResult<bool> kernel_is_def_eq(const ElabContext& ctx, const LocalContext& lctx, const Expr& a, const Expr& b)
{
    ElabChecker checker(ctx);
    TypeChecker& tc = checker.tc;
    LocalContext copy = lctx;
    return tc_is_def_eq(tc, copy, a, b, 0);
}

// Infers the type of `term`, then compares it with `expected` on the same checker, so both steps
// draw on one fuel count. An error in either step is passed on as it is; only a completed
// comparison that answers no becomes a type mismatch.
KResult<void> kernel_check_against(const ElabContext& ctx, const LocalContext& lctx, const Expr& term, const Expr& expected)
{
    ElabChecker checker(ctx);
    TypeChecker& tc = checker.tc;
    LocalContext copy = lctx;
    auto t = tc_infer(tc, copy, term, 0);
    if (!t)
        return std::unexpected(std::move(t.error()));
    auto eq = tc_is_def_eq(tc, copy, *t, expected, 0);
    if (!eq)
        return std::unexpected(std::move(eq.error()));
    if (!*eq)
        return std::unexpected(KernelError::type_mismatch(expr_to_string(expected), expr_to_string(*t)));
    return {};
}

KResult<Level> sort_level_of(const ElabContext& ctx, const LocalContext& lctx, const Expr& type)
{
    ElabChecker checker(ctx);
    TypeChecker& tc = checker.tc;
    LocalContext copy = lctx;
    return type_level(tc, copy, type);
}

// The test is up to definitional equality, so a type that merely unfolds to `Int` passes too.
bool is_int_type(const ElabContext& ctx, const LocalContext& lctx, const Expr& a)
{
    auto eq = kernel_is_def_eq(ctx, lctx, a, mk_const("Int"));
    return eq && *eq;
}

// The first hit wins: the name as written, the enclosing namespaces from innermost outwards, the
// opened ones from latest to earliest, then the shorthands. Nullopt means that none of these is in
// the environment.
std::optional<std::string> resolve_global_name(const ElabContext& ctx, const std::string& name)
{
    const Environment& env = *ctx.env;
    if (env.contains(name))
        return name;
    // `b` is the number of leading components kept. With namespaces A, B and the name c, this
    // tries A.B.c and then A.c; the bare c was tried above.
    for (size_t b = ctx.namespaces.size(); b >= 1; --b) {
        std::string candidate;
        for (size_t i = 0; i < b; ++i)
            candidate += ctx.namespaces[i] + ".";
        candidate += name;
        if (env.contains(candidate))
            return candidate;
    }
    for (size_t i = ctx.open.size(); i-- > 0;) {
        std::string candidate = ctx.open[i] + "." + name;
        if (env.contains(candidate))
            return candidate;
    }
    // Tried last, so a declaration actually called `some`, or one reached through a namespace,
    // takes precedence over the shorthand.
    static const std::pair<const char*, const char*> SHORTHANDS[] = {
        {"rfl", "Eq.refl"},     {"true", "Bool.true"}, {"false", "Bool.false"}, {"none", "Option.none"},
        {"some", "Option.some"}, {"nil", "List.nil"},  {"cons", "List.cons"},   {"inl", "Or.inl"},
        {"inr", "Or.inr"},
    };
    for (const auto& [short_name, target] : SHORTHANDS) {
        if (name == short_name && env.contains(target))
            return std::string(target);
    }
    return std::nullopt;
}

void pop_binders(LocalContext& lctx, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        local_pop(lctx);
}

// On success the locals stay pushed and the caller must pop as many as there are binders returned;
// on failure those pushed so far are popped here, so the caller pops nothing.
ElabResult<std::vector<LocalBinder>> elab_binder_groups(const ElabContext& ctx, LocalContext& lctx,
                                                        const std::vector<syntax::BinderGroup>& groups,
                                                        const InferredTypes& inferred)
{
    std::vector<LocalBinder> binders;
    for (const syntax::BinderGroup& g : groups) {
        std::optional<Expr> group_type;
        if (g.type) {
            // Elaborated once per group, before its names are pushed: in `(a b : T)`, T cannot
            // refer to this `a` or `b`, but it can refer to names of earlier groups.
            auto t = elaborate_term(ctx, lctx, *g.type, std::nullopt);
            if (!t) {
                pop_binders(lctx, binders.size());
                return std::unexpected(std::move(t.error()));
            }
            group_type = std::move(*t);
        }
        for (const std::string& name : g.names) {
            Expr type;
            // A written type comes first, then one inferred for the name, and `Nat` when there is
            // neither.
            if (group_type)
                type = *group_type;
            else if (auto it = inferred.find(name); it != inferred.end())
                type = it->second;
            else
                type = mk_const("Nat");
            uint64_t id = local_push(lctx, name, type);
            binders.push_back(LocalBinder{name, std::move(type), g.kind, id});
        }
    }
    return binders;
}

ElabResult<std::vector<LocalBinder>> elab_binder_groups_plain(const ElabContext& ctx, LocalContext& lctx,
                                                              const std::vector<syntax::BinderGroup>& groups)
{
    return elab_binder_groups(ctx, lctx, groups, InferredTypes{});
}

// Works from the last binder to the first, so that a binder's type is already part of the body
// when earlier variables are abstracted. For x : A and h : P x, the Pi over h is built first, and
// abstracting x then also catches the x in P x. It needs only the recorded ids, so the locals may
// already be popped.
Expr close_pi_over(const std::vector<LocalBinder>& binders, Expr body)
{
    for (size_t i = binders.size(); i-- > 0;)
        body = mk_pi(binders[i].name, binders[i].kind, binders[i].type, expr_abstract_fvar(body, binders[i].id));
    return body;
}

Expr close_lambda_over(const std::vector<LocalBinder>& binders, Expr body)
{
    for (size_t i = binders.size(); i-- > 0;)
        body = mk_lam(binders[i].name, binders[i].kind, binders[i].type, expr_abstract_fvar(body, binders[i].id));
    return body;
}

namespace {

// Undoes the depth increment on every return path. Create it only after the increment, or the
// count would drop below its true value.
struct ElabDepth {
    const ElabContext& ctx;
    ~ElabDepth() { --ctx.depth; }
};

ElabResult<Expr> elab_sort(const Term& term)
{
    uint32_t level = 0;
    switch (term.sort.tag) {
    case syntax::SortTag::PropSort: level = 0; break;
    case syntax::SortTag::TypeBare: level = 1; break;
    // `Type u` is `Sort (u+1)`. The limit below tests the written level, so `Type 511` passes as
    // Sort 512 and `Type 512` is refused.
    case syntax::SortTag::TypeLevel: level = term.sort.level + 1; break;
    case syntax::SortTag::SortLevel: level = term.sort.level; break;
    }
    // A level is a chain of successors; an absurd numeral would only exhaust memory.
    if (term.sort.level >= ELAB_DEPTH_LIMIT)
        return std::unexpected(elab_error_at(term, "universe level " + std::to_string(term.sort.level) + " is too large"));
    return mk_sort(level_of_nat(level));
}

ElabResult<Expr> elab_forall(const ElabContext& ctx, LocalContext& lctx, const Term& term)
{
    // Must run before the binders are pushed, since its result supplies their types. The body is
    // guessed at as a proposition here, but elaborated below with no expected type, so it may also
    // be a type.
    InferredTypes inferred = infer_untyped_binder_types(ctx, lctx, term.binders, *term.a, mk_prop());
    auto binders = elab_binder_groups(ctx, lctx, term.binders, inferred);
    if (!binders)
        return std::unexpected(std::move(binders.error()));
    auto body = elaborate_term(ctx, lctx, *term.a, std::nullopt);
    // Popped before the error test, so success and failure both leave the caller's context
    // balanced.
    pop_binders(lctx, binders->size());
    if (!body)
        return body;
    return close_pi_over(*binders, std::move(*body));
}

} // namespace

ElabResult<Expr> elaborate_term(const ElabContext& ctx, LocalContext& lctx, const Term& term,
                                const std::optional<Expr>& expected)
{
    // Tested before the increment, so a refused call leaves the count alone. 512 nested calls are
    // accepted and the next one fails.
    if (ctx.depth >= ELAB_DEPTH_LIMIT)
        return std::unexpected(elab_error_at(term, "term nested too deeply to elaborate (more than 512 levels)"));
    ++ctx.depth;
    ElabDepth guard{ctx};
    switch (term.kind) {
    case TermKind::NameRef: {
        // Reducing the expected type first exposes an equality hidden behind a definition. The
        // proof takes its universe levels, type and left side from there; the right side is not
        // compared here. If the type does not reduce to a full `Eq`, ordinary name lookup follows.
        if (term.name == "rfl" && expected) {
            auto w = elab_whnf(ctx, lctx, *expected);
            if (w) {
                AppSpine sp = expr_app_spine(*w);
                if (sp.head.kind() == ExprKind::Const && sp.head.const_name() == "Eq" && sp.args.size() == 3)
                    return mk_app2(mk_const("Eq.refl", sp.head.const_levels()), sp.args[0], sp.args[1]);
            }
        }
        auto e = elab_ident(ctx, lctx, term.line, term.col, term.name, expected);
        if (!e)
            return e;
        return insert_implicit_args(ctx, lctx, std::move(*e), expected);
    }
    // Unlike a plain name, this skips insert_implicit_args, so implicit arguments remain for the
    // user to give.
    case TermKind::ExplicitRef: return elab_ident(ctx, lctx, term.line, term.col, term.name, expected);
    case TermKind::Number: {
        Expr n = nat_term(term.value);
        // A numeral is a natural number unless `Int` is expected; any other expected type is not
        // rejected here.
        if (expected && is_int_type(ctx, lctx, *expected))
            return mk_app(mk_const("Int.ofNat"), std::move(n));
        return n;
    }
    case TermKind::SortLit: return elab_sort(term);
    case TermKind::Hole: return std::unexpected(elab_error_at(term, "cannot infer `_` placeholder here"));
    case TermKind::Sorry: {
        Expr type = expected ? *expected : mk_const("False");
        // `sorryAx` is universe-polymorphic, so the level of the type is needed to instantiate it;
        // this also reports an expected type whose level cannot be found.
        auto u = sort_level_of(ctx, lctx, type);
        if (!u)
            return std::unexpected(kernel_error_at(term, u.error()));
        return mk_app(mk_const("sorryAx", {*u}), std::move(type));
    }
    case TermKind::Application: return elab_app(ctx, lctx, term, expected);
    case TermKind::Forall: return elab_forall(ctx, lctx, term);
    case TermKind::ArrowType: {
        auto a = elaborate_term(ctx, lctx, *term.a, std::nullopt);
        if (!a)
            return a;
        // No local is pushed for the left side, as an arrow's result cannot depend on its
        // argument.
        auto b = elaborate_term(ctx, lctx, *term.b, std::nullopt);
        if (!b)
            return b;
        return mk_arrow(std::move(*a), std::move(*b));
    }
    default: return elab_construct(ctx, lctx, term, expected);
    }
}

} // namespace quarnel::lean
