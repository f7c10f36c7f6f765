/*
 * Builds, simplifies, compares and prints universe levels, which are shared immutable trees where
 * a null node is Zero. Normalizing and the simplifying constructors `level_max` and `level_imax`
 * call each other, so wholes are put together from simplified parts. Equality is structural, while
 * order is a bounded search that answers true only when it has found a derivation. Substitution
 * goes through the same constructors, so a maximum can collapse once its parameters get values.
 */
#include "lean/kernel/level.h"

#include <limits>

namespace quarnel::lean {

// Succ uses `a`, Max and IMax use `a` and `b`, Param uses `name`. Zero has no node, so the
// accessors below must not be called on it.
struct Level::Node {
    LevelKind kind;
    Level a;
    Level b;
    std::string name;
};

Level Level::succ(Level inner)
{
    Level l;
    l.m_node = std::make_shared<const Node>(Node{LevelKind::Succ, std::move(inner), {}, {}});
    return l;
}

Level Level::max(Level lhs, Level rhs)
{
    Level l;
    l.m_node = std::make_shared<const Node>(Node{LevelKind::Max, std::move(lhs), std::move(rhs), {}});
    return l;
}

Level Level::imax(Level lhs, Level rhs)
{
    Level l;
    l.m_node = std::make_shared<const Node>(Node{LevelKind::IMax, std::move(lhs), std::move(rhs), {}});
    return l;
}

Level Level::param(std::string name)
{
    Level l;
    l.m_node = std::make_shared<const Node>(Node{LevelKind::Param, {}, {}, std::move(name)});
    return l;
}

LevelKind Level::kind() const { return m_node ? m_node->kind : LevelKind::Zero; }
const Level& Level::inner() const { return m_node->a; }
const Level& Level::lhs() const { return m_node->a; }
const Level& Level::rhs() const { return m_node->b; }
const std::string& Level::name() const { return m_node->name; }

Level level_one() { return Level::succ(Level::zero()); }
Level level_succ(Level l) { return Level::succ(std::move(l)); }

Level level_of_nat(uint32_t n)
{
    Level l;
    for (uint32_t i = 0; i < n; ++i)
        l = Level::succ(std::move(l));
    return l;
}

Level level_pred(const Level& l) { return l.kind() == LevelKind::Succ ? l.inner() : Level::zero(); }

bool level_eq(const Level& a, const Level& b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case LevelKind::Zero: return true;
    case LevelKind::Succ: return level_eq(a.inner(), b.inner());
    case LevelKind::Max:
    case LevelKind::IMax: return level_eq(a.lhs(), b.lhs()) && level_eq(a.rhs(), b.rhs());
    case LevelKind::Param: return a.name() == b.name();
    }
    return false;
}

// Splits off the outer successors: `u + 2` gives u and 2. The count stops at the largest
// `uint32_t` instead of wrapping.
std::pair<Level, uint32_t> level_strip_succ(const Level& l)
{
    const Level* cur = &l;
    uint32_t k = 0;
    while (cur->kind() == LevelKind::Succ) {
        if (k != std::numeric_limits<uint32_t>::max())
            ++k;
        cur = &cur->inner();
    }
    return {*cur, k};
}

Level level_add_succ(Level l, uint32_t k)
{
    for (uint32_t i = 0; i < k; ++i)
        l = Level::succ(std::move(l));
    return l;
}

// A sufficient test on offsets: `u + 2` covers `u + 1` and also the numeral 1, since u is at least
// zero, while u against 1 gives false.
bool level_offset_geq(const Level& x, const Level& y)
{
    auto [bx, kx] = level_strip_succ(x);
    auto [by, ky] = level_strip_succ(y);
    return (by.is_zero() || level_eq(bx, by)) && kx >= ky;
}

bool level_never_zero(const Level& l)
{
    switch (l.kind()) {
    case LevelKind::Succ: return true;
    case LevelKind::Max: return level_never_zero(l.lhs()) || level_never_zero(l.rhs());
    // `imax a b` is zero whenever b is, so the left side cannot help.
    case LevelKind::IMax: return level_never_zero(l.rhs());
    case LevelKind::Zero:
    case LevelKind::Param: return false;
    }
    return false;
}

Level level_max(const Level& a0, const Level& b0)
{
    Level a = level_normalize(a0);
    Level b = level_normalize(b0);
    if (level_eq(a, b) || b.is_zero())
        return a;
    if (a.is_zero())
        return b;
    if (level_offset_geq(a, b))
        return a;
    if (level_offset_geq(b, a))
        return b;
    auto [ba, ka] = level_strip_succ(a);
    auto [bb, kb] = level_strip_succ(b);
    // Shared successors move outside: `max (u + 3) (v + 1)` has m = 1 and becomes `(max (u + 2) v)
    // + 1`.
    if (ka > 0 && kb > 0) {
        uint32_t m = ka < kb ? ka : kb;
        return level_add_succ(Level::max(level_add_succ(ba, ka - m), level_add_succ(bb, kb - m)), m);
    }
    return Level::max(a, b);
}

// An `imax` is zero when its right side is and a `max` otherwise, so it resolves once b is known
// to be zero or never zero. If b may be either, the node stays, unless a is zero or equals b,
// where both cases give b.
Level level_imax(const Level& a0, const Level& b0)
{
    Level b = level_normalize(b0);
    if (b.is_zero())
        return Level::zero();
    if (level_never_zero(b))
        return level_max(a0, b);
    Level a = level_normalize(a0);
    if (a.is_zero() || level_eq(a, b))
        return b;
    return Level::imax(a, b);
}

// Operands are not sorted: `max u v` and `max v u` stay different, which is why `level_equiv` goes
// on to compare in both directions.
Level level_normalize(const Level& l)
{
    switch (l.kind()) {
    case LevelKind::Succ: return Level::succ(level_normalize(l.inner()));
    case LevelKind::Max: return level_max(level_normalize(l.lhs()), level_normalize(l.rhs()));
    case LevelKind::IMax: return level_imax(level_normalize(l.lhs()), level_normalize(l.rhs()));
    case LevelKind::Zero:
    case LevelKind::Param: return l;
    }
    return l;
}

namespace {

// Searches for a derivation of p ≥ q. The counter is shared by all branches, and past 32 the
// search gives up, so false means not shown rather than disproved.
bool level_geq_counted(Level p, Level q, uint32_t& counter)
{
    for (;;) {
        if (counter > 32)
            return false;
        if (level_eq(p, q) || q.is_zero() || level_offset_geq(p, q))
            return true;
        ++counter;
        // Splitting q before p matters: for `max u v` against `max v u`, each half of q can then
        // pick its own side of p.
        if (q.kind() == LevelKind::Max) {
            if (!level_geq_counted(p, q.lhs(), counter))
                return false;
            q = Level(q.rhs());
            continue;
        }
        if (p.kind() == LevelKind::Max) {
            if (level_geq_counted(p.lhs(), q, counter))
                return true;
            p = Level(p.rhs());
            continue;
        }
        if (q.kind() == LevelKind::IMax) {
            if (!level_geq_counted(p, q.lhs(), counter))
                return false;
            q = Level(q.rhs());
            continue;
        }
        if (p.kind() == LevelKind::IMax) {
            // The left side of an `imax` counts only if the right side cannot be zero; the right
            // side is a lower bound either way.
            if (level_never_zero(p.rhs()) && level_geq_counted(p.lhs(), q, counter))
                return true;
            p = Level(p.rhs());
            continue;
        }
        if (p.kind() == LevelKind::Succ) {
            // If q has no successor to drop, showing that p's inner level covers q is still
            // enough, as p is larger.
            p = Level(p.inner());
            if (q.kind() == LevelKind::Succ)
                q = Level(q.inner());
            continue;
        }
        return false;
    }
}

} // namespace

bool level_geq(const Level& p, const Level& q)
{
    uint32_t counter = 0;
    return level_geq_counted(p, q, counter);
}

bool level_equiv(const Level& a, const Level& b)
{
    Level na = level_normalize(a);
    Level nb = level_normalize(b);
    if (level_eq(na, nb))
        return true;
    return level_geq(na, nb) && level_geq(nb, na);
}

// The first matching name wins, and a name without a value at its position stays. Inserted values
// are not searched again, so parameters are replaced simultaneously. `imax u v` with v set to Zero
// collapses to Zero.
Level level_instantiate_params(const Level& l, std::span<const std::string> names, std::span<const Level> values)
{
    switch (l.kind()) {
    case LevelKind::Zero: return l;
    case LevelKind::Param:
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == l.name())
                return i < values.size() ? values[i] : l;
        }
        return l;
    case LevelKind::Succ: return Level::succ(level_instantiate_params(l.inner(), names, values));
    case LevelKind::Max:
        return level_max(level_instantiate_params(l.lhs(), names, values),
                         level_instantiate_params(l.rhs(), names, values));
    case LevelKind::IMax:
        return level_imax(level_instantiate_params(l.lhs(), names, values),
                          level_instantiate_params(l.rhs(), names, values));
    }
    return l;
}

namespace {

// Outer successors print as a number: two of them give `2` on Zero, `u + 2` on u and `(max u v) +
// 2` on a maximum.
void level_display_plain(const Level& l, std::string& out)
{
    auto [base, k] = level_strip_succ(l);
    switch (base.kind()) {
    case LevelKind::Zero: out += std::to_string(k); return;
    case LevelKind::Succ: return; // stripped above
    case LevelKind::Param:
        out += base.name();
        if (k > 0)
            out += " + " + std::to_string(k);
        return;
    case LevelKind::Max:
    case LevelKind::IMax: {
        const char* word = base.kind() == LevelKind::Max ? "max " : "imax ";
        if (k > 0)
            out += "(";
        out += word;
        level_display_plain(base.lhs(), out);
        out += " ";
        level_display_plain(base.rhs(), out);
        if (k > 0)
            out += ") + " + std::to_string(k);
        return;
    }
    }
}

} // namespace

void level_display(const Level& l, std::string& out) { level_display_plain(l, out); }

std::string level_to_string(const Level& l)
{
    std::string out;
    level_display(l, out);
    return out;
}

} // namespace quarnel::lean
