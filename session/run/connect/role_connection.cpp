// session/run/connect/role_connection.cpp: connections for roles and model references.
#include "session/run/connect/role_connection.h"

namespace quarnel::session {

Result<RoleConnection> account_connection_build(const state::ModelRef&, const state::AccountAddress&, RunEnvironment&,
                                                const std::optional<AddressOverride>&, ConnectOptions)
{
    return std::unexpected(Error::not_available("role connections"));
}

Result<std::pair<state::AccountAddress, std::optional<std::string>>>
model_ref_with_default_account(std::string_view reference, std::string_view default_account)
{
    state::ModelRef parsed = QUARNEL_TRY(state::model_ref_parse(reference));
    if (!parsed.account)
        parsed.account = QUARNEL_TRY(state::account_address_parse(default_account));
    return std::pair{std::move(*parsed.account), std::move(parsed.model)};
}

ConnectCallback run_client_connect(std::shared_ptr<const state::EnvSource>, std::optional<AddressOverride>, bool)
{
    return [](const state::ModelRef&, const state::AccountAddress&) -> Result<RoleConnection> {
        return std::unexpected(Error::not_available("role connections"));
    };
}

ConnectCallback recorded_connect(agent::RecordedAnswers)
{
    return [](const state::ModelRef&, const state::AccountAddress&) -> Result<RoleConnection> {
        return std::unexpected(Error::not_available("role connections"));
    };
}

TextConnect text_connect(std::shared_ptr<const state::EnvSource>, std::optional<AddressOverride>)
{
    return [](std::string_view, std::string_view) -> Result<TextConnection> {
        return std::unexpected(Error::not_available("role connections"));
    };
}

TextConnect text_connect_via(ConnectCallback)
{
    return [](std::string_view, std::string_view) -> Result<TextConnection> {
        return std::unexpected(Error::not_available("role connections"));
    };
}

} // namespace quarnel::session
