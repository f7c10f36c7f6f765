/*
 * Looks a name up in the table and follows the values from pair to pair, handing back views and
 * copying no text.
 */
#include "tools/dispatch/alias_resolve.h"

namespace quarnel::tools {

namespace {

const AliasPair* alias_first_pair(std::string_view name, std::span<const AliasPair> table)
{
    for (const AliasPair& pair : table)
        if (pair.name == name)
            return &pair;
    return nullptr;
}

// Four values taken in all bound a chain and end a cycle.
constexpr int ALIAS_HOPS = 4;

} // namespace

std::string_view alias_resolve(std::string_view name, std::span<const AliasPair> table)
{
    const AliasPair* pair = alias_first_pair(name, table);
    if (!pair)
        return name;
    std::string_view current = pair->value;
    if (current == name)
        return current;
    // With the pairs a-b, b-c, c-d, d-e and e-f, b is already taken and three rounds add c, d and
    // e, so a gives e. The cycle a-b, b-a stops the same way, at a.
    for (int taken = 1; taken < ALIAS_HOPS; ++taken) {
        const AliasPair* next = alias_first_pair(current, table);
        if (!next || next->value == current)
            return current;
        current = next->value;
    }
    return current;
}

} // namespace quarnel::tools
