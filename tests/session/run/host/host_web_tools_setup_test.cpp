// The web tools' configuration made from the session's resolved web services.
#include "session/run/host/web_tools_setup.h"

#include <gtest/gtest.h>

namespace quarnel::session {
namespace {

using tools::web::WebService;
using tools::web::WebServiceEntry;

TEST(HostWebToolsSetup, BackendsBecomeEntriesOfTheSameServiceInOrder)
{
    WebBackends backends;
    backends.fetch_fallback = WebBackend{9, "", "onion", " key ", std::nullopt, std::nullopt};
    backends.search = {WebBackend{6, "", "brave", "b", "http://127.0.0.1:9/search", std::nullopt},
                       WebBackend{0, "grok-x", "xai/work", "x", std::nullopt, std::nullopt}};
    const tools::web::WebConfig config = web_config_from_backends(backends);
    EXPECT_EQ(config.fetch_fallback, (WebServiceEntry{std::nullopt, " key ", std::nullopt, WebService::Onion}));
    EXPECT_EQ(config.engines, (std::vector<WebServiceEntry>{
                                  WebServiceEntry{std::nullopt, "b", "http://127.0.0.1:9/search", WebService::Brave},
                                  WebServiceEntry{"grok-x", "x", std::nullopt, WebService::Xai}}));
    for (size_t i = 0; i < WEB_PROVIDERS.size(); ++i) {
        const WebBackend one{i, "", "", "k", std::nullopt, std::nullopt};
        EXPECT_EQ(tools::web::web_service_word(web_config_from_backends({std::nullopt, {one}}).engines.at(0).kind),
                  WEB_PROVIDERS[i].name == "context-dev" ? "context.dev" : WEB_PROVIDERS[i].name);
    }
}

TEST(HostWebToolsSetup, TheConfigurationIsMadeOnFirstUse)
{
    WebBackends backends;
    backends.search = {WebBackend{7, "", "tavily", "t", std::nullopt, std::nullopt}};
    const std::shared_ptr<tools::web::WebState> state = web_state_new(backends);
    EXPECT_EQ(tools::web::web_config_ensure(*state).engines.size(), 1u);
    EXPECT_EQ(tools::web::web_config_ensure(*state).engines.at(0).kind, WebService::Tavily);
}

} // namespace
} // namespace quarnel::session
