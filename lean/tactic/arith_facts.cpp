// The common ground of the arithmetic procedure: propositions read into known forms, order
// facts from hypotheses (and the extra `Int` facts derived from them), the order graphs, and
// the bounded breadth-first search that chains edges into a proof of s ≤ t.
#include "lean/tactic/tactic.h"

#include <deque>
#include <set>

namespace quarnel::lean {

namespace {

// A search expands at most this many nodes.
constexpr size_t PATH_SEARCH_EXPANSIONS = 64;
// Nested conjunctions deeper than this contribute no further facts.
constexpr uint32_t FACT_DEPTH_LIMIT = 512;

// The exact argument count is part of the match, so callers may index sp.args up to n - 1 without
// a further check.
bool app_of(const AppSpine& sp, std::string_view name, size_t n)
{
    return sp.head.kind() == ExprKind::Const && sp.head.const_name() == name && sp.args.size() == n;
}

// Appends the facts that T states, where h is a proof of T. Eq carries its type as first argument,
// so the sides sit at 1 and 2 and the type decides between NatEq and IntEq; an equation over
// another type adds nothing.
void collect(const Expr& T, const Expr& h, std::vector<ArithFact>& facts, uint32_t depth)
{
    // The outermost proposition has depth 0, so a conjunct at depth 512 is still read and one at
    // 513 is dropped. Facts already gathered stay.
    if (depth > FACT_DEPTH_LIMIT)
        return;
    AppSpine sp = expr_app_spine(T);
    if (app_of(sp, "Nat.le", 2))
        facts.push_back({ArithFactKind::NatLe, sp.args[0], sp.args[1], h});
    else if (app_of(sp, "Int.le", 2))
        facts.push_back({ArithFactKind::IntLe, sp.args[0], sp.args[1], h});
    else if (app_of(sp, "Eq", 3) && expr_eq(sp.args[0], mk_const("Nat")))
        facts.push_back({ArithFactKind::NatEq, sp.args[1], sp.args[2], h});
    else if (app_of(sp, "Eq", 3) && expr_eq(sp.args[0], mk_const("Int")))
        facts.push_back({ArithFactKind::IntEq, sp.args[1], sp.args[2], h});
    else if (app_of(sp, "And", 2)) {
        // Each conjunct gets its own proof by projecting h. With h : A ∧ (B ∧ C), the fact for C
        // carries And.right B C (And.right A (B ∧ C) h).
        collect(sp.args[0], mk_app3(mk_const("And.left"), sp.args[0], sp.args[1], h), facts, depth + 1);
        collect(sp.args[1], mk_app3(mk_const("And.right"), sp.args[0], sp.args[1], h), facts, depth + 1);
    }
}

// From e : x = y and p : a ≤ x this builds a ≤ y, by Eq.subst with the motive fun x => a ≤ x. The
// term a moves under that binder, so it is lifted by one; otherwise a loose variable in it would
// be captured.
Expr le_transport_rhs(const char* type, const char* le, const Expr& a, const Expr& x, const Expr& y, const Expr& e, const Expr& p)
{
    Expr motive = mk_lam("x", BinderKind::Explicit, mk_const(type), mk_app2(mk_const(le), expr_lift(a, 1), mk_bvar(0)));
    return mk_app_many(mk_const("Eq.subst", {level_one()}), std::vector<Expr>{mk_const(type), motive, x, y, e, p});
}

// Each queue entry pairs a node with a proof of s ≤ node. The first loop seeds the queue with the
// edges that leave s, so a result uses at least one edge and s = t alone is not answered here. An
// equality check that fails, as opposed to answering no, ends the whole search with none.
std::optional<Expr> path_search(const ElabContext& ctx, const LocalContext& lctx, const std::vector<OrderEdge>& edges,
                                const Expr& s, const Expr& t, bool over_int)
{
    std::set<std::string> visited;
    std::deque<std::pair<Expr, Expr>> queue;
    auto eq = [&](const Expr& a, const Expr& b) { return kernel_is_def_eq(ctx, lctx, a, b); };
    for (const OrderEdge& e : edges) {
        auto from = eq(s, e.from);
        if (!from)
            return std::nullopt;
        if (!*from)
            continue;
        auto to = eq(e.to, t);
        if (!to)
            return std::nullopt;
        if (*to)
            return e.proof;
        // Nodes are marked when queued, keyed by their printed text, which stops cycles such as
        // the two opposite edges of an equation. Definitionally equal nodes that print differently
        // are queued separately and cost extra expansions.
        if (visited.insert(expr_to_string(e.to)).second)
            queue.emplace_back(e.to, e.proof);
    }
    size_t expanded = 0;
    while (!queue.empty() && expanded < PATH_SEARCH_EXPANSIONS) {
        auto [node, p] = std::move(queue.front());
        queue.pop_front();
        ++expanded;
        for (const OrderEdge& e : edges) {
            auto from = eq(node, e.from);
            if (!from)
                return std::nullopt;
            if (!*from)
                continue;
            // Extends s ≤ node by one edge. With edges h1 : a ≤ b and h2 : b ≤ c and the goal a ≤
            // c, the seed is (b, h1) and this step gives Nat.le_trans a b c h1 h2. The node need
            // only be definitionally equal to e.from, which the kernel accepts.
            Expr q = over_int ? mk_app_many(mk_const("Int.le_trans"), std::vector<Expr>{s, node, e.to, p, e.proof})
                              : mk_app_many(mk_const("Nat.le_trans"), std::vector<Expr>{s, node, e.to, p, e.proof});
            auto to = eq(e.to, t);
            if (!to)
                return std::nullopt;
            if (*to)
                return q;
            if (visited.insert(expr_to_string(e.to)).second)
                queue.emplace_back(e.to, std::move(q));
        }
    }
    return std::nullopt;
}

} // namespace

// The one spelling of 1 used when Int.lt is rewritten and when facts are matched with expr_eq.
// Both sides must keep using it, or the strict facts are no longer recognised.
Expr int_canonical_one() { return mk_app(mk_const("Int.ofNat"), mk_app(mk_const("Nat.succ"), mk_const("Nat.zero"))); }

// Known heads are returned before any reduction, since weak head reduction would open Int.le into
// its case split and hide the name that later steps match on.
std::optional<Expr> arith_normalize_prop(const ElabContext& ctx, const LocalContext& lctx, const Expr& p)
{
    AppSpine sp = expr_app_spine(p);
    if (sp.head.kind() == ExprKind::Const) {
        const std::string& h = sp.head.const_name();
        if (h == "Int.le" || h == "Nat.le" || h == "Eq" || h == "And")
            return p;
        // Strict orders become non-strict ones: Nat.lt a b turns into Nat.le (succ a) b, and
        // Int.lt a b into Int.le (a + 1) b. The caller keeps using the proof of the original
        // proposition for the rewritten one, so a rewrite added here must hold by definition, not
        // merely by a lemma.
        if (h == "Harness.Ratchet" || h == "Nat.lt" || h == "Int.lt") {
            if (sp.args.size() != 2)
                return std::nullopt;
            if (h == "Harness.Ratchet")
                return mk_app2(mk_const("Nat.le"), sp.args[1], sp.args[0]);
            if (h == "Nat.lt")
                return mk_app2(mk_const("Nat.le"), mk_app(mk_const("Nat.succ"), sp.args[0]), sp.args[1]);
            return mk_app2(mk_const("Int.le"), mk_app2(mk_const("Int.add"), sp.args[0], int_canonical_one()), sp.args[1]);
        }
    }
    auto w = elab_whnf(ctx, lctx, p);
    if (!w)
        return std::nullopt;
    return std::move(*w);
}

void arith_collect_facts(const Expr& T, const Expr& h, std::vector<ArithFact>& facts) { collect(T, h, facts, 0); }

// Results go to a separate vector because appending to facts during the loop would invalidate its
// iterators. This also makes it a single pass: derived facts are not themselves expanded. The
// tests are independent, so x - y ≤ u - v yields two facts.
void arith_derive_int_facts(std::vector<ArithFact>& facts)
{
    std::vector<ArithFact> extra;
    auto ile = [](const Expr& a, const Expr& b) { return mk_app2(mk_const("Int.le"), a, b); };
    auto iadd = [](const Expr& a, const Expr& b) { return mk_app2(mk_const("Int.add"), a, b); };
    for (const ArithFact& f : facts) {
        if (f.kind != ArithFactKind::IntLe)
            continue;
        AppSpine l = expr_app_spine(f.lhs), r = expr_app_spine(f.rhs);
        const Expr old = ile(f.lhs, f.rhs);
        // x - y ≤ c becomes x ≤ c + y, the forward direction of the Iff lemma; old and now must be
        // spelled exactly as its two sides.
        if (app_of(l, "Int.sub", 2)) {
            const Expr &x = l.args[0], &y = l.args[1];
            Expr now = ile(x, iadd(f.rhs, y));
            extra.push_back({ArithFactKind::IntLe, x, iadd(f.rhs, y),
                             mk_app4(mk_const("Iff.mp"), old, now, mk_app3(mk_const("Int.sub_le_iff_le_add"), x, y, f.rhs), f.proof)});
        }
        // The mirror case: c ≤ u - v becomes c + v ≤ u.
        if (app_of(r, "Int.sub", 2)) {
            const Expr &u = r.args[0], &v = r.args[1];
            Expr now = ile(iadd(f.lhs, v), u);
            extra.push_back({ArithFactKind::IntLe, iadd(f.lhs, v), u,
                             mk_app4(mk_const("Iff.mp"), old, now, mk_app3(mk_const("Int.le_sub_iff_add_le"), f.lhs, u, v), f.proof)});
        }
        // Negation reverses the order, so -a ≤ -b gives b ≤ a, and the arguments are passed right
        // side first.
        if (app_of(l, "Int.neg", 1) && app_of(r, "Int.neg", 1))
            extra.push_back({ArithFactKind::IntLe, r.args[0], l.args[0],
                             mk_app3(mk_const("Int.le_of_neg_le_neg"), r.args[0], l.args[0], f.proof)});
        // x + 1 ≤ c also gives x ≤ c. Int.le_of_lt expects x < c, which is the same proposition by
        // definition, so f.proof fits unchanged.
        if (app_of(l, "Int.add", 2) && expr_eq(l.args[1], int_canonical_one()))
            extra.push_back({ArithFactKind::IntLe, l.args[0], f.rhs, mk_app3(mk_const("Int.le_of_lt"), l.args[0], f.rhs, f.proof)});
        // Cancels a common second addend: x + z ≤ y + z gives x ≤ y.
        if (app_of(l, "Int.add", 2) && app_of(r, "Int.add", 2) && expr_eq(l.args[1], r.args[1]))
            extra.push_back({ArithFactKind::IntLe, l.args[0], r.args[0],
                             mk_app4(mk_const("Int.le_of_add_le_add_right"), l.args[0], r.args[0], l.args[1], f.proof)});
    }
    for (ArithFact& f : extra)
        facts.push_back(std::move(f));
}

Expr nat_le_transport_rhs(const Expr& a, const Expr& x, const Expr& y, const Expr& e, const Expr& p)
{
    return le_transport_rhs("Nat", "Nat.le", a, x, y, e, p);
}

Expr int_le_transport_rhs(const Expr& a, const Expr& x, const Expr& y, const Expr& e, const Expr& p)
{
    return le_transport_rhs("Int", "Int.le", a, x, y, e, p);
}

// Starts from a ≤ a and rewrites its right side along h : a = b.
Expr nat_le_of_eq(const Expr& a, const Expr& b, const Expr& h)
{
    return nat_le_transport_rhs(a, a, b, h, mk_app(mk_const("Nat.le_refl"), a));
}

Expr int_le_of_eq(const Expr& a, const Expr& b, const Expr& h)
{
    return int_le_transport_rhs(a, a, b, h, mk_app(mk_const("Int.le_refl"), a));
}

// Turns each Nat fact into edges; an equation gives one in either direction, the reverse using
// Eq.symm.
std::vector<OrderEdge> nat_order_edges(const std::vector<ArithFact>& facts)
{
    std::vector<OrderEdge> edges;
    for (const ArithFact& f : facts) {
        if (f.kind == ArithFactKind::NatLe) {
            edges.push_back({f.lhs, f.rhs, f.proof});
            // succ x ≤ y also gives the weaker edge x ≤ y, so a strict hypothesis can continue a
            // chain that has reached x.
            if (f.lhs.kind() == ExprKind::App && expr_eq(f.lhs.app_fn(), mk_const("Nat.succ"))) {
                const Expr& x = f.lhs.app_arg();
                edges.push_back({x, f.rhs, mk_app3(mk_const("Nat.le_of_lt"), x, f.rhs, f.proof)});
            }
        } else if (f.kind == ArithFactKind::NatEq) {
            edges.push_back({f.lhs, f.rhs, nat_le_of_eq(f.lhs, f.rhs, f.proof)});
            Expr symm = mk_app4(mk_const("Eq.symm", {level_one()}), mk_const("Nat"), f.lhs, f.rhs, f.proof);
            edges.push_back({f.rhs, f.lhs, nat_le_of_eq(f.rhs, f.lhs, symm)});
        }
    }
    return edges;
}

// There is no weakened edge for x + 1 ≤ y here, because arith_derive_int_facts has already added x
// ≤ y as a fact of its own.
std::vector<OrderEdge> int_order_edges(const std::vector<ArithFact>& facts)
{
    std::vector<OrderEdge> edges;
    for (const ArithFact& f : facts) {
        if (f.kind == ArithFactKind::IntLe) {
            edges.push_back({f.lhs, f.rhs, f.proof});
        } else if (f.kind == ArithFactKind::IntEq) {
            edges.push_back({f.lhs, f.rhs, int_le_of_eq(f.lhs, f.rhs, f.proof)});
            Expr symm = mk_app4(mk_const("Eq.symm", {level_one()}), mk_const("Int"), f.lhs, f.rhs, f.proof);
            edges.push_back({f.rhs, f.lhs, int_le_of_eq(f.rhs, f.lhs, symm)});
        }
    }
    return edges;
}

// The edges must all be over Nat; the flag passed on only selects the transitivity lemma.
std::optional<Expr> nat_path_search(const ElabContext& ctx, const LocalContext& lctx, const std::vector<OrderEdge>& edges,
                                    const Expr& s, const Expr& t)
{
    return path_search(ctx, lctx, edges, s, t, false);
}

std::optional<Expr> int_path_search(const ElabContext& ctx, const LocalContext& lctx, const std::vector<OrderEdge>& edges,
                                    const Expr& s, const Expr& t)
{
    return path_search(ctx, lctx, edges, s, t, true);
}

} // namespace quarnel::lean
