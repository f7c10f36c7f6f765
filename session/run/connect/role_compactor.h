// session/run/connect/role_compactor.h: the `compactor` setting as the session's configured
// compactor, connected the way the other role models are. Resolved on the thread that compacts.
#pragma once

#include <memory>
#include <string>

#include "agent/compact/history_compact.h"
#include "session/run/connect/role_connection.h"

namespace quarnel::session {

// The compactor named by `reference` (MODEL, MODEL@ACCOUNT or @ACCOUNT): every compaction asks
// `connect` for its connection against the session's account then, so an account switched to
// meanwhile, or a sign-in renewed, is seen. A reference that cannot be connected (an unknown
// account, no key) resolves to the connection's refusal, and the session's model summarises.
std::shared_ptr<agent::ConfiguredCompactor> role_compactor(std::string reference, TextConnect connect);

} // namespace quarnel::session
