// lean/prelude/prelude_terms.h: small builders for the prelude's declaration tables: binders
// written with named variables that are abstracted when the binder closes; one thread.
#pragma once

#include "lean/kernel/env.h"
#include "lean/kernel/inductive.h"
#include "lean/prelude/prelude.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace quarnel::lean::prelude_terms {

// A variable of a binder still being written: an FVar that the closing binder abstracts.
struct Var {
    std::string name;
    Expr type;
    BinderKind kind = BinderKind::Explicit;
    uint64_t id = 0;
    Expr fv;
    operator const Expr&() const { return fv; }
};

Var var(std::string name, Expr type, BinderKind kind = BinderKind::Explicit);
inline Var ivar(std::string name, Expr type) { return var(std::move(name), std::move(type), BinderKind::Implicit); }

Expr forall_(std::initializer_list<Var> vars, Expr body);
Expr fun_(std::initializer_list<Var> vars, Expr body);
Expr arrow(Expr a, Expr b);
Expr C(std::string name, std::vector<Level> levels = {});
Expr app(Expr f, std::initializer_list<Expr> args);
Level U(const char* name);
Expr sort(Level l);
Expr type_u(Level l); // Type l = Sort (l + 1)

void add_inductive(Environment& env, const PreludeOptions& o, const char* label, std::string name,
                   std::vector<std::string> univ, Expr type, uint64_t num_params,
                   std::vector<std::pair<std::string, Expr>> ctors);
void add_def(Environment& env, std::string name, std::vector<std::string> univ, Expr type, Expr value);
void add_theorem(Environment& env, std::string name, std::vector<std::string> univ, Expr type);
// The adders of the negation and integer lemma groups: a clash stops with the display text.
void prelude_neg_add_theorem(Environment& env, std::string name, std::vector<std::string> univ, Expr type);
void prelude_int_add_theorem(Environment& env, std::string name, Expr type);
void add_axiom(Environment& env, std::string name, std::vector<std::string> univ, Expr type, AxiomClass cls);

} // namespace quarnel::lean::prelude_terms
