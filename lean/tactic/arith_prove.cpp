// The goal provers for `Nat.le` and `Int.le` (fixed rules in order, the first that yields a term
// wins), and `arith_prove`, the procedure behind `omega` and `linarith`: a contradiction among
// the hypotheses first, then the goal itself.
#include "lean/tactic/tactic.h"

namespace quarnel::lean {

using syntax::Tactic;

namespace {

// A prover called at this depth gives up at once.
constexpr uint32_t PROVE_DEPTH_LIMIT = 7;

std::optional<std::pair<Expr, Expr>> binary(const Expr& e, std::string_view name)
{
    AppSpine sp = expr_app_spine(e);
    if (sp.head.kind() == ExprKind::Const && sp.head.const_name() == name && sp.args.size() == 2)
        return std::pair{sp.args[0], sp.args[1]};
    return std::nullopt;
}

std::optional<Expr> unary(const Expr& e, std::string_view name)
{
    AppSpine sp = expr_app_spine(e);
    if (sp.head.kind() == ExprKind::Const && sp.head.const_name() == name && sp.args.size() == 1)
        return sp.args[0];
    return std::nullopt;
}

// Looks only at the term as written, without reducing it, so a numeral stored as a literal answers
// none.
std::optional<Expr> succ_arg(const Expr& e)
{
    if (e.kind() == ExprKind::App && expr_eq(e.app_fn(), mk_const("Nat.succ")))
        return e.app_arg();
    return std::nullopt;
}

// The arguments must follow the lemma's full parameter order. The constant gets no universe
// levels, so lemmas that need them, such as Eq.subst, are built separately.
Expr app_all(const char* name, std::vector<Expr> args) { return mk_app_many(mk_const(name), args); }
Expr nadd(const Expr& a, const Expr& b) { return mk_app2(mk_const("Nat.add"), a, b); }
Expr iadd(const Expr& a, const Expr& b) { return mk_app2(mk_const("Int.add"), a, b); }
Expr ile(const Expr& a, const Expr& b) { return mk_app2(mk_const("Int.le"), a, b); }

// Holds references only, so the context and facts must outlive it. The two provers, nat and
// integer, recurse through their rule helpers; each recursive call passes depth + 1, which is what
// bounds rules that enlarge the goal.
struct Prover {
    const ElabContext& ctx;
    const LocalContext& lctx;
    const std::vector<ArithFact>& facts;

    // The result has three outcomes: equal, not equal, and a check that failed. Callers must test
    // for failure before reading the value.
    KResult<bool> eq(const Expr& a, const Expr& b) const { return kernel_is_def_eq(ctx, lctx, a, b); }

    // Receives the depth of the calling nat and adds one only when it recurses. A none from here
    // still leaves nat its final path search.
    std::optional<Expr> nat_add_rules(const Expr& a, const Expr& b, uint32_t depth) const
    {
        // For b = u + v, a goal whose left side is u or v closes by a lemma alone. Otherwise the
        // hypotheses are searched for the swapped form a ≤ v + u, and the result is carried over
        // to u + v by commutativity.
        if (auto ub = binary(b, "Nat.add")) {
            const auto& [u, v] = *ub;
            auto au = eq(a, u);
            if (!au)
                return std::nullopt;
            if (*au)
                return app_all("Nat.le_add_right", {u, v});
            auto av = eq(a, v);
            if (!av)
                return std::nullopt;
            if (*av)
                return app_all("Nat.le_add_left", {v, u});
            if (auto p = nat_path_search(ctx, lctx, nat_order_edges(facts), a, nadd(v, u)))
                return nat_le_transport_rhs(a, nadd(v, u), b, app_all("Nat.add_comm", {v, u}), *p);
        }
        if (auto b2 = succ_arg(b)) {
            if (auto p = nat(a, *b2, depth + 1))
                return app_all("Nat.le.step", {a, *b2, *p});
        }
        auto a2 = succ_arg(a), b2 = succ_arg(b);
        // This is needed beside the step rule above: for succ x ≤ succ y with only x ≤ y known,
        // that rule would ask for the stronger succ x ≤ y.
        if (a2 && b2) {
            if (auto p = nat(*a2, *b2, depth + 1))
                return app_all("Nat.succ_le_succ", {*a2, *b2, *p});
        }
        auto sa = binary(a, "Nat.add"), sb = binary(b, "Nat.add");
        // Sums are compared in written order: x + y ≤ u + v needs x ≤ u and y ≤ v. Crossed pairs
        // are not tried.
        if (sa && sb) {
            auto p1 = nat(sa->first, sb->first, depth + 1);
            auto p2 = nat(sa->second, sb->second, depth + 1);
            if (p1 && p2)
                return app_all("Nat.add_le_add", {sa->first, sb->first, sa->second, sb->second, *p1, *p2});
        }
        return std::nullopt;
    }

    // Depths 0 to 6 do work and 7 gives up. Cheap closings come first, and the path search comes
    // last. Equal sides must be handled here because the path search needs at least one edge.
    std::optional<Expr> nat(const Expr& a, const Expr& b, uint32_t depth) const
    {
        if (depth >= PROVE_DEPTH_LIMIT)
            return std::nullopt;
        auto same = eq(a, b);
        if (!same)
            return std::nullopt;
        if (*same)
            return mk_app(mk_const("Nat.le_refl"), a);
        auto zero = eq(a, mk_const("Nat.zero"));
        if (!zero)
            return std::nullopt;
        if (*zero)
            return mk_app(mk_const("Nat.zero_le"), b);
        if (auto s = binary(a, "Nat.sub")) {
            const auto& [x, y] = *s;
            auto xb = eq(x, b);
            if (xb && *xb)
                return app_all("Nat.sub_le", {x, y});
            // A failed equality check abandons the remaining subtraction rules but not the proof
            // attempt; the addition rules and the path search still run.
            bool skip = !xb;
            if (!skip) {
                if (auto t = binary(b, "Nat.sub")) {
                    auto yv = eq(y, t->second);
                    skip = !yv;
                    if (yv && *yv) {
                        if (auto p = nat(x, t->first, depth + 1))
                            return app_all("Nat.sub_le_sub_right", {x, t->first, *p, y});
                    }
                }
            }
            if (!skip) {
                // x - y ≤ b is first reduced to x ≤ b + y, the weaker demand. If that fails, x ≤ b
                // is tried and joined to x - y ≤ x by transitivity. The first form makes the goal
                // larger, so it relies on the depth limit to stop.
                if (auto p = nat(x, nadd(b, y), depth + 1))
                    return app_all("Nat.sub_le_of_le_add", {x, b, y, *p});
                if (auto p = nat(x, b, depth + 1))
                    return app_all("Nat.le_trans", {a, x, b, app_all("Nat.sub_le", {x, y}), *p});
            }
        }
        if (auto p = nat_add_rules(a, b, depth))
            return p;
        return nat_path_search(ctx, lctx, nat_order_edges(facts), a, b);
    }

    // Takes the edges that integer has already built from the same facts, so they are not built
    // again for the two searches below.
    std::optional<Expr> int_add_rules(const Expr& e, const Expr& f, const std::vector<OrderEdge>& edges, uint32_t depth) const
    {
        auto sf = binary(f, "Int.add");
        if (sf) {
            auto one = eq(sf->second, int_canonical_one());
            if (!one)
                return std::nullopt;
            // For f = g + 1 it is enough to show e ≤ g, which is then chained with g ≤ g + 1.
            // Failure falls through to the general sum rules.
            if (*one) {
                if (auto p = integer(e, sf->first, depth + 1))
                    return app_all("Int.le_trans", {e, sf->first, f, *p, mk_app(mk_const("Int.le_add_one"), sf->first)});
            }
        }
        auto se = binary(e, "Int.add");
        if (se && sf) {
            auto p1 = integer(se->first, sf->first, depth + 1);
            auto p2 = integer(se->second, sf->second, depth + 1);
            if (p1 && p2)
                return app_all("Int.add_le_add", {se->first, sf->first, se->second, sf->second, *p1, *p2});
        }
        if (sf) {
            const Expr yx = iadd(sf->second, sf->first);
            if (auto p = int_path_search(ctx, lctx, edges, e, yx))
                return int_le_transport_rhs(e, yx, f, app_all("Int.add_comm", {sf->second, sf->first}), *p);
        }
        // Here the left side is the swapped sum, and int_le_transport_rhs rewrites only the right
        // side. The motive is therefore fun x => x ≤ f, with f lifted under the binder, and it
        // carries y + x ≤ f to x + y ≤ f.
        if (se) {
            const Expr yx = iadd(se->second, se->first);
            if (auto p = int_path_search(ctx, lctx, edges, yx, f)) {
                Expr motive = mk_lam("x", BinderKind::Explicit, mk_const("Int"), ile(mk_bvar(0), expr_lift(f, 1)));
                return mk_app_many(mk_const("Eq.subst", {level_one()}),
                                   std::vector<Expr>{mk_const("Int"), motive, yx, e, app_all("Int.add_comm", {se->second, se->first}), *p});
            }
        }
        return std::nullopt;
    }

    // Tries closings that need no recursion first: equality, numerals, then a chain of hypotheses.
    // Only after those does it rewrite the goal, since each rewrite starts a new call with all of
    // these steps again.
    std::optional<Expr> integer(const Expr& e, const Expr& f, uint32_t depth) const
    {
        if (depth >= PROVE_DEPTH_LIMIT)
            return std::nullopt;
        auto same = eq(e, f);
        if (!same)
            return std::nullopt;
        if (*same)
            return mk_app(mk_const("Int.le_refl"), e);
        if (auto p = int_le_close_direct(ctx, lctx, e, f))
            return p;
        const std::vector<OrderEdge> edges = int_order_edges(facts);
        if (auto p = int_path_search(ctx, lctx, edges, e, f))
            return p;
        auto se = binary(e, "Int.sub"), sf = binary(f, "Int.sub");
        // Set when the comparison of the two subtrahends fails; it then skips the negation rule as
        // well as the subtraction rules, leaving only the addition rules.
        bool skip = false;
        if (se && sf) {
            auto yv = eq(se->second, sf->second);
            skip = !yv;
            if (yv && *yv) {
                if (auto p = integer(se->first, sf->first, depth + 1))
                    return app_all("Int.sub_le_sub_right", {se->first, sf->first, *p, se->second});
            }
        }
        if (!skip) {
            // Moves the subtrahend across: x - y ≤ f is proved from x ≤ f + y, and below, e ≤ u -
            // v from e + v ≤ u. These are the Iff lemmas that arith_derive_int_facts applies to
            // hypotheses, used here in the backward direction.
            if (se) {
                const auto& [x, y] = *se;
                if (auto p = integer(x, iadd(f, y), depth + 1))
                    return app_all("Iff.mpr", {ile(e, f), ile(x, iadd(f, y)), app_all("Int.sub_le_iff_le_add", {x, y, f}), *p});
            }
            if (sf) {
                const auto& [u, v] = *sf;
                if (auto p = integer(iadd(e, v), u, depth + 1))
                    return app_all("Iff.mpr", {ile(e, f), ile(iadd(e, v), u), app_all("Int.le_sub_iff_add_le", {e, u, v}), *p});
            }
            auto ne = unary(e, "Int.neg"), nf = unary(f, "Int.neg");
            // To show -a ≤ -b the prover needs b ≤ a, hence the swapped order in both the call and
            // the lemma.
            if (ne && nf) {
                if (auto p = integer(*nf, *ne, depth + 1))
                    return app_all("Int.neg_le_neg", {*nf, *ne, *p});
            }
        }
        return int_add_rules(e, f, edges, depth);
    }
};

// Answers an empty string when the head is not a constant. Passing that on to unary is harmless,
// because unary also demands a constant head.
std::string head_name(const Expr& e)
{
    AppSpine sp = expr_app_spine(e);
    return sp.head.kind() == ExprKind::Const ? sp.head.const_name() : std::string();
}

// Returns a proof of False. For Nat and then for Int, single facts are examined before chains of
// several. A failed check on a single fact only moves on to the next fact or test.
std::optional<Expr> find_contradiction(const ElabContext& ctx, const LocalContext& lctx, const std::vector<ArithFact>& facts)
{
    auto eq = [&](const Expr& a, const Expr& b) { return kernel_is_def_eq(ctx, lctx, a, b); };
    for (const ArithFact& f : facts) {
        if (f.kind != ArithFactKind::NatLe)
            continue;
        // Both sides are reduced so that a successor behind a definition becomes visible. The
        // original proof still fits, since reduction keeps the proposition definitionally the
        // same.
        auto wr = elab_whnf(ctx, lctx, f.rhs);
        auto wl = elab_whnf(ctx, lctx, f.lhs);
        if (!wr || !wl)
            continue;
        auto x = succ_arg(*wl);
        if (!x)
            continue;
        if (expr_eq(*wr, mk_const("Nat.zero")))
            return app_all("Nat.not_succ_le_zero", {*x, f.proof});
        auto same = eq(*x, f.rhs);
        if (same && *same)
            return app_all("Nat.not_succ_le_self", {f.rhs, f.proof});
    }
    const std::vector<OrderEdge> nat_edges = nat_order_edges(facts);
    // Looks for a strict cycle, succ v ≤ v. From a < b and b ≤ a come the edges succ a → b, a → b
    // and b → a; with v = a the path succ a → b → a closes it. The weakened edge a → b is what
    // makes a one of the starting points tried.
    for (const OrderEdge& e : nat_edges) {
        if (auto p = nat_path_search(ctx, lctx, nat_edges, mk_app(mk_const("Nat.succ"), e.from), e.from))
            return app_all("Nat.not_succ_le_self", {e.from, *p});
    }
    for (const ArithFact& f : facts) {
        if (f.kind != ArithFactKind::IntLe)
            continue;
        auto wl = elab_whnf(ctx, lctx, f.lhs);
        auto wr = elab_whnf(ctx, lctx, f.rhs);
        if (wl && wr) {
            const std::string hl = head_name(*wl), hr = head_name(*wr);
            // Int.le of a non-negative value and a negative one reduces to False, so the
            // hypothesis is itself the proof wanted.
            if (hl == "Int.ofNat" && hr == "Int.negSucc")
                return f.proof;
            auto xl = unary(*wl, hl), xr = unary(*wr, hr);
            if (xl && xr) {
                if (hl == "Int.ofNat" && hr == "Int.ofNat") {
                    if (auto w = int_numeral_contradiction(ctx, lctx, *xl, *xr, f.proof))
                        return w;
                }
                // For two negative values the order of the payloads is reversed, so the arguments
                // are swapped. negSucc 1 ≤ negSucc 3, that is -2 ≤ -4, reduces to 3 ≤ 1 on Nat,
                // and the call receives 3 and 1.
                if (hl == "Int.negSucc" && hr == "Int.negSucc") {
                    if (auto w = int_numeral_contradiction(ctx, lctx, *xr, *xl, f.proof))
                        return w;
                }
            }
        }
        // Matches on the unreduced f.lhs, because reduction may open Int.add and lose the form x +
        // 1.
        if (auto s = binary(f.lhs, "Int.add")) {
            auto one = eq(s->second, int_canonical_one());
            if (!one || !*one)
                continue;
            auto pr = eq(s->first, f.rhs);
            if (pr && *pr)
                return app_all("Int.not_add_one_le_self", {f.rhs, f.proof});
        }
    }
    const std::vector<OrderEdge> int_edges = int_order_edges(facts);
    // The Int counterpart of the Nat cycle test, with v + 1 in place of succ v: a + 1 ≤ b and b ≤
    // a give a + 1 ≤ a.
    for (const OrderEdge& e : int_edges) {
        if (auto p = int_path_search(ctx, lctx, int_edges, iadd(e.from, int_canonical_one()), e.from))
            return app_all("Int.not_add_one_le_self", {e.from, *p});
    }
    return std::nullopt;
}

} // namespace

// The depth is where counting starts, so 0 allows the full nesting and a value at the limit
// returns none at once.
std::optional<Expr> nat_le_prove(const ElabContext& ctx, const LocalContext& lctx, const Expr& a, const Expr& b,
                                 const std::vector<ArithFact>& facts, uint32_t depth)
{
    return Prover{ctx, lctx, facts}.nat(a, b, depth);
}

std::optional<Expr> int_le_prove(const ElabContext& ctx, const LocalContext& lctx, const Expr& e, const Expr& f,
                                 const std::vector<ArithFact>& facts, uint32_t depth)
{
    return Prover{ctx, lctx, facts}.integer(e, f, depth);
}

std::optional<Expr> arith_prove(const ElabContext& outer, const LocalContext& lctx, const Expr& target)
{
    // Every reduction and equality check of the run draws on one budget of its own: with a fresh
    // one per check, a search over many hypotheses could cost as many budgets as it made checks.
    uint64_t spent = 0;
    // Works on a copy so that the caller's context keeps its own fuel setting. The copy points at
    // the local counter and must not outlive this call.
    ElabContext ctx = outer;
    ctx.shared_fuel = &spent;
    auto G = arith_normalize_prop(ctx, lctx, target);
    if (!G)
        return std::nullopt;
    if (auto p = arith_close_direct(ctx, lctx, *G))
        return p;
    std::vector<ArithFact> facts;
    // A hypothesis that cannot be normalised is skipped rather than ending the run. Entries that
    // are not order facts, equations or conjunctions simply add nothing.
    for (const LocalDecl& d : lctx.entries) {
        if (auto T = arith_normalize_prop(ctx, lctx, d.type))
            arith_collect_facts(*T, mk_fvar(d.id), facts);
    }
    // Must come after all hypotheses are collected and before facts is used, since both the
    // contradiction search and the provers build their edges from it.
    arith_derive_int_facts(facts);
    // A contradiction proves a goal of any shape, including ones the provers below do not handle.
    // False.elim needs the universe level of the goal, so it is computed first.
    if (auto w = find_contradiction(ctx, lctx, facts)) {
        auto u = goal_sort_level(ctx, lctx, *G);
        if (!u)
            return std::nullopt;
        return mk_app2(mk_const("False.elim", {*u}), *G, *w);
    }
    if (auto ab = binary(*G, "Nat.le"))
        return nat_le_prove(ctx, lctx, ab->first, ab->second, facts, 0);
    if (auto ef = binary(*G, "Int.le"))
        return int_le_prove(ctx, lctx, ef->first, ef->second, facts, 0);
    return std::nullopt;
}

// The goal is assigned only once the kernel has accepted the term, so a failed attempt records no
// proof.
ElabResult<void> tactic_omega(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    auto g = goal_take_main(state, t);
    if (!g)
        return std::unexpected(std::move(g.error()));
    auto p = arith_prove(ctx, g->context, g->target);
    if (!p)
        return std::unexpected(tactic_error(t, "`omega` could not prove `" + expr_to_string(g->target) + "`"));
    LocalContext lctx = local_context_clone(g->context);
    // Checks against the target as the user stated it, not the normalised form arith_prove worked
    // on. It uses the caller's context, so the fuel spent by the search does not count against
    // this check.
    if (auto ok = check_type(ctx, lctx, *p, g->target); !ok)
        return std::unexpected(tactic_error(t, "`omega` internal check failed: " + kernel_error_text(ok.error())));
    state.assignments[g->meta] = proof_term(std::move(*p));
    return {};
}

} // namespace quarnel::lean
