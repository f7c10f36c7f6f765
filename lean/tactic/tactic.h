// lean/tactic/tactic.h: the tactic engine: a `by` block's goals, the partial proof the tactics
// build, the runner that dispatches one tactic, and the runner the elaborator calls for a
// whole block. The proof is rechecked by the kernel when its declaration is added. One thread.
#pragma once

#include "lean/elab/elab.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quarnel::lean {

struct ProofNode;
using ProofNodePtr = std::shared_ptr<const ProofNode>;

// The partial proof of a goal: another goal's proof, a finished term, a binder or `let` whose
// body was built with the local `fvar` in scope, or an application.
struct ProofNode {
    enum class Kind : uint8_t { MetaRef = 0, TermNode = 1, LamNode = 2, LetNode = 3, AppNode = 4 };
    Kind kind = Kind::TermNode;
    uint64_t id = 0; // MetaRef
    Expr term;       // TermNode; AppNode head
    std::string name;
    BinderKind binder = BinderKind::Explicit;
    Expr type;  // LamNode, LetNode
    Expr value; // LetNode
    ProofNodePtr body;
    uint64_t fvar = 0;
    std::vector<ProofNodePtr> args; // AppNode
};

ProofNodePtr proof_meta_ref(uint64_t id);
ProofNodePtr proof_term(Expr term);
ProofNodePtr proof_lam(std::string name, BinderKind kind, Expr type, ProofNodePtr body, uint64_t fvar);
ProofNodePtr proof_let(std::string name, Expr type, Expr value, ProofNodePtr body, uint64_t fvar);
ProofNodePtr proof_app(Expr head, std::vector<ProofNodePtr> args);

struct TacticGoal {
    LocalContext context;
    Expr target;
    uint64_t meta = 0;
};

struct TacticState {
    std::vector<TacticGoal> goals; // the main goal first
    uint64_t next_meta = 1;
    std::map<uint64_t, ProofNodePtr> assignments;
};

// Resolves the tree from a node; a meta with no assignment becomes `__unassigned_meta__`.
Expr proof_node_to_expr(const TacticState& state, const ProofNodePtr& node);

ElabResult<TacticGoal> goal_take_main(TacticState& state, const syntax::Tactic& at);
void goals_prepend(TacticState& state, std::vector<TacticGoal> goals);
std::string goals_unsolved_message(size_t count, const TacticGoal& first);

ElabResult<void> tactic_run(TacticState& state, const ElabContext& ctx, const syntax::Tactic& tactic);

// The runner a verification installs in its elaboration context.
TacticRunner lean_tactic_runner();

// Shared by the tactics.
ElabError tactic_error(const syntax::Tactic& at, std::string message);
// The target's universe ("ensure_sort_in_goal").
KResult<Level> goal_sort_level(const ElabContext& ctx, const LocalContext& lctx, const Expr& target);
// An error of reduction or definitional equality counts as not equal.
bool def_eq_bool(const ElabContext& ctx, const LocalContext& lctx, const Expr& a, const Expr& b);
// The term's type against the expected one: TypeMismatch (expected, inferred) when they differ.
KResult<void> check_type(const ElabContext& ctx, const LocalContext& lctx, const Expr& term, const Expr& expected);

// The tactics, by group.
ElabResult<void> tactic_exact(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_apply(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_constructor(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_left_right(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t, bool left);
ElabResult<void> tactic_rfl(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_assumption(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_contradiction(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_trivial(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_decide(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_intro(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_exfalso(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_cases(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_rw(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_by_contra(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_calc(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_push_neg(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_simp(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);
ElabResult<void> tactic_have(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);

// One rewrite: the new target, and the partial term (`Eq.subst` with its five arguments) that
// turns a proof of the new target into one of the old. None when `h` proves no equation or its
// side does not occur.
struct RewriteStep {
    Expr new_target;
    Expr partial;
};
std::optional<RewriteStep> rewrite_target(const ElabContext& ctx, const LocalContext& lctx, const Expr& target, const Expr& h,
                                          bool reverse);

// One `rw` rule on the main goal, and the `rfl` that `rw` tries after its rules.
ElabResult<void> rw_apply_rule(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t, const syntax::RwRule& rule);
void rw_close_by_rfl(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);

// Proof searches shared with rewriting and the simplifier.
ElabResult<Expr> rfl_prove(const ElabContext& ctx, const LocalContext& lctx, const Expr& target, const syntax::Tactic* at);
std::optional<Expr> assumption_find(const ElabContext& ctx, const LocalContext& lctx, const Expr& target);
std::optional<Expr> contradiction_find(const ElabContext& ctx, const LocalContext& lctx, const Expr& target);
std::optional<Expr> trivial_prove(const ElabContext& ctx, const LocalContext& lctx, const Expr& target);

// The first subterm (pre-order, function before argument, binder type before body) that the
// pattern matches with every pattern variable bound.
bool expr_find_instance(const Expr& pattern, const Expr& term, const std::vector<uint64_t>& vars, PlaceholderAssignment& out);
// The type after a recursor takes one more argument.
ElabResult<Expr> recursor_apply_type(const ElabContext& ctx, const LocalContext& lctx, const Expr& type, const Expr& arg,
                                     const syntax::Tactic& at);

// A proposition with its negations pushed inward, and a proof of `Iff` old new.
struct NegPush {
    Expr prop;
    Expr proof;
};
// None: nothing changes (or the nesting is past the limit before the first change).
std::optional<NegPush> push_neg_prop(const ElabContext& ctx, const LocalContext& lctx, const Expr& p, uint32_t depth);
// One rewrite of `Not` q by the rule table.
std::optional<NegPush> push_neg_step(const ElabContext& ctx, const LocalContext& lctx, const Expr& q);

// Order facts over Nat and Int, the order graphs and the path search between two terms.
enum class ArithFactKind : uint8_t { NatLe = 0, NatEq = 1, IntLe = 2, IntEq = 3 };
struct ArithFact {
    ArithFactKind kind = ArithFactKind::NatLe;
    Expr lhs, rhs, proof;
};
struct OrderEdge {
    Expr from, to, proof;
};
Expr int_canonical_one(); // `Int.ofNat` (`Nat.succ` `Nat.zero`)
std::optional<Expr> arith_normalize_prop(const ElabContext& ctx, const LocalContext& lctx, const Expr& p);
void arith_collect_facts(const Expr& T, const Expr& h, std::vector<ArithFact>& facts);
// One pass over the `Int.le` facts; the derived ones are appended and not derived from again.
void arith_derive_int_facts(std::vector<ArithFact>& facts);
std::vector<OrderEdge> nat_order_edges(const std::vector<ArithFact>& facts);
std::vector<OrderEdge> int_order_edges(const std::vector<ArithFact>& facts);
std::optional<Expr> nat_path_search(const ElabContext& ctx, const LocalContext& lctx, const std::vector<OrderEdge>& edges,
                                    const Expr& s, const Expr& t);
std::optional<Expr> int_path_search(const ElabContext& ctx, const LocalContext& lctx, const std::vector<OrderEdge>& edges,
                                    const Expr& s, const Expr& t);
Expr nat_le_of_eq(const Expr& a, const Expr& b, const Expr& h);
Expr int_le_of_eq(const Expr& a, const Expr& b, const Expr& h);
Expr nat_le_transport_rhs(const Expr& a, const Expr& x, const Expr& y, const Expr& e, const Expr& p);
Expr int_le_transport_rhs(const Expr& a, const Expr& x, const Expr& y, const Expr& e, const Expr& p);

// The goal provers for `Nat.le` and `Int.le` (depth from 0; none at 7) and the procedure behind
// `omega` and `linarith`.
std::optional<Expr> nat_le_prove(const ElabContext& ctx, const LocalContext& lctx, const Expr& a, const Expr& b,
                                 const std::vector<ArithFact>& facts, uint32_t depth);
std::optional<Expr> int_le_prove(const ElabContext& ctx, const LocalContext& lctx, const Expr& e, const Expr& f,
                                 const std::vector<ArithFact>& facts, uint32_t depth);
std::optional<Expr> arith_prove(const ElabContext& ctx, const LocalContext& lctx, const Expr& target);
ElabResult<void> tactic_omega(TacticState& state, const ElabContext& ctx, const syntax::Tactic& t);

// Numerals and the direct closers of arithmetic goals (none: not this shape, or out of bounds).
std::optional<uint64_t> nat_numeral_value(const ElabContext& ctx, const LocalContext& lctx, const Expr& term);
Expr nat_numeral(uint64_t n); // as `nat_term`: unary up to 32, the literal above
std::optional<Expr> nat_le_numerals(const ElabContext& ctx, const LocalContext& lctx, const Expr& a, const Expr& b);
std::optional<Expr> int_le_close_direct(const ElabContext& ctx, const LocalContext& lctx, const Expr& a, const Expr& b);
std::optional<Expr> arith_close_direct(const ElabContext& ctx, const LocalContext& lctx, const Expr& goal);
// `False` from h, a proof of a proposition reducing to `Nat.le` x y with numerals y < x.
std::optional<Expr> int_numeral_contradiction(const ElabContext& ctx, const LocalContext& lctx, const Expr& x, const Expr& y,
                                              const Expr& h);

} // namespace quarnel::lean
