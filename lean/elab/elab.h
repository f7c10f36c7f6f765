// lean/elab/elab.h: the elaborator: surface terms of the proof language become kernel terms
// against an optional expected type, in a local context. The context is read-only during a
// call; the local context is the caller's and is left as it was found. One thread.
#pragma once

#include "lean/kernel/check.h"
#include "lean/syntax/tree.h"

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::lean {

struct ElabError {
    std::string message;
    uint64_t line = 1;
    uint64_t col = 1;
};

template <class T>
using ElabResult = std::expected<T, ElabError>;

struct ElabContext;

// Runs the tactic script of a `by` block against its goal; installed by the tactic engine.
using TacticRunner =
    std::function<ElabResult<Expr>(const ElabContext& ctx, LocalContext& lctx, const syntax::Term& by_term, const Expr& goal)>;

struct ElabContext {
    const Environment* env = nullptr;
    std::vector<std::string> namespaces;  // the current namespace path, outermost first
    std::vector<std::string> open;        // in the order they were opened
    std::vector<std::string> univ_params; // of the declaration being elaborated
    KernelLimits limits;
    TacticRunner tactics;                 // empty: `by` blocks cannot be run yet
    // Nesting of elaborate_term calls; the only thing a call changes in the context.
    mutable uint32_t depth = 0;
    // When set, the kernel services below count their steps here, from what it already holds,
    // so that one procedure draws on one budget instead of a fresh one per call.
    uint64_t* shared_fuel = nullptr;
};

// The type checker of one kernel service: the context's limits, and its shared fuel when set.
struct ElabChecker {
    TypeChecker tc;
    explicit ElabChecker(const ElabContext& ctx);
    ~ElabChecker();
    ElabChecker(const ElabChecker&) = delete;
    ElabChecker& operator=(const ElabChecker&) = delete;

private:
    uint64_t* m_shared;
};

// Deeper nesting of elaboration than this is an error at the term where it happens.
inline constexpr uint32_t ELAB_DEPTH_LIMIT = 512;

struct LocalBinder {
    std::string name;
    Expr type;
    BinderKind kind = BinderKind::Explicit;
    uint64_t id = 0;
};

using InferredTypes = std::map<std::string, Expr>;

// The hub: one entry for every surface term.
ElabResult<Expr> elaborate_term(const ElabContext& ctx, LocalContext& lctx, const syntax::Term& term,
                                const std::optional<Expr>& expected);
// The constructs beyond the hub's own (fun, ∃, let/have, if, match, operators, lists, pairs,
// anonymous constructors, projections, by, calc, ascriptions).
ElabResult<Expr> elab_construct(const ElabContext& ctx, LocalContext& lctx, const syntax::Term& term,
                                const std::optional<Expr>& expected);

// Pushes one local per name and leaves them for the caller to pop.
ElabResult<std::vector<LocalBinder>> elab_binder_groups(const ElabContext& ctx, LocalContext& lctx,
                                                        const std::vector<syntax::BinderGroup>& groups,
                                                        const InferredTypes& inferred);
ElabResult<std::vector<LocalBinder>> elab_binder_groups_plain(const ElabContext& ctx, LocalContext& lctx,
                                                              const std::vector<syntax::BinderGroup>& groups);
Expr close_pi_over(const std::vector<LocalBinder>& binders, Expr body);
Expr close_lambda_over(const std::vector<LocalBinder>& binders, Expr body);
void pop_binders(LocalContext& lctx, size_t count);

std::optional<std::string> resolve_global_name(const ElabContext& ctx, const std::string& name);
Expr mk_arrow(Expr a, Expr b);

// Kernel services with the elaborator's limits; each builds its own type checker (`ElabChecker`).
KResult<Expr> infer_type(const ElabContext& ctx, const LocalContext& lctx, const Expr& e);
KResult<Expr> elab_whnf(const ElabContext& ctx, const LocalContext& lctx, const Expr& e);
KResult<bool> kernel_is_def_eq(const ElabContext& ctx, const LocalContext& lctx, const Expr& a, const Expr& b);
KResult<void> kernel_check_against(const ElabContext& ctx, const LocalContext& lctx, const Expr& term, const Expr& expected);
KResult<Level> sort_level_of(const ElabContext& ctx, const LocalContext& lctx, const Expr& type);
// Whether `a` is definitionally equal to the constant `Int`; an error counts as no.
bool is_int_type(const ElabContext& ctx, const LocalContext& lctx, const Expr& a);

// Term-building helpers.
inline Expr mk_app2(Expr f, Expr a, Expr b) { return mk_app(mk_app(std::move(f), std::move(a)), std::move(b)); }
inline Expr mk_app3(Expr f, Expr a, Expr b, Expr c) { return mk_app(mk_app2(std::move(f), std::move(a), std::move(b)), std::move(c)); }
inline Expr mk_app4(Expr f, Expr a, Expr b, Expr c, Expr d)
{
    return mk_app(mk_app3(std::move(f), std::move(a), std::move(b), std::move(c)), std::move(d));
}
inline Expr mk_app5(Expr f, Expr a, Expr b, Expr c, Expr d, Expr e)
{
    return mk_app(mk_app4(std::move(f), std::move(a), std::move(b), std::move(c), std::move(d)), std::move(e));
}
inline Expr mk_app6(Expr f, Expr a, Expr b, Expr c, Expr d, Expr e, Expr g)
{
    return mk_app(mk_app5(std::move(f), std::move(a), std::move(b), std::move(c), std::move(d), std::move(e)), std::move(g));
}
// n ≤ 32: Nat.zero under n Nat.succ; larger: the literal.
Expr nat_term(uint64_t n);

ElabError elab_error_at(const syntax::Term& term, std::string message);
ElabError kernel_error_at(const syntax::Term& term, const KernelError& error);

// Identifiers, application and implicit arguments.
ElabResult<Expr> elab_ident(const ElabContext& ctx, LocalContext& lctx, uint64_t line, uint64_t col,
                            const std::string& name, const std::optional<Expr>& expected);
Expr insert_implicit_args(const ElabContext& ctx, const LocalContext& lctx, Expr e, const std::optional<Expr>& expected);
ElabResult<Expr> elab_app(const ElabContext& ctx, LocalContext& lctx, const syntax::Term& term,
                          const std::optional<Expr>& expected);
// Applies arguments as the explicit arguments of an application: the anonymous constructor's path.
ElabResult<Expr> elab_apply_args(const ElabContext& ctx, LocalContext& lctx, Expr fn, Expr fn_type,
                                 const std::vector<const syntax::Term*>& args, bool explicit_only,
                                 const std::optional<Expr>& expected, const syntax::Term& at);

// Binder type inference for names written without types.
InferredTypes infer_untyped_binder_types(const ElabContext& ctx, const LocalContext& lctx,
                                         const std::vector<syntax::BinderGroup>& groups, const syntax::Term& statement,
                                         const std::optional<Expr>& expected);

// Placeholders: FVars standing for arguments not yet known.
using PlaceholderAssignment = std::map<uint64_t, Expr>;
Expr placeholders_substitute(const Expr& e, const PlaceholderAssignment& assignment);
bool placeholders_mentioned(const Expr& e, const std::vector<uint64_t>& ids);
bool placeholders_match_first_order(const Expr& pattern, const Expr& target, const std::vector<uint64_t>& ids,
                                    PlaceholderAssignment& assignment);
bool placeholders_match(const ElabContext& ctx, const LocalContext& lctx, const Expr& pattern, const Expr& target,
                        const std::vector<uint64_t>& ids, PlaceholderAssignment& assignment);
void placeholders_propagate(PlaceholderAssignment& assignment);

ElabResult<Expr> elab_match(const ElabContext& ctx, LocalContext& lctx, const syntax::Term& term,
                            const std::optional<Expr>& expected);

struct CalcResult {
    Expr proof;
    uint8_t kind = 0; // 0 equality, 1-4 Nat ≤ < ≥ >, 5-8 Int ≤ < ≥ >
    Expr proposition;
};
ElabResult<CalcResult> elab_calc(const ElabContext& ctx, LocalContext& lctx, uint64_t line, uint64_t col,
                                 const std::vector<syntax::CalcStep>& steps);

} // namespace quarnel::lean
