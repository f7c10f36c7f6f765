/*
 * Builds immutable, shared term nodes and provides the operations on them: substitution,
 * abstraction, comparison, search and printing. Bound variables are indices counting binders
 * outwards, so operations that move terms across binders must shift them. The constructors compute
 * two cached facts, the loose index range and whether a free variable occurs, and the traversals
 * use these to pass over whole subterms. Rewrites go back through the constructors, which keeps
 * the caches right, and reuse the existing node wherever nothing changed.
 */
#include "lean/kernel/expr.h"

#include "platform/error.h"

#include <algorithm>
#include <optional>

namespace quarnel::lean {

ExprNode::~ExprNode()
{
    // Children whose last handle is held here are taken apart one by one from a work list
    // instead of through nested destructors.
    std::vector<std::shared_ptr<const ExprNode>> work;
    // A count of one means that this handle is the last, so the node goes onto the list and is
    // opened later. Otherwise the reset just gives up one reference and the other owners keep the
    // node.
    auto take = [&work](Expr& child) {
        if (!child)
            return;
        if (child.m_node.use_count() == 1)
            work.push_back(std::move(child.m_node));
        child.m_node.reset();
    };
    take(a);
    take(b);
    take(c);
    while (!work.empty()) {
        // The node dies at the end of this iteration with its three children already taken, so its
        // own destructor finds nothing to do. An application chain 100000 deep is thus freed at
        // constant stack depth.
        std::shared_ptr<const ExprNode> node = std::move(work.back());
        work.pop_back();
        auto& mutable_node = const_cast<ExprNode&>(*node);
        take(mutable_node.a);
        take(mutable_node.b);
        take(mutable_node.c);
    }
}

// Freezes a finished node behind a handle. The cached range and free-variable flag have to be
// filled in before this call, since the node is const afterwards.
Expr make_expr(ExprNode&& node)
{
    Expr e;
    e.m_node = std::make_shared<const ExprNode>(std::move(node));
    return e;
}

// The accessors do not check the kind, so callers test kind() first, and an empty handle must not
// get here. Slots are shared between kinds: `payload` is a variable index, a free variable id, a
// literal or a projection index; `a` is a function, domain, let type or projected term; `b` is an
// argument or body; only let uses `c`, for its value.
ExprKind Expr::kind() const { return m_node->kind; }
uint32_t Expr::bvar_index() const { return uint32_t(m_node->payload); }
uint64_t Expr::fvar_id() const { return m_node->payload; }
const Level& Expr::sort_level() const { return m_node->level; }
const std::string& Expr::const_name() const { return m_node->name; }
const std::vector<Level>& Expr::const_levels() const { return m_node->levels; }
const Expr& Expr::app_fn() const { return m_node->a; }
const Expr& Expr::app_arg() const { return m_node->b; }
const std::string& Expr::binder_name() const { return m_node->name; }
BinderKind Expr::binder_kind() const { return m_node->binder; }
const Expr& Expr::binder_domain() const { return m_node->a; }
const Expr& Expr::binder_body() const { return m_node->b; }
const Expr& Expr::let_value() const { return m_node->c; }
uint64_t Expr::nat_value() const { return m_node->payload; }
uint64_t Expr::proj_index() const { return m_node->payload; }
const Expr& Expr::proj_expr() const { return m_node->a; }
uint32_t Expr::loose_bvar_range() const { return m_node->loose_range; }
bool Expr::has_fvar() const { return m_node->has_fvar; }

namespace {

// Converts a body's range to the range seen outside its binder: index 0 is bound there and the
// others drop by one, so 3 becomes 2. Zero stays zero instead of wrapping.
uint32_t under_binder(uint32_t range) { return range > 0 ? range - 1 : 0; }
uint32_t max_u32(uint32_t x, uint32_t y) { return x > y ? x : y; }

} // namespace

Expr mk_bvar(uint32_t index)
{
    ExprNode n;
    n.kind = ExprKind::BVar;
    n.payload = index;
    // The range is one more than the highest loose index, so 0 means closed. It saturates because
    // index + 1 would wrap to 0 at UINT32_MAX and make the variable look closed.
    n.loose_range = index == UINT32_MAX ? UINT32_MAX : index + 1;
    return make_expr(std::move(n));
}

Expr mk_fvar(uint64_t id)
{
    ExprNode n;
    n.kind = ExprKind::FVar;
    n.payload = id;
    n.has_fvar = true;
    return make_expr(std::move(n));
}

Expr mk_sort(Level level)
{
    ExprNode n;
    n.kind = ExprKind::Sort;
    n.level = std::move(level);
    return make_expr(std::move(n));
}

Expr mk_const(std::string name, std::vector<Level> levels)
{
    ExprNode n;
    n.kind = ExprKind::Const;
    n.name = std::move(name);
    n.levels = std::move(levels);
    return make_expr(std::move(n));
}

Expr mk_app(Expr fn, Expr arg)
{
    ExprNode n;
    n.kind = ExprKind::App;
    // Both caches are read before the handles are moved into the node; afterwards `fn` and `arg`
    // are empty.
    n.loose_range = max_u32(fn.loose_bvar_range(), arg.loose_bvar_range());
    n.has_fvar = fn.has_fvar() || arg.has_fvar();
    n.a = std::move(fn);
    n.b = std::move(arg);
    return make_expr(std::move(n));
}

// Applies from left to right: f with [x, y] gives ((f x) y). With no arguments the head comes back
// unchanged. This is the reverse of expr_app_spine.
Expr mk_app_many(Expr head, std::span<const Expr> args)
{
    for (const Expr& a : args)
        head = mk_app(std::move(head), a);
    return head;
}

namespace {

Expr mk_binder(ExprKind kind, std::string name, BinderKind bk, Expr domain, Expr body)
{
    ExprNode n;
    n.kind = kind;
    n.name = std::move(name);
    n.binder = bk;
    // The domain lies outside the binder and counts in full, while the body loses one. A domain of
    // range 1 and a body of range 3 give max(1, 2) = 2.
    n.loose_range = max_u32(domain.loose_bvar_range(), under_binder(body.loose_bvar_range()));
    n.has_fvar = domain.has_fvar() || body.has_fvar();
    n.a = std::move(domain);
    n.b = std::move(body);
    return make_expr(std::move(n));
}

} // namespace

Expr mk_lam(std::string name, BinderKind kind, Expr domain, Expr body)
{
    return mk_binder(ExprKind::Lam, std::move(name), kind, std::move(domain), std::move(body));
}

Expr mk_pi(std::string name, BinderKind kind, Expr domain, Expr body)
{
    return mk_binder(ExprKind::Pi, std::move(name), kind, std::move(domain), std::move(body));
}

// Only the body is under the let's binder; type and value are read in the outer context, so their
// ranges are not reduced. rewrite and expr_has_loose_bvar follow the same split.
Expr mk_let(std::string name, Expr type, Expr value, Expr body)
{
    ExprNode n;
    n.kind = ExprKind::Let;
    n.name = std::move(name);
    n.loose_range =
        max_u32(max_u32(type.loose_bvar_range(), value.loose_bvar_range()), under_binder(body.loose_bvar_range()));
    n.has_fvar = type.has_fvar() || value.has_fvar() || body.has_fvar();
    n.a = std::move(type);
    n.c = std::move(value);
    n.b = std::move(body);
    return make_expr(std::move(n));
}

Expr mk_nat_lit(uint64_t value)
{
    ExprNode n;
    n.kind = ExprKind::NatLit;
    n.payload = value;
    return make_expr(std::move(n));
}

Expr mk_proj(std::string struct_name, uint64_t index, Expr structure)
{
    ExprNode n;
    n.kind = ExprKind::Proj;
    n.name = std::move(struct_name);
    n.payload = index;
    // A projection binds nothing, so both caches are those of the projected term.
    n.loose_range = structure.loose_bvar_range();
    n.has_fvar = structure.has_fvar();
    n.a = std::move(structure);
    return make_expr(std::move(n));
}

// Type is Sort 1 and Prop is Sort 0, the same reading that display_at uses when it prints them.
Expr mk_type() { return mk_sort(level_one()); }
Expr mk_prop() { return mk_sort(Level::zero()); }

namespace {

// A rewriting traversal: `leaf` decides BVar/FVar (and may decline with nullopt = unchanged);
// `skip` tells whether a subterm at depth d can be left alone without looking.
template <class Leaf, class Skip>
std::optional<Expr> rewrite(const Expr& e, uint32_t d, const Leaf& leaf, const Skip& skip)
{
    // `d` is the number of binders crossed since the root. nullopt means unchanged and travels up,
    // so a parent with no changed child is not rebuilt. `skip` may answer true only if `leaf`
    // would change nothing below, or a needed rewrite is lost.
    if (skip(e, d))
        return std::nullopt;
    switch (e.kind()) {
    case ExprKind::BVar:
    case ExprKind::FVar: return leaf(e, d);
    case ExprKind::Sort:
    case ExprKind::Const:
    case ExprKind::NatLit: return std::nullopt;
    case ExprKind::App: {
        auto f = rewrite(e.app_fn(), d, leaf, skip);
        auto a = rewrite(e.app_arg(), d, leaf, skip);
        if (!f && !a)
            return std::nullopt;
        // Only the changed side is new; the other is the old handle and stays shared. Going
        // through the constructor recomputes the range and the free-variable flag.
        return mk_app(f ? std::move(*f) : e.app_fn(), a ? std::move(*a) : e.app_arg());
    }
    case ExprKind::Lam:
    case ExprKind::Pi: {
        auto dom = rewrite(e.binder_domain(), d, leaf, skip);
        // The body is one binder deeper, the domain is not. With the same depth for both, the leaf
        // would take the binder's own variable for a loose one.
        auto body = rewrite(e.binder_body(), d + 1, leaf, skip);
        if (!dom && !body)
            return std::nullopt;
        return mk_binder(e.kind(), e.binder_name(), e.binder_kind(), dom ? std::move(*dom) : e.binder_domain(),
                         body ? std::move(*body) : e.binder_body());
    }
    case ExprKind::Let: {
        auto t = rewrite(e.let_type(), d, leaf, skip);
        auto v = rewrite(e.let_value(), d, leaf, skip);
        auto b = rewrite(e.let_body(), d + 1, leaf, skip);
        if (!t && !v && !b)
            return std::nullopt;
        return mk_let(e.binder_name(), t ? std::move(*t) : e.let_type(), v ? std::move(*v) : e.let_value(),
                      b ? std::move(*b) : e.let_body());
    }
    case ExprKind::Proj: {
        auto s = rewrite(e.proj_expr(), d, leaf, skip);
        if (!s)
            return std::nullopt;
        return mk_proj(e.proj_struct(), e.proj_index(), std::move(*s));
    }
    }
    return std::nullopt;
}

template <class Leaf, class Skip>
Expr rewrite_or_copy(const Expr& e, const Leaf& leaf, const Skip& skip)
{
    // When nothing changed, the copy is of the handle alone, so the result is the same node and
    // expr_compare can settle equality by pointer.
    auto r = rewrite(e, 0, leaf, skip);
    return r ? std::move(*r) : e;
}

} // namespace

Expr expr_abstract_fvar(const Expr& e, uint64_t id)
{
    uint64_t ids[1] = {id};
    return expr_abstract_fvars(e, ids);
}

// Replaces the listed free variables by bound ones, ready to be wrapped in as many binders, the
// last id being the innermost. With ids [10, 11, 12], variable 12 becomes #0 and 10 becomes #2;
// one binder further down, 10 becomes #3. expr_instantiate_many with values in the same order
// undoes this.
Expr expr_abstract_fvars(const Expr& e, std::span<const uint64_t> ids)
{
    const uint32_t n = uint32_t(ids.size());
    // Having no free variable is not enough to skip: a loose index reaching past `d` still has to
    // be shifted.
    auto skip = [](const Expr& x, uint32_t d) { return !x.has_fvar() && x.loose_bvar_range() <= d; };
    auto leaf = [&](const Expr& x, uint32_t d) -> std::optional<Expr> {
        if (x.kind() == ExprKind::FVar) {
            // Searching from the back means that an id listed twice resolves to its last,
            // innermost position.
            for (size_t j = ids.size(); j-- > 0;) {
                if (ids[j] == x.fvar_id())
                    return mk_bvar(d + n - 1 - uint32_t(j));
            }
            return std::nullopt;
        }
        // Indices that already pointed outside the term must now also pass the n new binders, so
        // they go up by n. Those below `d` are bound inside the term and stay.
        if (x.bvar_index() >= d)
            return mk_bvar(x.bvar_index() + n);
        return std::nullopt;
    };
    return rewrite_or_copy(e, leaf, skip);
}

// Adds `k` to each index that points outside `e`, for use under `k` more binders. With k = 2, (fun
// x => #0 #1) becomes (fun x => #0 #3), because #0 is bound by the lambda itself.
Expr expr_lift(const Expr& e, uint32_t k)
{
    if (k == 0)
        return e;
    auto skip = [](const Expr& x, uint32_t d) { return x.loose_bvar_range() <= d; };
    auto leaf = [&](const Expr& x, uint32_t d) -> std::optional<Expr> {
        if (x.kind() == ExprKind::BVar && x.bvar_index() >= d)
            return mk_bvar(x.bvar_index() + k);
        return std::nullopt;
    };
    return rewrite_or_copy(e, leaf, skip);
}

// Closes the gap left when the binder behind loose index `d` is dropped: higher indices go down by
// one, so with d = 0, #2 becomes #1. Index `d` itself must not occur, since it would stay as it is
// and then refer to the next binder out; expr_has_loose_bvar can tell.
Expr expr_lower_loose_bvars(const Expr& e, uint32_t d)
{
    // The range is one above the highest index, so this bound means that no index exceeds d +
    // depth and none needs lowering.
    auto skip = [d](const Expr& x, uint32_t depth) { return x.loose_bvar_range() <= d + depth + 1; };
    auto leaf = [d](const Expr& x, uint32_t depth) -> std::optional<Expr> {
        if (x.kind() == ExprKind::BVar && x.bvar_index() > d + depth)
            return mk_bvar(x.bvar_index() - 1);
        return std::nullopt;
    };
    return rewrite_or_copy(e, leaf, skip);
}

Expr expr_instantiate(const Expr& body, const Expr& value)
{
    const Expr values[1] = {value};
    return expr_instantiate_many(body, values);
}

// Substitutes all values in one pass, the last one for #0. With [x, y], #0 becomes y, #1 becomes x
// and #5 becomes #3. Inserted values are not searched again, so a loose index inside one is never
// mistaken for a variable to replace.
Expr expr_instantiate_many(const Expr& body, std::span<const Expr> values)
{
    const uint32_t n = uint32_t(values.size());
    if (n == 0)
        return body;
    auto skip = [](const Expr& x, uint32_t d) { return x.loose_bvar_range() <= d; };
    auto leaf = [&](const Expr& x, uint32_t d) -> std::optional<Expr> {
        if (x.kind() != ExprKind::BVar)
            return std::nullopt;
        uint32_t i = x.bvar_index();
        if (i < d)
            return std::nullopt;
        // The value moves under `d` binders, so its own loose indices are lifted by `d`; otherwise
        // those binders would capture them.
        if (i - d < n)
            return expr_lift(values[n - 1 - (i - d)], d);
        // The variable points beyond the n binders that disappear, so it drops by n.
        return mk_bvar(i - n);
    };
    return rewrite_or_copy(body, leaf, skip);
}

namespace {

// Has its own traversal because `rewrite` treats Sort and Const as fixed, and those are the kinds
// that hold levels. Binders do not affect level parameters, so no depth is tracked. The cached
// flags say nothing about levels, so no subterm can be skipped.
std::optional<Expr> instantiate_levels_at(const Expr& e, std::span<const std::string> names, std::span<const Level> levels)
{
    switch (e.kind()) {
    case ExprKind::BVar:
    case ExprKind::FVar:
    case ExprKind::NatLit: return std::nullopt;
    case ExprKind::Sort: {
        Level l = level_instantiate_params(e.sort_level(), names, levels);
        // A level that comes out equal counts as unchanged, which keeps the old node and lets the
        // parents stay shared too.
        if (level_eq(l, e.sort_level()))
            return std::nullopt;
        return mk_sort(std::move(l));
    }
    case ExprKind::Const: {
        if (e.const_levels().empty())
            return std::nullopt;
        std::vector<Level> ls;
        bool changed = false;
        // The loop does not stop at the first change, since a rebuilt constant needs its full list
        // of levels.
        for (const Level& l : e.const_levels()) {
            ls.push_back(level_instantiate_params(l, names, levels));
            changed = changed || !level_eq(ls.back(), l);
        }
        if (!changed)
            return std::nullopt;
        return mk_const(e.const_name(), std::move(ls));
    }
    case ExprKind::App: {
        auto f = instantiate_levels_at(e.app_fn(), names, levels);
        auto a = instantiate_levels_at(e.app_arg(), names, levels);
        if (!f && !a)
            return std::nullopt;
        return mk_app(f ? std::move(*f) : e.app_fn(), a ? std::move(*a) : e.app_arg());
    }
    case ExprKind::Lam:
    case ExprKind::Pi: {
        auto dom = instantiate_levels_at(e.binder_domain(), names, levels);
        auto body = instantiate_levels_at(e.binder_body(), names, levels);
        if (!dom && !body)
            return std::nullopt;
        Expr d2 = dom ? std::move(*dom) : e.binder_domain();
        Expr b2 = body ? std::move(*body) : e.binder_body();
        return e.kind() == ExprKind::Lam ? mk_lam(e.binder_name(), e.binder_kind(), std::move(d2), std::move(b2))
                                         : mk_pi(e.binder_name(), e.binder_kind(), std::move(d2), std::move(b2));
    }
    case ExprKind::Let: {
        auto t = instantiate_levels_at(e.let_type(), names, levels);
        auto v = instantiate_levels_at(e.let_value(), names, levels);
        auto b = instantiate_levels_at(e.let_body(), names, levels);
        if (!t && !v && !b)
            return std::nullopt;
        return mk_let(e.binder_name(), t ? std::move(*t) : e.let_type(), v ? std::move(*v) : e.let_value(),
                      b ? std::move(*b) : e.let_body());
    }
    case ExprKind::Proj: {
        auto s = instantiate_levels_at(e.proj_expr(), names, levels);
        if (!s)
            return std::nullopt;
        return mk_proj(e.proj_struct(), e.proj_index(), std::move(*s));
    }
    }
    return std::nullopt;
}

} // namespace

// Names and levels correspond by position; const_type compares the counts before it calls this.
// With no names the term is returned without a walk.
Expr expr_instantiate_level_params(const Expr& e, std::span<const std::string> names, std::span<const Level> levels)
{
    if (names.empty())
        return e;
    auto r = instantiate_levels_at(e, names, levels);
    return r ? std::move(*r) : e;
}

// Splits nested applications into head and arguments. For ((f x) y) the loop meets y, then x, so
// the list is reversed to [x, y] with head f. A term that is not an application becomes the head,
// with no arguments.
AppSpine expr_app_spine(const Expr& e)
{
    AppSpine spine;
    const Expr* cur = &e;
    while (cur->kind() == ExprKind::App) {
        spine.args.push_back(cur->app_arg());
        cur = &cur->app_fn();
    }
    spine.head = *cur;
    std::reverse(spine.args.begin(), spine.args.end());
    return spine;
}

namespace {

// Lists of different length are unequal; `cmp` decides what equality means for a single level.
bool levels_pairwise(const std::vector<Level>& a, const std::vector<Level>& b, bool (*cmp)(const Level&, const Level&))
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!cmp(a[i], b[i]))
            return false;
    }
    return true;
}

// Compares by structure, with no reduction or unfolding, so a false result does not mean that the
// terms are unequal by definition. With `equiv` set, binder names and binder kinds are ignored and
// levels are compared by level_equiv.
bool expr_compare(const Expr& a, const Expr& b, bool equiv)
{
    // Shared nodes are equal without a look inside, which saves most of the work on terms that
    // come from rewriting with reuse.
    if (a.node() == b.node())
        return true;
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case ExprKind::BVar: return a.bvar_index() == b.bvar_index();
    case ExprKind::FVar:
    // Literals can go through fvar_id() because both kinds keep their number in the same payload
    // slot; the kinds were found equal above.
    case ExprKind::NatLit: return a.fvar_id() == b.fvar_id();
    case ExprKind::Sort: return equiv ? level_equiv(a.sort_level(), b.sort_level()) : level_eq(a.sort_level(), b.sort_level());
    case ExprKind::Const:
        return a.const_name() == b.const_name() &&
               levels_pairwise(a.const_levels(), b.const_levels(), equiv ? level_equiv : level_eq);
    case ExprKind::Lam:
    case ExprKind::Pi:
        if (!equiv && (a.binder_name() != b.binder_name() || a.binder_kind() != b.binder_kind()))
            return false;
        return expr_compare(a.binder_domain(), b.binder_domain(), equiv) &&
               expr_compare(a.binder_body(), b.binder_body(), equiv);
    case ExprKind::Let:
        if (!equiv && a.binder_name() != b.binder_name())
            return false;
        return expr_compare(a.let_type(), b.let_type(), equiv) && expr_compare(a.let_value(), b.let_value(), equiv) &&
               expr_compare(a.let_body(), b.let_body(), equiv);
    case ExprKind::App:
        return expr_compare(a.app_fn(), b.app_fn(), equiv) && expr_compare(a.app_arg(), b.app_arg(), equiv);
    case ExprKind::Proj:
        return a.proj_struct() == b.proj_struct() && a.proj_index() == b.proj_index() &&
               expr_compare(a.proj_expr(), b.proj_expr(), equiv);
    }
    return false;
}

} // namespace

// expr_eq tells (fun (x : A) => #0) from (fun (y : A) => #0); expr_equiv accepts them as the same.
bool expr_eq(const Expr& a, const Expr& b) { return expr_compare(a, b, false); }
bool expr_equiv(const Expr& a, const Expr& b) { return expr_compare(a, b, true); }

// Looks only at the term as written and does not open definitions. A projection counts as
// mentioning its structure, in agreement with expr_collect_consts.
bool expr_mentions_const(const Expr& e, std::string_view name)
{
    switch (e.kind()) {
    case ExprKind::Const: return e.const_name() == name;
    case ExprKind::Proj: return e.proj_struct() == name || expr_mentions_const(e.proj_expr(), name);
    case ExprKind::App: return expr_mentions_const(e.app_fn(), name) || expr_mentions_const(e.app_arg(), name);
    case ExprKind::Lam:
    case ExprKind::Pi: return expr_mentions_const(e.binder_domain(), name) || expr_mentions_const(e.binder_body(), name);
    case ExprKind::Let:
        return expr_mentions_const(e.let_type(), name) || expr_mentions_const(e.let_value(), name) ||
               expr_mentions_const(e.let_body(), name);
    case ExprKind::BVar:
    case ExprKind::FVar:
    case ExprKind::Sort:
    case ExprKind::NatLit: return false;
    }
    return false;
}

bool expr_has_loose_bvar(const Expr& e, uint32_t index)
{
    // The range is an upper bound: at or below `index` the variable cannot occur, but above it the
    // walk is still needed, since a term of range 3 may use #2 without using #0.
    if (e.loose_bvar_range() <= index)
        return false;
    switch (e.kind()) {
    case ExprKind::BVar: return e.bvar_index() == index;
    case ExprKind::App: return expr_has_loose_bvar(e.app_fn(), index) || expr_has_loose_bvar(e.app_arg(), index);
    case ExprKind::Lam:
    case ExprKind::Pi:
        // Inside the body the same variable has an index one higher: #0 outside (fun x => #1) is
        // the #1 within.
        return expr_has_loose_bvar(e.binder_domain(), index) || expr_has_loose_bvar(e.binder_body(), index + 1);
    case ExprKind::Let:
        return expr_has_loose_bvar(e.let_type(), index) || expr_has_loose_bvar(e.let_value(), index) ||
               expr_has_loose_bvar(e.let_body(), index + 1);
    case ExprKind::Proj: return expr_has_loose_bvar(e.proj_expr(), index);
    case ExprKind::FVar:
    case ExprKind::Sort:
    case ExprKind::Const:
    case ExprKind::NatLit: return false;
    }
    return false;
}

namespace {

// Bounds the recursion of the printer. The function side of an application is nested one level per
// argument, so with 49 arguments the head sits at depth 49 and is printed as an ellipsis.
constexpr uint32_t DISPLAY_DEPTH_LIMIT = 48;
// Shared subterms can make a term's tree exponentially larger than its graph; past this many
// bytes of one text the rest is left out, so printing an error always ends.
constexpr size_t DISPLAY_BYTE_LIMIT = 65536;

// `limit` is the absolute length of `out`, not a remaining budget. It is tested on entry to each
// subterm, so the text can run somewhat past it through names, separators and closing brackets,
// which keeps the brackets balanced.
void display_at(const Expr& e, std::string& out, uint32_t depth, size_t limit)
{
    if (depth > DISPLAY_DEPTH_LIMIT || out.size() > limit) {
        out += "\xE2\x80\xA6";
        return;
    }
    switch (e.kind()) {
    case ExprKind::BVar: out += "#" + std::to_string(e.bvar_index()); return;
    case ExprKind::FVar: out += "?fv" + std::to_string(e.fvar_id()); return;
    case ExprKind::Sort: {
        const Level& l = e.sort_level();
        // The order of the tests matters: Sort 1 is itself a successor and must print as plain
        // Type before the general case. Other successors print as Type with the level one lower,
        // so Sort 2 is Type followed by level 1. Levels that are not a successor, such as a bare
        // parameter, keep the Sort form.
        if (l.is_zero())
            out += "Prop";
        else if (level_eq(l, level_one()))
            out += "Type";
        else if (l.kind() == LevelKind::Succ) {
            out += "Type ";
            level_display(l.inner(), out);
        } else {
            out += "Sort ";
            level_display(l, out);
        }
        return;
    }
    case ExprKind::Const: out += e.const_name(); return;
    case ExprKind::App:
        out += "(";
        display_at(e.app_fn(), out, depth + 1, limit);
        out += " ";
        display_at(e.app_arg(), out, depth + 1, limit);
        out += ")";
        return;
    case ExprKind::Lam:
        out += "(fun (" + e.binder_name() + " : ";
        display_at(e.binder_domain(), out, depth + 1, limit);
        out += ") => ";
        display_at(e.binder_body(), out, depth + 1, limit);
        out += ")";
        return;
    case ExprKind::Pi:
        // A function type whose body does not use its variable prints as an arrow, without the
        // binder name. Indices in the body still count that hidden binder, so a #1 after the arrow
        // is the #0 of the surrounding context.
        if (expr_has_loose_bvar(e.binder_body(), 0)) {
            out += "(\xE2\x88\x80 (" + e.binder_name() + " : ";
            display_at(e.binder_domain(), out, depth + 1, limit);
            out += "), ";
        } else {
            out += "(";
            display_at(e.binder_domain(), out, depth + 1, limit);
            out += " \xE2\x86\x92 ";
        }
        display_at(e.binder_body(), out, depth + 1, limit);
        out += ")";
        return;
    case ExprKind::Let:
        out += "(let " + e.binder_name() + " : ";
        display_at(e.let_type(), out, depth + 1, limit);
        out += " := ";
        display_at(e.let_value(), out, depth + 1, limit);
        out += "; ";
        display_at(e.let_body(), out, depth + 1, limit);
        out += ")";
        return;
    case ExprKind::NatLit: out += std::to_string(e.nat_value()); return;
    case ExprKind::Proj:
        display_at(e.proj_expr(), out, depth + 1, limit);
        out += "." + std::to_string(e.proj_index());
        return;
    }
}

} // namespace

// Appends to `out`. The allowance is added to the length already there, so text written earlier
// does not use it up: with 100 bytes present the limit is 65636.
void expr_display(const Expr& e, std::string& out) { display_at(e, out, 0, out.size() + DISPLAY_BYTE_LIMIT); }

std::string expr_to_string(const Expr& e)
{
    std::string out;
    expr_display(e, out);
    return out;
}

} // namespace quarnel::lean
