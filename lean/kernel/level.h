// lean/kernel/level.h: universe levels of the proof kernel: construction, normalisation,
// comparison and text form; immutable values, any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quarnel::lean {

enum class LevelKind : uint8_t { Zero, Succ, Max, IMax, Param };

// A universe level. Nodes are immutable and shared, so copying a level is cheap; equality
// is always structural, never by address.
class Level {
public:
    Level() = default; // Zero
    static Level zero() { return {}; }
    static Level succ(Level inner);
    static Level max(Level lhs, Level rhs);   // the node itself, not normalised
    static Level imax(Level lhs, Level rhs);  // the node itself, not normalised
    static Level param(std::string name);

    LevelKind kind() const;
    bool is_zero() const { return kind() == LevelKind::Zero; }
    // Succ: the inner level; Max/IMax: both sides.
    const Level& inner() const;
    const Level& lhs() const;
    const Level& rhs() const;
    const std::string& name() const; // Param

private:
    struct Node;
    std::shared_ptr<const Node> m_node; // null for Zero
};

Level level_one();
Level level_succ(Level l);
Level level_of_nat(uint32_t n);
// The level under one Succ; Zero for any other level.
Level level_pred(const Level& l);

bool level_eq(const Level& a, const Level& b);
// The base under l's successors and their number (saturating).
std::pair<Level, uint32_t> level_strip_succ(const Level& l);
Level level_add_succ(Level l, uint32_t k);
bool level_offset_geq(const Level& x, const Level& y);
bool level_never_zero(const Level& l);
Level level_max(const Level& a, const Level& b);
Level level_imax(const Level& a, const Level& b);
Level level_normalize(const Level& l);
// p ≥ q for every value of the parameters; false also when the test cannot tell.
bool level_geq(const Level& p, const Level& q);
bool level_equiv(const Level& a, const Level& b);
Level level_instantiate_params(const Level& l, std::span<const std::string> names, std::span<const Level> values);

void level_display(const Level& l, std::string& out);
std::string level_to_string(const Level& l);

} // namespace quarnel::lean
