// accounts/catalog/refresh/catalog_publish.cpp: publishing a fetched catalog's capabilities.
#include "accounts/catalog/refresh/catalog_publish.h"

#include "accounts/codex/config.h"

#include <algorithm>
#include <mutex>

#include "accounts/capability/catalog_commit.h"
#include "accounts/catalog/fetch/response_decode.h"
#include "accounts/catalog/native/reader.h"
#include "accounts/catalog/refresh/catalog_scope.h"
#include "state/fs/dirs.h"
#include "platform/file.h"

namespace quarnel::accounts {
namespace {

using ai::capability::CapabilityScope;
using ai::capability::NativeFacts;

std::mutex g_hooks_mutex;
CatalogConnectionHooks g_publish_hooks;

// The installed naming; none names no scope, and nothing is published.
CatalogConnectionHooks hooks_now()
{
    std::lock_guard lock(g_hooks_mutex);
    return g_publish_hooks;
}

// The account's connection, built once per call, with the scopes found per request endpoint.
struct ConnectionContext {
    ProviderSpec effective;
    state::AccountAddress address;
    CatalogCredential credential;
    const state::EnvSource* env;
    CatalogConnectionHooks hooks;
    std::vector<std::pair<std::string, std::optional<CapabilityScope>>> cache;
};

std::optional<CapabilityScope> connection_scope_for_model(std::optional<ConnectionContext>& context,
                                                          std::string_view model)
{
    if (!context || !context->hooks.request_endpoint || !context->hooks.connection_scope)
        return std::nullopt;
    const std::string key = context->hooks.request_endpoint(context->effective, context->credential.base_url, model);
    for (auto& [cached_key, scope] : context->cache) {
        if (cached_key != key)
            continue;
        if (!scope)
            return std::nullopt;
        CapabilityScope named = *scope;
        named.model = std::string(model);
        return named;
    }
    std::optional<CapabilityScope> scope =
        context->hooks.connection_scope(context->effective, context->address, context->credential, *context->env, model);
    context->cache.emplace_back(key, scope);
    return scope;
}

bool is_json_kind(CatalogDocumentKind kind)
{
    switch (kind) {
    case CATALOG_DOCUMENT_GENERIC:
    case CATALOG_DOCUMENT_OPENROUTER_MODELS:
    case CATALOG_DOCUMENT_CODEX_MODELS:
    case CATALOG_DOCUMENT_CODEX_LOCAL:
    case CATALOG_DOCUMENT_CURSOR_MODELS:
    case CATALOG_DOCUMENT_MUSE_MODELS:
        return true;
    default:
        return false;
    }
}

bool declares_something(const NativeCatalogResult& result)
{
    return !(result.facts == NativeFacts{}) ||
           result.pending_effort_default.state != ai::capability::DefaultWord::State::Unknown;
}

uint8_t commit_confirmation(uint8_t catalog_confirmation)
{
    switch (catalog_confirmation) {
    case CATALOG_CONFIRMS_FULL_ROWS: return 1;
    case CATALOG_CONFIRMS_IDS_ONLY: return 0;
    default: return 2;
    }
}

uint64_t publish_now_seconds()
{
    const int64_t nanos = platform::wall_clock_ns();
    return nanos < 0 ? 0 : static_cast<uint64_t>(nanos / 1000000000);
}

} // namespace

void catalog_connection_hooks_install(CatalogConnectionHooks hooks)
{
    std::lock_guard lock(g_hooks_mutex);
    g_publish_hooks = std::move(hooks);
}

std::string catalog_accepted_attribute(const state::EnvSource& env)
{
    return "codex-client-" + codex_client_version(env);
}

void native_catalog_fetch(FetchedCatalog& catalog, const state::AccountAddress& address,
                          const std::optional<CatalogCredential>& credential, const state::EnvSource& env)
{
    const std::optional<std::filesystem::path> home = state::config_dir_from_env(env);
    if (!home)
        return;
    std::optional<ConnectionContext> context;
    const ProviderSpec* row = provider_find(address.provider);
    if (row != nullptr && row->name != "agy-cli" && row->name != "claude-code") {
        const CatalogCredential given = credential.value_or(CatalogCredential{});
        if (auto effective = custom_provider_requirements(*row, given))
            context = ConnectionContext{*effective, address, given, &env, hooks_now(), {}};
    }
    const uint64_t fetched_at = publish_now_seconds();
    catalog.state = CATALOG_STATE_MADE;
    const std::string accepted = catalog_accepted_attribute(env);
    for (const std::string& attribute : catalog.attributes)
        if (attribute != accepted)
            return;

    std::vector<std::string> requested;
    for (const CatalogModelRow& model_row : catalog.rows)
        requested.push_back(model_row.name);
    if (catalog.scope.model != "catalog" &&
        std::find(requested.begin(), requested.end(), catalog.scope.model) == requested.end())
        requested.push_back(catalog.scope.model);
    std::optional<CapabilityScope> reference;
    for (const std::string& model : requested)
        if ((reference = connection_scope_for_model(context, model)))
            break;
    if (!reference)
        return;

    std::vector<std::string> identities = requested;
    if (!catalog.documents.empty() && reference->provider == "cloudflare")
        for (std::string& identity : identities)
            if (std::optional<std::string> named = cloudflare_model_identity(catalog.documents.front().bytes, identity))
                identity = std::move(*named);

    std::vector<std::vector<KindTaggedResult>> per_model(requested.size());
    for (const FetchedDocument& document : catalog.documents) {
        if (document.kind == CATALOG_DOCUMENT_OPENROUTER_ENDPOINTS)
            continue;
        std::vector<NativeCatalogOutcome> outcomes;
        if (is_json_kind(document.kind)) {
            Result<std::vector<NativeCatalogOutcome>> read =
                native_catalog_document_read(*reference, document.kind, document.bytes, identities);
            if (!read)
                continue;
            outcomes = std::move(*read);
        } else {
            for (const std::string& identity : identities) {
                CapabilityScope scope = *reference;
                scope.model = identity;
                outcomes.push_back(native_catalog_read(scope, document.kind, document.bytes));
            }
        }
        for (size_t i = 0; i < outcomes.size() && i < per_model.size(); ++i)
            if (outcomes[i])
                per_model[i].push_back(KindTaggedResult{document.kind, std::move(*outcomes[i])});
    }

    std::vector<CapabilityPublication> publications;
    for (size_t i = 0; i < requested.size(); ++i) {
        std::vector<KindTaggedResult>& results = per_model[i];
        if (std::none_of(results.begin(), results.end(),
                         [](const KindTaggedResult& tagged) { return declares_something(tagged.result); }))
            continue;
        std::optional<CapabilityScope> scope = connection_scope_for_model(context, requested[i]);
        if (!scope)
            continue;
        for (KindTaggedResult& tagged : results)
            tagged.result.scope = *scope;
        publications.push_back(CapabilityPublication{*scope, std::move(results)});
    }
    if (publications.empty())
        return;
    Result<uint64_t> applied =
        capability_sources_commit(*home, publications, fetched_at, commit_confirmation(catalog.confirmation));
    if (!applied || *applied == 0)
        return;
    catalog.published = *applied;
    const bool own_model = std::any_of(publications.begin(), publications.end(), [&](const CapabilityPublication& p) {
        return p.scope.model == catalog.scope.model;
    });
    catalog.state = own_model && *applied == publications.size() ? 1 : 0;
}

} // namespace quarnel::accounts
