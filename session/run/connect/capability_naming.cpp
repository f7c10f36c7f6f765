// session/run/connect/capability_naming.cpp: a run's capability scope for the catalog publication.
#include "session/run/connect/capability_naming.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "agent/capability_wiring.h"
#include "agent/provider_connection.h"
#include "ai/provider/request_config.h"
#include "session/run/account/credential.h"
#include "session/run/account/endpoints.h"
#include "session/run/connect/connection_builder.h"
#include "session/run/connect/run_connection.h"
#include "session/run/run_environment.h"
#include "session/run/target/run_target.h"
#include "state/fs/dirs.h"

namespace quarnel::session {

std::optional<ai::capability::CapabilityScope> run_connection_capability_scope(
    const accounts::ProviderSpec& effective, const state::AccountAddress& address,
    const accounts::CatalogCredential& credential, const state::EnvSource& env, std::string_view model)
{
    const std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env);
    const accounts::ProviderSpec* row = accounts::provider_find(address.provider);
    if (!config_dir || row == nullptr)
        return std::nullopt;
    if (option_picker_spec_for_model(effective, model, OPTION_PICKER_MODEL_CHECK).wire_family ==
        accounts::WIRE_OPTION_PICKER)
        return std::nullopt;

    AccountCredential copy;
    copy.key = credential.key;
    copy.base_url = credential.base_url;
    copy.api = credential.api_type;
    copy.account_id = credential.organization_id;
    copy.signed_in = credential.sign_in;
    // The caller's environment outlives the connection built here; it is not owned.
    const RunEnvironment run_env(std::shared_ptr<const state::EnvSource>(std::shared_ptr<void>(), &env));
    auto http = provider_connection_build(effective, address, endpoint_for_request(effective, credential.base_url, model),
                                          std::move(copy), run_env);
    if (!http)
        return std::nullopt;
    http->config = ai::provider::request_config_with_model(std::move(http->config), model);
    agent::ProviderConnection connection = provider_connection_from(RunConnection{std::move(*http)});

    RunTarget target;
    target.account = address;
    target.model = std::string(model);
    target.provider = row;
    run_connection_wiring_init(connection, target, config_dir);
    auto* provider = std::get_if<agent::HttpProvider>(&connection.kind);
    if (provider == nullptr || !provider->wiring)
        return std::nullopt;
    // Only the scope is wanted: the capability cache the run would read is left alone.
    provider->wiring->source = nullptr;
    auto record = agent::capability_wiring_for_turn(*provider->wiring, model);
    if (!record)
        return std::nullopt;
    return std::move(record->scope);
}

accounts::CatalogConnectionHooks run_connection_catalog_hooks()
{
    return accounts::CatalogConnectionHooks{endpoint_for_request, run_connection_capability_scope};
}

} // namespace quarnel::session
