// accounts/catalog/fetch/antigravity_models.cpp: the Antigravity model-list request and its readers.
#include "accounts/catalog/fetch/antigravity_models.h"

#include <algorithm>
#include <chrono>

#include "ai/effort.h"
#include "ai/http/client.h"
#include "ai/http/error_body.h"
#include "ai/http/provider_error.h"
#include "ai/provider/endpoints.h"
#include "accounts/catalog/sort_keys.h"
#include "accounts/catalog/native/antigravity.h"
#include "accounts/catalog/fetch/catalog_request.h"
#include "accounts/catalog/fetch/model_list.h"
#include "state/lang/lang.h"
#include "json/reader.h"
#include "json/writer.h"
#include "text/ascii.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace {

using json::JsonReader;

// Given to each request separately; a path that falls back to a second request starts with a fresh
// 30 seconds.
constexpr auto CALL_TIMEOUT = std::chrono::seconds(30);
constexpr size_t DETAIL_EXCERPT_CHARS = 200;

constexpr std::string_view TEXT_FAILED = "Antigravity API request failed: {}";
constexpr std::string_view TEXT_NOT_UTF8 = "Antigravity API request failed: the response was not UTF-8";
constexpr std::string_view TEXT_EXPIRED =
    "Antigravity sign-in expired or was revoked; run `quarnel login antigravity` again";
constexpr std::string_view TEXT_SCOPE_HINT =
    "your Antigravity sign-in is missing the aicode scope — run `quarnel login antigravity`";

constexpr std::string_view TEXT_INVALID_JSON = "invalid Antigravity catalog JSON";
constexpr std::string_view TEXT_NO_MODELS = "Antigravity catalog has no models";
constexpr std::string_view TEXT_ID_NOT_UTF8 = "Antigravity catalog model id is not UTF-8";
constexpr std::string_view TEXT_TOO_MANY = "Antigravity catalog exceeds 1024 models";
constexpr std::string_view TEXT_NAMED_NONE = "Antigravity catalog named no models";
constexpr std::string_view TEXT_BAD_WINDOW = "invalid Antigravity maxTokens";
constexpr std::string_view TEXT_BAD_OUTPUT = "invalid Antigravity maxOutputTokens";
constexpr std::string_view TEXT_BAD_IMAGES = "Antigravity supportsImages is invalid";

constexpr std::string_view AVAILABLE_MODELS_PATH = "/v1internal:fetchAvailableModels";
constexpr std::string_view FETCH_CONFIG_PATH = "/v1alpha:fetchConfig";

// The error is a finished, already translated sentence for the person. Callers wrap it in a
// failure without a status, because the HTTP exchange itself succeeded.
template <class T>
using Parsed = std::expected<T, std::string>;

std::unexpected<std::string> parse_fail(std::string_view english)
{
    return std::unexpected(std::string(state::translate_ui_text(english)));
}

// An empty status means there was no usable HTTP answer: a bad address, a transport failure, a
// body that is not UTF-8, or JSON that did not parse. Callers that choose a fallback by status
// depend on that difference.
AntigravityFailure failure(std::optional<uint16_t> status, std::string message)
{
    return AntigravityFailure{status, std::move(message)};
}

std::string failed_because(std::string_view why) { return state::translate_filled(TEXT_FAILED, {why}); }

// What the person learns of a refused request: the body's own error line, else a short
// terminal-safe excerpt of it.
std::string status_detail(std::string_view body)
{
    // The fallback excerpt is trimmed, flattened and limited to DETAIL_EXCERPT_CHARS, so a long
    // error page cannot flood the message.
    if (std::optional<std::string> message = ai::http::error_body_message(body))
        return std::move(*message);
    std::string excerpt;
    text::push_flat_safe_text(text::trim_unicode_white_space(body), excerpt, DETAIL_EXCERPT_CHARS);
    return excerpt;
}

// Decides whether a 403 is explained as a missing scope. The specific "aicode_scope_missing" is
// enough for any address; the general "access_token_scope_insufficient" counts only for a v1alpha
// address, known by its host or by "/v1alpha:" in the path. The path test also covers a configured
// base of another host.
bool scope_hint_applies(std::string_view address, std::string_view body)
{
    if (body.empty() || !text::utf8_is_valid(body))
        return false;
    const std::string lower = ai::http::ascii_lower(body);
    if (lower.find("aicode_scope_missing") != std::string::npos)
        return true;
    // Cuts the scheme off, leaving what follows "://"; the constant therefore has to contain a
    // scheme.
    const std::string_view v1alpha_host = ANTIGRAVITY_V1ALPHA_BASE.substr(ANTIGRAVITY_V1ALPHA_BASE.find("://") + 3);
    return lower.find("access_token_scope_insufficient") != std::string::npos &&
           (address.find(v1alpha_host) != std::string_view::npos || address.find("/v1alpha:") != std::string_view::npos);
}


// An unsigned integer as the answers write it: decimal digits (a leading "+" tolerated) that
// fit 64 bits; a quoted number, a fraction, an exponent or a sign is none.
std::optional<uint64_t> unsigned_of(std::string_view raw)
{
    JsonReader reader(raw);
    auto value = json_u64_value(reader);
    if (!value)
        return std::nullopt;
    return *value;
}

// A string value decoded strictly and checked as UTF-8; another well-formed value is none.
Parsed<std::optional<std::string>> string_or_none(std::string_view raw)
{
    // The first byte decides the type, so null, a number or an object gives none, while a string
    // with a bad escape or bad UTF-8 fails the whole parse.
    if (raw.empty() || raw.front() != '"')
        return std::optional<std::string>{};
    JsonReader reader(raw);
    auto token = json::json_read_string(reader);
    std::string text;
    if (!token || !json::json_unescape_strict_into(token->bytes, text) || !text::utf8_is_valid(text))
        return parse_fail(TEXT_INVALID_JSON);
    return std::optional<std::string>(std::move(text));
}

// The elements of an array given as raw text; another value has none.
Parsed<std::vector<std::string_view>> antigravity_array_items(std::string_view raw)
{
    std::vector<std::string_view> items;
    // Not being an array is no error here, which lets optional lists be absent or null; only an
    // array that breaks off or is malformed fails.
    if (raw.empty() || raw.front() != '[')
        return items;
    JsonReader reader(raw);
    if (!json::json_begin_array(reader))
        return parse_fail(TEXT_INVALID_JSON);
    for (;;) {
        auto more = json::json_array_has_next(reader);
        if (!more)
            return parse_fail(TEXT_INVALID_JSON);
        if (!*more)
            return items;
        auto item = json::json_read_raw_value(reader);
        if (!item)
            return parse_fail(TEXT_INVALID_JSON);
        // The items are views into the caller's text and must not outlive it.
        items.push_back(*item);
    }
}

// The string elements of an array; another well-formed value is the empty list.
Parsed<std::vector<std::string>> string_list(std::string_view raw)
{
    std::vector<std::string> out;
    // Elements that are not strings are skipped: ["a", 1, "b"] gives "a" and "b".
    for (const std::string_view item : QUARNEL_TRY(antigravity_array_items(raw))) {
        std::optional<std::string> text = QUARNEL_TRY(string_or_none(item));
        if (text)
            out.push_back(std::move(*text));
    }
    return out;
}

// Walks the members of an object given as raw text: `visit(key, raw value)`; a reader error is
// "invalid Antigravity catalog JSON". The key is its text between the quotes, undecoded.
template <class Visit>
Parsed<void> members_walk(std::string_view raw, Visit&& visit)
{
    // An error from `visit` ends the walk at once and is passed on unchanged. Members are visited
    // in document order and repeated keys are not merged, so for a visitor that simply assigns,
    // the last one counts.
    JsonReader reader(raw);
    if (!json::json_begin_object(reader))
        return parse_fail(TEXT_INVALID_JSON);
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key)
            return parse_fail(TEXT_INVALID_JSON);
        // A successful read without a key marks the closing brace.
        if (!*key)
            return {};
        auto value = json::json_read_raw_value(reader);
        if (!value)
            return parse_fail(TEXT_INVALID_JSON);
        QUARNEL_TRY(visit(**key, *value));
    }
}

// Looks at the first byte alone, so it relies on raw values starting without white space; the
// comparisons with "true" and "null" in this code rely on the same. Whether the object is well
// formed shows when it is walked.
bool is_object(std::string_view raw) { return !raw.empty() && raw.front() == '{'; }

// Starts from the fresh row so that fields the answer does not mention keep their defaults. The id
// may be empty at first, as in config_model_parse, which fills in the name after its walk.
CatalogModelRow present_row(std::string id)
{
    CatalogModelRow row = catalog_row_fresh();
    row.name = std::move(id);
    row.in_catalog = true;
    return row;
}

// Reads one member of the "models" object; a disabled model gives none. `disabled` is judged after
// the walk, so its place among the members does not matter, and a disabled model with a malformed
// limit still fails the catalog.
Parsed<std::optional<CatalogModelRow>> available_model_parse(std::string_view id, std::string_view raw,
                                                            const std::optional<std::string>& default_id)
{
    if (!is_object(raw))
        return parse_fail(TEXT_INVALID_JSON);
    bool disabled = false;
    CatalogModelRow row = present_row(std::string(id));
    QUARNEL_TRY(members_walk(raw, [&](const json::JsonRawStr& key, std::string_view value) -> Parsed<void> {
        if (json::json_key_equals(key, "disabled")) {
            disabled = value == "true";
        } else if (json::json_key_equals(key, "maxTokens")) {
            // Unlike maxOutputTokens below, a null here is an error, not a missing value.
            std::optional<uint64_t> count = unsigned_of(value);
            if (!count)
                return parse_fail(TEXT_BAD_WINDOW);
            row.windows = *count;
        } else if (json::json_key_equals(key, "supportsImages")) {
            if (value != "true" && value != "false")
                return parse_fail(TEXT_BAD_IMAGES);
            row.images = value == "true";
        } else if (json::json_key_equals(key, "maxOutputTokens")) {
            // An explicit null is treated like an absent member and leaves the row's output room
            // alone.
            if (value == "null")
                return {};
            std::optional<uint64_t> count = unsigned_of(value);
            if (!count)
                return parse_fail(TEXT_BAD_OUTPUT);
            row.room = *count;
        }
        return {};
    }));
    if (disabled)
        return std::optional<CatalogModelRow>{};
    row.default_ = default_id && *default_id == row.name;
    return std::optional<CatalogModelRow>(std::move(row));
}

// Turns the level words into an effort set. Case and surrounding white space are ignored and
// unknown words dropped: [" high", "EXTRA_HIGH", "xhigh", "other"] becomes high and xhigh with the
// known mark.
Parsed<ai::EffortSet> thinking_levels_parse(std::string_view raw)
{
    std::vector<std::string_view> words;
    for (const std::string& level : QUARNEL_TRY(string_list(raw))) {
        const std::string upper = text::ascii_upper(text::trim_unicode_white_space(level));
        std::string_view word;
        if (upper == "LOW")
            word = "low";
        else if (upper == "MINIMAL")
            word = "minimal";
        else if (upper == "MEDIUM")
            word = "medium";
        else if (upper == "HIGH")
            word = "high";
        else if (upper == "XHIGH" || upper == "EXTRA_HIGH")
            word = "xhigh";
        // XHIGH and EXTRA_HIGH map to the same word, so repeats are dropped before the set is
        // parsed.
        if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end())
            words.push_back(word);
    }
    // With no recognised word the result is 0, unknown, and not a known but empty set.
    if (words.empty())
        return ai::EffortSet{0};
    const ai::EffortList levels = ai::effort_set_parse(words);
    return static_cast<ai::EffortSet>(ai::effort_list_mask(levels) | ai::EFFORT_SET_KNOWN);
}

// Finds the output limit inside a generationConfig. None means that the value is no object or
// states no limit; a limit that is present but not an unsigned integer is an error.
Parsed<std::optional<uint64_t>> generation_output_parse(std::string_view raw)
{
    std::optional<uint64_t> found;
    if (!is_object(raw))
        return found;
    QUARNEL_TRY(members_walk(raw, [&](const json::JsonRawStr& key, std::string_view value) -> Parsed<void> {
        if (!json::json_key_equals(key, "maxOutputTokens") || value == "null")
            return {};
        std::optional<uint64_t> count = unsigned_of(value);
        if (!count)
            return parse_fail(TEXT_BAD_OUTPUT);
        found = count;
        return {};
    }));
    return found;
}

// Reads one model in the fetchConfig form, used for plain models and for those inside experiences.
// Entries that are no object or have no id give none and are passed over by the callers, while a
// malformed limit fails the whole answer.
Parsed<std::optional<CatalogModelRow>> config_model_parse(std::string_view raw)
{
    if (!is_object(raw))
        return std::optional<CatalogModelRow>{};
    std::optional<std::string> name;
    std::optional<std::string> model_id;
    CatalogModelRow row = present_row({});
    QUARNEL_TRY(members_walk(raw, [&](const json::JsonRawStr& key, std::string_view value) -> Parsed<void> {
        if (json::json_key_equals(key, "name")) {
            name = QUARNEL_TRY(string_or_none(value));
        } else if (json::json_key_equals(key, "modelId")) {
            model_id = QUARNEL_TRY(string_or_none(value));
        } else if (json::json_key_equals(key, "inputTokenLimit")) {
            if (value == "null")
                return {};
            std::optional<uint64_t> count = unsigned_of(value);
            if (!count)
                return parse_fail(TEXT_BAD_WINDOW);
            row.windows = *count;
        } else if (json::json_key_equals(key, "outputTokenLimit")) {
            if (value == "null")
                return {};
            std::optional<uint64_t> count = unsigned_of(value);
            if (!count)
                return parse_fail(TEXT_BAD_OUTPUT);
            // A zero must not erase a limit already taken from generationConfig. With 0 here and
            // 8192 there the row gets 8192; with 65536 here and 8192 there it gets 65536,
            // whichever member comes first.
            if (*count != 0)
                row.room = *count;
        } else if (json::json_key_equals(key, "generationConfig")) {
            // A non-zero outputTokenLimit wins over the generation config in either order.
            std::optional<uint64_t> found = QUARNEL_TRY(generation_output_parse(value));
            if (found && row.room == 0)
                row.room = *found;
        } else if (json::json_key_equals(key, "supportedFeatures")) {
            // Image support can come from this list or from the MIME types below; each can set the
            // flag and neither clears it, so their order does not matter.
            for (const std::string& feature : QUARNEL_TRY(string_list(value)))
                if (feature == "IMAGE_INPUT")
                    row.images = true;
        } else if (json::json_key_equals(key, "agySupportedMimeTypes")) {
            for (const std::string& type : QUARNEL_TRY(string_list(value)))
                if (type.starts_with("image/"))
                    row.images = true;
        } else if (json::json_key_equals(key, "supportedThinkingLevels")) {
            row.efforts = QUARNEL_TRY(thinking_levels_parse(value));
        }
        return {};
    }));
    // modelId is preferred, and a missing or null one falls back to name. An empty modelId string
    // does not fall back: the entry is dropped.
    std::optional<std::string>& id = model_id ? model_id : name;
    if (!id || id->empty())
        return std::optional<CatalogModelRow>{};
    row.name = std::move(*id);
    return std::optional<CatalogModelRow>(std::move(row));
}

// The first row of an id wins; experience models come before the plain list.
Parsed<void> row_push(std::vector<CatalogModelRow>& rows, CatalogModelRow row)
{
    // Repeats are checked before the limit, so a full list still accepts an id it already holds,
    // while one more new id fails the catalog.
    if (std::any_of(rows.begin(), rows.end(), [&](const CatalogModelRow& held) { return held.name == row.name; }))
        return {};
    if (rows.size() >= ANTIGRAVITY_MODELS_MAX)
        return parse_fail(TEXT_TOO_MANY);
    rows.push_back(std::move(row));
    return {};
}

// Collects agentExperiences.experienceNames from the surface configuration. If either level is
// missing, or is of another type, the list is empty, which experiences_parse takes as no
// restriction.
Parsed<std::vector<std::string>> experience_names_parse(std::string_view raw)
{
    std::vector<std::string> names;
    if (!is_object(raw))
        return names;
    QUARNEL_TRY(members_walk(raw, [&](const json::JsonRawStr& key, std::string_view value) -> Parsed<void> {
        if (!json::json_key_equals(key, "agentExperiences") || !is_object(value))
            return {};
        return members_walk(value, [&](const json::JsonRawStr& inner, std::string_view list) -> Parsed<void> {
            if (json::json_key_equals(inner, "experienceNames"))
                names = QUARNEL_TRY(string_list(list));
            return {};
        });
    }));
    return names;
}

Parsed<bool> surface_disabled_parse(std::string_view raw)
{
    bool disabled = false;
    if (!is_object(raw))
        return disabled;
    QUARNEL_TRY(members_walk(raw, [&](const json::JsonRawStr& key, std::string_view value) -> Parsed<void> {
        // Values that do not begin like a boolean are ignored and leave the surface enabled; one
        // that does must be a valid literal.
        if (!json::json_key_equals(key, "disabled") || value.empty() || (value.front() != 't' && value.front() != 'f'))
            return {};
        JsonReader reader(value);
        auto literal = json::json_read_bool(reader);
        if (!literal)
            return parse_fail(TEXT_INVALID_JSON);
        disabled = *literal;
        return {};
    }));
    return disabled;
}

// Appends the models of the usable experiences and records the ids of disabled ones, which
// config_models_parse then leaves out. An empty `allowed` admits all experiences; otherwise one
// without a name, or with a name not listed, is skipped.
Parsed<void> experiences_parse(std::string_view raw, const std::vector<std::string>& allowed,
                               std::vector<CatalogModelRow>& rows, std::vector<std::string>& disabled_ids)
{
    for (std::string_view element : QUARNEL_TRY(antigravity_array_items(raw))) {
        if (!is_object(element))
            continue;
        std::optional<std::string> name;
        // Kept as raw text and parsed after the walk, so an element without a model is skipped
        // before any row is built.
        std::optional<std::string_view> model;
        bool disabled = false;
        QUARNEL_TRY(members_walk(element, [&](const json::JsonRawStr& key, std::string_view value) -> Parsed<void> {
            if (json::json_key_equals(key, "name"))
                name = QUARNEL_TRY(string_or_none(value));
            else if (json::json_key_equals(key, "model"))
                model = value;
            else if (json::json_key_equals(key, "surfaceConfig"))
                disabled = QUARNEL_TRY(surface_disabled_parse(value));
            return {};
        }));
        if (!model)
            continue;
        std::optional<CatalogModelRow> row = QUARNEL_TRY(config_model_parse(*model));
        if (!row)
            continue;
        // Tested before the allowed names on purpose of effect: a disabled experience blocks its
        // model from the plain list even when its name is not allowed, whereas one that is merely
        // not allowed leaves its model free to appear there.
        if (disabled) {
            disabled_ids.push_back(row->name);
            continue;
        }
        if (!allowed.empty() && (!name || std::find(allowed.begin(), allowed.end(), *name) == allowed.end()))
            continue;
        QUARNEL_TRY(row_push(rows, std::move(*row)));
    }
    return {};
}

// Has to run after experiences_parse, which fills `disabled_ids` and pushes the rows that win over
// plain entries of the same id.
Parsed<void> config_models_parse(std::string_view raw, std::vector<CatalogModelRow>& rows,
                                 const std::vector<std::string>& disabled_ids)
{
    for (std::string_view element : QUARNEL_TRY(antigravity_array_items(raw))) {
        std::optional<CatalogModelRow> row = QUARNEL_TRY(config_model_parse(element));
        if (!row || std::find(disabled_ids.begin(), disabled_ids.end(), row->name) != disabled_ids.end())
            continue;
        QUARNEL_TRY(row_push(rows, std::move(*row)));
    }
    return {};
}

} // namespace

// Makes one request and sorts its outcome: the body for a 2xx answer, otherwise a failure with a
// message ready to show. It does not retry; choosing another address is left to the callers.
// Passing no body also leaves out the content-type header, which differs from passing "{}".
AntigravityCallResult antigravity_call(std::string_view method, std::string_view address, std::string_view token,
                                       std::optional<std::string_view> body)
{
    ai::http::HeaderList headers;
    headers.emplace_back("authorization", "Bearer " + std::string(token));
    headers.emplace_back("user-agent", std::string(ai::provider::CODE_ASSIST_USER_AGENT));
    headers.emplace_back("x-goog-api-client", std::string(ai::provider::CODE_ASSIST_API_CLIENT));
    headers.emplace_back("client-metadata", std::string(ai::provider::CODE_ASSIST_CLIENT_METADATA));
    if (body)
        headers.emplace_back("content-type", "application/json");

    // The address is checked before anything is sent, so a bad one fails without a status.
    auto url = endpoint_url_check(address);
    if (!url)
        return std::unexpected(failure(std::nullopt, failed_because(url.error())));
    ai::http::HttpClient client;
    client.origin = *url;
    const ai::http::HttpRequest request{method, headers, body.value_or(std::string_view()), ANTIGRAVITY_ANSWER_LIMIT};
    auto answer = ai::http::http_request(client, request, CALL_TIMEOUT);
    if (!answer)
        return std::unexpected(failure(std::nullopt, failed_because(ai::http::describe_provider_error(answer.error()))));
    const uint16_t status = answer->status;
    // The answer's body is left out here, since signing in again is the remedy whatever it says.
    if (status == 401)
        return std::unexpected(failure(401, std::string(state::translate_ui_text(TEXT_EXPIRED))));
    // A success that is not UTF-8 is reported without a status, so it is not mistaken for a
    // refusal or an unserved method.
    if (status >= 200 && status <= 299) {
        if (!text::utf8_is_valid(answer->body))
            return std::unexpected(failure(std::nullopt, std::string(state::translate_ui_text(TEXT_NOT_UTF8))));
        return std::move(answer->body);
    }
    // The trace values are added to the detail before it is wrapped, so a 500 reads "HTTP 500: "
    // followed by the detail and then the trace.
    std::string detail = status_detail(answer->body);
    ai::http::error_append_trace(detail, ai::http::header_find(answer->headers, "x-cloudaicompanion-trace-id"),
                                 ai::http::header_find(answer->headers, "x-goog-sherlog-link"));
    std::string message = failed_because("HTTP " + std::to_string(status) + ": " + detail);
    // The hint is added on a line of its own and keeps the server's message above it.
    if (status == 403 && scope_hint_applies(address, answer->body)) {
        message += '\n';
        message += state::translate_ui_text(TEXT_SCOPE_HINT);
    }
    return std::unexpected(failure(status, std::move(message)));
}

std::string antigravity_base_normalize(std::string_view configured)
{
    std::string_view base = text::trim_unicode_white_space(configured);
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return std::string(base);
}

// With no base, or the production base, the daily base is asked first and production second; when
// both fail, the caller sees production's error. A failure without a status differs from 401 and
// 403, so transport errors are retried there too. Any other configured base is asked once.
AntigravityCallResult antigravity_post_internal(std::string_view token, std::string_view base_url, std::string_view path,
                                                std::string_view body)
{
    const std::string base = antigravity_base_normalize(base_url);
    const bool production = base.empty() || base == ANTIGRAVITY_PRODUCTION_BASE;
    const std::string first = production ? std::string(ANTIGRAVITY_DAILY_BASE) : base;
    AntigravityCallResult answer = antigravity_call("POST", first + std::string(path), token, body);
    // A refused sign-in is the same on production: only other failures try there.
    if (!answer && production && answer.error().status != 401 && answer.error().status != 403)
        return antigravity_call("POST", std::string(ANTIGRAVITY_PRODUCTION_BASE) + std::string(path), token, body);
    return answer;
}

// Sends the project as the whole body; a blank project gives "{}" instead of an empty name. The
// writer takes care of escaping.
AntigravityCallResult antigravity_post_with_project(std::string_view token, std::string_view base_url,
                                                    std::string_view project, std::string_view path)
{
    const std::string_view bound = text::trim_unicode_white_space(project);
    std::string body = "{}";
    if (!bound.empty()) {
        json::JsonWriter w;
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "project");
        json::jsonw_string(w, bound);
        json::jsonw_end_object(w);
        body = std::move(w.buffer);
    }
    return antigravity_post_internal(token, base_url, path, body);
}

// These statuses say that the address does not offer the method, so another one may be tried. A
// failure without a status is not one of them: an unreachable host does not count as an unserved
// method.
bool antigravity_method_not_served(const AntigravityFailure& failed)
{
    return failed.status && (*failed.status == 404 || *failed.status == 410 || *failed.status == 501);
}

// The daily and production bases are replaced by the v1alpha base, as is an empty one; a custom
// base is kept, so it has to serve the v1alpha path itself.
std::string antigravity_v1alpha_base(std::string_view configured)
{
    const std::string base = antigravity_base_normalize(configured);
    if (base.empty() || base == ANTIGRAVITY_DAILY_BASE || base == ANTIGRAVITY_PRODUCTION_BASE)
        return std::string(ANTIGRAVITY_V1ALPHA_BASE);
    return base;
}

// Has three outcomes: an error for an answer that cannot be used, none when it is well formed but
// leaves no enabled model, and otherwise the sorted rows. antigravity_catalog_fetch goes on to the
// second request on none, but not on an error.
std::expected<std::optional<std::vector<CatalogModelRow>>, std::string> antigravity_available_models_parse(
    std::string_view text)
{
    JsonReader probe(text);
    if (probe.peek() != '{')
        return parse_fail(TEXT_INVALID_JSON);
    std::optional<std::string_view> models;
    std::optional<std::string> default_id;
    // The walk starts where the probe found the opening brace.
    QUARNEL_TRY(members_walk(text.substr(probe.position()),
                             [&](const json::JsonRawStr& key, std::string_view value) -> Parsed<void> {
        if (json::json_key_equals(key, "models")) {
            // Parsed after the walk, because the default id may follow "models" and the rows need
            // it to set their default mark.
            models = value;
        } else if (json::json_key_equals(key, "defaultAgentModelId") || json::json_key_equals(key, "default_agent_model_id")) {
            // The default id is only a mark on a row, so a value that is no string, cannot be
            // decoded or is blank is ignored and does not fail the catalog.
            if (value.empty() || value.front() != '"')
                return {};
            JsonReader reader(value);
            auto token = json::json_read_string(reader);
            std::string decoded;
            if (!token || !json::json_unescape_into(token->bytes, decoded))
                return {};
            if (!text::trim_unicode_white_space(decoded).empty())
                default_id = std::move(decoded);
        }
        return {};
    }));
    if (!models)
        return parse_fail(TEXT_NO_MODELS);
    if (!is_object(*models))
        return parse_fail(TEXT_INVALID_JSON);
    std::vector<CatalogModelRow> rows;
    QUARNEL_TRY(members_walk(*models, [&](const json::JsonRawStr& key, std::string_view value) -> Parsed<void> {
        // The key becomes the row's name, so it is checked before a row is built from it.
        if (!text::utf8_is_valid(key.bytes))
            return parse_fail(TEXT_ID_NOT_UTF8);
        std::optional<CatalogModelRow> row = QUARNEL_TRY(available_model_parse(key.bytes, value, default_id));
        if (!row)
            return {};
        rows.push_back(std::move(*row));
        // Counted after the push, so exactly ANTIGRAVITY_MODELS_MAX rows pass and one more fails.
        // Disabled models returned earlier and do not count.
        if (rows.size() > ANTIGRAVITY_MODELS_MAX)
            return parse_fail(TEXT_TOO_MANY);
        return {};
    }));
    if (rows.empty())
        return std::optional<std::vector<CatalogModelRow>>{};
    antigravity_models_sort(rows);
    return std::optional<std::vector<CatalogModelRow>>(std::move(rows));
}

// Reads the fetchConfig answer. The two lists are held as raw text until the walk is over, because
// the allowed names in agySurfaceConfig must be known before experiences are filtered, wherever
// that member stands.
std::expected<std::vector<CatalogModelRow>, std::string> antigravity_fetch_config_parse(std::string_view text)
{
    JsonReader probe(text);
    if (probe.peek() != '{')
        return parse_fail(TEXT_INVALID_JSON);
    std::optional<std::string_view> models;
    std::optional<std::string_view> experiences;
    std::vector<std::string> allowed;
    QUARNEL_TRY(members_walk(text.substr(probe.position()),
                             [&](const json::JsonRawStr& key, std::string_view value) -> Parsed<void> {
        if (json::json_key_equals(key, "availableModels"))
            models = value;
        else if (json::json_key_equals(key, "availableExperiences"))
            experiences = value;
        else if (json::json_key_equals(key, "agySurfaceConfig"))
            allowed = QUARNEL_TRY(experience_names_parse(value));
        return {};
    }));
    std::vector<CatalogModelRow> rows;
    std::vector<std::string> disabled_ids;
    // Experiences go first: their rows win over plain ones of the same id, and their disabled ids
    // filter the plain list.
    if (experiences)
        QUARNEL_TRY(experiences_parse(*experiences, allowed, rows, disabled_ids));
    if (models)
        QUARNEL_TRY(config_models_parse(*models, rows, disabled_ids));
    // No enabled model is an error here, unlike in antigravity_available_models_parse, because the
    // fetch has no further source to turn to.
    if (rows.empty())
        return parse_fail(TEXT_NAMED_NONE);
    antigravity_models_sort(rows);
    return rows;
}

// Asks fetchAvailableModels first and turns to fetchConfig in two cases: the method is not served,
// or its answer holds no enabled model. Other failures end the fetch, so a 401, a 500 or malformed
// JSON from the first request is what the caller sees. The result carries the rows with the raw
// text they came from.
AntigravityCatalogResult antigravity_catalog_fetch(std::string_view token, std::string_view base_url)
{
    std::string base = antigravity_base_normalize(base_url);
    if (base.empty() || base == ANTIGRAVITY_PRODUCTION_BASE)
        base = std::string(ANTIGRAVITY_DAILY_BASE);
    AntigravityCallResult first = antigravity_call("POST", base + std::string(AVAILABLE_MODELS_PATH), token, "{}");
    if (!first && !antigravity_method_not_served(first.error()))
        return std::unexpected(std::move(first.error()));
    if (first) {
        auto parsed = antigravity_available_models_parse(*first);
        if (!parsed)
            return std::unexpected(failure(std::nullopt, std::move(parsed.error())));
        // The outer value says that parsing worked, the inner one that there are rows. The text is
        // moved out only now, after the parser has finished with its views into it.
        if (*parsed)
            return AntigravityCatalog{std::move(**parsed), std::move(*first)};
    }
    const std::string address = antigravity_v1alpha_base(base_url) + std::string(FETCH_CONFIG_PATH);
    AntigravityCallResult second = antigravity_call("GET", address, token, std::nullopt);
    if (!second)
        return std::unexpected(std::move(second.error()));
    auto rows = antigravity_fetch_config_parse(*second);
    if (!rows)
        return std::unexpected(failure(std::nullopt, std::move(rows.error())));
    return AntigravityCatalog{std::move(*rows), std::move(*second)};
}

// Reduces the status to one flag for callers that need to know whether the sign-in was refused.
// Only 401 and 403 set it; a failure without a status compares unequal to both.
std::expected<AntigravityCatalog, AntigravityRequestFailure> antigravity_request(std::string_view token,
                                                                                std::string_view base_url)
{
    AntigravityCatalogResult fetched = antigravity_catalog_fetch(token, base_url);
    if (!fetched) {
        const bool refused = fetched.error().status == 401 || fetched.error().status == 403;
        return std::unexpected(AntigravityRequestFailure{std::move(fetched.error().message), refused});
    }
    return std::move(*fetched);
}

} // namespace quarnel::accounts
