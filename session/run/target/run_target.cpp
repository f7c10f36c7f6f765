// session/run/target/run_target.cpp: choosing a run's account, provider row and model.
#include "session/run/target/run_target.h"

#include "state/lang/lang.h"

namespace quarnel::session {

Result<const accounts::ProviderSpec*> provider_spec_lookup(std::string_view name) {
    const std::string_view key = name == "clef" ? std::string_view("cloudflare") : name;
    if (const accounts::ProviderSpec* row = accounts::provider_find(key))
        return row;
    return std::unexpected(Error::invalid(
        state::translate_filled("unknown provider `{}`: available are {}", {name, provider_names_joined()})));
}

std::string provider_names_joined() {
    std::string names;
    for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE) {
        if (!names.empty())
            names += ", ";
        names += row.name;
    }
    return names;
}

state::AccountAddress provider_env_address(const accounts::ProviderSpec& row) {
    state::AccountAddress address = QUARNEL_MUST(state::provider_ref_parse(row.name));
    address.alias = "env";
    return address;
}

state::AccountAddress agy_cli_account() { return QUARNEL_MUST(state::account_address_parse("agy-cli")); }

const accounts::ProviderSpec& claude_code_spec() { return *accounts::provider_claude_code_row(); }

Result<RunModelRefs> run_model_refs_collect(const Invocation&, const std::optional<RunAgentModel>&,
                                            const state::ModelRef&, RunEnvironment&) {
    return std::unexpected(Error::not_available("run target resolution"));
}

Result<RunTarget> run_target_resolve(const Invocation&, const std::optional<RunAgentModel>&, const state::ModelRef&,
                                     RunEnvironment&) {
    return std::unexpected(Error::not_available("run target resolution"));
}

state::ModelRef model_ref_legacy_cursor_check(std::string_view, state::ModelRef ref, RunEnvironment&) { return ref; }

bool account_has_credential(const state::AccountAddress&, RunEnvironment&) { return false; }

const accounts::ProviderSpec* first_env_key_provider(RunEnvironment&) { return nullptr; }

std::optional<state::AccountAddress> first_stored_account(RunEnvironment&) { return std::nullopt; }

std::optional<std::string> account_remembered_model(RunEnvironment&, const state::AccountAddress&) {
    return std::nullopt;
}

} // namespace quarnel::session
