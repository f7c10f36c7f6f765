// session/run/host/web_tools_setup.h: the session's web tool state, its configuration built on
// first use from the web services the session resolved; any thread.
#pragma once

#include "session/run/host/web_backends.h"
#include "tools/web/web_state.h"

#include <memory>

namespace quarnel::session {

// The engines in the backends' order and the fetch fallback, keys and addresses as found.
tools::web::WebConfig web_config_from_backends(const WebBackends& backends);

std::shared_ptr<tools::web::WebState> web_state_new(WebBackends backends);

} // namespace quarnel::session
