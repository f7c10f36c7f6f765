// session/run/host/web_tools_setup.cpp: web backends into the web tools' configuration.
#include "session/run/host/web_tools_setup.h"

namespace quarnel::session {
namespace {

// The service table's order is the web tools' kinds' order.
static_assert(WEB_PROVIDERS.size() == tools::web::WEB_SERVICE_KINDS);

tools::web::WebServiceEntry entry_of(const WebBackend& backend)
{
    tools::web::WebServiceEntry entry;
    if (!backend.model.empty())
        entry.model = backend.model;
    entry.key = backend.key;
    entry.endpoint = backend.address;
    entry.kind = static_cast<tools::web::WebService>(backend.provider);
    return entry;
}

} // namespace

tools::web::WebConfig web_config_from_backends(const WebBackends& backends)
{
    tools::web::WebConfig config;
    if (backends.fetch_fallback)
        config.fetch_fallback = entry_of(*backends.fetch_fallback);
    for (const WebBackend& backend : backends.search)
        config.engines.push_back(entry_of(backend));
    return config;
}

std::shared_ptr<tools::web::WebState> web_state_new(WebBackends backends)
{
    return std::make_shared<tools::web::WebState>(
        [backends = std::move(backends)] { return web_config_from_backends(backends); });
}

} // namespace quarnel::session
