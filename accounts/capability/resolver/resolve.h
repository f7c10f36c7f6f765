// accounts/capability/resolver/resolve.h: turns one capability record and the controls a request
// wants into the controls to send, with notes and provenance, or into a one-line refusal;
// pure over an immutable shared record, any thread.
#pragma once

#include "accounts/capability/resolver/controls.h"
#include "platform/error.h"

namespace quarnel::accounts {

// The refusal's message is shown to the person unchanged and nothing is sent. The snapshot must
// not be null; the resolver's own reference is dropped when it returns.
Result<ResolvedCapabilities> capabilities_resolve(ResolveContext context, SharedCapabilityRecord snapshot,
                                                  RequestedControls requested);

} // namespace quarnel::accounts
