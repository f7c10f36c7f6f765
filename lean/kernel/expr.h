// lean/kernel/expr.h: terms of the proof kernel: construction, the binder operations of the
// locally nameless representation, equality tests and the one-line text form. Nodes are
// immutable and shared through atomic counts, so terms may cross threads freely.
#pragma once

#include "lean/kernel/level.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarnel::lean {

enum class ExprKind : uint8_t { BVar = 0, FVar = 1, Sort = 2, Const = 3, App = 4, Lam = 5, Pi = 6, Let = 7, NatLit = 8, Proj = 9 };

// Carried, copied and compared by the kernel, never interpreted by it.
enum class BinderKind : uint8_t { Explicit = 0, Implicit = 1, InstImplicit = 2 };

struct ExprNode;

// A shared handle to an immutable term node. A default-constructed Expr is empty and only
// stands for "no term yet" inside containers; every operation below expects a real term.
class Expr {
public:
    Expr() = default;

    explicit operator bool() const { return m_node != nullptr; }
    ExprKind kind() const;
    const ExprNode* node() const { return m_node.get(); }

    uint32_t bvar_index() const;
    uint64_t fvar_id() const;
    const Level& sort_level() const;
    const std::string& const_name() const;
    const std::vector<Level>& const_levels() const;
    const Expr& app_fn() const;
    const Expr& app_arg() const;
    // Lam, Pi and Let share these: name; Lam/Pi kind, domain (Let: type), body.
    const std::string& binder_name() const;
    BinderKind binder_kind() const;
    const Expr& binder_domain() const;
    const Expr& binder_body() const;
    const Expr& let_type() const { return binder_domain(); }
    const Expr& let_value() const;
    const Expr& let_body() const { return binder_body(); }
    uint64_t nat_value() const;
    const std::string& proj_struct() const { return const_name(); }
    uint64_t proj_index() const;
    const Expr& proj_expr() const;

    // One more than the largest loose bound variable index (0: closed); whether an FVar occurs.
    uint32_t loose_bvar_range() const;
    bool has_fvar() const;

private:
    friend Expr make_expr(ExprNode&& node);
    friend struct ExprNode;
    std::shared_ptr<const ExprNode> m_node;
};

struct ExprNode {
    ExprKind kind = ExprKind::BVar;
    BinderKind binder = BinderKind::Explicit;
    bool has_fvar = false;
    uint32_t loose_range = 0;
    uint64_t payload = 0; // BVar index, FVar id, NatLit value, Proj index
    std::string name;     // Const and Proj names, binder and let names
    Level level;          // Sort
    std::vector<Level> levels; // Const
    // App: a = function, b = argument; Lam/Pi: a = domain, b = body; Let: a = type,
    // c = value, b = body; Proj: a = structure.
    Expr a;
    Expr b;
    Expr c;

    ExprNode() = default;
    ExprNode(ExprNode&&) = default;
    ExprNode& operator=(ExprNode&&) = default;
    // Frees the children without recursion, so a term nested a million deep is released
    // on a small stack.
    ~ExprNode();
};

Expr make_expr(ExprNode&& node);

Expr mk_bvar(uint32_t index);
Expr mk_fvar(uint64_t id);
Expr mk_sort(Level level);
Expr mk_const(std::string name, std::vector<Level> levels = {});
Expr mk_app(Expr fn, Expr arg);
Expr mk_app_many(Expr head, std::span<const Expr> args);
Expr mk_lam(std::string name, BinderKind kind, Expr domain, Expr body);
Expr mk_pi(std::string name, BinderKind kind, Expr domain, Expr body);
Expr mk_let(std::string name, Expr type, Expr value, Expr body);
Expr mk_nat_lit(uint64_t value);
Expr mk_proj(std::string struct_name, uint64_t index, Expr structure);
Expr mk_type(); // Sort(Succ(Zero))
Expr mk_prop(); // Sort(Zero)

// Binder operations; none consumes its input and unchanged subterms stay shared.
Expr expr_abstract_fvar(const Expr& e, uint64_t id);
Expr expr_abstract_fvars(const Expr& e, std::span<const uint64_t> ids);
Expr expr_lift(const Expr& e, uint32_t k);
Expr expr_instantiate(const Expr& body, const Expr& value);
// Every loose BVar above d moves down by one: takes a body out of a binder its variable does
// not occur in (d = 0).
Expr expr_lower_loose_bvars(const Expr& e, uint32_t d);
Expr expr_instantiate_many(const Expr& body, std::span<const Expr> values);
Expr expr_instantiate_level_params(const Expr& e, std::span<const std::string> names, std::span<const Level> levels);

struct AppSpine {
    Expr head;
    std::vector<Expr> args; // in application order
};
AppSpine expr_app_spine(const Expr& e);

bool expr_eq(const Expr& a, const Expr& b);
bool expr_equiv(const Expr& a, const Expr& b);
bool expr_mentions_const(const Expr& e, std::string_view name);
bool expr_has_loose_bvar(const Expr& e, uint32_t index);

// One line; nodes nested deeper than 48 print as "…".
void expr_display(const Expr& e, std::string& out);
std::string expr_to_string(const Expr& e);

} // namespace quarnel::lean
