// tools/web/web_tools.h: the dispatcher's web service over a session's WebState: `web_fetch`
// and `web_search` as the tool table calls them. Any thread.
#pragma once

#include "tools/web/web_state.h"

#include <memory>

namespace quarnel::tools::web {

std::shared_ptr<tools::WebService> web_service_new(std::shared_ptr<WebState> state);

} // namespace quarnel::tools::web
