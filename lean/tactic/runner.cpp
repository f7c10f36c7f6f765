/*
 * Runs a block of tactics against one goal and turns the result into a proof term. The block
 * runner starts a state with goal 0 and passes each tactic to the dispatcher, which hands it to
 * its handler. Handlers take the main goal off the list, record a proof node under its meta id and
 * put new goals in front. Nodes refer to unfinished proofs by id, so the tree can be built before
 * its leaves are known. Once no goals remain, the tree is resolved from meta 0 into a single
 * expression.
 */
#include "lean/tactic/tactic.h"

namespace quarnel::lean {

using syntax::Tactic;
using syntax::TacticKind;

// The id need not be assigned yet; it is looked up when the tree is resolved.
ProofNodePtr proof_meta_ref(uint64_t id)
{
    ProofNode n;
    n.kind = ProofNode::Kind::MetaRef;
    n.id = id;
    return std::make_shared<const ProofNode>(std::move(n));
}

ProofNodePtr proof_term(Expr term)
{
    ProofNode n;
    n.kind = ProofNode::Kind::TermNode;
    n.term = std::move(term);
    return std::make_shared<const ProofNode>(std::move(n));
}

// `body` still mentions the local as the free variable `fvar`; proof_node_to_expr binds it later,
// so `fvar` must be the id the body was built with.
ProofNodePtr proof_lam(std::string name, BinderKind kind, Expr type, ProofNodePtr body, uint64_t fvar)
{
    ProofNode n;
    n.kind = ProofNode::Kind::LamNode;
    n.name = std::move(name);
    n.binder = kind;
    n.type = std::move(type);
    n.body = std::move(body);
    n.fvar = fvar;
    return std::make_shared<const ProofNode>(std::move(n));
}

ProofNodePtr proof_let(std::string name, Expr type, Expr value, ProofNodePtr body, uint64_t fvar)
{
    ProofNode n;
    n.kind = ProofNode::Kind::LetNode;
    n.name = std::move(name);
    n.type = std::move(type);
    n.value = std::move(value);
    n.body = std::move(body);
    n.fvar = fvar;
    return std::make_shared<const ProofNode>(std::move(n));
}

// The arguments may be references to open goals, which is how a tactic records a step before its
// subgoals are proved.
ProofNodePtr proof_app(Expr head, std::vector<ProofNodePtr> args)
{
    ProofNode n;
    n.kind = ProofNode::Kind::AppNode;
    n.term = std::move(head);
    n.args = std::move(args);
    return std::make_shared<const ProofNode>(std::move(n));
}

Expr proof_node_to_expr(const TacticState& state, const ProofNodePtr& start)
{
    // A chain of references is followed in a loop; every tactic assigns a meta only to nodes
    // built from goals it creates afterwards, so the chain cannot cycle, but a bound keeps
    // a fault from hanging the check.
    ProofNodePtr node = start;
    for (size_t hops = 0; node && node->kind == ProofNode::Kind::MetaRef; ++hops) {
        auto it = state.assignments.find(node->id);
        // With 3 assignments, a chain gives up at its fifth reference, more than an acyclic chain
        // can reach.
        if (it == state.assignments.end() || hops > state.assignments.size())
            return mk_const("__unassigned_meta__");
        node = it->second;
    }
    switch (node->kind) {
    case ProofNode::Kind::MetaRef:
    case ProofNode::Kind::TermNode: return node->term;
    case ProofNode::Kind::LamNode:
        // The body is resolved before the variable is abstracted, because uses of `fvar` may sit
        // in proofs reachable only through metas.
        return mk_lam(node->name, node->binder, node->type, expr_abstract_fvar(proof_node_to_expr(state, node->body), node->fvar));
    case ProofNode::Kind::LetNode:
        // Only the body lies under the binder, so type and value are not abstracted.
        return mk_let(node->name, node->type, node->value,
                      expr_abstract_fvar(proof_node_to_expr(state, node->body), node->fvar));
    case ProofNode::Kind::AppNode: {
        Expr e = node->term;
        // Arguments are applied left to right: head `f` with `a` and `b` gives `(f a) b`.
        for (const ProofNodePtr& a : node->args)
            e = mk_app(std::move(e), proof_node_to_expr(state, a));
        return e;
    }
    }
    return mk_const("__unassigned_meta__");
}

ElabError tactic_error(const Tactic& at, std::string message)
{
    return ElabError{std::move(message), at.line, at.col};
}

// The goal leaves the list but its meta stays unassigned. The caller must assign that meta, or the
// finished proof contains `__unassigned_meta__`.
ElabResult<TacticGoal> goal_take_main(TacticState& state, const Tactic& at)
{
    if (state.goals.empty())
        return std::unexpected(tactic_error(at, "no active goal"));
    TacticGoal g = std::move(state.goals.front());
    // Erasing shifts the later goals down, so references into the list taken before this call no
    // longer hold.
    state.goals.erase(state.goals.begin());
    return g;
}

// New goals come first and so are worked on before older ones: adding A, B to a list C, D gives A,
// B, C, D.
void goals_prepend(TacticState& state, std::vector<TacticGoal> goals)
{
    for (TacticGoal& g : state.goals)
        goals.push_back(std::move(g));
    state.goals = std::move(goals);
}

std::string goals_unsolved_message(size_t count, const TacticGoal& first)
{
    std::string out = "unsolved goal (" + std::to_string(count) + " remaining):";
    for (const LocalDecl& d : first.context.entries)
        out += "\n  " + d.name + " : " + expr_to_string(d.type);
    out += "\n  ⊢ " + expr_to_string(first.target);
    return out;
}

KResult<Level> goal_sort_level(const ElabContext& ctx, const LocalContext& lctx, const Expr& target)
{
    return sort_level_of(ctx, lctx, target);
}

bool def_eq_bool(const ElabContext& ctx, const LocalContext& lctx, const Expr& a, const Expr& b)
{
    auto r = kernel_is_def_eq(ctx, lctx, a, b);
    // Both tests are needed: `r` alone says the comparison finished, not that the terms are equal.
    return r && *r;
}

KResult<void> check_type(const ElabContext& ctx, const LocalContext& lctx, const Expr& term, const Expr& expected)
{
    auto inferred = infer_type(ctx, lctx, term);
    if (!inferred)
        return std::unexpected(std::move(inferred.error()));
    auto eq = kernel_is_def_eq(ctx, lctx, *inferred, expected);
    // A comparison that could not finish keeps its own error and is not reported as a mismatch,
    // unlike in def_eq_bool.
    if (!eq)
        return std::unexpected(std::move(eq.error()));
    if (!*eq)
        return std::unexpected(KernelError::type_mismatch(expr_to_string(expected), expr_to_string(*inferred)));
    return {};
}

namespace {

// The word a person writes for a tactic not built yet.
std::string_view tactic_word(TacticKind kind)
{
    switch (kind) {
    case TacticKind::TacOmega: return "omega";
    case TacticKind::TacByContra: return "by_contra";
    case TacticKind::TacPushNeg: return "push_neg";
    case TacticKind::TacCalc: return "calc";
    case TacticKind::TacSimp: return "simp";
    default: return "tactic";
    }
}

ElabResult<void> tactic_done(TacticState& state, const Tactic& t)
{
    // Changes nothing and just checks that the list is empty, which is why the block runner lets
    // this kind run with no goals left.
    if (!state.goals.empty())
        return std::unexpected(tactic_error(t, goals_unsolved_message(state.goals.size(), state.goals.front())));
    return {};
}

ElabResult<void> tactic_sorry(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    // An error after this point leaves the goal removed and unproved, so the state must be
    // dropped, as the block runner does.
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    // `sorryAx` takes the universe as a level argument, so the target's level has to be found
    // first.
    auto u = goal_sort_level(ctx, g->context, g->target);
    if (!u)
        return std::unexpected(tactic_error(t, kernel_error_text(u.error())));
    state.assignments[g->meta] = proof_term(mk_app(mk_const("sorryAx", {*u}), g->target));
    return {};
}

// Runs `first` on the main goal, then `then` on each goal that came out of it. With goals G, X, if
// `first` splits G into A, B and `then` closes A but turns B into C, the result is C, X.
ElabResult<void> tactic_all_goals(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    if (state.goals.empty())
        return std::unexpected(tactic_error(t, "no goals remaining"));
    // The other goals are set aside so that neither tactic can see or change them; they return at
    // the end in their old order.
    std::vector<TacticGoal> aside(std::make_move_iterator(state.goals.begin() + 1), std::make_move_iterator(state.goals.end()));
    state.goals.resize(1);
    if (auto ok = tactic_run(state, ctx, *t.first); !ok)
        return ok;
    std::vector<TacticGoal> produced = std::move(state.goals);
    std::vector<TacticGoal> collected;
    // If `first` closed its goal, this loop does not run and only the goals set aside remain. The
    // subruns share `next_meta`, so ids stay distinct across them.
    for (TacticGoal& g : produced) {
        state.goals.clear();
        state.goals.push_back(std::move(g));
        if (auto ok = tactic_run(state, ctx, *t.then); !ok)
            return ok;
        for (TacticGoal& left : state.goals)
            collected.push_back(std::move(left));
    }
    for (TacticGoal& g : aside)
        collected.push_back(std::move(g));
    state.goals = std::move(collected);
    return {};
}

} // namespace

ElabResult<void> tactic_run(TacticState& state, const ElabContext& outer, const Tactic& t)
{
    // One budget for the step, however many kernel calls the tactic makes: a fresh one per call
    // let a tactic that compares every pair of hypotheses spend a budget on each pair.
    uint64_t spent = 0;
    ElabContext ctx = outer;
    // The pointer is to a local, so no handler may keep it past its return. A nested call, as from
    // tactic_all_goals, starts its own count from zero.
    ctx.shared_fuel = &spent;
    switch (t.kind) {
    case TacticKind::TacIntro: return tactic_intro(state, ctx, t);
    case TacticKind::TacExact: return tactic_exact(state, ctx, t);
    case TacticKind::TacApply: return tactic_apply(state, ctx, t);
    case TacticKind::TacRfl: return tactic_rfl(state, ctx, t);
    case TacticKind::TacConstructor: return tactic_constructor(state, ctx, t);
    case TacticKind::TacLeft: return tactic_left_right(state, ctx, t, true);
    case TacticKind::TacRight: return tactic_left_right(state, ctx, t, false);
    case TacticKind::TacAssumption: return tactic_assumption(state, ctx, t);
    case TacticKind::TacContradiction: return tactic_contradiction(state, ctx, t);
    case TacticKind::TacTrivial: return tactic_trivial(state, ctx, t);
    case TacticKind::TacDecide: return tactic_decide(state, ctx, t);
    case TacticKind::TacExfalso: return tactic_exfalso(state, ctx, t);
    case TacticKind::TacHave: return tactic_have(state, ctx, t);
    case TacticKind::TacRw: return tactic_rw(state, ctx, t);
    case TacticKind::TacSimp: return tactic_simp(state, ctx, t);
    case TacticKind::TacPushNeg: return tactic_push_neg(state, ctx, t);
    case TacticKind::TacOmega: return tactic_omega(state, ctx, t);
    case TacticKind::TacByContra: return tactic_by_contra(state, ctx, t);
    case TacticKind::TacCalc: return tactic_calc(state, ctx, t);
    case TacticKind::TacCases:
    case TacticKind::TacInduction:
    case TacticKind::TacObtain: return tactic_cases(state, ctx, t);
    case TacticKind::TacDone: return tactic_done(state, t);
    case TacticKind::TacSorry: return tactic_sorry(state, ctx, t);
    case TacticKind::TacAllGoals: return tactic_all_goals(state, ctx, t);
    default: break;
    }
    return std::unexpected(tactic_error(t, "tactic `" + std::string(tactic_word(t.kind)) + "` is not available yet"));
}

// Each call of the returned function builds its own state, so one block's metas do not mix with
// another's.
TacticRunner lean_tactic_runner()
{
    return [](const ElabContext& ctx, LocalContext& lctx, const syntax::Term& by, const Expr& goal) -> ElabResult<Expr> {
        TacticState state;
        // The block's goal has meta 0, and `next_meta` starts at 1, so new goals do not reuse that
        // id.
        state.goals.push_back(TacticGoal{local_context_clone(lctx), goal, 0});
        for (const Tactic& t : by.tactics) {
            // A tactic left over after the last goal is closed is an error, reported at the block
            // and not at the tactic.
            if (state.goals.empty() && t.kind != TacticKind::TacDone)
                return std::unexpected(elab_error_at(by, "no goals to be solved"));
            if (auto ok = tactic_run(state, ctx, t); !ok)
                return std::unexpected(std::move(ok.error()));
        }
        if (!state.goals.empty())
            return std::unexpected(elab_error_at(by, goals_unsolved_message(state.goals.size(), state.goals.front())));
        return proof_node_to_expr(state, proof_meta_ref(0));
    };
}

} // namespace quarnel::lean
