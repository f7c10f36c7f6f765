// Local, offline and fixed catalogs.
#include "accounts/catalog/builtin/local_catalogs.h"
#include "accounts/catalog/lookups.h"

#include "ai/capability/rules.h"
#include "accounts/catalog/builtin/muse_catalog.h"
#include "accounts/catalog/fetch/model_list.h"
#include "accounts/catalog/native/reader.h"
#include "state/fs/text_file.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace quarnel::accounts {

namespace {

constexpr std::string_view INVALID_SCOPE = "invalid catalog scope";
constexpr std::string_view MUSE_MISMATCH = "Muse catalog account does not match its scope";
constexpr std::string_view MUSE_UNAVAILABLE = "Muse model catalog is unavailable";
constexpr std::string_view CODEX_MISMATCH = "Codex catalog account does not match its scope";
constexpr std::string_view CODEX_NONE = "this Codex account has no local catalog";
constexpr std::string_view CODEX_INVALID = "this Codex account's local catalog is invalid";
constexpr std::string_view NEEDS_CREDENTIALS = "catalog needs this account's credentials";
constexpr std::string_view AUTH_CHANGED = "catalog authentication changed; resolve a new scope";

std::unexpected<std::string> local_fail(std::string_view english) { return std::unexpected(std::string(english)); }

std::mutex codex_services_mutex;
// Guarded by the mutex above and null until the services are installed.
std::shared_ptr<const CodexHomeServices> codex_services;

// Hands out a shared copy, so the caller can run the functions without holding the lock, and a
// later install cannot destroy them during a call.
std::shared_ptr<const CodexHomeServices> codex_services_get()
{
    std::lock_guard lock(codex_services_mutex);
    return codex_services;
}

bool local_has_row_named(const std::vector<CatalogModelRow>& rows, std::string_view name)
{
    return std::any_of(rows.begin(), rows.end(), [&](const CatalogModelRow& row) { return row.name == name; });
}

} // namespace

// Merges the files from muse_catalog_files in the order they come. A file counts only when both
// readers accept it, and a refused file is passed over without failing the catalog.
LocalCatalogResult muse_catalog_local(const CapabilityScope& scope, std::string_view provider, const state::EnvSource& env)
{
    if (!ai::capability::capability_identifier_validate(scope))
        return local_fail(INVALID_SCOPE);
    if (scope.provider != "muse" || provider != "muse")
        return local_fail(MUSE_MISMATCH);
    FetchedCatalog catalog = catalog_from_scope(scope);
    for (auto& contents : muse_catalog_files(env)) {
        // Each file gets its own vector because muse_catalog_file_read can leave rows behind when
        // it fails, and those must not reach the catalog.
        std::vector<CatalogModelRow> file_rows;
        if (!muse_catalog_file_read(contents, file_rows))
            continue;
        if (!native_catalog_read(scope, CATALOG_DOCUMENT_MUSE_MODELS, contents))
            continue;
        // An earlier file's row stays when a later file names the same model, so the file order
        // decides which details are kept.
        for (auto& row : file_rows)
            if (!local_has_row_named(catalog.rows, row.name))
                catalog.rows.push_back(std::move(row));
        // The text is moved only now, after both readers have used it. The document is kept even
        // if all its rows were duplicates.
        catalog.documents.push_back(FetchedDocument{std::move(contents), CATALOG_DOCUMENT_MUSE_MODELS});
    }
    // Accepted documents alone are not enough: without a single row the result is an error.
    if (catalog.rows.empty())
        return local_fail(MUSE_UNAVAILABLE);
    // Sorting waits until all files are merged, as the duplicate rule depends on file order.
    catalog_rows_newest_first(catalog.rows);
    return catalog;
}

std::expected<FetchedCatalog, CatalogError> muse_catalog_offline(const CapabilityScope& scope, std::string_view provider,
                                                                 const state::EnvSource& env, CatalogError failed)
{
    LocalCatalogResult local = muse_catalog_local(scope, provider, env);
    // The local error is dropped and the caller gets the error of the fetch that led here.
    if (!local)
        return std::unexpected(std::move(failed));
    local->notes.emplace_back(NOTE_OFFLINE_MUSE);
    return std::move(*local);
}

void codex_home_services_install(CodexHomeServices services)
{
    std::lock_guard lock(codex_services_mutex);
    // A new object replaces the old one as a whole, and callers that still hold the old one keep
    // it alive until they finish.
    codex_services = std::make_shared<const CodexHomeServices>(std::move(services));
}

LocalCatalogResult codex_catalog_local(const CapabilityScope& scope, const state::AccountAddress& address, const state::EnvSource& env)
{
    if (!ai::capability::capability_identifier_validate(scope))
        return local_fail(INVALID_SCOPE);
    if (scope.provider != "codex" || address.provider != "codex")
        return local_fail(CODEX_MISMATCH);
    const auto services = codex_services_get();
    // The services may not be installed, or may be installed with this function left empty.
    // Calling an empty std::function would throw, so both cases are tested.
    if (!services || !services->models_cache_path)
        return std::unexpected(Error::not_available("the Codex home's model cache").message());
    const auto path = services->models_cache_path(env, address);
    if (!path)
        return local_fail(CODEX_NONE);
    auto contents = state::read_text_file(path->string(), CODEX_CACHE_MAX_BYTES);
    // A cache file that cannot be read gives the same error as an account without a cache path.
    if (!contents)
        return local_fail(CODEX_NONE);
    auto page = model_list_read(*contents);
    if (!page || page->rows.empty())
        return local_fail(CODEX_INVALID);
    // The list reader supplies the rows and the native reader has to accept the same text, so a
    // cache that only one of them can read is refused.
    if (!native_catalog_read(scope, CATALOG_DOCUMENT_CODEX_LOCAL, *contents))
        return local_fail(CODEX_INVALID);
    FetchedCatalog catalog = catalog_from_scope(scope);
    catalog.rows = std::move(page->rows);
    catalog.truncated = page->more;
    // The version is optional: without the function or a recorded version, the catalog is still
    // returned, just without the attribute.
    if (services->cache_client_version)
        if (auto version = services->cache_client_version(*contents))
            catalog.attributes.push_back("codex-catalog-" + *version);
    // The version look-up above reads the same text, so moving it into the document has to come
    // after.
    catalog.documents.push_back(FetchedDocument{std::move(*contents), CATALOG_DOCUMENT_CODEX_LOCAL});
    catalog_rows_newest_first(catalog.rows);
    return catalog;
}

LocalCatalogResult gemini_interactions_catalog(const CapabilityScope& scope, const state::AccountAddress& address,
                                               std::optional<std::string_view> default_model,
                                               const CatalogCredential* credential)
{
    // The environment-only key is not one of the account's saved credentials.
    if (!credential || credential->sign_in || credential->key.empty() || address.alias == "env")
        return local_fail(NEEDS_CREDENTIALS);
    // The credential is known to be a key at this point, so a scope in any other mode no longer
    // fits it and has to be resolved again.
    if (scope.credential_mode != ai::capability::CredentialMode::ApiKey)
        return local_fail(AUTH_CHANGED);
    FetchedCatalog catalog = catalog_from_scope(scope);
    // A missing or empty default model gives a successful catalog with no rows, unlike the Muse
    // and Codex catalogs, where no rows is an error.
    if (default_model && !default_model->empty())
        catalog.rows.push_back(catalog_row_named(std::string(*default_model)));
    return catalog;
}

} // namespace quarnel::accounts
