// cli/commands/balance_query.cpp: an account's balance query and `quarnel auth balance`.
#include "cli/commands/balance_query.h"

#include <chrono>

#include "accounts/catalog/refresh/account_credential.h"
#include "session/run/account/endpoints.h"
#include "state/lang/lang.h"
#include "state/models/account_address.h"

namespace quarnel::cli {

namespace {

int64_t clock_now_s()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

accounts::QuotaOutcome failed(std::string text)
{
    accounts::QuotaOutcome outcome;
    outcome.text = std::move(text);
    return outcome;
}

} // namespace

accounts::QuotaOutcome account_quota_query(std::string_view account, std::string_view model,
                                           const state::EnvSource& env)
{
    const Result<state::AccountAddress> address = state::account_address_parse(account);
    if (!address)
        return failed(address.error().message());
    const accounts::ProviderSpec* row = accounts::provider_find(address->provider);
    if (!row)
        return failed(state::translate_filled("unknown provider: {}", {address->provider}));
    std::optional<accounts::AuthStore> auth = accounts::auth_load_from_env(env);
    if (row->name == "alibaba" || row->name == "alibaba-plan") {
        accounts::AlibabaQuery query{*address, row, std::nullopt, std::string(model)};
        return accounts::alibaba_balance_query(query, auth, env, ai::acs3_signed_get, clock_now_s());
    }
    const accounts::AuthStore* store = auth ? &*auth : nullptr;
    const std::optional<accounts::CatalogCredential> credential =
        accounts::catalog_credential_load(*row, *address, store, env);
    if (!credential)
        return failed(accounts::account_credential_or_error(*row, *address, store));
    const std::string usage_address = session::usage_url_for_base(*row, credential->base_url);
    return accounts::quota_query_dispatch(*row, state::account_address_text(*address), *credential, usage_address,
                                          model);
}

int auth_balance_command(const session::AccountCommandArgs& command, const state::EnvSource& env,
                         session::OutputSink& out)
{
    if (!command.account) {
        out.write_all("quarnel: " + Error::not_available("`quarnel auth balance` without an account").message() +
                      "\n");
        return 2;
    }
    const Result<state::AccountAddress> address = state::account_address_parse(*command.account);
    if (!address) {
        out.write_all("quarnel: " + address.error().message() + "\n");
        return 2;
    }
    const std::string name = state::account_address_text(*address);
    const accounts::QuotaOutcome outcome = account_quota_query(name, command.model.value_or(""), env);
    std::string line = name;
    if (line.size() < 20)
        line.append(20 - line.size(), ' ');
    out.write_all(line + " " + outcome.text + "\n");
    return outcome.kind == accounts::QuotaOutcome::Kind::Failure ? 1 : 0;
}

} // namespace quarnel::cli
