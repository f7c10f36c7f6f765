// The Claude Code catalog: the live session's metadata or a fresh initialization.
#include "accounts/catalog/builtin/claude_catalog.h"

#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <mutex>

namespace quarnel::accounts {

namespace {

// These texts stay in English until error_of translates them. claude_metadata_attach returns its
// message untranslated, so its callers in this file pass it through error_of.
constexpr std::string_view METADATA_MISMATCH = "Claude metadata does not match the catalog scope";
constexpr std::string_view NOT_READY = "Claude Code account is not ready; sign in to this account using /accounts";
constexpr std::string_view NOT_STARTED = "Claude Code did not start; check the executable, then retry /models";
constexpr std::string_view INIT_FAILED = "Claude Code initialization failed; last known metadata kept, retry /models";
constexpr std::string_view NOT_VERIFIED = "Claude Code could not verify this account; sign in using /accounts";
constexpr std::string_view OTHER_ACCOUNT = "Claude Code initialized a different or signed-out account; use /accounts";
constexpr std::string_view NO_MODELS = "Claude Code initialization named no models";

// Counted after a leading "v" has been dropped, so "v" followed by 32 bytes still passes.
constexpr size_t VERSION_WORD_MAX = 32;

// Guards only the pointer `installed`. The callbacks run without this lock, so a slow start of
// Claude Code does not block other threads that ask for the services.
std::mutex services_mutex;
std::shared_ptr<const ClaudeCatalogServices> installed;

// Returns a shared copy of the pointer. If other services are installed while a caller is still
// working, the old set stays alive until that caller lets go of it.
std::shared_ptr<const ClaudeCatalogServices> services_get()
{
    std::lock_guard lock(services_mutex);
    return installed;
}

CatalogError error_of(std::string_view english) { return CatalogError{std::string(state::translate_ui_text(english)), false}; }

bool is_version_word(std::string_view word)
{
    // At least one dot is required, so a bare number such as "2" is not taken for a version.
    if (word.empty() || word.size() > VERSION_WORD_MAX || word.find('.') == std::string_view::npos)
        return false;
    // Counts the digits since the last dot. "2.1.7" passes, "1..2" fails at the second dot, and
    // "1.2." fails at the end because the last run is empty.
    size_t run = 0;
    for (const char c : word) {
        if (c == '.') {
            if (run == 0)
                return false;
            run = 0;
        } else if (c >= '0' && c <= '9') {
            ++run;
        } else {
            return false;
        }
    }
    return run > 0;
}

} // namespace

void claude_catalog_services_install(ClaudeCatalogServices services)
{
    std::lock_guard lock(services_mutex);
    // Replaces the whole set at once, so a reader sees either the old callbacks or the new ones,
    // never a mixture.
    installed = std::make_shared<const ClaudeCatalogServices>(std::move(services));
}

std::expected<void, std::string> claude_metadata_attach(FetchedCatalog& catalog, const CapabilityScope& scope,
                                                        CatalogDocumentKind kind, std::string_view bytes)
{
    // All checks come before the catalog is touched, so a failure leaves it unchanged. Bytes of
    // exactly the maximum size are accepted, and so are empty ones.
    if (!(catalog.scope == scope) || scope.provider != "claude-code" || bytes.size() > CATALOG_DOCUMENT_MAX_BYTES)
        return std::unexpected(std::string(METADATA_MISMATCH));
    catalog.documents.push_back(FetchedDocument{std::string(bytes), kind});
    return {};
}

ClaudeLiveModelsTaken claude_live_models_take(const std::filesystem::path& home, std::string_view key)
{
    const auto services = services_get();
    // A missing callback is treated like a missing bridge: both answer that there is no live
    // session.
    if (!services || !services->live_models_take)
        return ClaudeLiveModelsNone{};
    return services->live_models_take(home, key);
}

void claude_fresh_models_keep(const std::filesystem::path& home, const state::AccountAddress& address,
                              const std::vector<ClaudeModelInfo>& models)
{
    const auto services = services_get();
    if (services && services->fresh_models_keep)
        services->fresh_models_keep(home, address, models);
}

ClaudeLiveAnswer claude_live_catalog(const CapabilityScope& scope, const state::AccountAddress& address)
{
    // Without the bridge no Claude Code session of this process can be running.
    const auto services = services_get();
    if (!services || !services->live_entry)
        return ClaudeLiveNotFound{};
    const auto entry = services->live_entry(state::account_address_text(address));
    // A null model list means not found, while an empty list still yields a catalog, just one
    // without rows.
    if (!entry || !entry->models)
        return ClaudeLiveNotFound{};
    FetchedCatalog catalog = catalog_from_scope(scope);
    for (const auto& model : *entry->models)
        catalog.rows.push_back(catalog_row_named(model.id));
    // Missing metadata becomes an empty document instead of an error, so a catalog from this path
    // always carries an initialize document.
    const std::string_view metadata = entry->metadata ? std::string_view(*entry->metadata) : std::string_view();
    if (auto attached = claude_metadata_attach(catalog, scope, CATALOG_DOCUMENT_CLAUDE_INITIALIZE, metadata); !attached)
        return error_of(attached.error());
    // Missing usage is normal before the first ordinary response, so it adds a note; usage that is
    // present but cannot be attached fails the whole answer.
    if (!entry->model_usage) {
        catalog.notes.emplace_back(NOTE_CLAUDE_NO_MODEL_USAGE);
    } else if (auto attached =
                   claude_metadata_attach(catalog, scope, CATALOG_DOCUMENT_CLAUDE_MODEL_USAGE, *entry->model_usage);
               !attached) {
        return error_of(attached.error());
    }
    catalog.notes.emplace_back(NOTE_CLAUDE_LIVE_PREVIEW);
    return catalog;
}

// Checks the account, starts Claude Code, confirms who answered and only then builds the catalog,
// so no models are taken from an answer that failed a check.
std::expected<FetchedCatalog, CatalogError> claude_code_models_verify(const CapabilityScope& scope,
                                                                      const state::AccountAddress& address,
                                                                      const state::EnvSource& env)
{
    const auto services = services_get();
    // These three callbacks are required. `version_output` is not tested here because the catalog
    // is complete without it.
    if (!services || !services->account_describe || !services->initialize || !services->account_matches)
        return std::unexpected(CatalogError{Error::not_available("the Claude Code bridge").message(), false});
    // A returned value is the reason the account cannot be used. Its text is not passed on; the
    // caller gets the general message, and no program is started.
    if (services->account_describe(env, address))
        return std::unexpected(error_of(NOT_READY));
    auto answer = services->initialize(env, address, CLAUDE_CATALOG_PROBE_MODEL);
    if (!answer) {
        if (answer.error().kind <= 2)
            return std::unexpected(error_of(NOT_VERIFIED));
        // The two process failures are told apart by this phrase in the bridge's message. If the
        // bridge words it differently, a failed start is reported as a failed initialization.
        const bool not_started = answer.error().text.find("did not start") != std::string::npos;
        return std::unexpected(error_of(not_started ? NOT_STARTED : INIT_FAILED));
    }
    // Has to come before the models are read; otherwise another account's list could be stored
    // under this scope.
    if (!services->account_matches(env, address, *answer))
        return std::unexpected(error_of(OTHER_ACCOUNT));
    if (!answer->models)
        return std::unexpected(error_of(NO_MODELS));
    FetchedCatalog catalog = catalog_from_scope(scope);
    for (const auto& model : *answer->models)
        catalog.rows.push_back(catalog_row_named(model.id));
    // The rows carry only the model names, so the full model information is kept beside them.
    catalog.claude_models = *answer->models;
    if (auto attached = claude_metadata_attach(catalog, scope, CATALOG_DOCUMENT_CLAUDE_INITIALIZE, answer->raw); !attached)
        return std::unexpected(error_of(attached.error()));
    // The version is a nicety: a program that does not answer leaves the catalog as it is.
    if (services->version_output)
        if (auto output = services->version_output(env, address))
            if (auto version = version_from_text(*output))
                catalog.attributes.push_back("claude-" + *version);
    return catalog;
}

std::optional<std::string> version_from_text(std::string_view bytes)
{
    // The whole text is checked first because the loops below advance by the length of each
    // decoded character.
    if (!text::utf8_is_valid(bytes))
        return std::nullopt;
    size_t pos = 0;
    while (pos < bytes.size()) {
        // Skip white space, then take the word up to the next white space.
        text::Utf8Step step = text::utf8_decode_at(bytes, pos);
        if (text::is_unicode_white_space(step.code_point)) {
            pos += step.length;
            continue;
        }
        // The character at `start` is known not to be white space, so the word has at least one
        // character and the outer loop always moves forward.
        const size_t start = pos;
        while (pos < bytes.size()) {
            step = text::utf8_decode_at(bytes, pos);
            if (text::is_unicode_white_space(step.code_point))
                break;
            pos += step.length;
        }
        std::string_view word = bytes.substr(start, pos - start);
        // Drops a single "v" only, so "vv1.2" is still rejected.
        if (word.starts_with('v'))
            word.remove_prefix(1);
        // In "Claude Code v2.1.7" the first two words fail and "2.1.7" is returned. A word with
        // other characters attached, such as "(2.1.7)", does not count, and the search goes on
        // with the next word.
        if (is_version_word(word))
            return std::string(word);
    }
    return std::nullopt;
}

} // namespace quarnel::accounts
