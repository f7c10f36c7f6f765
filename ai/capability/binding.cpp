/*
 * Drops what was resolved for the old identity, while the declarations, label, lookup and
 * credential kind stay for the next resolution.
 */
#include "ai/capability/binding.h"

namespace quarnel::ai::capability {

void capability_binding_invalidate(CapabilityBinding& binding)
{
    if (binding.state == CapabilityState::NotSetUp)
        return;
    binding.state = CapabilityState::Unresolved;
    binding.resolved_record.reset();
    binding.resolution.reset();
    binding.kept_resolution.reset();
    binding.kept_resolution_valid = false;
    binding.stale = true;
}

} // namespace quarnel::ai::capability
