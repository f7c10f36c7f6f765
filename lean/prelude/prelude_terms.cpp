/*
 * Builds kernel terms from binders with named variables and adds the resulting declarations to an
 * Environment. A caller makes variables with var, uses them freely in types and bodies, and closes
 * them with forall_ or fun_, which turn the free variables into bound ones. The finished terms go
 * to the adders, which fill a Declaration or an InductiveInput and end in fatal when a plain
 * declaration's name is taken or the kernel refuses the inductive type.
 */
#include "lean/prelude/prelude_terms.h"

#include "platform/error.h"

#include <atomic>

namespace quarnel::lean::prelude_terms {

namespace {

// Ids of the builders' variables: unique per process and abstracted before a term is stored.
std::atomic<uint64_t> g_prelude_var_counter{RESERVED_FVAR_BASE + (uint64_t(1) << 40)};

} // namespace

Var var(std::string name, Expr type, BinderKind kind)
{
    // The same id goes into Var::id and into fv, since the closing binder finds the occurrences of
    // fv by that id.
    uint64_t id = g_prelude_var_counter.fetch_add(1);
    return Var{std::move(name), std::move(type), kind, id, mk_fvar(id)};
}

// Works from the last variable to the first, so forall_({a, b}, body) gives Pi a, Pi b, body. When
// a is abstracted, the type of b is already part of body, so a type may mention the variables
// before it. An empty list returns body unchanged.
Expr forall_(std::initializer_list<Var> vars, Expr body)
{
    for (auto it = std::rbegin(vars); it != std::rend(vars); ++it)
        body = mk_pi(it->name, it->kind, it->type, expr_abstract_fvar(body, it->id));
    return body;
}

Expr fun_(std::initializer_list<Var> vars, Expr body)
{
    for (auto it = std::rbegin(vars); it != std::rend(vars); ++it)
        body = mk_lam(it->name, it->kind, it->type, expr_abstract_fvar(body, it->id));
    return body;
}

// The new binder stands between b and the binders around it, so loose bound indices in b go up by
// one: index 0 becomes 1.
Expr arrow(Expr a, Expr b) { return mk_pi("_", BinderKind::Explicit, std::move(a), expr_lift(b, 1)); }
Expr C(std::string name, std::vector<Level> levels) { return mk_const(std::move(name), std::move(levels)); }

Expr app(Expr f, std::initializer_list<Expr> args)
{
    // Applies from the left: app(f, {a, b}) is (f a) b.
    for (const Expr& a : args)
        f = mk_app(std::move(f), a);
    return f;
}

Level U(const char* name) { return Level::param(name); }
Expr sort(Level l) { return mk_sort(std::move(l)); }
Expr type_u(Level l) { return mk_sort(Level::succ(std::move(l))); }

void add_inductive(Environment& env, const PreludeOptions& o, const char* label, std::string name,
                   std::vector<std::string> univ, Expr type, uint64_t num_params,
                   std::vector<std::pair<std::string, Expr>> ctors)
{
    // The aggregate takes ctors before type, the reverse of this function's parameters.
    InductiveInput in{std::move(name), std::move(univ), std::move(ctors), std::move(type), num_params};
    auto ok = kernel_add_inductive(env, std::move(in), o.limits, o.check ? InductiveCheck::Checked : InductiveCheck::Unchecked);
    if (!ok)
        fatal(std::string(label) + ": " + kernel_error_debug(ok.error()));
}

namespace {

enum class FailureForm { Debug, Display };

// A clash stops the build: no partial prelude is kept. The negation and integer groups say it in
// the display text, the other groups in the debug form.
void add_plain(Environment& env, Declaration d, FailureForm form = FailureForm::Debug)
{
    if (env.contains(d.name)) {
        KernelError clash = KernelError::duplicate(d.name);
        fatal(d.name + ": " + (form == FailureForm::Debug ? kernel_error_debug(clash) : kernel_error_text(clash)));
    }
    // The name is looked up first, while d still holds it.
    env_add(env, std::move(d));
}

Declaration theorem_decl(std::string name, std::vector<std::string> univ, Expr type)
{
    Declaration d;
    d.kind = DeclKind::TheoremDecl;
    d.name = std::move(name);
    d.level_params = std::move(univ);
    d.type = std::move(type);
    d.value = mk_prop(); // the prelude states its theorems without proofs
    return d;
}

} // namespace

void add_def(Environment& env, std::string name, std::vector<std::string> univ, Expr type, Expr value)
{
    Declaration d;
    d.kind = DeclKind::DefDecl;
    d.name = std::move(name);
    d.level_params = std::move(univ);
    d.type = std::move(type);
    d.value = std::move(value);
    add_plain(env, std::move(d));
}

void add_theorem(Environment& env, std::string name, std::vector<std::string> univ, Expr type)
{
    add_plain(env, theorem_decl(std::move(name), std::move(univ), std::move(type)));
}

void prelude_neg_add_theorem(Environment& env, std::string name, std::vector<std::string> univ, Expr type)
{
    add_plain(env, theorem_decl(std::move(name), std::move(univ), std::move(type)), FailureForm::Display);
}

void prelude_int_add_theorem(Environment& env, std::string name, Expr type)
{
    add_plain(env, theorem_decl(std::move(name), {}, std::move(type)), FailureForm::Display);
}

void add_axiom(Environment& env, std::string name, std::vector<std::string> univ, Expr type, AxiomClass cls)
{
    Declaration d;
    d.kind = DeclKind::AxiomDecl;
    d.name = std::move(name);
    d.level_params = std::move(univ);
    d.type = std::move(type);
    d.axiom_class = cls;
    add_plain(env, std::move(d));
}

} // namespace quarnel::lean::prelude_terms
