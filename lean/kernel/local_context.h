// lean/kernel/local_context.h: the free variables in scope while a term is checked or
// elaborated; one per declaration or tactic goal, used by one thread.
#pragma once

#include "lean/kernel/expr.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::lean {

struct LocalDecl {
    std::string name;
    Expr type;
    std::optional<Expr> value; // let-bound locals, which whnf unfolds
    uint64_t id = 0;
};

// Ids are never reused within one context; the ids the kernel and the elaborator reserve for
// their own temporary variables lie far above any counter value (see RESERVED_FVAR_BASE).
struct LocalContext {
    std::vector<LocalDecl> entries;
    uint64_t next_id = 0;
};

// Temporary variables that never enter a context count from here, well apart from the ids a
// context hands out, so a reserved id can never capture a local of the same number.
inline constexpr uint64_t RESERVED_FVAR_BASE = uint64_t(1) << 62;
inline constexpr uint64_t FVAR_MOTIVE = RESERVED_FVAR_BASE + 90000;
inline constexpr uint64_t FVAR_MAJOR = RESERVED_FVAR_BASE + 90001;
inline constexpr uint64_t FVAR_FIELD_BINDERS = RESERVED_FVAR_BASE + 70000;
inline constexpr uint64_t FVAR_IH_BINDERS = RESERVED_FVAR_BASE + 50000;
inline constexpr uint64_t FVAR_FALLBACK_PLACEHOLDERS = RESERVED_FVAR_BASE + 95000;

uint64_t local_push(LocalContext& lctx, std::string name, Expr type, std::optional<Expr> value = std::nullopt);
const LocalDecl* local_lookup(const LocalContext& lctx, uint64_t id);
void local_pop(LocalContext& lctx);
// The last pushed entry with that name.
const LocalDecl* lookup_local_by_name(const LocalContext& lctx, std::string_view name);
inline LocalContext local_context_clone(const LocalContext& lctx) { return lctx; }

} // namespace quarnel::lean
