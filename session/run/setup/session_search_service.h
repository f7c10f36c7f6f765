// session/run/setup/session_search_service.h: the `session_search` tool's service over this
// project's past sessions: the search chain of the session bookkeeping behind the tool front's
// interface. Any tool thread; several searches may run at once.
#pragma once

#include "session/run/setup/session_services.h"
#include "tools/fronts/session_search_tool.h"

#include <memory>

namespace quarnel::session {

std::shared_ptr<tools::SessionSearchService> session_search_service_new(const SessionSearchPlaces& places);

} // namespace quarnel::session
