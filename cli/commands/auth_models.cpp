// cli/commands/auth_models.cpp: the auth models verb and the model list printout.
#include "cli/commands/auth_models.h"

#include "cli/oauth/refresh.h"
#include "cli/oauth/requests.h"

#include "accounts/agy/models_list.h"
#include "accounts/catalog/lookups.h"
#include "state/zone/local_date.h"
#include "accounts/catalog/builtin/muse_catalog.h"
#include "accounts/catalog/explain/metadata_explain.h"
#include "accounts/catalog/fetch/catalog_notes.h"
#include "accounts/catalog/fetch/cloudflare_account.h"
#include "accounts/catalog/refresh/account_credential.h"
#include "accounts/catalog/refresh/catalog_publish.h"
#include "accounts/catalog/refresh/catalog_scope.h"
#include "accounts/catalog/refresh/catalog_sign_in.h"
#include "accounts/catalog/refresh/refresh_run.h"
#include "accounts/credentials/providers.h"
#include "state/lang/lang.h"
#include "platform/file.h"
#include "platform/wall_clock.h"
#include "text/terminal_safe.h"

namespace quarnel::cli {
namespace {

void print_line(session::OutputSink& out, std::string_view text)
{
    std::string line(text);
    line += '\n';
    out.write_all(line);
}

void print_error(session::OutputSink& out, std::string_view text)
{
    print_line(out, "quarnel: " + std::string(text));
}

accounts::CatalogTextSink sink_of(session::OutputSink& out)
{
    return [&out](std::string_view whole) -> Result<void> {
        out.write_all(whole);
        return {};
    };
}

} // namespace

std::optional<accounts::CatalogCredential> catalog_sign_in_renew(const accounts::ProviderSpec& row,
                                                             const state::AccountAddress& address,
                                                             const accounts::CatalogCredential& refused,
                                                             const state::EnvSource& env)
{
    const uint64_t now_ms = platform::unix_time_millis();
    RefreshResult renewed =
        oauth_refresh_account(row.sign_in, renewal_client_of(row), address, env, refused.key, nullptr, now_ms);
    if (!renewed || renewed->entry.access.empty() || renewed->entry.access == refused.key)
        return std::nullopt;
    accounts::CatalogCredential fresh = refused;
    fresh.key = renewed->entry.access;
    fresh.base_url = renewed->entry.base;
    fresh.organization_id = renewed->entry.id;
    return fresh;
}

namespace {

int64_t models_now_seconds()
{
    return platform::wall_clock_ns() / 1000000000;
}

// The fetch and the printout of the subscription back ends, which read their own catalogs.
int subscription_models(const state::AccountAddress& address, const accounts::ProviderSpec& row,
                        const state::EnvSource& env, session::OutputSink& out, const accounts::AuthStore& store,
                        const std::filesystem::path& config_dir)
{
    const std::string account = state::account_address_text(address);
    std::optional<accounts::CatalogCredential> credential;
    if (row.name != "claude-code")
        credential = accounts::catalog_credential_load(row, address, &store, env);
    const std::string model = accounts::catalog_scope_model(row.default_model, address, &store);
    auto fetched = accounts::antigravity_fetch_with_retry(address, row, credential, env, model);
    if (!fetched) {
        print_error(out, account + ": " + fetched.error().message);
        return 2;
    }
    if (credential)
        accounts::native_catalog_fetch(*fetched, address, credential, env);
    const accounts::CatalogTextSink sink = sink_of(out);
    accounts::CatalogExplanation rows = accounts::openrouter_endpoint_metadata(std::move(*fetched), sink);
    model_list_print(account, rows.rows, rows.truncated, out);
    accounts::catalog_report_line(sink, address, accounts::model_count_phrase(rows.rows.size()));
    accounts::catalog_remember_result(config_dir, address, std::move(rows.rows), sink);
    return 0;
}

int keyed_models(const state::AccountAddress& address, const accounts::ProviderSpec& row, const state::EnvSource& env,
                 session::OutputSink& out, const accounts::AuthStore& store, const std::filesystem::path& config_dir)
{
    const std::string account = state::account_address_text(address);
    std::optional<accounts::CatalogCredential> credential = accounts::catalog_credential_load(row, address, &store, env);
    if (!credential) {
        print_error(out, accounts::account_credential_or_error(row, address, &store));
        return 2;
    }
    auto settled = accounts::cloudflare_accounts_fetch(row, *credential);
    if (!settled) {
        print_error(out, account + ": " + settled.error());
        return 1;
    }
    const accounts::CatalogTextSink sink = sink_of(out);
    std::expected<accounts::CatalogRows, accounts::CatalogError> fetched;
    if (row.name == "meta" && settled->base_url.find_first_not_of(" \t\r\n") == std::string::npos) {
        // Meta's own API is only asked when the account names its endpoint.
        fetched = accounts::CatalogRows{accounts::meta_catalog_fallback_note(env, sink, accounts::MetaCatalogCause::DefaultCatalog), false};
    } else {
        accounts::CatalogFetchContext context{&env, store, true};
        fetched = accounts::catalog_account_fetch_with_retry(address, row, *settled, context, sink);
        if (!fetched && row.name == "meta") {
            fetched = accounts::CatalogRows{accounts::meta_catalog_fallback_note(env, sink, accounts::MetaCatalogCause::RequestFailed),
                                        false};
        }
    }
    if (!fetched) {
        print_error(out, account + ": " + fetched.error().message);
        return 1;
    }
    accounts::catalog_rows_newest_first(fetched->rows);
    model_list_print(account, fetched->rows, fetched->truncated, out);
    accounts::catalog_report_line(sink, address, accounts::model_count_phrase(fetched->rows.size()));
    accounts::catalog_remember_result(config_dir, address, std::move(fetched->rows), sink);
    (void)accounts::cloudflare_account_remember(row, address, *settled, config_dir);
    return 0;
}

} // namespace

void model_list_print(std::string_view account, const std::vector<accounts::CatalogModelRow>& models,
                      bool first_page_only, session::OutputSink& out)
{
    const std::string account_text(account);
    print_line(out, state::translate_filled("models of {} ({} in all):", {account_text, std::to_string(models.size())}));
    const int64_t now = models_now_seconds();
    const std::string marker(state::translate_ui_text(" (default)"));
    for (const accounts::CatalogModelRow& model : models) {
        // The names are the provider's list as it came: what cannot be shown safely is made
        // visible (the save leaves such names out).
        std::string line = "  ";
        text::push_sanitized_text(model.name, line);
        if (model.added != 0) {
            line += "  ";
            state::format_date_short(line, model.added, static_cast<uint64_t>(now));
        }
        if (model.default_)
            line += marker;
        print_line(out, line);
    }
    if (first_page_only)
        print_line(out, state::translate_ui_text("the server gave out not everything: the first page is shown"));
    print_line(out, state::translate_filled("to choose: /model NAME@{} in a session or quarnel --model NAME@{}",
                                           {account_text, account_text}));
}

int auth_models_command(const session::AccountCommandArgs& command, const state::EnvSource& env, session::OutputSink& out,
                        const accounts::AuthStore& store, const std::filesystem::path& config_dir)
{
    if (!command.account) {
        print_error(out, state::translate_ui_text("name the account: quarnel auth models provider[/alias]"));
        return 2;
    }
    Result<accounts::ProviderMatch> match = accounts::find_provider_by_name(*command.account);
    if (!match) {
        print_error(out, match.error().message());
        return 2;
    }
    state::AccountAddress address = match->address;
    address.provider = std::string(match->row->name);
    const accounts::ProviderSpec& row = *match->row;
    if (row.name == "agy-cli")
        return accounts::agy_models_list(env, config_dir, address, sink_of(out)) ? 0 : 1;
    if (row.name == "claude-code" || row.name == "antigravity" || row.name == "muse")
        return subscription_models(address, row, env, out, store, config_dir);
    return keyed_models(address, row, env, out, store, config_dir);
}

} // namespace quarnel::cli
