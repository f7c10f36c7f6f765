/*
 * Turns a proof term with holes into one kernel term by a recursive walk that replaces holes with
 * their filled assignments, passing down the set of holes still being expanded so that a cycle
 * ends in the placeholder constant.
 */
#include "lean/kernel/fill_holes.h"

#include <set>

namespace quarnel::lean {

namespace {

Expr fill(const ProofTerm& t, const HoleAssignments& assignments, std::set<uint64_t>& expanding)
{
    switch (t.kind) {
    case ProofTermKind::Done: return t.expr;
    case ProofTermKind::Binder:
        return mk_lam(t.name, t.binder, t.expr, expr_abstract_fvar(fill(*t.body, assignments, expanding), t.fvar));
    case ProofTermKind::Let:
        return mk_let(t.name, t.expr, t.value, expr_abstract_fvar(fill(*t.body, assignments, expanding), t.fvar));
    case ProofTermKind::App: {
        Expr e = t.expr;
        for (const ProofTermPtr& a : t.args)
            e = mk_app(std::move(e), fill(*a, assignments, expanding));
        return e;
    }
    case ProofTermKind::Hole: {
        auto it = assignments.find(t.hole);
        // The insert comes last, so unassigned holes stay out of the set; a failed insert means
        // this hole is already open further up.
        if (it == assignments.end() || !it->second || !expanding.insert(t.hole).second)
            return mk_const("__unassigned_meta__");
        Expr e = fill(*it->second, assignments, expanding);
        // Leaving the set lets a sibling use the same hole again, which is no cycle.
        expanding.erase(t.hole);
        return e;
    }
    }
    return mk_const("__unassigned_meta__");
}

} // namespace

Expr expr_fill_holes(const ProofTerm& term, const HoleAssignments& assignments)
{
    std::set<uint64_t> expanding;
    return fill(term, assignments, expanding);
}

} // namespace quarnel::lean
