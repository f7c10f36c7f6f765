// ai/provider/cursor_session.h: the Cursor agent session a provider connection keeps between
// turns; used by the thread of the turn only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "ai/h2/connection.h"

namespace quarnel::ai::provider {

// Opens a new HTTP/2 connection to the agent service, passing the optional cancel flag on.
using CursorConnector = std::function<http::HttpResult<h2::H2Connection>(http::SharedFlag cancel)>;

// The live part of a Cursor session. Dropping it closes its TLS session and socket.
struct CursorSessionState {
    bool open = false;         // `connection` carries a request on stream 1
    bool reset = false;        // a RST_STREAM went out on it
    std::optional<h2::H2Connection> connection;
    CursorConnector connector; // set to cursor_connector_open on creation
};

// The boxed session of a CursorAgent connection; `state` is taken out (left empty) when the
// connection's identity changes.
struct CursorSession {
    std::unique_ptr<CursorSessionState> state;
};

} // namespace quarnel::ai::provider
