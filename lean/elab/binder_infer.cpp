// Types for binders written without one, learnt from how the statement uses each name:
// expected types are pushed down the surface term and recorded where an untyped name stands;
// names applied as functions get a function type from their arguments. Never fails.
#include "lean/elab/elab.h"

#include <algorithm>
#include <set>

namespace quarnel::lean {

using syntax::BinOp;
using syntax::Term;
using syntax::TermKind;

namespace {

// Guesses types for untyped binders by walking a statement in up to four rounds and collecting the
// results in one InferState. Each round rebuilds the scratch context from the types known so far;
// infer_walk then carries an expected type down the tree and records it at open names, while
// applications of untyped names are parked as pending. Once the walk is over,
// infer_applied_binders turns those into arrow types. A closing pass fills the gaps left in
// pending applications with Nat. The parked arguments point into the statement's syntax tree,
// which has to outlive the state.
struct PendingApp {
    std::vector<const Term*> args;
    std::optional<Expr> expected;
};

// A name is open while it is in `untyped` and has no entry in `table`. Names are not taken out of
// `untyped` once learnt, so that its size can be compared with the table's to see whether the work
// is done.
struct InferState {
    const ElabContext& ctx;
    std::set<std::string> untyped;
    InferredTypes table;
    // A stack rather than a set: when nested binders reuse a name it is pushed twice, and leaving
    // the inner scope must keep the outer entry.
    std::vector<std::string> shadowed;
    std::map<std::string, std::vector<PendingApp>> pending;
    LocalContext lctx; // the scratch context of this round

    bool is_shadowed(const std::string& n) const
    {
        return std::find(shadowed.begin(), shadowed.end(), n) != shadowed.end();
    }
    bool is_open_untyped(const std::string& n) const { return untyped.count(n) && !table.count(n); }
    // The first type recorded for a name stays, so the order in which uses are visited decides
    // between conflicting hints. Names that are not untyped binders are ignored, which lets
    // callers pass whatever name they meet.
    void record(const std::string& n, const Expr& type)
    {
        if (untyped.count(n) && !table.count(n))
            table.emplace(n, type);
    }
};

// Scope guard for inner binders: the destructor cuts as many names off the end of the stack as
// this guard pushed. Guards must therefore end in the reverse order of their creation, as nested
// blocks and recursion ensure.
struct Shadow {
    InferState& st;
    size_t count = 0;
    void push(const std::string& n)
    {
        st.shadowed.push_back(n);
        ++count;
    }
    ~Shadow() { st.shadowed.resize(st.shadowed.size() - count); }
};

Expr prop_sort() { return mk_prop(); }
Expr named(const char* n) { return mk_const(n); }

bool is_const(const Expr& e, const char* name) { return e.kind() == ExprKind::Const && e.const_name() == name; }

// Whether a surface term names an untyped binder that has no type yet.
bool mentions_open_untyped(const InferState& st, const Term& t)
{
    // Shadowing is not consulted, so an inner binder that shares its name with an open one also
    // makes the term count as open. The answer errs towards giving up a hint.
    if ((t.kind == TermKind::NameRef || t.kind == TermKind::ExplicitRef) && st.is_open_untyped(t.name))
        return true;
    for (const syntax::TermPtr* child : {&t.a, &t.b, &t.c}) {
        if (*child && mentions_open_untyped(st, **child))
            return true;
    }
    for (const syntax::TermPtr& e : t.elems) {
        if (mentions_open_untyped(st, *e))
            return true;
    }
    for (const syntax::BinderGroup& g : t.binders) {
        if (g.type && mentions_open_untyped(st, *g.type))
            return true;
    }
    for (const syntax::MatchArm& arm : t.arms) {
        if (mentions_open_untyped(st, *arm.rhs))
            return true;
    }
    for (const syntax::CalcStep& s : t.steps) {
        for (const syntax::TermPtr* p : {&s.lhs, &s.rhs, &s.proof}) {
            if (*p && mentions_open_untyped(st, **p))
                return true;
        }
    }
    return false;
}

// Returns the elaborated term itself, where closed_term_type returns its type. The error is
// dropped because a failed attempt just means there is no expected type to push down.
std::optional<Expr> elaborate_quietly(InferState& st, const Term& t, const std::optional<Expr>& expected)
{
    LocalContext copy = st.lctx;
    auto e = elaborate_term(st.ctx, copy, t, expected);
    if (!e)
        return std::nullopt;
    return std::move(*e);
}

// The type of a term that names no binder still being inferred, elaborated in a copy of the
// context so that a failed attempt leaves nothing behind.
std::optional<Expr> closed_term_type(InferState& st, const Term& t)
{
    // This test has to come first: an open name has not been added to the scratch context, so
    // elaborating it could pick up something else that has the same name.
    if (mentions_open_untyped(st, t))
        return std::nullopt;
    LocalContext copy = st.lctx;
    auto e = elaborate_term(st.ctx, copy, t, std::nullopt);
    if (!e)
        return std::nullopt;
    auto type = infer_type(st.ctx, copy, *e);
    if (!type)
        return std::nullopt;
    return std::move(*type);
}

std::optional<Expr> infer_surface_type(InferState& st, const Term& t)
{
    if (t.kind == TermKind::NameRef) {
        // Inner binders go on the shadow stack but not into `lctx`, so a shadowed name has no type
        // to offer here; looking further could find an outer binder or a constant of the same
        // name.
        if (st.is_shadowed(t.name))
            return std::nullopt;
        if (auto it = st.table.find(t.name); it != st.table.end())
            return it->second;
        if (st.untyped.count(t.name))
            return std::nullopt;
    }
    return closed_term_type(st, t);
}

void infer_walk(InferState& st, const Term& t, const std::optional<Expr>& E);

// Lets each side teach the other. In `x = y` with `x : Int` already in the table, the first step
// records `y : Int`. The second lookup runs after that walk, so it can use what the first step has
// just recorded.
void infer_relate_sides(InferState& st, const Term& a, const Term& b)
{
    if (auto ta = infer_surface_type(st, a))
        infer_walk(st, b, *ta);
    if (auto tb = infer_surface_type(st, b))
        infer_walk(st, a, *tb);
}

// The type of a name used as a function head: the innermost local, else the constant with its
// universe parameters at zero.
std::optional<Expr> head_type(InferState& st, const std::string& name)
{
    if (const LocalDecl* d = lookup_local_by_name(st.lctx, name))
        return d->type;
    auto resolved = resolve_global_name(st.ctx, name);
    if (!resolved)
        return std::nullopt;
    const Declaration* decl = env_lookup(*st.ctx.env, *resolved);
    if (!decl)
        return std::nullopt;
    std::vector<Level> zeros(decl->level_params.size(), Level::zero());
    auto t = const_type(*st.ctx.env, *resolved, zeros);
    if (!t)
        return std::nullopt;
    return std::move(*t);
}

// Works in two phases. The loop steps through the function type F and solves implicit arguments
// from the arguments that can already be elaborated; only then are the argument domains pushed
// down. For `f x y` with `f : {α} → α → α → Prop`, x open and `y : Int`, the domain α of x is
// queued, y then solves α as Int, and the final loop records `x : Int`.
void infer_app_args(InferState& st, Expr F, const std::vector<const Term*>& args, bool explicit_only,
                    const std::optional<Expr>& E)
{
    std::vector<uint64_t> ids;
    PlaceholderAssignment assignment;
    LocalContext lctx = st.lctx;
    std::vector<std::pair<const Term*, Expr>> queued;
    for (const Term* arg : args) {
        // Reducing F first exposes a Pi hidden behind a definition. If F turns out not to be a
        // function type, the loop ends and the remaining arguments are not queued.
        auto w = elab_whnf(st.ctx, lctx, F);
        if (!w)
            break;
        F = std::move(*w);
        bool failed = false;
        // Each implicit parameter becomes a fresh local whose id in `ids` marks it as solvable.
        // With `explicit_only` the implicit arguments are written out by the user, so their Pis
        // must consume entries of `args` like the others.
        while (!explicit_only && F.kind() == ExprKind::Pi && F.binder_kind() == BinderKind::Implicit) {
            uint64_t id = local_push(lctx, F.binder_name(), F.binder_domain());
            ids.push_back(id);
            auto next = elab_whnf(st.ctx, lctx, expr_instantiate(F.binder_body(), mk_fvar(id)));
            if (!next) {
                failed = true;
                break;
            }
            F = std::move(*next);
        }
        if (failed || F.kind() != ExprKind::Pi)
            break;
        const Expr D = F.binder_domain();
        queued.emplace_back(arg, D);
        std::optional<Expr> value;
        // A domain that still mentions unsolved placeholders is not used as an expected type; the
        // argument is then elaborated freely and its own type is matched against the domain to
        // solve them.
        if (!mentions_open_untyped(st, *arg)) {
            Expr d = placeholders_substitute(D, assignment);
            LocalContext copy = lctx;
            auto e = elaborate_term(st.ctx, copy, *arg,
                                    placeholders_mentioned(d, ids) ? std::nullopt : std::optional<Expr>(d));
            if (e) {
                auto type = infer_type(st.ctx, copy, *e);
                if (type) {
                    placeholders_match(st.ctx, lctx, d, *type, ids, assignment);
                    value = std::move(*e);
                }
            }
        }
        // The codomain may depend on this argument, so a value is needed even when none could be
        // elaborated. A fresh local stands in for it and joins `ids`, so later matching may solve
        // it as well.
        if (!value) {
            uint64_t id = local_push(lctx, "_arg", D);
            ids.push_back(id);
            value = mk_fvar(id);
        }
        Expr next = expr_instantiate(F.binder_body(), *value);
        F = std::move(next);
    }
    // After the loop F is what remains once the arguments are consumed, that is the type of the
    // whole application, so matching it with E can solve parameters that no argument determined.
    if (E)
        placeholders_match(st.ctx, lctx, placeholders_substitute(F, assignment), *E, ids, assignment);
    placeholders_propagate(assignment);
    // Domains with unsolved placeholders must not be passed on: a recorded type would then mention
    // locals that exist only in this function's context. Such arguments are still walked, for the
    // uses nested inside them.
    for (auto& [arg, D] : queued) {
        Expr d = placeholders_substitute(D, assignment);
        infer_walk(st, *arg, placeholders_mentioned(d, ids) ? std::nullopt : std::optional<Expr>(d));
    }
}

void infer_walk_app(InferState& st, const Term& t, const std::optional<Expr>& E)
{
    std::vector<const Term*> args;
    const Term* head = &t;
    // Applications nest to the left, so `f a b` is reached as `(f a) b` and the arguments are
    // gathered as b, a; the reverse below restores a, b.
    while (head->kind == TermKind::Application) {
        args.push_back(head->b.get());
        head = head->a.get();
    }
    std::reverse(args.begin(), args.end());
    const bool is_name = head->kind == TermKind::NameRef || head->kind == TermKind::ExplicitRef;
    // An untyped binder as head has no declared type to step through, so the application is kept
    // with E as its result type. This branch is also taken once the name has a table entry, in
    // which case infer_applied_binders skips it.
    if (head->kind == TermKind::NameRef && st.untyped.count(head->name) && !st.is_shadowed(head->name)) {
        st.pending[head->name].push_back(PendingApp{args, E});
        for (const Term* a : args)
            infer_walk(st, *a, std::nullopt);
        return;
    }
    if (is_name && !st.is_shadowed(head->name)) {
        if (auto F = head_type(st, head->name)) {
            infer_app_args(st, std::move(*F), args, head->kind == TermKind::ExplicitRef, E);
            return;
        }
    }
    infer_walk(st, *head, std::nullopt);
    for (const Term* a : args)
        infer_walk(st, *a, std::nullopt);
}

void walk_binders_and_body(InferState& st, const Term& t, const std::optional<Expr>& body_expected)
{
    for (const syntax::BinderGroup& g : t.binders) {
        if (g.type)
            infer_walk(st, *g.type, std::nullopt);
    }
    // The guard lives until the function returns, so while the body is walked a use of an inner
    // `x` cannot record a type for an outer `x`.
    Shadow shadow{st};
    for (const syntax::BinderGroup& g : t.binders) {
        for (const std::string& n : g.names)
            shadow.push(n);
    }
    infer_walk(st, *t.a, body_expected);
}

// A constructor pattern without arguments may be a variable or a nullary constructor, and the
// pattern alone does not tell which, so its name is shadowed either way. In a pattern `cons h t`,
// h and t are pushed and `cons` is not.
void walk_pattern_names(const syntax::Pattern& p, Shadow& shadow)
{
    if (p.kind == syntax::PatternKind::PatCtor && p.args.empty()) {
        shadow.push(p.name);
        return;
    }
    for (const syntax::Pattern& sub : p.args)
        walk_pattern_names(sub, shadow);
}

// E is the type the context demands of t, or empty when nothing is known. Subterms are walked even
// without a demand, because operators and applications inside them create demands of their own.
void infer_walk(InferState& st, const Term& t, const std::optional<Expr>& E)
{
    switch (t.kind) {
    case TermKind::NameRef:
        if (E && !st.is_shadowed(t.name))
            st.record(t.name, *E);
        return;
    case TermKind::ExplicitRef:
    case TermKind::Number:
    case TermKind::SortLit:
    case TermKind::Hole:
    case TermKind::Sorry:
    case TermKind::ByTactics: return;
    case TermKind::Application: infer_walk_app(st, t, E); return;
    case TermKind::Fun: {
        // One Pi is peeled per bound name: `fun a b => e` against `Nat → Int → Bool` leaves Bool
        // for e. If the Pis run out early, the body is walked without an expected type.
        std::optional<Expr> e = E;
        for (const syntax::BinderGroup& g : t.binders) {
            for (size_t i = 0; i < g.names.size() && e; ++i) {
                auto w = elab_whnf(st.ctx, st.lctx, *e);
                if (w && w->kind() == ExprKind::Pi) {
                    Expr body = w->binder_body();
                    e = std::move(body);
                } else {
                    e.reset();
                }
            }
        }
        walk_binders_and_body(st, t, e);
        return;
    }
    case TermKind::Forall:
    case TermKind::Exists: walk_binders_and_body(st, t, prop_sort()); return;
    case TermKind::ArrowType:
        // An arrow demanded as a proposition is an implication, so `p → q` records Prop for both
        // names. Otherwise it may be a function type, whose sides can be other types, and nothing
        // is assumed.
        if (E && E->kind() == ExprKind::Sort && E->sort_level().is_zero()) {
            infer_walk(st, *t.a, prop_sort());
            infer_walk(st, *t.b, prop_sort());
        } else {
            infer_walk(st, *t.a, std::nullopt);
            infer_walk(st, *t.b, std::nullopt);
        }
        return;
    case TermKind::LetIn:
    case TermKind::HaveIn: {
        std::optional<Expr> T;
        if (t.a) {
            // The type after `have` is a statement, hence Prop; a `let` may carry a type of some
            // other sort. It is walked before being elaborated so that names inside it can be
            // learnt.
            infer_walk(st, *t.a, t.kind == TermKind::HaveIn ? std::optional<Expr>(prop_sort()) : std::nullopt);
            T = elaborate_quietly(st, *t.a, std::nullopt);
        }
        infer_walk(st, *t.b, T);
        // The shadow starts after the value has been walked, since the value lies outside the
        // scope of the new name.
        Shadow shadow{st};
        if (!t.name.empty())
            shadow.push(t.name);
        infer_walk(st, *t.c, E);
        return;
    }
    case TermKind::IfThenElse:
        infer_walk(st, *t.a, named("Bool"));
        infer_walk(st, *t.b, E);
        infer_walk(st, *t.c, E);
        // With E known both branches have already received it; without it, one branch's type is
        // the best hint for the other.
        if (!E)
            infer_relate_sides(st, *t.b, *t.c);
        return;
    case TermKind::MatchWith:
        infer_walk(st, *t.a, std::nullopt);
        for (const syntax::MatchArm& arm : t.arms) {
            // One guard per arm, so names bound by one pattern do not hide binders in the next
            // arm.
            Shadow shadow{st};
            walk_pattern_names(arm.pattern, shadow);
            infer_walk(st, *arm.rhs, E);
        }
        return;
    case TermKind::BinaryOp: {
        const Term& a = *t.a;
        const Term& b = *t.b;
        switch (t.op) {
        case BinOp::IffOp:
        case BinOp::OrOp:
        case BinOp::AndOp:
            infer_walk(st, a, prop_sort());
            infer_walk(st, b, prop_sort());
            return;
        case BinOp::BoolOrOp:
        case BinOp::BoolAndOp:
            infer_walk(st, a, named("Bool"));
            infer_walk(st, b, named("Bool"));
            return;
        case BinOp::EqOp:
        case BinOp::NeOp:
        case BinOp::AppendOp:
            // Walking both sides without a demand first lets nested uses record their types, which
            // infer_relate_sides can then draw on.
            infer_walk(st, a, std::nullopt);
            infer_walk(st, b, std::nullopt);
            infer_relate_sides(st, a, b);
            return;
        case BinOp::ConsOp: {
            infer_walk(st, a, std::nullopt);
            infer_walk(st, b, std::nullopt);
            // Head and tail inform each other: `x : Int` in `x :: xs` gives `xs : List Int`, and a
            // tail of type `List A` gives A for the head.
            if (auto th = infer_surface_type(st, a))
                infer_walk(st, b, mk_app(mk_const("List", {Level::zero()}), *th));
            if (auto tt = infer_surface_type(st, b)) {
                AppSpine sp = expr_app_spine(*tt);
                if (is_const(sp.head, "List") && sp.args.size() == 1)
                    infer_walk(st, a, sp.args[0]);
            }
            return;
        }
        case BinOp::LeOp:
        case BinOp::LtOp:
        case BinOp::GeOp:
        case BinOp::GtOp:
        case BinOp::AddOp:
        case BinOp::SubOp:
        case BinOp::MulOp: {
            infer_walk(st, a, std::nullopt);
            infer_walk(st, b, std::nullopt);
            auto TL = infer_surface_type(st, a);
            auto TR = infer_surface_type(st, b);
            Expr T;
            // Int on either side wins, so Nat on the left with Int on the right gives Int. With
            // one side known, that side decides; with neither, both become Nat, and since first
            // records stay, a later use no longer changes this.
            if (!TL && !TR)
                T = named("Nat");
            else if (TL && (is_const(*TL, "Int") || !TR))
                T = *TL;
            else if (TR && (is_const(*TR, "Int") || !TL))
                T = *TR;
            else
                T = *TL;
            infer_walk(st, a, T);
            infer_walk(st, b, T);
            return;
        }
        }
        return;
    }
    // Prop is also the choice when E is unknown; Bool is pushed down only when the context asks
    // for it outright.
    case TermKind::NotOp:
        infer_walk(st, *t.a, E && is_const(*E, "Bool") ? named("Bool") : prop_sort());
        return;
    case TermKind::Negate: infer_walk(st, *t.a, named("Int")); return;
    case TermKind::ListLit: {
        std::optional<Expr> elem;
        // The expected type is reduced so that a definition standing for a `List` is recognised.
        // If it is not a list, the elements are walked without a demand.
        if (E) {
            auto w = elab_whnf(st.ctx, st.lctx, *E);
            if (w) {
                AppSpine sp = expr_app_spine(*w);
                if (is_const(sp.head, "List") && sp.args.size() == 1)
                    elem = sp.args[0];
            }
        }
        for (const syntax::TermPtr& e : t.elems)
            infer_walk(st, *e, elem);
        return;
    }
    case TermKind::PairLit: {
        std::optional<Expr> A, B;
        if (E) {
            auto w = elab_whnf(st.ctx, st.lctx, *E);
            if (w) {
                AppSpine sp = expr_app_spine(*w);
                if (is_const(sp.head, "Prod") && sp.args.size() == 2) {
                    A = sp.args[0];
                    B = sp.args[1];
                }
            }
        }
        infer_walk(st, *t.a, A);
        infer_walk(st, *t.b, B);
        return;
    }
    case TermKind::AnonCtor:
        for (const syntax::TermPtr& e : t.elems)
            infer_walk(st, *e, std::nullopt);
        return;
    case TermKind::FieldAccess: infer_walk(st, *t.a, std::nullopt); return;
    case TermKind::CalcChain:
        for (const syntax::CalcStep& s : t.steps) {
            // The left side is null when a step starts with `_`, so each pointer is tested before
            // it is followed.
            for (const syntax::TermPtr* p : {&s.lhs, &s.rhs, &s.proof}) {
                if (*p)
                    infer_walk(st, **p, std::nullopt);
            }
        }
        return;
    case TermKind::TypeAscription: {
        infer_walk(st, *t.b, std::nullopt);
        auto T = elaborate_quietly(st, *t.b, std::nullopt);
        infer_walk(st, *t.a, T);
        return;
    }
    }
}

std::optional<Expr> argument_type(InferState& st, const Term& arg)
{
    if (arg.kind == TermKind::NameRef) {
        if (auto it = st.table.find(arg.name); it != st.table.end())
            return it->second;
        if (const LocalDecl* d = lookup_local_by_name(st.lctx, arg.name))
            return d->type;
        // An open name stops here, before the global lookup, so that it is not given the type of a
        // constant with the same name.
        if (st.untyped.count(arg.name))
            return std::nullopt;
        return head_type(st, arg.name);
    }
    return closed_term_type(st, arg);
}

// Builds a function type from the first usable application of each pending name. Types recorded
// for one name are already visible when the names after it are tried. Before the last pass an
// application with an unknown argument or result is skipped and may succeed in a later round; in
// the last pass the gaps become Nat.
void infer_applied_binders(InferState& st, bool last_pass)
{
    for (auto& [name, apps] : st.pending) {
        if (!st.untyped.count(name) || st.table.count(name))
            continue;
        for (const PendingApp& app : apps) {
            std::vector<Expr> arg_types;
            bool ok = true;
            for (const Term* arg : app.args) {
                auto t = argument_type(st, *arg);
                if (!t) {
                    if (!last_pass) {
                        ok = false;
                        break;
                    }
                    t = named("Nat");
                    // The default is recorded for the argument too, so that `x` in `f x` agrees
                    // with the domain given to f. The head itself is excluded: in `f f` it would
                    // be fixed as Nat before its arrow type could be recorded.
                    if (arg->kind == TermKind::NameRef && arg->name != name && st.is_open_untyped(arg->name))
                        st.record(arg->name, *t);
                }
                arg_types.push_back(std::move(*t));
            }
            if (!ok)
                continue;
            std::optional<Expr> R = app.expected;
            if (!R) {
                if (!last_pass)
                    continue;
                R = named("Nat");
            }
            Expr type = std::move(*R);
            // Built from the last argument inwards: argument types Nat, Int and result Prop give
            // first `Int → Prop`, then `Nat → Int → Prop`.
            for (size_t i = arg_types.size(); i-- > 0;)
                type = mk_arrow(arg_types[i], std::move(type));
            st.record(name, type);
            break;
        }
    }
}

} // namespace

InferredTypes infer_untyped_binder_types(const ElabContext& ctx, const LocalContext& lctx,
                                         const std::vector<syntax::BinderGroup>& groups, const Term& statement,
                                         const std::optional<Expr>& expected)
{
    InferState st{ctx, {}, {}, {}, {}, lctx};
    LocalContext scratch = lctx;
    for (const syntax::BinderGroup& g : groups) {
        if (g.type) {
            auto t = elaborate_term(ctx, scratch, *g.type, std::nullopt);
            // A group whose type does not elaborate is left out without an error; its names are
            // then neither in the context nor candidates for inference.
            if (!t)
                continue;
            for (const std::string& n : g.names)
                local_push(scratch, n, *t);
        } else {
            for (const std::string& n : g.names) {
                // `_` cannot be referred to, so no use could teach its type, and counting it would
                // keep the table from ever reaching the size of `untyped`.
                if (n != "_")
                    st.untyped.insert(n);
            }
        }
    }
    if (st.untyped.empty())
        return {};
    // A type learnt late in one round may make an earlier subterm elaborate in the next. The loop
    // ends early once a round adds nothing or each name has a type.
    for (int round = 0; round < 4; ++round) {
        const size_t before = st.table.size();
        // Rebuilt from `scratch` rather than extended, so that names learnt in earlier rounds are
        // not pushed again on top of themselves.
        st.lctx = scratch;
        for (const auto& [n, type] : st.table)
            local_push(st.lctx, n, type);
        st.pending.clear();
        infer_walk(st, statement, expected);
        infer_applied_binders(st, false);
        if (st.table.size() == before || st.table.size() == st.untyped.size())
            break;
    }
    // The context is refreshed because the last round may have added types. Names that are still
    // unknown and take no part in a pending application stay absent from the result, and the
    // caller has to choose for them.
    if (st.table.size() < st.untyped.size() && !st.pending.empty()) {
        st.lctx = scratch;
        for (const auto& [n, type] : st.table)
            local_push(st.lctx, n, type);
        infer_applied_binders(st, true);
    }
    return std::move(st.table);
}

} // namespace quarnel::lean
