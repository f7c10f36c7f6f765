// lean/kernel/fill_holes.h: proof terms with holes, as a tactic script builds them, and their
// conversion into kernel terms once the holes are assigned; plain data, any thread.
#pragma once

#include "lean/kernel/expr.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quarnel::lean {

struct ProofTerm;
using ProofTermPtr = std::shared_ptr<const ProofTerm>;

enum class ProofTermKind : uint8_t { Done, Binder, Let, App, Hole };

// Done: `expr`. Binder: `name`, `binder`, domain in `expr`, `body`, and the FVar `fvar` that
// stands for the bound variable inside the body. Let: `name`, type in `expr`, `value`, `body`,
// `fvar`. App: head in `expr`, `args`. Hole: `hole`.
struct ProofTerm {
    ProofTermKind kind = ProofTermKind::Done;
    Expr expr;
    std::string name;
    BinderKind binder = BinderKind::Explicit;
    Expr value;
    ProofTermPtr body;
    uint64_t fvar = 0;
    std::vector<ProofTermPtr> args;
    uint64_t hole = 0;
};

using HoleAssignments = std::map<uint64_t, ProofTermPtr>;

// Unassigned holes become the constant `__unassigned_meta__`, which no declaration has, so the
// kernel rejects the term; so does a hole whose assignment leads back to itself.
Expr expr_fill_holes(const ProofTerm& term, const HoleAssignments& assignments);

} // namespace quarnel::lean
