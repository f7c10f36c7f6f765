// agent/runset_hooks.cpp: the unbuilt connection host and the provider handle that owns its
// connection.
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

} // namespace quarnel::agent
