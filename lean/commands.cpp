/*
 * Turns parsed declarations into kernel declarations and records one result for each. The `check_`
 * functions elaborate the binders first, then the types and values that use them, close the terms
 * over the binders and pass them to a `kernel_add_` function for checking. A failure at any step
 * ends that declaration with a failed result. The `VerifyContext` carries the environment, the
 * namespaces and the results from one command to the next, so a declaration can use those accepted
 * before it.
 */
#include "lean/commands.h"

namespace quarnel::lean {

using syntax::Term;
using syntax::TermKind;

ElabContext VerifyContext::elab_context(std::vector<std::string> univ_params) const
{
    ElabContext ctx;
    // The context keeps a pointer, not a copy: it must not outlive this object, and
    // `check_inductive` swaps the pointer to elaborate against another environment.
    ctx.env = &env;
    ctx.namespaces = namespaces;
    ctx.open = open;
    ctx.univ_params = std::move(univ_params);
    ctx.limits = limits();
    ctx.tactics = tactics;
    return ctx;
}

std::string name_qualify(const std::vector<std::string>& namespaces, const std::string& name)
{
    if (namespaces.empty() || name.find('.') != std::string::npos)
        return name;
    // Namespaces A and B turn `foo` into `A.B.foo`, while `X.foo` was returned above as it stands.
    std::string out;
    for (const std::string& ns : namespaces)
        out += ns + ".";
    return out + name;
}

namespace {

KResult<void> require_sort(Environment& env, const Expr& type, KernelLimits limits)
{
    TypeChecker tc(env, limits);
    LocalContext lctx;
    auto l = type_level(tc, lctx, type);
    if (!l)
        return std::unexpected(std::move(l.error()));
    return {};
}

// Shared end of definitions and theorems. The environment changes in the last step, after the
// name, the type and the value have passed, so an error leaves it without the declaration. The
// type is checked before the value because the value is then checked against it.
KResult<void> add_checked_value(Environment& env, DeclKind kind, const std::string& name,
                                const std::vector<std::string>& univ, const Expr& type, const Expr& value, KernelLimits limits)
{
    if (env.contains(name))
        return std::unexpected(KernelError::duplicate(name));
    if (auto ok = require_sort(env, type, limits); !ok)
        return ok;
    TypeChecker tc(env, limits);
    LocalContext lctx;
    if (auto ok = tc_check(tc, lctx, value, type); !ok)
        return ok;
    Declaration d;
    d.kind = kind;
    d.name = name;
    d.level_params = univ;
    d.type = type;
    d.value = value;
    env_add(env, std::move(d));
    return {};
}

} // namespace

KResult<void> kernel_add_axiom(Environment& env, const std::string& name, const std::vector<std::string>& univ,
                               const Expr& type, AxiomClass cls, KernelLimits limits)
{
    if (env.contains(name))
        return std::unexpected(KernelError::duplicate(name));
    if (auto ok = require_sort(env, type, limits); !ok)
        return ok;
    Declaration d;
    d.kind = DeclKind::AxiomDecl;
    d.name = name;
    d.level_params = univ;
    d.type = type;
    d.axiom_class = cls;
    env_add(env, std::move(d));
    return {};
}

KResult<void> kernel_add_definition(Environment& env, const std::string& name, const std::vector<std::string>& univ,
                                    const Expr& type, const Expr& value, KernelLimits limits)
{
    return add_checked_value(env, DeclKind::DefDecl, name, univ, type, value, limits);
}

KResult<void> kernel_add_theorem(Environment& env, const std::string& name, const std::vector<std::string>& univ,
                                 const Expr& type, const Expr& value, KernelLimits limits)
{
    if (env.contains(name))
        return std::unexpected(KernelError::duplicate(name));
    // A theorem states a proposition; a proof of a type of data would smuggle a value in.
    TypeChecker tc(env, limits);
    LocalContext lctx;
    auto u = type_level(tc, lctx, type);
    if (!u)
        return std::unexpected(std::move(u.error()));
    // The level is that of the sort the statement lives in: 0 for a proposition, 1 for `Nat`,
    // which is rejected. Normalising comes first because a level can equal zero without being
    // written as zero, as `imax 1 0` does.
    if (!level_normalize(*u).is_zero())
        return std::unexpected(KernelError::of(KernelErrorKind::UniverseError, "theorem `" + name +
                                                                                   "` type must be a `Prop`, got `Sort " +
                                                                                   level_to_string(*u) + "`"));
    return add_checked_value(env, DeclKind::TheoremDecl, name, univ, type, value, limits);
}

// The declaration must already be in the environment, since its axioms are collected from there by
// name. Dependence on `sorry` outranks custom axioms: a declaration with both, and neither
// allowed, gets the `sorry` status and message. When the options allow what was found, the status
// keeps its default but the axiom lists are still filled.
void env_record_decl_result(VerifyContext& vc, const std::string& name, const std::string& kind, uint64_t line)
{
    AxiomReport report = collect_axioms(vc.env, name);
    DeclResult r;
    r.name = name;
    r.kind = kind;
    r.line = line;
    if (report.uses_sorry && !vc.options.allow_sorry) {
        r.status = DeclStatus::Sorry;
        r.message = "declaration depends on `sorry`/`admit`";
    } else if (!report.custom.empty() && !vc.options.allow_custom_axioms) {
        r.status = DeclStatus::Axiom;
        std::string names;
        for (const std::string& n : report.custom)
            names += (names.empty() ? "" : ", ") + n;
        r.message = "declaration depends on custom axiom(s): " + names;
    }
    // Moved after the message is built, because the message reads `report.custom`.
    r.standard_axioms = std::move(report.standard);
    r.custom_axioms = std::move(report.custom);
    vc.results.push_back(std::move(r));
}

void env_push_result(VerifyContext& vc, const std::string& name, const std::string& kind, const std::string& message,
                     uint64_t line)
{
    DeclResult r;
    r.name = name;
    r.kind = kind;
    r.line = line;
    r.status = DeclStatus::Fail;
    r.message = message;
    vc.results.push_back(std::move(r));
}

// Binders, statement and proof share one local context, so all three mean the same variables. The
// elaborated statement is the expected type of the proof, hence the order.
void check_theorem(VerifyContext& vc, uint64_t line, const std::string& name, const std::vector<std::string>& univ,
                   const std::vector<syntax::BinderGroup>& binders, const Term& statement, const Term& proof)
{
    const std::string full = name_qualify(vc.namespaces, name);
    const ElabContext ctx = vc.elab_context(univ);
    LocalContext lctx;
    InferredTypes inferred = infer_untyped_binder_types(ctx, lctx, binders, statement, mk_prop());
    auto locals = elab_binder_groups(ctx, lctx, binders, inferred);
    if (!locals)
        return env_push_result(vc, full, "theorem", locals.error().message, line);
    auto stmt = elaborate_term(ctx, lctx, statement, std::nullopt);
    if (!stmt)
        return env_push_result(vc, full, "theorem", stmt.error().message, line);
    auto value = elaborate_term(ctx, lctx, proof, *stmt);
    if (!value)
        return env_push_result(vc, full, "theorem", value.error().message, line);
    // For a binder `n : Nat`, statement `P n` and proof `h` become `∀ n, P n` and `fun n => h`;
    // the kernel call below checks them in an empty context, so no free variable may remain.
    Expr type = close_pi_over(*locals, std::move(*stmt));
    Expr closed = close_lambda_over(*locals, std::move(*value));
    if (auto ok = kernel_add_theorem(vc.env, full, univ, type, closed, vc.limits()); !ok)
        return env_push_result(vc, full, "theorem", kernel_error_text(ok.error()), line);
    env_record_decl_result(vc, full, "theorem", line);
}

namespace {

// True when the body matches on the name `__match_arg` and no binder declares it, so that the name
// refers to an argument the definition has yet to bind.
bool is_match_on_first_argument(const syntax::Command& cmd)
{
    const Term* body = cmd.body.get();
    if (!body || body->kind != TermKind::MatchWith || body->a->kind != TermKind::NameRef || body->a->name != "__match_arg")
        return false;
    for (const syntax::BinderGroup& g : cmd.binders) {
        for (const std::string& n : g.names) {
            if (n == "__match_arg")
                return false; // written by hand: it is an ordinary binder
        }
    }
    return true;
}

// A definition written with match arms: the value is a function of one argument, named
// `__match_arg`, over the first domain of the declared type.
ElabResult<Expr> elaborate_match_value(const ElabContext& ctx, LocalContext& lctx, const syntax::Command& cmd, const Expr& type)
{
    // Reducing exposes an arrow hidden behind a definition; a type that is no function type, or
    // fails to reduce, is elaborated the ordinary way.
    auto w = elab_whnf(ctx, lctx, type);
    if (!w || w->kind() != ExprKind::Pi)
        return elaborate_term(ctx, lctx, *cmd.body, type);
    // The local puts `__match_arg` in scope for the body, and its id replaces the bound variable
    // in the result type, so a dependent type can refer to the argument.
    uint64_t id = local_push(lctx, "__match_arg", w->binder_domain());
    auto body_type = elab_whnf(ctx, lctx, expr_instantiate(w->binder_body(), mk_fvar(id)));
    auto body = elaborate_term(ctx, lctx, *cmd.body,
                               body_type ? *body_type : expr_instantiate(w->binder_body(), mk_fvar(id)));
    // Popped before the error test, so the caller's context is restored on both paths.
    local_pop(lctx);
    if (!body)
        return body;
    // For `Nat → Nat` this gives `fun (__match_arg : Nat) => body`, with the free variable turned
    // back into a bound one.
    return mk_lam("__match_arg", w->binder_kind(), w->binder_domain(), expr_abstract_fvar(*body, id));
}

} // namespace

void check_definition(VerifyContext& vc, const syntax::Command& cmd)
{
    const std::string full = name_qualify(vc.namespaces, cmd.name);
    const ElabContext ctx = vc.elab_context(cmd.univ_params);
    LocalContext lctx;
    InferredTypes inferred = infer_untyped_binder_types(ctx, lctx, cmd.binders, *cmd.body, std::nullopt);
    auto locals = elab_binder_groups(ctx, lctx, cmd.binders, inferred);
    if (!locals)
        return env_push_result(vc, full, "def", locals.error().message, cmd.line);
    std::optional<Expr> type;
    if (cmd.type) {
        auto t = elaborate_term(ctx, lctx, *cmd.type, std::nullopt);
        if (!t)
            return env_push_result(vc, full, "def", t.error().message, cmd.line);
        type = std::move(*t);
    }
    ElabResult<Expr> value = type && is_match_on_first_argument(cmd) ? elaborate_match_value(ctx, lctx, cmd, *type)
                                                                      : elaborate_term(ctx, lctx, *cmd.body, type);
    if (!value)
        return env_push_result(vc, full, "def", value.error().message, cmd.line);
    // Inferred while the binders are still local variables; the type is closed over them below
    // together with the value.
    if (!type) {
        auto t = infer_type(ctx, lctx, *value);
        if (!t)
            return env_push_result(vc, full, "def", kernel_error_text(t.error()), cmd.line);
        type = std::move(*t);
    }
    Expr closed_type = close_pi_over(*locals, std::move(*type));
    Expr closed_value = close_lambda_over(*locals, std::move(*value));
    if (auto ok = kernel_add_definition(vc.env, full, cmd.univ_params, closed_type, closed_value, vc.limits()); !ok)
        return env_push_result(vc, full, "def", kernel_error_text(ok.error()), cmd.line);
    env_record_decl_result(vc, full, "def", cmd.line);
}

// The type is elaborated first, then the constructors against a scratch environment that already
// knows it, and last the whole is handed to the kernel with the real environment. An error before
// that call leaves `vc.env` as it was.
void check_inductive(VerifyContext& vc, uint64_t line, const std::string& name, const std::vector<std::string>& univ,
                     const std::vector<syntax::BinderGroup>& params, const Term* type_term,
                     const std::vector<syntax::CtorDecl>& ctors)
{
    const std::string full = name_qualify(vc.namespaces, name);
    auto fail = [&](const std::string& message) {
        env_push_result(vc, full, "inductive", message, line);
    };
    ElabContext ctx = vc.elab_context(univ);
    LocalContext lctx;
    auto ps = elab_binder_groups_plain(ctx, lctx, params);
    if (!ps)
        return fail(ps.error().message);
    Expr target = mk_type();
    if (type_term) {
        auto t = elaborate_term(ctx, lctx, *type_term, std::nullopt);
        if (!t)
            return fail(t.error().message);
        target = std::move(*t);
    }
    Expr ind_type = close_pi_over(*ps, target);

    // Constructor types may name the type: a scratch environment holds it without constructors.
    Environment scratch(std::make_shared<const Environment>(vc.env));
    Declaration provisional;
    provisional.kind = DeclKind::InductiveDecl;
    provisional.name = full;
    provisional.level_params = univ;
    provisional.type = ind_type;
    provisional.num_params = ps->size();
    env_add(scratch, std::move(provisional));
    ElabContext sctx = ctx;
    sctx.env = &scratch;

    std::vector<Level> own_levels;
    for (const std::string& u : univ)
        own_levels.push_back(Level::param(u));
    InductiveInput input;
    input.name = full;
    input.level_params = univ;
    input.type = ind_type;
    input.num_params = ps->size();
    for (const syntax::CtorDecl& c : ctors) {
        // The parameters are elaborated anew in a fresh context for each constructor, so fields of
        // one constructor are not in scope for the next.
        LocalContext clctx;
        auto cps = elab_binder_groups_plain(sctx, clctx, params);
        if (!cps)
            return fail(cps.error().message);
        auto fields = elab_binder_groups_plain(sctx, clctx, c.binders);
        if (!fields)
            return fail(fields.error().message);
        Expr result;
        if (c.type) {
            auto t = elaborate_term(sctx, clctx, *c.type, std::nullopt);
            if (!t)
                return fail(t.error().message);
            result = std::move(*t);
        } else {
            // With a parameter `α`, a constructor without a written type yields `T α`, the type
            // applied to this constructor's own copies of the parameters.
            result = mk_const(full, own_levels);
            for (const LocalBinder& p : *cps)
                result = mk_app(std::move(result), mk_fvar(p.id));
        }
        // Parameters go outside and fields inside, since a field's type may mention a parameter:
        // field `a : α` gives `∀ α, ∀ a : α, T α`.
        Expr ctype = close_pi_over(*cps, close_pi_over(*fields, std::move(result)));
        input.ctors.push_back({full + "." + c.name, std::move(ctype)});
    }
    if (auto ok = kernel_add_inductive(vc.env, std::move(input), vc.limits(), InductiveCheck::Checked); !ok)
        return fail(kernel_error_text(ok.error()));
    DeclResult r;
    r.name = full;
    r.kind = "inductive";
    r.line = line;
    vc.results.push_back(std::move(r));
}

} // namespace quarnel::lean
