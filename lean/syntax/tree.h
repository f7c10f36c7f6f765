// lean/syntax/tree.h: the parsed, unresolved syntax of a proof-language text: commands, terms,
// binder groups, patterns and tactic scripts. Built once by the parser, then only read.
#pragma once

#include "lean/kernel/expr.h" // BinderKind

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::lean::syntax {

using lean::BinderKind;

struct Term;
struct Tactic;
using TermPtr = std::unique_ptr<Term>;

enum class TermKind : uint8_t {
    NameRef = 0, ExplicitRef = 1, Number = 2, SortLit = 3, Hole = 4, Sorry = 5, Application = 6, Fun = 7,
    Forall = 8, Exists = 9, ArrowType = 10, LetIn = 11, HaveIn = 12, IfThenElse = 13, MatchWith = 14,
    BinaryOp = 15, NotOp = 16, Negate = 17, ListLit = 18, PairLit = 19, AnonCtor = 20, FieldAccess = 21,
    ByTactics = 22, CalcChain = 23, TypeAscription = 24,
};

enum class SortTag : uint32_t { TypeBare = 0, TypeLevel = 1, PropSort = 2, SortLevel = 4 };
struct SortSpec {
    SortTag tag = SortTag::TypeBare;
    uint32_t level = 0;
};

enum class BinOp : uint8_t {
    IffOp = 0, OrOp = 1, AndOp = 2, BoolOrOp = 3, BoolAndOp = 4, EqOp = 5, NeOp = 6, LeOp = 7, LtOp = 8,
    GeOp = 9, GtOp = 10, ConsOp = 11, AppendOp = 12, AddOp = 13, SubOp = 14, MulOp = 15,
};

struct BinderGroup {
    std::vector<std::string> names;
    TermPtr type; // may be null
    BinderKind kind = BinderKind::Explicit;
    uint64_t line = 1;
    uint64_t col = 1;
};

enum class PatternKind : uint8_t { PatWildcard, PatNumber, PatCtor, PatCons, PatNil, PatPair };

struct Pattern {
    PatternKind kind = PatternKind::PatWildcard;
    uint64_t value = 0;          // PatNumber
    std::string name;            // PatCtor
    std::vector<Pattern> args;   // PatCtor arguments; PatCons/PatPair: the two sub-patterns
    uint64_t line = 1;
    uint64_t col = 1;
};

struct MatchArm {
    Pattern pattern;
    TermPtr rhs;
    uint64_t line = 1;
    uint64_t col = 1;
};

enum class CalcRel : uint8_t { RelEq = 0, RelLe = 1, RelLt = 2, RelGe = 3, RelGt = 4 };

struct CalcStep {
    TermPtr lhs; // null when the step begins with "_"
    CalcRel rel = CalcRel::RelEq;
    TermPtr rhs;
    TermPtr proof;
    uint64_t line = 1;
    uint64_t col = 1;
};

// One term. Which fields a kind uses:
//   NameRef, ExplicitRef: name. Number: value. SortLit: sort.
//   Application: a = func, b = arg. Fun, Forall, Exists: binders, a = body.
//   ArrowType: a = domain, b = codomain. LetIn: name, a = type (may be null), b = value, c = body.
//   HaveIn: name (empty: none), a = type, b = proof, c = body. IfThenElse: a = cond, b = then, c = else.
//   MatchWith: a = scrutinee, arms. BinaryOp: op, a = lhs, b = rhs. NotOp, Negate: a = operand.
//   ListLit, AnonCtor: elems. PairLit: a = fst, b = snd. FieldAccess: a = base, name = field.
//   ByTactics: tactics. CalcChain: steps. TypeAscription: a = term, b = type.
// The small fields come first and together: a file's tree holds a node for every few bytes of
// its text, so padding in a node costs memory and cache in proportion.
struct Term {
    TermKind kind = TermKind::Hole;
    BinOp op = BinOp::EqOp;
    uint32_t depth = 1; // nesting depth of the tree below and including this node
    uint64_t line = 1;
    uint64_t col = 1;
    uint64_t value = 0;
    SortSpec sort;
    std::string name;
    TermPtr a;
    TermPtr b;
    TermPtr c;
    std::vector<BinderGroup> binders;
    std::vector<MatchArm> arms;
    std::vector<TermPtr> elems;
    std::vector<Tactic> tactics;
    std::vector<CalcStep> steps;

    Term();
    ~Term();
    Term(Term&&) noexcept;
    Term& operator=(Term&&) noexcept;

    // Nodes live in the parser's node pool (node_pool.h).
    static void* operator new(size_t size);
    static void operator delete(void* node, size_t size) noexcept;
};

enum class TacticKind : uint8_t {
    TacIntro, TacExact, TacApply, TacRfl, TacConstructor, TacLeft, TacRight, TacAssumption, TacContradiction,
    TacTrivial, TacDecide, TacOmega, TacExfalso, TacDone, TacSorry, TacByContra, TacPushNeg, TacCalc, TacCases,
    TacInduction, TacRw, TacSimp, TacHave, TacObtain, TacAllGoals,
};

struct RwRule {
    TermPtr term;
    bool reverse = false;
};

// Which fields a kind uses: TacIntro, TacCases, TacInduction, TacObtain: names. TacExact, TacApply,
// TacCases/TacInduction (target), TacObtain: term. TacHave: name, term = type, proof.
// TacByContra, TacPushNeg (at): name when has_name. TacCalc: steps. TacRw, TacSimp: rules.
// TacAllGoals: first, then.
struct Tactic {
    TacticKind kind = TacticKind::TacDone;
    uint64_t line = 1;
    uint64_t col = 1;
    std::vector<std::string> names;
    std::string name;
    bool has_name = false;
    TermPtr term;
    TermPtr proof;
    std::vector<CalcStep> steps;
    std::vector<RwRule> rules;
    std::unique_ptr<Tactic> first;
    std::unique_ptr<Tactic> then;
};

struct CtorDecl {
    std::string name;
    std::vector<BinderGroup> binders;
    TermPtr type; // may be null
    uint64_t line = 1;
    uint64_t col = 1;
};

struct FieldDecl {
    std::string name;
    TermPtr type;
    uint64_t line = 1;
    uint64_t col = 1;
};

enum class CommandKind : uint8_t {
    Import, Namespace, End, Open, AxiomDecl, DefDecl, TheoremDecl, ExampleDecl, InductiveDecl, StructureDecl, CheckCmd,
};

// One top-level command. Which fields a kind uses:
//   Import, Namespace: name. End: name when has_name. Open: names.
//   AxiomDecl: name, univ_params, binders, type. DefDecl: name, univ_params, binders, type (may be
//   null), body. TheoremDecl: name, univ_params, binders, type, proof (in body).
//   ExampleDecl: binders, type, body. InductiveDecl: name, univ_params, binders, type (may be null),
//   ctors. StructureDecl: name, univ_params, binders, fields. CheckCmd: body.
struct Command {
    CommandKind kind = CommandKind::Import;
    uint64_t line = 1;
    uint64_t col = 1;
    std::string name;
    bool has_name = false;
    std::vector<std::string> names;
    std::vector<std::string> univ_params;
    std::vector<BinderGroup> binders;
    TermPtr type;
    TermPtr body;
    std::vector<CtorDecl> ctors;
    std::vector<FieldDecl> fields;
};

} // namespace quarnel::lean::syntax
