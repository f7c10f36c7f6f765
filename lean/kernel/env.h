// lean/kernel/env.h: declarations, the environment that holds the checked ones over the shared
// prelude, the axioms a declaration depends on, and the kernel's error values. An environment
// is changed only by the thread that checks its file; a finished one (the prelude) is shared
// read-only.
#pragma once

#include "lean/kernel/expr.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarnel::lean {

enum class AxiomClass : uint8_t { Sorry = 0, Standard = 1, Custom = 2 };

enum class DeclKind : uint8_t { AxiomDecl = 0, DefDecl = 1, TheoremDecl = 2, InductiveDecl = 3, CtorDecl = 4, RecDecl = 5 };

struct RecField {
    std::vector<Expr> index_args;
    uint64_t field_pos = 0;
    uint64_t num_binders = 0;
};

struct RecRule {
    std::string ctor_name;
    std::vector<RecField> rec_fields;
    uint64_t num_fields = 0;
    uint64_t ctor_index = 0;
};

// One declaration; the fields a kind does not use stay empty.
struct Declaration {
    DeclKind kind = DeclKind::AxiomDecl;
    std::string name;
    std::vector<std::string> level_params;
    Expr type;
    Expr value;                      // DefDecl, TheoremDecl
    AxiomClass axiom_class = AxiomClass::Custom;
    std::vector<std::string> ctor_names; // InductiveDecl
    std::string inductive;           // CtorDecl, RecDecl
    std::vector<RecRule> rules;      // RecDecl
    uint64_t num_params = 0;
    uint64_t num_indices = 0;        // InductiveDecl, RecDecl
    uint64_t num_fields = 0;         // CtorDecl
    uint64_t ctor_index = 0;         // CtorDecl
    uint64_t num_minors = 0;         // RecDecl
    bool is_prop = false;            // InductiveDecl
};

// FNV-1a 64-bit over the name's bytes and one byte 0xFF.
uint64_t name_hash(std::string_view name);

struct NameHasher {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return size_t(name_hash(name)); }
};

class Environment {
public:
    explicit Environment(std::shared_ptr<const Environment> parent = nullptr);

    const Declaration* lookup(std::string_view name) const; // this one, then the parents
    const Declaration* lookup_here(std::string_view name) const;
    bool contains(std::string_view name) const { return lookup(name) != nullptr; }
    // Replaces a declaration of the same name in place (keeping its position in the order).
    void add(Declaration decl);
    void remove(std::string_view name);

    const std::vector<std::string>& order() const { return m_order; }
    const std::shared_ptr<const Environment>& parent() const { return m_parent; }

private:
    std::vector<std::string> m_order;
    std::unordered_map<std::string, Declaration, NameHasher, std::equal_to<>> m_decls;
    std::shared_ptr<const Environment> m_parent;
};

inline const Declaration* env_lookup(const Environment& env, std::string_view name) { return env.lookup(name); }
inline bool env_contains(const Environment& env, std::string_view name) { return env.contains(name); }
inline void env_add(Environment& env, Declaration decl) { env.add(std::move(decl)); }
inline void env_remove(Environment& env, std::string_view name) { env.remove(name); }

enum class KernelErrorKind : uint8_t {
    UnknownConst,
    UnknownFVar,
    DuplicateDecl,
    LevelCountMismatch,
    ExpectedSort,
    ExpectedPi,
    TypeMismatch,
    InvalidInductive,
    NonPositive,
    UniverseError,
    InvalidProjection,
    OutOfFuel,
    MaxDepthExceeded,
    SorryDisallowed,
    CustomAxiomDisallowed,
    ClassicalDisallowed,
};

// The error of every kernel operation; `text` holds the name, term text or message of the
// variant, `text2` the second term text of TypeMismatch.
struct KernelError {
    KernelErrorKind kind = KernelErrorKind::OutOfFuel;
    std::string text;
    std::string text2;
    uint64_t number = 0;   // UnknownFVar id; LevelCountMismatch expected
    uint64_t number2 = 0;  // LevelCountMismatch got

    static KernelError unknown_const(std::string name) { return {KernelErrorKind::UnknownConst, std::move(name), {}, 0, 0}; }
    static KernelError unknown_fvar(uint64_t id) { return {KernelErrorKind::UnknownFVar, {}, {}, id, 0}; }
    static KernelError duplicate(std::string name) { return {KernelErrorKind::DuplicateDecl, std::move(name), {}, 0, 0}; }
    static KernelError of(KernelErrorKind kind, std::string text = {}) { return {kind, std::move(text), {}, 0, 0}; }
    static KernelError type_mismatch(std::string expected, std::string got)
    {
        return {KernelErrorKind::TypeMismatch, std::move(expected), std::move(got), 0, 0};
    }
};

std::string kernel_error_text(const KernelError& error);
// The variant's name with its values, as a programmer reads it: only a failed prelude addition
// shows it, so a clash names the field that differs.
std::string kernel_error_debug(const KernelError& error);

template <class T>
using KResult = std::expected<T, KernelError>;

// The declaration's type with its universe parameters instantiated by `levels`.
KResult<Expr> const_type(const Environment& env, std::string_view name, std::span<const Level> levels);

struct AxiomReport {
    std::vector<std::string> standard;
    std::vector<std::string> custom;
    bool uses_sorry = false;
};

AxiomReport collect_axioms(const Environment& env, std::string_view root);
void expr_collect_consts(const Expr& e, std::vector<std::string>& out);

} // namespace quarnel::lean
