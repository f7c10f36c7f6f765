// accounts/catalog/refresh/catalog_scope.cpp: the scope of a catalog fetch and the fetch by kind.
#include "accounts/catalog/refresh/catalog_scope.h"

#include <algorithm>
#include <array>

#include "ai/capability/rules.h"
#include "accounts/capability/identities.h"
#include "accounts/catalog/builtin/claude_catalog.h"
#include "accounts/catalog/builtin/local_catalogs.h"
#include "accounts/catalog/explain/metadata_explain.h"
#include "accounts/catalog/fetch/cloudflare_models.h"
#include "accounts/catalog/fetch/response_decode.h"
#include "accounts/catalog/refresh/account_credential.h"
#include "accounts/catalog/refresh/catalog_publish.h"
#include "state/lang/lang.h"
#include "json/reader.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace {

using ai::capability::ConnectionAuth;
using ai::capability::ConnectionProtocol;
using ai::capability::CredentialMode;

// The messages of this module that have a Russian twin in the rows; any other message reads
// as the general failure below.
constexpr auto LOCALIZED_MESSAGES = text::pack_texts([] { return std::array<std::string_view, 16>{
    "invalid catalog connection",
    "catalog endpoint configuration is invalid",
    "catalog identity unavailable",
    "invalid catalog scope",
    "catalog account does not match its scope",
    "catalog protocol changed; resolve a new scope",
    "catalog authentication changed; resolve a new scope",
    "Claude metadata does not match the catalog scope",
    "Muse catalog account does not match its scope",
    "Codex catalog account does not match its scope",
    "catalog needs this account's credentials",
    "Muse model catalog is unavailable",
    "Muse is not installed for this account",
    "this Codex account has no local catalog",
    "this Codex account's local catalog is invalid",
    "Devin catalog is invalid; the last list is kept",
}; });
constexpr std::string_view GENERAL_FAILURE =
    "could not read the catalog metadata; check the installed CLI and the account, then retry /models";

CatalogError catalog_error(std::string_view message)
{
    return CatalogError{catalog_message_localize(message), false};
}

ConnectionProtocol protocol_of_wire_family(uint8_t wire_family)
{
    switch (wire_family) {
    case 0: return ConnectionProtocol::Anthropic;
    case 2: return ConnectionProtocol::Google;
    case 3: return ConnectionProtocol::Interactions;
    case 4: return ConnectionProtocol::OpenAiResponses;
    case 6: return ConnectionProtocol::Devin;
    default: return ConnectionProtocol::OpenAiChat;
    }
}

// JSON's white space: no form feed.
std::string_view catalog_scope_trim(std::string_view text) { return text::trim_bytes_if(text, json::json_is_whitespace); }

// The part of a provider's model-list address that follows its API base ("/models...").
std::string_view models_path(std::string_view models_url)
{
    const size_t models = models_url.rfind("/models");
    return models == std::string_view::npos ? std::string_view("/models") : models_url.substr(models);
}

bool ends_with(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// xAI's and OpenAI's own addresses answer on the Responses protocol; other servers that speak
// as those providers are taken for chat completions.
ConnectionProtocol keyed_official_protocol(const ProviderSpec& address_row, const ProviderSpec& effective,
                                           const CatalogCredential& credential)
{
    const ProviderSpec* xai = provider_find("xai");
    const ProviderSpec* openai = provider_find("openai");
    const std::string_view base = catalog_scope_trim(credential.base_url);
    if (base.empty()) {
        const bool official = (xai != nullptr && effective.endpoint == xai->endpoint) ||
                              (openai != nullptr && effective.endpoint == openai->endpoint) ||
                              ends_with(effective.endpoint, "/responses");
        return official ? ConnectionProtocol::OpenAiResponses : protocol_of_wire_family(effective.wire_family);
    }
    std::string stripped(base);
    while (!stripped.empty() && stripped.back() == '/')
        stripped.pop_back();
    const std::string models_address = stripped + std::string(models_path(effective.models_url));
    const bool official = (xai != nullptr && models_address == xai->models_url) ||
                          (openai != nullptr && models_address == openai->models_url) ||
                          (catalog_class_of(address_row.name) == 3 && base.starts_with(CHATGPT_CODEX_BASE));
    return official ? ConnectionProtocol::OpenAiResponses : protocol_of_wire_family(effective.wire_family);
}

CredentialMode credential_mode_of(const std::optional<CatalogCredential>& credential)
{
    if (!credential)
        return CredentialMode::Account;
    if (credential->sign_in)
        return CredentialMode::Account;
    return credential->key.empty() ? CredentialMode::Keyless : CredentialMode::ApiKey;
}

constexpr auto OAUTH_PROVIDERS = text::pack_texts([] {
    return std::array<std::string_view, 10>{"zai",      "kimi",      "muse",       "devin",      "cursor",
                                            "windsurf", "xiaomi-cn", "xiaomi-sgp", "xiaomi-ams", "alibaba-plan"};
});

} // namespace

ConnectionAuth catalog_connection_auth(std::string_view provider, CredentialMode mode)
{
    const uint8_t catalog_class = catalog_class_of(provider);
    if (mode == CredentialMode::Account && (catalog_class == 3 || catalog_class == 8))
        return ConnectionAuth::OAuth;
    if (std::find(OAUTH_PROVIDERS.begin(), OAUTH_PROVIDERS.end(), provider) != OAUTH_PROVIDERS.end())
        return ConnectionAuth::OAuth;
    return mode == CredentialMode::ApiKey ? ConnectionAuth::Keyed : ConnectionAuth::Anonymous;
}

std::expected<ai::capability::ConnectionIdentityBytes, CatalogError> catalog_identity_new()
{
    Result<ai::capability::ConnectionIdentityBytes> identity = connection_identity_local();
    if (!identity)
        return std::unexpected(catalog_error("catalog identity unavailable"));
    return *identity;
}

uint8_t catalog_protocol_fixed(std::string_view provider)
{
    if (provider == "cursor")
        return 8;
    if (provider == "gemini-interactions")
        return 9;
    if (provider == "claude-code")
        return 5;
    if (provider == "antigravity")
        return 7;
    return 10;
}

std::string catalog_message_localize(std::string_view message)
{
    const bool known = std::find(LOCALIZED_MESSAGES.begin(), LOCALIZED_MESSAGES.end(), message) != LOCALIZED_MESSAGES.end();
    if (!state::lang_translates_now())
        return std::string(message);
    return std::string(state::translate_ui_text(known ? message : GENERAL_FAILURE));
}

std::expected<ai::capability::CapabilityScope, CatalogError> catalog_scope_build(
    const state::AccountAddress& address, const ProviderSpec& row, const std::optional<CatalogCredential>& credential,
    std::string_view model)
{
    ProviderSpec effective = row;
    if (credential) {
        auto checked = custom_provider_requirements(row, *credential);
        if (!checked)
            return std::unexpected(catalog_error("invalid catalog connection"));
        effective = *checked;
    }
    ConnectionProtocol protocol;
    if (address.provider == "cursor") {
        protocol = ConnectionProtocol::Cursor;
    } else if (address.provider == "claude-code") {
        protocol = ConnectionProtocol::ClaudeCode;
    } else if (address.provider == "antigravity") {
        protocol = ConnectionProtocol::Antigravity;
    } else if (!credential) {
        protocol = protocol_of_wire_family(row.wire_family);
    } else if (credential->sign_in) {
        protocol = catalog_class_of(address.provider) == 3 ? ConnectionProtocol::OpenAiResponses
                                                           : protocol_of_wire_family(effective.wire_family);
    } else if (effective.name == "xai" || effective.name == "openai") {
        protocol = keyed_official_protocol(row, effective, *credential);
    } else {
        protocol = protocol_of_wire_family(effective.wire_family);
    }
    const CredentialMode mode = credential_mode_of(credential);

    ai::capability::CapabilityScope scope;
    scope.provider = address.provider;
    scope.model = std::string(model);
    scope.identity_a = QUARNEL_TRY(catalog_identity_new());
    scope.identity_b = QUARNEL_TRY(catalog_identity_new());
    scope.auth = catalog_connection_auth(address.provider, mode);
    scope.identity_c = QUARNEL_TRY(catalog_identity_new());
    scope.credential_mode = mode;
    scope.protocol = protocol;

    if (!ai::capability::capability_identifier_validate(scope))
        return std::unexpected(catalog_error("invalid catalog scope"));
    if (scope.provider != address.provider)
        return std::unexpected(catalog_error("catalog account does not match its scope"));
    const uint8_t fixed = catalog_protocol_fixed(scope.provider);
    if (fixed != 10 && fixed != static_cast<uint8_t>(scope.protocol))
        return std::unexpected(catalog_error("catalog protocol changed; resolve a new scope"));
    return scope;
}

CatalogFetchOutcome catalog_fetch_by_kind(const state::AccountAddress& address, const ProviderSpec& row,
                                          const std::optional<CatalogCredential>& credential, const state::EnvSource& env,
                                          std::string_view model)
{
    ai::capability::CapabilityScope scope = QUARNEL_TRY(catalog_scope_build(address, row, credential, model));
    if (address.provider == "claude-code") {
        ClaudeLiveAnswer live = claude_live_catalog(scope, address);
        if (FetchedCatalog* catalog = std::get_if<FetchedCatalog>(&live))
            return std::move(*catalog);
        if (CatalogError* error = std::get_if<CatalogError>(&live))
            return std::unexpected(std::move(*error));
    }
    CatalogFetchOutcome fetched;
    if (address.provider == "typesafe") {
        FetchedCatalog catalog = catalog_from_scope(scope);
        catalog.notes.emplace_back(NOTE_DECISION_ONLY);
        if (!row.default_model.empty()) {
            CatalogModelRow fixed = catalog_row_named(std::string(row.default_model));
            fixed.decides = true;
            fixed.in_catalog = true;
            catalog.rows.push_back(std::move(fixed));
        }
        return catalog;
    }
    if (address.provider == "claude-code") {
        fetched = claude_code_models_verify(scope, address, env);
    } else if (address.provider == "gemini-interactions") {
        std::optional<std::string_view> default_model;
        if (!row.default_model.empty())
            default_model = row.default_model;
        LocalCatalogResult fixed =
            gemini_interactions_catalog(scope, address, default_model, credential ? &*credential : nullptr);
        if (!fixed)
            return std::unexpected(catalog_error(fixed.error()));
        fetched = std::move(*fixed);
    } else if (credential) {
        if (credential_mode_of(credential) != scope.credential_mode)
            return std::unexpected(catalog_error("catalog authentication changed; resolve a new scope"));
        fetched = catalog_response_decode(scope, address, row, *credential, env);
        if (!fetched && address.provider == "muse" && !fetched.error().unauthenticated)
            fetched = muse_catalog_offline(scope, address.provider, env, std::move(fetched.error()));
    } else if (address.provider == "muse") {
        LocalCatalogResult local = muse_catalog_local(scope, address.provider, env);
        if (!local)
            return std::unexpected(catalog_error(local.error()));
        fetched = std::move(*local);
    } else {
        return std::unexpected(catalog_error("catalog needs this account's credentials"));
    }
    if (fetched && address.provider == "cloudflare" && !fetched->documents.empty()) {
        if (std::optional<std::string> named = cloudflare_model_identity(fetched->documents.front().bytes, fetched->scope.model))
            fetched->scope.model = std::move(*named);
    }
    // A Codex account whose server cannot be asked still has the model cache of its home.
    if (!fetched && address.provider == "codex" && !fetched.error().unauthenticated) {
        if (LocalCatalogResult offline = codex_catalog_local(scope, address, env)) {
            if (std::find(offline->notes.begin(), offline->notes.end(), NOTE_OFFLINE_CODEX) == offline->notes.end())
                offline->notes.emplace_back(NOTE_OFFLINE_CODEX);
            return std::move(*offline);
        }
    }
    return fetched;
}

std::optional<std::string> cloudflare_model_identity(std::string_view document, std::string_view model)
{
    json::JsonReader reader(document);
    std::vector<std::string> candidates;
    bool exact = false;
    auto walk = [&]() -> json::JsonResult<bool> {
        QUARNEL_TRY(json::json_begin_object(reader));
        bool found_result = false;
        for (;;) {
            std::optional<json::JsonRawStr> key = QUARNEL_TRY(json::json_next_key(reader));
            if (!key)
                return found_result;
            if (!json::json_key_equals(*key, "result")) {
                QUARNEL_TRY(json::json_skip_value(reader));
                continue;
            }
            found_result = true;
            const std::string_view raw_list = QUARNEL_TRY(json::json_read_raw_value(reader));
            json::JsonReader list(raw_list);
            QUARNEL_TRY(json::json_begin_array(list));
            while (QUARNEL_TRY(json::json_array_has_next(list))) {
                if (list.peek() != '{')
                    return false;
                const std::string_view element = QUARNEL_TRY(json::json_read_raw_value(list));
                json::JsonReader name_reader(element);
                std::optional<std::string> name = QUARNEL_TRY(json_field_text(name_reader, "name"));
                json::JsonReader row_reader(element);
                std::optional<CatalogModelRow> row = QUARNEL_TRY(cloudflare_model_read(row_reader));
                if (name && *name == model)
                    exact = true;
                if (name && row && row->name == model)
                    candidates.push_back(*name);
            }
        }
    };
    json::JsonResult<bool> walked = walk();
    if (!walked || !*walked)
        return std::nullopt;
    if (exact)
        return std::string(model);
    if (candidates.empty())
        return std::nullopt;
    for (const std::string& candidate : candidates)
        if (candidate != candidates.front())
            return std::nullopt;
    return candidates.front();
}

std::expected<CatalogRows, CatalogError> catalog_account_fetch(const state::AccountAddress& address, const ProviderSpec& row,
                                                               const CatalogCredential& credential,
                                                               CatalogFetchContext& context,
                                                               const CatalogLineSink& sink)
{
    if (!context.store_tried) {
        context.store_tried = true;
        context.store = auth_load_from_env(*context.env);
    }
    const AuthStore* store = context.store ? &*context.store : nullptr;
    const std::string model = catalog_scope_model(row.default_model, address, store);
    FetchedCatalog catalog = QUARNEL_TRY(catalog_fetch_by_kind(address, row, credential, *context.env, model));
    native_catalog_fetch(catalog, address, credential, *context.env);
    CatalogExplanation explained = openrouter_endpoint_metadata(std::move(catalog), sink);
    return CatalogRows{std::move(explained.rows), explained.truncated};
}

} // namespace quarnel::accounts
