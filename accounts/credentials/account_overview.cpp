// accounts/credentials/account_overview.cpp: account overviews.
#include "accounts/credentials/account_overview.h"

#include <chrono>

#include "accounts/credentials/known_models.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"

namespace quarnel::accounts {
namespace {

uint64_t now_seconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

} // namespace

std::vector<std::string> account_models_list(const state::EnvSource& env, std::string_view account) {
    const std::vector<CatalogAccount> catalog = models_catalog_read_or_empty(state::config_dir_from_env(env));
    std::span<const std::string> models = catalog_account_models(catalog, account);
    if (!models.empty())
        return {models.begin(), models.end()};
    if (auto store = auth_load_from_env(env)) {
        auto entries = auth_entries_named(*store, account);
        if (!entries.empty())
            return entries.front()->models;
    }
    return {};
}

AccountOverview accounts_overview_load(const state::EnvSource& env, std::string_view account) {
    AccountOverview overview;
    for (CredentialSource& source : credential_sources_list(env, std::nullopt)) {
        bool same_provider = std::string_view(source.address).substr(0, source.address.find('/')) ==
                             account.substr(0, account.find('/'));
        if (source.address == account || (account.find('/') == std::string_view::npos && same_provider))
            overview.sources.push_back(std::move(source));
    }
    AuthStore store = auth_load_from_env(env).value_or(AuthStore{});
    std::vector<CatalogAccount> catalog = models_catalog_read_or_empty(state::config_dir_from_env(env));
    overview.models = account_models_list(env, account);
    const KnownModels known = account_known_models(env, account);
    overview.pending = known.pending;
    overview.description = account_describe(store, catalog,
                                            AccountDescribeRequest{std::string(account), known_models_as_extra(known), 0},
                                            now_seconds(), ModelNotesWanted::Yes);
    return overview;
}

AccountOverview agy_overview_from_report(const AgyModelsReport& report) {
    AccountOverview overview;
    overview.models = report.models;
    overview.note = report.ok ? std::string(state::translate_ui_text(
                                    "agy runs commands and edits files under its own permissions; sign in using agy itself"))
                              : report.text;
    return overview;
}

AccountOverview agy_pending_overview() {
    AccountOverview overview;
    overview.note = std::string(
        state::translate_ui_text("agy runs commands and edits files under its own permissions; sign in using agy itself"));
    overview.pending = true;
    return overview;
}

} // namespace quarnel::accounts
