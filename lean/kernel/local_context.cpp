/*
 * Keeps the locals in scope as a stack; lookups by id or name return pointers into its vector,
 * which a later push or pop may invalidate.
 */
#include "lean/kernel/local_context.h"

namespace quarnel::lean {

uint64_t local_push(LocalContext& lctx, std::string name, Expr type, std::optional<Expr> value)
{
    uint64_t id = lctx.next_id++;
    lctx.entries.push_back(LocalDecl{std::move(name), std::move(type), std::move(value), id});
    return id;
}

const LocalDecl* local_lookup(const LocalContext& lctx, uint64_t id)
{
    if (id < lctx.entries.size() && lctx.entries[id].id == id)
        return &lctx.entries[id];
    // Popping leaves next_id alone, so after push, pop, push the entry with id 1 sits at index 0
    // and this scan finds it.
    for (size_t i = lctx.entries.size(); i-- > 0;) {
        if (lctx.entries[i].id == id)
            return &lctx.entries[i];
    }
    return nullptr;
}

void local_pop(LocalContext& lctx)
{
    if (!lctx.entries.empty())
        lctx.entries.pop_back();
}

const LocalDecl* lookup_local_by_name(const LocalContext& lctx, std::string_view name)
{
    for (size_t i = lctx.entries.size(); i-- > 0;) {
        if (lctx.entries[i].name == name)
            return &lctx.entries[i];
    }
    return nullptr;
}

} // namespace quarnel::lean
