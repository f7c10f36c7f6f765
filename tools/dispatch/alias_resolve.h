// tools/dispatch/alias_resolve.h: following a name through a table of alias pairs (the model
// aliases of a delegated back end's configuration); pure, any thread, never allocates.
#pragma once

#include <span>
#include <string_view>

namespace quarnel::tools {

struct AliasPair {
    std::string_view name;
    std::string_view value;
};

// The name the given one finally stands for: the first pair of a name counts; a chain is followed
// for at most four values, and a pair that maps a name to itself ends it. A name without a pair
// comes back unchanged. The result borrows the given name or one of the table's values.
std::string_view alias_resolve(std::string_view name, std::span<const AliasPair> table);

} // namespace quarnel::tools
