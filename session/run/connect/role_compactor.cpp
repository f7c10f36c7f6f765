// session/run/connect/role_compactor.cpp: the configured compactor over a role connection.
#include "session/run/connect/role_compactor.h"

#include "agent/runset_hooks.h"
#include "agent/session_provider.h"

namespace quarnel::session {

namespace {

// The side view of a role connection, kept alive with the handle that owns the connection.
struct OwnedSideView {
    explicit OwnedSideView(std::unique_ptr<agent::OwnedSessionProvider> owner)
        : handle(std::move(owner)), side(handle->connection())
    {
    }
    std::unique_ptr<agent::OwnedSessionProvider> handle;
    agent::ConnectionSideProvider side;
};

class RoleCompactor final : public agent::ConfiguredCompactor {
public:
    RoleCompactor(std::string reference, TextConnect connect)
        : m_reference(std::move(reference)), m_connect(std::move(connect))
    {
    }

    std::expected<agent::CompactorTarget, std::string> resolve(std::string_view session_account) override
    {
        Result<TextConnection> built = m_connect(m_reference, session_account);
        if (!built)
            return std::unexpected(built.error().message());
        auto view = std::make_shared<OwnedSideView>(std::move(built->handle));
        return agent::CompactorTarget{std::move(built->model), std::move(built->account_label),
                                      std::shared_ptr<agent::SideRequestProvider>(view, &view->side)};
    }

private:
    std::string m_reference;
    TextConnect m_connect;
};

} // namespace

std::shared_ptr<agent::ConfiguredCompactor> role_compactor(std::string reference, TextConnect connect)
{
    return std::make_shared<RoleCompactor>(std::move(reference), std::move(connect));
}

} // namespace quarnel::session
