// Identifiers with their universe levels, applications with placeholders for implicit
// arguments, and the filling of trailing implicit arguments against an expected type.
#include "lean/elab/elab.h"

#include "platform/error.h"
#include "text/packed_texts.h"

namespace quarnel::lean {

using syntax::Term;
using syntax::TermKind;

namespace {

constexpr auto EQ_LEVEL_NAMES = text::pack_texts([] {
    return std::to_array<std::string_view>({"Eq.refl", "Eq.symm", "Eq.trans", "Eq.subst", "congrArg"});
});

// The state of one application under elaboration; its local context is a copy that also holds
// the placeholders, so nothing of it reaches the caller's.
struct AppElabState {
    LocalContext lctx;
    std::vector<uint64_t> placeholders;
    Expr function;
    // The type of `function` as applied so far; its next binder takes the next argument.
    Expr remaining;
    // Values found for placeholders; they are written into `function` in `app_finish`, while types
    // are substituted as they are read.
    PlaceholderAssignment assignments;
};

// Makes a trial the new state. The placeholders made for skipped implicit binders are applied
// first, in binder order, then the argument: for `f : {α : Type} → α → β` and `x` the function
// becomes `f ?α x`. `body` must be the body under the explicit binder, with those placeholders
// already in it.
void app_commit_arg(AppElabState& st, LocalContext new_lctx, std::vector<uint64_t> all_ids,
                    PlaceholderAssignment assignments, const std::vector<uint64_t>& created, Expr arg, const Expr& body)
{
    st.lctx = std::move(new_lctx);
    st.placeholders = std::move(all_ids);
    st.assignments = std::move(assignments);
    for (uint64_t id : created)
        st.function = mk_app(std::move(st.function), mk_fvar(id));
    st.function = mk_app(std::move(st.function), arg);
    st.remaining = expr_instantiate(body, arg);
}

ElabResult<void> app_arg_explicit(const ElabContext& ctx, AppElabState& st, const Term& a, const std::optional<Expr>& expected,
                                  std::optional<Expr> normalised = std::nullopt)
{
    Expr T;
    if (normalised) {
        T = std::move(*normalised);
    } else {
        // Substituting first matters when the remaining type is itself a placeholder: once that is
        // known to be `Nat → Nat`, the arrow shows and another argument can be applied.
        auto w = elab_whnf(ctx, st.lctx, placeholders_substitute(st.remaining, st.assignments));
        if (!w)
            return std::unexpected(kernel_error_at(a, w.error()));
        T = std::move(*w);
    }
    if (T.kind() != ExprKind::Pi)
        return std::unexpected(elab_error_at(a, "cannot apply non-function `" + expr_to_string(st.function) +
                                                    "` of type `" + expr_to_string(T) + "`"));
    if (a.kind == TermKind::Hole) {
        uint64_t id = local_push(st.lctx, T.binder_name(), T.binder_domain());
        st.placeholders.push_back(id);
        st.function = mk_app(std::move(st.function), mk_fvar(id));
        st.remaining = expr_instantiate(T.binder_body(), mk_fvar(id));
        return {};
    }
    Expr domain = placeholders_substitute(T.binder_domain(), st.assignments);
    // The expected type may settle a placeholder that the argument's type depends on, so it is
    // matched before the argument is elaborated; the domain is then read again with what was
    // learnt.
    if (expected && placeholders_mentioned(domain, st.placeholders)) {
        placeholders_match(ctx, st.lctx, T.binder_body(), *expected, st.placeholders, st.assignments);
        placeholders_propagate(st.assignments);
        domain = placeholders_substitute(T.binder_domain(), st.assignments);
    }
    Expr arg;
    // An unsettled domain cannot guide the argument, so the argument is elaborated alone and its
    // type fills the placeholders: domain `?α` and argument type `Nat` give `?α := Nat`.
    if (placeholders_mentioned(domain, st.placeholders)) {
        auto e = elaborate_term(ctx, st.lctx, a, std::nullopt);
        if (!e)
            return std::unexpected(std::move(e.error()));
        auto t = infer_type(ctx, st.lctx, *e);
        if (!t)
            return std::unexpected(kernel_error_at(a, t.error()));
        placeholders_match(ctx, st.lctx, domain, *t, st.placeholders, st.assignments);
        arg = std::move(*e);
    } else {
        auto wd = elab_whnf(ctx, st.lctx, domain);
        auto e = elaborate_term(ctx, st.lctx, a, wd ? *wd : domain);
        if (!e)
            return std::unexpected(std::move(e.error()));
        arg = std::move(*e);
    }
    st.function = mk_app(std::move(st.function), arg);
    st.remaining = expr_instantiate(T.binder_body(), arg);
    return {};
}

// A's type fits none of the binders after the placeholders: try it against the implicit
// binders themselves, as when an implicit argument is written where an explicit one stands.
bool app_fallback_implicit(const ElabContext& ctx, AppElabState& st, const Expr& fn_type, const Expr& A, const Expr& TA)
{
    // The state is changed only once a binder fits, so after `false` the caller can still commit
    // its own trial. With `{α : Type} → {a : α} → P a` and an argument of type `Nat`, `Type` does
    // not fit, `?α` does with `?α := Nat`, and the function becomes `f Nat` applied to the
    // argument.
    std::vector<uint64_t> fallback;
    std::vector<Expr> values;
    Expr F = fn_type;
    while (F.kind() == ExprKind::Pi && F.binder_kind() == BinderKind::Implicit) {
        bool fits = false;
        PlaceholderAssignment m;
        if (fallback.empty()) {
            auto eq = kernel_is_def_eq(ctx, st.lctx, F.binder_domain(), TA);
            fits = eq && *eq;
        } else if (placeholders_match_first_order(F.binder_domain(), TA, fallback, m)) {
            fits = true;
            for (uint64_t id : fallback)
                fits = fits && m.count(id) > 0;
        }
        if (fits) {
            for (uint64_t id : fallback)
                st.function = mk_app(std::move(st.function), m.count(id) ? m.at(id) : mk_fvar(id));
            st.function = mk_app(std::move(st.function), A);
            st.remaining = expr_instantiate(F.binder_body(), A);
            return true;
        }
        uint64_t id = FVAR_FALLBACK_PLACEHOLDERS + fallback.size();
        fallback.push_back(id);
        auto w = elab_whnf(ctx, st.lctx, expr_instantiate(F.binder_body(), mk_fvar(id)));
        if (!w)
            return false;
        F = std::move(*w);
    }
    return false;
}

// Opens the implicit binders before the next explicit one and tries the argument there, first by
// its own type, then with the type the result asks for, and at last against the implicit binders
// themselves. The trials work on copies, so a rejected one leaves `st` alone.
ElabResult<void> app_arg_implicit(const ElabContext& ctx, AppElabState& st, const Term& a, const std::optional<Expr>& expected)
{
    auto w = elab_whnf(ctx, st.lctx, placeholders_substitute(st.remaining, st.assignments));
    if (!w)
        return std::unexpected(kernel_error_at(a, w.error()));
    const Expr T1 = *w;
    LocalContext copy = st.lctx;
    std::vector<uint64_t> created;
    Expr T = T1;
    while (T.kind() == ExprKind::Pi && T.binder_kind() == BinderKind::Implicit) {
        uint64_t id = local_push(copy, T.binder_name(), T.binder_domain());
        created.push_back(id);
        auto next = elab_whnf(ctx, copy, expr_instantiate(T.binder_body(), mk_fvar(id)));
        if (!next)
            return std::unexpected(kernel_error_at(a, next.error()));
        T = std::move(*next);
    }
    // With no implicit binder to skip, or no explicit one after them, the argument goes to the
    // next binder itself: for `{a : A} → P a` applied to `x`, `x` becomes `a`. `copy` and its
    // placeholders are dropped.
    if (created.empty() || T.kind() != ExprKind::Pi)
        return app_arg_explicit(ctx, st, a, expected, T1);
    const Expr D = T.binder_domain();
    const Expr B = T.binder_body();
    std::vector<uint64_t> P = st.placeholders;
    P.insert(P.end(), created.begin(), created.end());
    // Two separate sets of guesses: `M1` learns from the expected type, `M2` from the argument's
    // own type. The one committed must belong to the attempt that succeeded, or placeholders would
    // get values the argument was not elaborated for.
    PlaceholderAssignment M1 = st.assignments, M2 = st.assignments;
    std::optional<Expr> E;
    if (expected) {
        placeholders_match(ctx, copy, B, *expected, P, M1);
        placeholders_propagate(M1);
        Expr d1 = placeholders_substitute(D, M1);
        if (!placeholders_mentioned(d1, P)) {
            auto wd = elab_whnf(ctx, copy, d1);
            E = wd ? *wd : d1;
        }
    }
    auto A = elaborate_term(ctx, copy, a, std::nullopt);
    std::optional<Expr> TA;
    if (A) {
        auto t = infer_type(ctx, copy, *A);
        if (t)
            TA = std::move(*t);
    }
    if (A && TA) {
        bool fits = placeholders_match(ctx, copy, D, *TA, P, M2);
        if (!fits) {
            auto eq = kernel_is_def_eq(ctx, copy, D, *TA);
            fits = eq && *eq;
        }
        if (fits) {
            app_commit_arg(st, std::move(copy), std::move(P), std::move(M2), created, *A, B);
            return {};
        }
        // The argument's own type did not fit, but the term may elaborate differently when told
        // its type; the result is checked because elaboration alone does not show that it has type
        // `E`.
        if (E) {
            auto A2 = elaborate_term(ctx, copy, a, E);
            if (A2 && kernel_check_against(ctx, copy, *A2, *E)) {
                app_commit_arg(st, std::move(copy), std::move(P), std::move(M1), created, *A2, B);
                return {};
            }
        }
        if (app_fallback_implicit(ctx, st, T1, *A, *TA))
            return {};
        // No trial fitted and no error is raised here; a theorem or definition built from this
        // term is still checked by the kernel in `add_checked_value`.
        app_commit_arg(st, std::move(copy), std::move(P), std::move(M2), created, *A, B);
        return {};
    }
    // Reached when the argument alone could not be elaborated or typed. With `E` it gets a second
    // chance, and the error of this attempt is the one reported.
    auto again = elaborate_term(ctx, copy, a, E);
    if (!again)
        return std::unexpected(std::move(again.error()));
    if (E)
        app_commit_arg(st, std::move(copy), std::move(P), std::move(M1), created, *again, B);
    else
        app_commit_arg(st, std::move(copy), std::move(P), std::move(M2), created, *again, B);
    return {};
}

// Settles what is left and writes the values into the term. The result is used in the caller's
// context, which does not hold the placeholders, so those still unknown become `Nat`.
Expr app_finish(const ElabContext& ctx, const LocalContext& caller, AppElabState& st, bool explicit_only,
                const std::optional<Expr>& expected)
{
    if (expected)
        placeholders_match(ctx, st.lctx, placeholders_substitute(st.remaining, st.assignments), *expected,
                           st.placeholders, st.assignments);
    placeholders_propagate(st.assignments);
    for (uint64_t id : st.placeholders) {
        if (!st.assignments.count(id))
            st.assignments.emplace(id, mk_const("Nat"));
    }
    Expr result = placeholders_substitute(st.function, st.assignments);
    if (explicit_only)
        return result;
    return insert_implicit_args(ctx, caller, std::move(result), expected);
}

} // namespace

ElabResult<Expr> elab_ident(const ElabContext& ctx, LocalContext& lctx, uint64_t line, uint64_t col,
                            const std::string& name, const std::optional<Expr>& expected)
{
    if (const LocalDecl* local = lookup_local_by_name(lctx, name))
        return mk_fvar(local->id);
    auto resolved = resolve_global_name(ctx, name);
    if (!resolved)
        return std::unexpected(ElabError{"unknown identifier `" + name + "`", line, col});
    const Declaration* d = env_lookup(*ctx.env, *resolved);
    if (!d)
        fatal("resolved const exists");
    const size_t count = d->level_params.size();
    std::vector<Level> levels;
    if (count > 0) {
        const bool eq_family =
            std::find(std::begin(EQ_LEVEL_NAMES), std::end(EQ_LEVEL_NAMES), *resolved) != std::end(EQ_LEVEL_NAMES);
        // If `Eq.{1}` is expected, `Eq.refl` gets level 1. The counts must agree because the
        // levels are copied one for one; otherwise each is one, the level of ordinary data such as
        // `Nat`.
        if (eq_family) {
            std::optional<std::vector<Level>> from_expected;
            if (expected) {
                AppSpine sp = expr_app_spine(*expected);
                if (sp.head.kind() == ExprKind::Const && sp.head.const_name() == "Eq" && sp.head.const_levels().size() == count)
                    from_expected = sp.head.const_levels();
            }
            levels = from_expected ? *from_expected : std::vector<Level>(count, level_one());
        } else if (d->kind == DeclKind::RecDecl && expected) {
            // A recursor's first level follows the type it is expected to produce; the others, and
            // the first when no level is found, stay zero.
            levels.assign(count, Level::zero());
            auto u = sort_level_of(ctx, lctx, *expected);
            if (u)
                levels[0] = *u;
        } else {
            levels.assign(count, Level::zero());
        }
    }
    return mk_const(*resolved, std::move(levels));
}

// Applies `e` to trailing implicit arguments that the expected type determines: `e : {n : Nat} → P
// n` against `P 3` becomes `e 3`. Without an expected type, or when the type of `e` cannot be
// inferred, `e` comes back unchanged.
Expr insert_implicit_args(const ElabContext& ctx, const LocalContext& lctx, Expr e, const std::optional<Expr>& expected)
{
    if (!expected)
        return e;
    auto t = infer_type(ctx, lctx, e);
    if (!t)
        return e;
    LocalContext copy = lctx;
    std::vector<uint64_t> ids;
    Expr T = std::move(*t);
    while (T.kind() == ExprKind::Pi && T.binder_kind() == BinderKind::Implicit) {
        uint64_t id = local_push(copy, T.binder_name(), T.binder_domain());
        ids.push_back(id);
        Expr next = expr_instantiate(T.binder_body(), mk_fvar(id));
        T = std::move(next);
    }
    if (ids.empty())
        return e;
    PlaceholderAssignment m;
    placeholders_match_first_order(T, *expected, ids, m);
    // Arguments are positional, so the first unknown one ends the filling: if the first and third
    // of three are known, just the first is applied.
    for (uint64_t id : ids) {
        auto it = m.find(id);
        if (it == m.end())
            break;
        e = mk_app(std::move(e), it->second);
    }
    return e;
}

ElabResult<Expr> elab_apply_args(const ElabContext& ctx, LocalContext& lctx, Expr fn, Expr fn_type,
                                 const std::vector<const Term*>& args, bool explicit_only,
                                 const std::optional<Expr>& expected, const Term&)
{
    AppElabState st{lctx, {}, std::move(fn), std::move(fn_type), {}};
    for (size_t i = 0; i < args.size(); ++i) {
        // The expected type describes the whole application, while the type left after an earlier
        // argument still has binders in front, so it is passed with the last argument alone.
        const std::optional<Expr> last_expected = i + 1 == args.size() ? expected : std::nullopt;
        auto ok = explicit_only ? app_arg_explicit(ctx, st, *args[i], last_expected)
                                : app_arg_implicit(ctx, st, *args[i], last_expected);
        if (!ok)
            return std::unexpected(std::move(ok.error()));
    }
    return app_finish(ctx, lctx, st, explicit_only, expected);
}

ElabResult<Expr> elab_app(const ElabContext& ctx, LocalContext& lctx, const Term& term, const std::optional<Expr>& expected)
{
    std::vector<const Term*> args;
    const Term* head = &term;
    while (head->kind == TermKind::Application) {
        args.push_back(head->b.get());
        head = head->a.get();
    }
    std::reverse(args.begin(), args.end());
    const bool explicit_only = head->kind == TermKind::ExplicitRef;
    // A head name gets the expected type of the whole application, which `elab_ident` uses just to
    // choose universe levels; any other head gets none.
    ElabResult<Expr> fn = (head->kind == TermKind::NameRef || head->kind == TermKind::ExplicitRef)
                              ? elab_ident(ctx, lctx, head->line, head->col, head->name, expected)
                              : elaborate_term(ctx, lctx, *head, std::nullopt);
    if (!fn)
        return fn;
    auto type = infer_type(ctx, lctx, *fn);
    if (!type)
        return std::unexpected(kernel_error_at(term, type.error()));
    return elab_apply_args(ctx, lctx, std::move(*fn), std::move(*type), args, explicit_only, expected, term);
}

} // namespace quarnel::lean
