/*
 * Asks an account's provider for its models and turns the answer into rows, notes and kept raw
 * documents. catalog_response_decode drives it: it settles the provider row the fetch speaks as,
 * checks the scope against it, works out the address, sends the request and picks a reader by
 * provider name. Address building is apart from sending, so the same address later yields the
 * Devin team settings host and the OpenRouter endpoint list. Failures before or in the main
 * request, and answers without models, end in a CatalogError; failures of the two follow-up
 * requests leave the rows standing.
 */
#include "accounts/catalog/fetch/response_decode.h"

#include "accounts/codex/config.h"

#include "ai/amounts.h"
#include "ai/http/message.h"
#include "accounts/catalog/fetch/antigravity_models.h"
#include "accounts/catalog/lookups.h"
#include "accounts/catalog/fetch/cloudflare_account.h"
#include "accounts/catalog/fetch/cloudflare_models.h"
#include "accounts/catalog/fetch/model_list.h"
#include "accounts/catalog/native/devin_catalog.h"
#include "accounts/catalog/native/reader.h"
#include "state/lang/lang.h"
#include "json/reader.h"
#include "text/hex.h"
#include "text/packed_rows.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::accounts {

namespace {

using ai::capability::ConnectionProtocol;
using json::JsonRawStr;
using json::JsonReader;
using json::JsonResult;

// The English text is what decode_error_of hands to the translation lookup, so a changed wording
// here is also a changed lookup text. TEXT_LIST_NOT_RECEIVED goes to auth_status_message instead,
// beside the HTTP status.
constexpr std::string_view TEXT_ENDPOINT_INVALID = "catalog endpoint configuration is invalid";
constexpr std::string_view TEXT_PROTOCOL_CHANGED = "catalog protocol changed; resolve a new scope";
constexpr std::string_view TEXT_CLOUDFLARE_UNRESOLVED = "resolve the Cloudflare account before reserving a catalog scope";
constexpr std::string_view TEXT_REQUEST_FAILED = "catalog request failed; the last list is kept";
constexpr std::string_view TEXT_NOT_A_LIST = "the answer does not look like a model list";
constexpr std::string_view TEXT_DECODED_NO_MODELS = "the server named no models";
constexpr std::string_view TEXT_DEVIN_INVALID = "Devin catalog is invalid; the last list is kept";
constexpr std::string_view TEXT_LIST_NOT_RECEIVED = "the list was not received";

// Figures of subq models that its list leaves out.
struct SubqFigures {
    std::string_view name;
    uint64_t windows;
    uint64_t input;
    uint64_t output;
    uint64_t cached;
};
// Tells the row packer which field of a row is text. The packed data and the view over it are
// given the same visitor, so both agree on where the names lie.
constexpr auto each_subq_figures_text = [](auto& row, auto&& text) { text(row.name); };
constexpr auto SUBQ_FIGURES_PACKED = text::pack_rows(
    [] {
        return std::to_array<SubqFigures>({
            {"subq-savant-1.4", 4000000, 100000, 500000, 10000},
            {"subq-savant-latest", 4000000, 100000, 500000, 10000},
        });
    },
    each_subq_figures_text);
constexpr text::RowsView<text::packed_rows<SUBQ_FIGURES_PACKED, decltype(each_subq_figures_text)>> SUBQ_FIGURES{};

// Translates when the failure happens, not when the constants are set up. `unauthenticated` stays
// false unless a caller says otherwise, so these errors do not count as a refused sign-in.
CatalogError decode_error_of(std::string_view english, bool unauthenticated = false)
{
    return CatalogError{std::string(state::translate_ui_text(english)), unauthenticated};
}

// Takes off every trailing slash, so that a path starting with "/" can be appended without
// doubling it: "host/v1//" gives "host/v1". A text of slashes alone becomes empty. The result
// views the caller's text.
std::string_view without_trailing_slashes(std::string_view text)
{
    while (text.ends_with('/'))
        text.remove_suffix(1);
    return text;
}

// "https://host[:port]" of an address, or empty when it has no scheme.
std::string_view origin_of(std::string_view address)
{
    const size_t scheme = address.find("://");
    if (scheme == std::string_view::npos)
        return {};
    // The search starts past the three characters of "://", or the scheme's own slashes would end
    // the origin. With no path, query or fragment the find gives npos and substr keeps the whole
    // address.
    const size_t path = address.find_first_of("/?#", scheme + 3);
    return address.substr(0, path);
}

std::string_view path_of(std::string_view address)
{
    const std::string_view origin = origin_of(address);
    return origin.empty() ? std::string_view() : address.substr(origin.size());
}

// The tail to append to an account's own base URL, from the last "/models" on, so whatever follows
// it in the provider's address is kept. An address with a "{" placeholder is no usable pattern,
// and the plain "/models" stands in.
std::string_view models_path_of(const ProviderSpec& provider)
{
    const size_t models = provider.models_url.rfind("/models");
    if (models == std::string_view::npos || provider.models_url.find('{') != std::string_view::npos)
        return "/models";
    return provider.models_url.substr(models);
}

// The models address made from an account's base URL.
std::optional<std::string> models_address_from_base(const ProviderSpec& effective, std::string_view base)
{
    // Blanks go before slashes; a blank after the last slash would otherwise hide that slash from
    // the trimming.
    const std::string_view cleaned = without_trailing_slashes(text::trim_unicode_white_space(base));
    // Here the base URL serves only to find the account: the address comes from the provider's
    // template, and the 12 replaced characters are the length of "{account_id}". An account not
    // found gives no address rather than one with the placeholder left in.
    if (effective.models_url.find("{account_id}") != std::string_view::npos) {
        const auto account = cloudflare_accounts_lookup(cleaned);
        if (!account)
            return std::nullopt;
        std::string address(effective.models_url);
        address.replace(address.find("{account_id}"), 12, *account);
        return address;
    }
    // Method addresses of a service move onto the host the account names.
    if (effective.wire_family == WIRE_DEVIN_CONNECT || effective.name == "muse") {
        // Only scheme, host and port of the base are used; its path is dropped and the provider's
        // full method path takes its place. A base without a scheme has no origin and gives no
        // address.
        const std::string_view origin = origin_of(cleaned);
        if (origin.empty() || effective.models_url.empty())
            return std::nullopt;
        return std::string(origin) + std::string(path_of(effective.models_url));
    }
    return std::string(cleaned) + std::string(models_path_of(effective));
}

// "." and ".." are steps within a URL path, so as parts of a model name they would point the
// request at another resource; an empty part would leave a double or trailing slash.
bool openrouter_part_ok(std::string_view part) { return !part.empty() && part != "." && part != ".."; }

// For rows known by name alone. Figures not set here keep the defaults of CatalogModelRow until a
// caller fills them.
CatalogModelRow bare_row(std::string name)
{
    CatalogModelRow row;
    row.name = std::move(name);
    row.in_catalog = true;
    return row;
}

// The kind stored beside the raw answer, which tells later readers how to parse it. The provider
// name decides first; the Codex version counts only for names not singled out here.
CatalogDocumentKind document_kind_of(std::string_view name, bool codex_version)
{
    if (name == "muse")
        return CATALOG_DOCUMENT_MUSE_MODELS;
    if (name == "devin" || name == "windsurf")
        return CATALOG_DOCUMENT_DEVIN_CONFIGS;
    if (name == "cursor")
        return CATALOG_DOCUMENT_CURSOR_MODELS;
    if (name == "openrouter")
        return CATALOG_DOCUMENT_OPENROUTER_MODELS;
    return codex_version ? CATALOG_DOCUMENT_CODEX_MODELS : CATALOG_DOCUMENT_GENERIC;
}

void subq_rows_fix(std::vector<CatalogModelRow>& rows)
{
    // Snapshot names are dropped before the figures are filled in, so the loop below sees only
    // rows that stay.
    std::erase_if(rows, [](const CatalogModelRow& row) { return row.name.size() > 8 && row.name.starts_with("subq-snap"); });
    for (CatalogModelRow& row : rows)
        for (const SubqFigures& figures : SUBQ_FIGURES) {
            if (row.name != figures.name)
                continue;
            // A figure the server did send wins; only zeros are filled, each on its own. A
            // "subq-savant-latest" row with windows 200000 and input 0 keeps the 200000 and gets
            // input 100000. The images flag is set whatever the list said.
            if (row.windows == 0)
                row.windows = figures.windows;
            if (row.input == 0)
                row.input = figures.input;
            if (row.output == 0)
                row.output = figures.output;
            if (row.cached == 0)
                row.cached = figures.cached;
            row.images = true;
        }
}

// Cloudflare's envelope: the "result" models and whether "result_info" says the list goes on.
std::optional<ModelListPage> cloudflare_list_read(std::string_view body)
{
    JsonReader reader(body);
    if (reader.peek() != '{')
        return std::nullopt;
    // Optional, so that an answer without "result" (no model list) differs from one with an empty
    // "result" (a list without models). The first ends as a decode failure here, the second as
    // "the server named no models" in the caller.
    std::optional<std::vector<CatalogModelRow>> rows;
    std::string_view info;
    auto read = json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "result")) {
            // Any "result" but an array is refused, a null one included, and the error ends the
            // walk over the members.
            if (reader.peek() != '[')
                return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
            // Starts afresh, so if the key comes twice the later array replaces the earlier one
            // instead of adding to it.
            rows.emplace();
            QUARNEL_TRY(json::json_begin_array(reader));
            // Each read consumes one element even when it yields no row, which is how a model can
            // be left out without ending the list.
            while (QUARNEL_TRY(json::json_array_has_next(reader)))
                if (auto row = QUARNEL_TRY(cloudflare_model_read(reader)))
                    rows->push_back(std::move(*row));
            return {};
        }
        if (json::json_key_equals(key, "result_info")) {
            // Kept raw and read after the walk, since its place relative to "result" does not
            // matter. The view points into `body`, which outlives it.
            info = QUARNEL_TRY(json::json_read_raw_value(reader));
            return {};
        }
        return json::json_skip_value(reader);
    });
    if (!read || !rows)
        return std::nullopt;
    const uint64_t count = json_field_u64(info, "count");
    const uint64_t per_page = json_field_u64(info, "per_page");
    // A full page is taken as a sign of more: count 50 with per_page 50 sets the flag, count 12
    // does not. The test for at least 1 keeps a per_page of 0 from making every page look full.
    return ModelListPage{std::move(*rows), per_page >= 1 && count >= per_page};
}

// The team settings of a Devin or Windsurf sign-in that names its organization: asked on the
// host of the models address; any failure leaves no settings.
std::optional<DevinTeamSettings> devin_team_settings_fetch(const ProviderSpec& effective,
                                                           const CatalogCredential& credential,
                                                           std::string_view models_address)
{
    // Without an organization no request is sent at all, and the caller's rows go unfiltered.
    if (credential.organization_id.empty())
        return std::nullopt;
    const std::string_view origin = origin_of(models_address);
    if (origin.empty())
        return std::nullopt;
    const std::string address = std::string(origin) + std::string(DEVIN_TEAM_SETTINGS_PATH);
    auto answer = catalog_service_post(effective.wire_family, credential, address, CATALOG_ANSWER_LIMIT);
    if (!answer || answer->status != 200)
        return std::nullopt;
    return devin_team_settings_decode(answer->body);
}

// The model entries of a Devin or Windsurf answer (read leniently: a model whose two context
// declarations differ keeps field 18, unlike the native catalog reader, which refuses it), filtered
// by the team's settings when there are any: one row per usable configuration.
ModelListPage devin_rows_read(std::string_view body, const std::optional<DevinTeamSettings>& team)
{
    std::vector<DevinCatalogEntry> configs = devin_catalog_models(body);
    // The settings work on the entries before the usable check below, so a configuration they mark
    // unusable yields no row.
    if (team)
        devin_catalog_apply_team(*team, configs);
    ModelListPage page;
    for (DevinCatalogEntry& config : configs) {
        if (!config.usable)
            continue;
        CatalogModelRow row = bare_row(std::move(config.name));
        row.windows = config.context_window;
        row.images = config.images;
        row.default_ = config.default_;
        page.rows.push_back(std::move(row));
    }
    return page;
}

// A plain, case-sensitive search of the raw body, whatever its format. The caller relies on it
// only for status 403.
bool body_says_unauthenticated(std::string_view body) { return body.find("unauthenticated") != std::string_view::npos; }

// The endpoint list of the scope's OpenRouter model; its failure is only a note.
void openrouter_endpoints_fetch(FetchedCatalog& catalog, const ProviderSpec& effective,
                                const CatalogCredential& credential, std::string_view models_address)
{
    // The identifier is checked and escaped before any request goes out. Each way of failing
    // leaves its own note, and the rows already in the catalog are untouched.
    const auto address = openrouter_endpoints_address(models_address, catalog.scope.model);
    if (!address) {
        catalog.notes.emplace_back(NOTE_OPENROUTER_NO_IDENTIFIER);
        return;
    }
    auto answer = catalog_request(effective, credential, *address, CATALOG_ANSWER_LIMIT);
    if (!answer || answer->status != 200) {
        catalog.notes.emplace_back(NOTE_OPENROUTER_NO_ENDPOINTS);
        return;
    }
    catalog.documents.push_back(FetchedDocument{std::move(answer->body), CATALOG_DOCUMENT_OPENROUTER_ENDPOINTS});
}

} // namespace


std::expected<ProviderSpec, std::string> custom_provider_requirements(const ProviderSpec& provider,
                                                                      const CatalogCredential& credential)
{
    // Other providers pass through unchecked; the base URL and API type matter only to custom
    // accounts.
    if (provider.name != "custom")
        return provider;
    if (text::trim_unicode_white_space(credential.base_url).empty())
        return std::unexpected(std::string(state::translate_ui_text("custom requires a base URL: use --url or /accounts")));
    const std::string_view api = text::trim_unicode_white_space(credential.api_type);
    if (api != "openai" && api != "anthropic")
        return std::unexpected(std::string(state::translate_ui_text("custom requires an API type: openai or anthropic")));
    // The change is made on a copy, so the registered provider row stays as it was. API type
    // "openai" keeps the row's own wire family.
    ProviderSpec effective = provider;
    if (api == "anthropic")
        effective.wire_family = WIRE_ANTHROPIC_MESSAGES;
    return effective;
}

namespace {

// The listing query of a provider's models address: without it a provider answers its first page
// only (twenty models at Anthropic), and a longer list comes back cut.
std::string with_listing_query(const ProviderSpec& effective, std::string address)
{
    if (effective.wire_family == WIRE_DEVIN_CONNECT)
        return address;
    // An address whose last path part is "key" is pointed at the list beside it: "/v1/key" becomes
    // "/v1/models". This comes before the query is added, as the comparison needs the address to
    // end in that part.
    if (const size_t slash = address.rfind('/'); slash != std::string::npos && address.substr(slash + 1) == "key")
        address.replace(slash + 1, std::string::npos, "models");
    std::string_view query;
    if (effective.name == "anthropic" || (effective.name == "custom" && effective.wire_family == WIRE_ANTHROPIC_MESSAGES))
        query = "limit=1000";
    else if (effective.name == "google")
        query = "pageSize=1000";
    else if (effective.name == "openrouter")
        query = "output_modalities=text,decisions";
    if (!query.empty()) {
        // An address that already has a query gets the new part joined with "&"; a second "?"
        // would become part of the earlier value.
        address.push_back(address.find('?') == std::string::npos ? '?' : '&');
        address += query;
    }
    return address;
}

// Tries the sources in a fixed order: Codex sign-in, the account's base URL, the Muse host
// variable, then the provider's own address. The first that applies ends the search. The listing
// query is left to catalog_request_address.
CatalogRequestAddress catalog_request_address_bare(const ProviderSpec& effective, const CatalogCredential& credential,
                                                   const state::AccountAddress& address, const state::EnvSource& env)
{
    CatalogRequestAddress out;
    const std::string_view base = without_trailing_slashes(text::trim_unicode_white_space(credential.base_url));
    // The version set here does more than fill the query: it makes catalog_request_address skip
    // the listing query, adds the "codex-client-" attribute and marks the stored document as a
    // Codex list.
    if (credential.sign_in && (address.provider == "openai" || address.provider == "codex")) {
        // No older than the codex program that wrote the home's model cache: a codex account's
        // own home, the default one for an OpenAI sign-in.
        out.codex_client_version = address.provider == "codex" ? codex_account_client_version(env, address)
                                                               : codex_client_version(env);
        out.address = std::string(base.empty() ? CHATGPT_CODEX_BASE : base) + "/models?client_version="
            + *out.codex_client_version;
        return out;
    }
    if (!base.empty()) {
        // Returns even when no address could be made, so a base URL that does not resolve never
        // falls back to the provider's own host, where the account's credential was not meant to
        // go.
        out.address = models_address_from_base(effective, base);
        return out;
    }
    if (effective.name == "muse") {
        const std::string host = env.var("QUARNEL_MUSE_API_HOST").value_or(std::string());
        // A variable of blanks moves nothing: the provider's own address stands.
        if (const std::string_view cleaned = without_trailing_slashes(text::trim_unicode_white_space(host));
            !cleaned.empty()) {
            const std::string origin = cleaned.find("://") == std::string_view::npos ? "https://" + std::string(cleaned)
                                                                                      : std::string(cleaned);
            out.address = origin + std::string(path_of(effective.models_url));
            return out;
        }
    }
    // A template with an unfilled placeholder cannot be asked. The address then stays empty, which
    // the fetch answers with the default model and a note.
    if (!effective.models_url.empty() && effective.models_url.find('{') == std::string_view::npos)
        out.address = std::string(effective.models_url);
    return out;
}

} // namespace

CatalogRequestAddress catalog_request_address(const ProviderSpec& effective, const CatalogCredential& credential,
                                              const state::AccountAddress& address, const state::EnvSource& env)
{
    CatalogRequestAddress out = catalog_request_address_bare(effective, credential, address, env);
    // A Codex address already carries its complete query, so it is left alone.
    if (out.address && !out.codex_client_version)
        out.address = with_listing_query(effective, std::move(*out.address));
    return out;
}

std::optional<std::string> openrouter_endpoints_address(std::string_view models_address, std::string_view model)
{
    if (model.find('/') == std::string_view::npos)
        return std::nullopt;
    // Checks the parts between slashes one by one, the last one after the final slash included.
    // "a/b" passes; "a//b" and "a/" fail on an empty part. It runs before the escaping because
    // dots and slashes pass through that unchanged.
    for (size_t from = 0;;) {
        const size_t slash = model.find('/', from);
        if (!openrouter_part_ok(model.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from)))
            return std::nullopt;
        if (slash == std::string_view::npos)
            break;
        from = slash + 1;
    }
    // The address handed in carries the listing query, which must go before a path can be
    // appended; trailing slashes go with it.
    std::string address(without_trailing_slashes(models_address.substr(0, models_address.find('?'))));
    address.push_back('/');
    for (const char c : model) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // The unreserved URL characters plus "/", which keeps the parts apart. All else is escaped
        // byte by byte, so a space becomes "%20" and a two-byte UTF-8 character two escapes.
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            address.push_back(c);
        } else {
            address.push_back('%');
            text::hex_push_byte(address, byte, text::HexCase::upper);
        }
    }
    address += "/endpoints";
    return address;
}

CatalogFetchResult catalog_response_decode(const CapabilityScope& scope, const state::AccountAddress& address,
                                           const ProviderSpec& provider, const CatalogCredential& credential,
                                           const state::EnvSource& env)
{
    auto effective_or = custom_provider_requirements(provider, credential);
    // The detailed reason from the requirement check is replaced by one general text here.
    if (!effective_or)
        return std::unexpected(decode_error_of(TEXT_ENDPOINT_INVALID));
    const ProviderSpec& effective = *effective_or;
    if (provider.name == "custom") {
        const ConnectionProtocol wanted =
            credential.api_type == "anthropic" ? ConnectionProtocol::Anthropic : ConnectionProtocol::OpenAiChat;
        // The scope was resolved for one protocol. If the account now speaks the other, the rows
        // would be filed under a scope they do not belong to, so nothing is requested.
        if (scope.protocol != wanted)
            return std::unexpected(decode_error_of(TEXT_PROTOCOL_CHANGED));
    }
    // Looks at the endpoint for talking to models, not at the list address: without a known
    // account the scope itself cannot be settled.
    if (effective.endpoint.find("{account_id}") != std::string_view::npos
        && !cloudflare_accounts_lookup(text::trim_unicode_white_space(credential.base_url)))
        return std::unexpected(decode_error_of(TEXT_CLOUDFLARE_UNRESOLVED));

    FetchedCatalog catalog = catalog_from_scope(scope);
    // Antigravity makes its own request and decodes its own answer, so address building and the
    // shared status checks are skipped. Its error message and sign-in flag are passed on as they
    // come.
    if (effective.name == "antigravity") {
        auto served = antigravity_request(credential.key, credential.base_url);
        if (!served)
            return std::unexpected(CatalogError{std::move(served.error().message), served.error().unauthenticated});
        catalog.rows = std::move(served->rows);
        catalog.documents.push_back(FetchedDocument{std::move(served->answer), CATALOG_DOCUMENT_ANTIGRAVITY});
        catalog_rows_newest_first(catalog.rows);
        return catalog;
    }

    const CatalogRequestAddress request = catalog_request_address(effective, credential, address, env);
    if (request.codex_client_version)
        catalog.attributes.push_back("codex-client-" + *request.codex_client_version);
    // No list to ask is a success, not a failure: the catalog holds the default model, if the
    // provider has one, and a note saying why.
    if (!request.address) {
        if (!effective.default_model.empty())
            catalog.rows.push_back(bare_row(std::string(effective.default_model)));
        catalog.notes.emplace_back(NOTE_NO_CATALOG_ENDPOINT);
        catalog_rows_newest_first(catalog.rows);
        return catalog;
    }

    auto answer = catalog_request(effective, credential, *request.address, CATALOG_ANSWER_LIMIT);
    if (!answer)
        return std::unexpected(decode_error_of(TEXT_REQUEST_FAILED));
    if (answer->status != 200) {
        const bool unauthenticated =
            answer->status == 401 || (answer->status == 403 && body_says_unauthenticated(answer->body));
        return std::unexpected(CatalogError{auth_status_message(answer->status, TEXT_LIST_NOT_RECEIVED), unauthenticated});
    }

    std::optional<ModelListPage> page;
    if (effective.name == "devin" || effective.name == "windsurf") {
        // The strict native reader acts as a gate: an answer it refuses fails the fetch before the
        // team settings are asked for. The rows themselves come from the lenient reader.
        if (!native_catalog_read(scope, CATALOG_DOCUMENT_DEVIN_CONFIGS, answer->body))
            return std::unexpected(decode_error_of(TEXT_DEVIN_INVALID));
        page = devin_rows_read(answer->body, devin_team_settings_fetch(effective, credential, *request.address));
    } else if (effective.name == "cloudflare")
        page = cloudflare_list_read(answer->body);
    else
        page = model_list_read(answer->body);
    if (!page)
        return std::unexpected(decode_error_of(TEXT_NOT_A_LIST));
    if (effective.name == "subq")
        subq_rows_fix(page->rows);
    // An empty list counts as a failure, so it cannot take the place of an earlier list. The check
    // follows the subq clean-up, which can remove the last row.
    if (page->rows.empty())
        return std::unexpected(decode_error_of(TEXT_DECODED_NO_MODELS));
    catalog.rows = std::move(page->rows);
    catalog.truncated = page->more;
    // The body is moved away here, so every reader of it has to run above this line.
    catalog.documents.push_back(
        FetchedDocument{std::move(answer->body), document_kind_of(effective.name, request.codex_client_version.has_value())});

    // Comes after the list is stored, so the endpoint document follows the model list in
    // `documents`.
    if (effective.name == "openrouter")
        openrouter_endpoints_fetch(catalog, effective, credential, *request.address);
    catalog_rows_newest_first(catalog.rows);
    return catalog;
}

} // namespace quarnel::accounts
