// agent/runset_hooks.cpp: model references opened into owned providers, and the two
// hooks run set-up places in the session.
#include "agent/runset_hooks.h"

namespace quarnel::agent {

namespace {

class UnavailableConnectionHost final : public ConnectionHost {
public:
    Result<ResolvedConnection> model_ref_connection(const state::ModelRef&) override
    {
        return std::unexpected(Error::not_available("resolving a model's connection"));
    }
    Result<std::unique_ptr<ProviderConnection>> account_connection_build(const state::AccountAddress&,
                                                                          const std::optional<std::string>&) override
    {
        return std::unexpected(Error::not_available("building an account's connection"));
    }
};

} // namespace

std::shared_ptr<ConnectionHost> connection_host_unavailable()
{
    return std::make_shared<UnavailableConnectionHost>();
}

OwnedSessionProvider::OwnedSessionProvider(std::unique_ptr<ProviderConnection> connection)
    : m_connection(std::move(connection)), m_view(*m_connection)
{
}

Result<OpenedModelRef> model_ref_open(ConnectionHost& host, std::string_view reference)
{
    const state::ModelRef parsed = QUARNEL_TRY(state::model_ref_parse(reference));
    ResolvedConnection resolved = QUARNEL_TRY(host.model_ref_connection(parsed));
    if (!resolved.connection)
        fatal("a resolved model reference carries its connection");
    return OpenedModelRef{std::make_unique<OwnedSessionProvider>(std::move(resolved.connection)),
                          std::move(resolved.account_text)};
}

McpRestartHook mcp_restart_hook(std::shared_ptr<McpRestarter> hub)
{
    return [hub = std::move(hub)](const std::optional<std::string>& server) -> Result<void> {
        if (!hub)
            return std::unexpected(Error::not_available("restarting MCP servers"));
        return hub->restart(server);
    };
}

void session_callback_replace(SessionCallbackSlot& slot, std::unique_ptr<SessionCallback> callback)
{
    std::unique_ptr<SessionCallback> before;
    {
        std::lock_guard<std::mutex> held(slot.lock);
        before = std::exchange(slot.callback, std::move(callback));
    }
    before.reset();
}

void session_callback_call(SessionCallbackSlot& slot, std::string_view text)
{
    std::lock_guard<std::mutex> held(slot.lock);
    if (slot.callback && *slot.callback)
        (*slot.callback)(text);
}

} // namespace quarnel::agent
