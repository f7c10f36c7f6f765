// accounts/capability/resolver/summary.h: what one record says a model can do, by plain source
// precedence (no merge, no observations, no checks); pure, any thread.
#pragma once

#include <vector>

#include "accounts/capability/resolver/controls.h"

namespace quarnel::accounts {

struct CapabilitySummary {
    NativeFacts facts;
    std::vector<FactProvenance> provenance; // one entry per fact taken, in the order taken
};

// Independent first, then Native, feeds by id bytes, the adapter; the first statement about a
// fact wins, Unsupported included.
CapabilitySummary capability_record_summary(const CapabilityRecord& record);

} // namespace quarnel::accounts
