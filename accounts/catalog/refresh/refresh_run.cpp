// accounts/catalog/refresh/refresh_run.cpp: the catalog refresh of one account.
#include "accounts/catalog/refresh/refresh_run.h"

#include "accounts/catalog/lookups.h"

#include <algorithm>

#include "accounts/agy/models_list.h"
#include "accounts/catalog/builtin/claude_catalog.h"
#include "accounts/catalog/builtin/muse_catalog.h"
#include "accounts/catalog/explain/metadata_explain.h"
#include "accounts/catalog/fetch/cloudflare_account.h"
#include "accounts/catalog/refresh/account_credential.h"
#include "accounts/catalog/refresh/catalog_publish.h"
#include "accounts/catalog/refresh/catalog_scope.h"
#include "accounts/catalog/refresh/catalog_sign_in.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"

namespace quarnel::accounts {
namespace {

bool trimmed_empty(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Keeps the error of the sink's last failed write for the caller.
struct RecordingSink {
    const CatalogTextSink& inner;
    std::optional<Error> last_error;

    void line(std::string_view text)
    {
        std::string whole(text);
        whole += '\n';
        write(whole);
    }
    void write(std::string_view whole)
    {
        if (!inner)
            return;
        if (Result<void> written = inner(whole); !written)
            last_error = written.error();
    }
    CatalogTextSink as_sink()
    {
        return [this](std::string_view whole) -> Result<void> {
            write(whole);
            return {};
        };
    }
};

void keyed_refresh(const state::AccountAddress& address, const ProviderSpec& row, const std::filesystem::path& home,
                   const state::EnvSource& env, RecordingSink& out, CatalogRefreshOutcome& outcome)
{
    const std::string account = state::account_address_text(address);
    Result<AuthStore> store = auth_load(home.string());
    if (!store) {
        out.line(store.error().message());
        return;
    }
    if (catalog_class_of(row.name) == 8) {
        out.line(state::fill_placeholders("{} has no catalog to ask: its models are the subscription's own", {row.display_name}));
        return;
    }
    std::optional<CatalogCredential> credential = catalog_credential_load(row, address, &*store, env);
    if (!credential) {
        out.line(account_credential_or_error(row, address, &*store));
        return;
    }
    auto settled = cloudflare_accounts_fetch(row, *credential);
    if (!settled) {
        out.line(account + ": " + settled.error());
        return;
    }
    credential = std::move(*settled);
    CatalogTextSink sink = out.as_sink();
    std::expected<CatalogRows, CatalogError> fetched;
    if (row.name == "meta" && trimmed_empty(credential->base_url)) {
        // Meta's own API is only asked when the account names its endpoint.
        fetched = CatalogRows{meta_catalog_fallback_note(env, sink, MetaCatalogCause::DefaultCatalog), false};
    } else {
        CatalogFetchContext context{&env, std::move(*store), true};
        fetched = catalog_account_fetch_with_retry(address, row, *credential, context, sink);
        if (!fetched && row.name == "meta") {
            fetched = CatalogRows{meta_catalog_fallback_note(env, sink, MetaCatalogCause::RequestFailed), false};
        }
    }
    if (!fetched) {
        out.line(account + ": " + fetched.error().message);
        return;
    }
    catalog_rows_newest_first(fetched->rows);
    catalog_report_line(sink, address, model_count_phrase(fetched->rows.size()));
    if (fetched->truncated)
        out.line(state::translate_ui_text("the server gave out not everything: the first page was taken"));
    outcome.not_refreshed = false;
    catalog_remember_result(home, address, std::move(fetched->rows), sink);
    (void)cloudflare_account_remember(row, address, *credential, home);
}

void registered_refresh(const state::AccountAddress& address, const ProviderSpec& row, const std::filesystem::path& home,
                        const state::EnvSource& env, RecordingSink& out, CatalogRefreshOutcome& outcome)
{
    const std::string account = state::account_address_text(address);
    Result<AuthStore> store = auth_load(home.string());
    const AuthStore* held = store ? &*store : nullptr;
    std::optional<CatalogCredential> credential = catalog_credential_load(row, address, held, env);
    const std::string model = catalog_scope_model(row.default_model, address, held);
    auto fetched = antigravity_fetch_with_retry(address, row, credential, env, model);
    if (!fetched) {
        out.line(account + ": " + fetched.error().message);
        return;
    }
    if (credential)
        native_catalog_fetch(*fetched, address, credential, env);
    CatalogTextSink sink = out.as_sink();
    CatalogExplanation rows = openrouter_endpoint_metadata(std::move(*fetched), sink);
    catalog_report_line(sink, address, model_count_phrase(rows.rows.size()));
    outcome.not_refreshed = false;
    catalog_remember_result(home, address, std::move(rows.rows), sink);
}

// The Claude Code catalog takes the models of a live Claude Code session of this process, or
// starts the program and reads its models; Claude Code keeps its own list, models.toml is not
// written.
void claude_code_refresh(const state::AccountAddress& address, const ProviderSpec& row, const std::filesystem::path& home,
                         const state::EnvSource& env, RecordingSink& out, CatalogRefreshOutcome& outcome)
{
    const std::string account = state::account_address_text(address);
    const ClaudeLiveModelsTaken live = claude_live_models_take(home, account);
    if (const std::string* message = std::get_if<std::string>(&live)) {
        out.line(*message);
        return;
    }
    Result<AuthStore> store = auth_load(home.string());
    const std::string model = catalog_scope_model(row.default_model, address, store ? &*store : nullptr);
    auto fetched = catalog_fetch_by_kind(address, row, std::nullopt, env, model);
    CatalogTextSink sink = out.as_sink();
    if (std::holds_alternative<ClaudeLiveModelsTook>(live)) {
        // The live metadata is explained when it can be read; a failed read says nothing more.
        if (fetched)
            (void)openrouter_endpoint_metadata(std::move(*fetched), sink);
        out.line(state::translate_filled("catalog {}: refreshed from the live Claude Code initialization", {account}));
        outcome.not_refreshed = false;
        return;
    }
    if (!fetched) {
        catalog_report_line(sink, address, fetched.error().message);
        return;
    }
    if (!fetched->claude_models) {
        catalog_report_line(sink, address, state::translate_ui_text("claude named no models; the last list is kept"));
        return;
    }
    const size_t count = fetched->claude_models->size();
    claude_fresh_models_keep(home, address, *fetched->claude_models);
    (void)openrouter_endpoint_metadata(std::move(*fetched), sink);
    out.line(state::translate_filled("catalog {}: {} models, from a freshly started Claude Code", {account, std::to_string(count)}));
    outcome.not_refreshed = false;
}

} // namespace

std::string model_count_phrase(uint64_t count)
{
    return std::to_string(count) + std::string(state::choose_plural_form(state::lang_translates_now(), count, " model", " models"));
}

CatalogRefreshOutcome catalog_command_run(std::string_view address_text, const state::EnvSource& env,
                                          const CatalogTextSink& sink)
{
    CatalogRefreshOutcome outcome;
    RecordingSink out{sink, std::nullopt};
    const std::optional<std::filesystem::path> home = state::config_dir_from_env(env);
    if (!home) {
        out.line(state::translate_ui_text("nowhere to keep the catalog: set HOME or XDG_CONFIG_HOME"));
        outcome.write_error = out.last_error;
        return outcome;
    }
    Result<ProviderMatch> match = find_provider_by_name(address_text);
    if (!match) {
        out.line(match.error().message());
        outcome.write_error = out.last_error;
        return outcome;
    }
    state::AccountAddress address = match->address;
    address.provider = std::string(match->row->name);
    const ProviderSpec& row = *match->row;
    if (row.name == "agy-cli")
        outcome.not_refreshed = !agy_models_list(env, *home, address, out.as_sink());
    else if (row.name == "claude-code")
        claude_code_refresh(address, row, *home, env, out, outcome);
    else if (row.name == "antigravity" || row.name == "muse")
        registered_refresh(address, row, *home, env, out, outcome);
    else
        keyed_refresh(address, row, *home, env, out, outcome);
    outcome.write_error = out.last_error;
    return outcome;
}

} // namespace quarnel::accounts
