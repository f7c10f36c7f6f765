// ai/http/warmup.h: opening a provider connection ahead of the first request; any thread.
#pragma once

#include "platform/error.h"

namespace quarnel::ai::http {

// The resolved HTTP connection of a run (endpoint, credential, dialect); defined with the
// transport.
struct HttpProviderConnection;

// Starts the "warm-up" thread that opens the connection within 10 seconds and hands it to the
// first request. Not available until the transport is built: the run then connects on its
// first request.
Result<void> spawn_connection_warmup(const HttpProviderConnection& connection);

} // namespace quarnel::ai::http
