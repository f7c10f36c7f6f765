// accounts/capability/resolver/merge.h: the intersection of two descriptions of one connection's
// facts (limits take the smaller, ranges the overlap, option lists the common options); pure,
// any thread.
#pragma once

#include "accounts/capability/resolver/controls.h"
#include "platform/error.h"

namespace quarnel::accounts {

// Narrows `accumulated` by `incoming`, adding one Narrowed note per fact the incoming side
// holds. On a refusal `accumulated` may be partly merged and must be dropped.
Result<void> capability_facts_merge(NativeFacts& accumulated, const NativeFacts& incoming, ResolutionNotes& notes);

} // namespace quarnel::accounts
