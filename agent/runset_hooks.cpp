// agent/runset_hooks.cpp: the provider handle that owns its connection.
#include "agent/runset_hooks.h"

namespace quarnel::agent {

OwnedSessionProvider::OwnedSessionProvider(std::unique_ptr<ProviderConnection> connection)
    : m_connection(std::move(connection)), m_view(*m_connection)
{
}

} // namespace quarnel::agent
