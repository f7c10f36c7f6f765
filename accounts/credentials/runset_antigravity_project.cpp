// accounts/credentials/runset_antigravity_project.cpp: binding an Antigravity sign-in to its Cloud
// project.
#include "accounts/credentials/runset_antigravity_project.h"

#include <array>
#include <thread>
#include <utility>

#include "ai/http/error_body.h"
#include "accounts/agy/token_file.h"
#include "accounts/catalog/fetch/antigravity_models.h"
#include "state/lang/lang.h"
#include "text/packed_rows.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "json/reader.h"
#include "json/writer.h"
#include "text/ascii.h"

namespace quarnel::accounts {

namespace {

constexpr std::string_view LOAD_PATH = "/v1internal:loadCodeAssist";
constexpr std::string_view ONBOARD_PATH = "/v1internal:onboardUser";
constexpr size_t POLLS = 8;
constexpr size_t TIERS_LOOKED_AT = 16;
constexpr size_t REFUSALS_LOOKED_AT = 8;
constexpr size_t REASON_CHARS = 512;
constexpr auto POLL_PAUSE = std::chrono::milliseconds(500);

constexpr std::string_view TEXT_NO_PROJECT =
    "Antigravity returned no Cloud project (loadCodeAssist is read-only); open Antigravity once to provision your "
    "account and try again";
constexpr std::string_view TEXT_BINDING_FAILED = "Antigravity project binding failed: {}";
constexpr std::string_view TEXT_BINDING_NOT_UTF8 = "Antigravity project binding failed: the response was not UTF-8";
constexpr std::string_view TEXT_API_FAILED = "Antigravity API request failed: {}";
constexpr std::string_view TEXT_API_NOT_UTF8 = "Antigravity API request failed: the response was not UTF-8";

struct Reason {
    std::string_view code;
    std::string_view text;
};
constexpr auto each_reason_text = [](Reason& row, auto&& text) { text(row.code); text(row.text); };
constexpr auto REASONS_PACKED = text::pack_rows([] { return std::array<Reason, 13>{{
    {"RESTRICTED_AGE", "Antigravity is restricted by account age requirements"},
    {"QUOTA_EXCEEDED", "Antigravity account quota is exceeded"},
    {"NON_USER_ACCOUNT", "Antigravity requires a personal user account"},
    {"ACCOUNT_SUSPENDED", "this Antigravity account is suspended"},
    {"UNSUPPORTED_CLIENT", "this Antigravity client version is no longer supported"},
    {"TIER_NOT_AVAILABLE", "no Antigravity plan tier is available for this account"},
    {"WORKSPACE_DISABLED", "Antigravity is disabled by your Workspace administrator"},
    {"TERMS_NOT_ACCEPTED", "Antigravity terms of service have not been accepted yet"},
    {"VALIDATION_REQUIRED", "Antigravity account verification is required"},
    {"UNSUPPORTED_LOCATION", "Antigravity is not available in this location"},
    {"INVALID_CLOUD_PROJECT", "the bound Google Cloud project is not valid for Antigravity"},
    {"FREE_TIER_NOT_ELIGIBLE", "this account is not eligible for the Antigravity free tier"},
    {"GOOGLE_TOS_NOT_SUPPORTED_BY_CLIENT",
     "Google Terms of Service must be accepted in the browser before using Antigravity"},
}}; }, each_reason_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<REASONS_PACKED, decltype(each_reason_text)>> REASONS{};

std::optional<std::string> field_string(std::string_view object, std::string_view key)
{
    const std::optional<std::string_view> raw = ai::http::json_member_raw(object, key);
    if (!raw)
        return std::nullopt;
    return ai::http::json_string_read(*raw);
}

std::string_view field_raw(std::string_view object, std::string_view key)
{
    return ai::http::json_member_raw(object, key).value_or(std::string_view());
}

// The elements of a raw array, at most `most`; an element that cannot be passed over ends the
// walk with what was found.
std::vector<std::string_view> array_elements(std::string_view raw, size_t most)
{
    std::vector<std::string_view> out;
    json::JsonReader reader(raw);
    if (!json::json_begin_array(reader))
        return out;
    while (out.size() < most) {
        auto more = json::json_array_has_next(reader);
        if (!more || !*more)
            break;
        auto element = json::json_read_raw_value(reader);
        if (!element)
            break;
        out.push_back(*element);
    }
    return out;
}

// The text trimmed, each control character a space, at most 512 characters kept.
std::string reason_clean(std::string_view text)
{
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    std::string out;
    size_t chars = 0;
    for (size_t at = 0; at < trimmed.size() && chars < REASON_CHARS; ++chars) {
        const text::Utf8Step step = text::utf8_decode_at(trimmed, at);
        const char32_t c = step.code_point;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            out.push_back(' ');
        else
            out.append(trimmed.substr(at, step.length));
        at += step.length;
    }
    return out;
}

// A failure of the catalog code's sender, in the binding's own wording.
std::string binding_message(const AntigravityFailure& failure)
{
    if (failure.status == 401)
        return failure.message;
    if (failure.message == state::translate_ui_text(TEXT_API_NOT_UTF8))
        return std::string(state::translate_ui_text(TEXT_BINDING_NOT_UTF8));
    const std::string prefix = state::translate_filled(TEXT_API_FAILED, {""});
    if (failure.message.starts_with(prefix))
        return state::translate_filled(TEXT_BINDING_FAILED, {std::string_view(failure.message).substr(prefix.size())});
    return failure.message;
}

void metadata_write(json::JsonWriter& writer)
{
    json::jsonw_key(writer, "metadata");
    json::jsonw_begin_object(writer);
    json::jsonw_key(writer, "ideType");
    json::jsonw_string(writer, "ANTIGRAVITY");
    json::jsonw_key(writer, "platform");
    json::jsonw_string(writer, "PLATFORM_UNSPECIFIED");
    json::jsonw_key(writer, "pluginType");
    json::jsonw_string(writer, "GEMINI");
    json::jsonw_end_object(writer);
}

} // namespace

std::string load_code_assist_body()
{
    json::JsonWriter writer;
    json::jsonw_begin_object(writer);
    metadata_write(writer);
    json::jsonw_end_object(writer);
    return std::string(writer.text());
}

std::string onboard_user_body(std::string_view tier)
{
    json::JsonWriter writer;
    json::jsonw_begin_object(writer);
    json::jsonw_key(writer, "tierId");
    json::jsonw_string(writer, tier);
    metadata_write(writer);
    json::jsonw_end_object(writer);
    return std::string(writer.text());
}

std::optional<std::string> companion_project_read(std::string_view answer)
{
    const std::string_view raw = field_raw(answer, "cloudaicompanionProject");
    if (raw.empty())
        return std::nullopt;
    std::optional<std::string> project = field_string(raw, "id");
    if (!project)
        project = field_string(answer, "cloudaicompanionProject");
    if (!project)
        return std::nullopt;
    const std::string_view trimmed = text::trim_unicode_white_space(*project);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> operation_project_read(std::string_view answer)
{
    const std::string_view response = field_raw(answer, "response");
    if (!response.empty())
        if (std::optional<std::string> project = companion_project_read(response))
            return project;
    return companion_project_read(answer);
}

bool operation_is_done(std::string_view answer)
{
    json::JsonReader reader(answer);
    std::optional<bool> done;
    (void)json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (!done && json::json_key_equals(key, "done")) {
            if (reader.peek() == 't') {
                auto value = json::json_read_bool(reader);
                if (!value)
                    return std::unexpected(value.error());
                done = *value;
                return {};
            }
            done = false;
        }
        return json::json_skip_value(reader);
    });
    return done.value_or(false);
}

std::optional<std::string> allowed_tier_pick(std::string_view answer)
{
    const std::string_view raw = field_raw(answer, "allowedTiers");
    std::optional<std::string> first;
    for (const std::string_view element : array_elements(raw, TIERS_LOOKED_AT)) {
        if (!text::utf8_is_valid(element))
            continue;
        const std::optional<std::string> id = field_string(element, "id");
        if (!id || text::trim_unicode_white_space(*id).empty())
            continue;
        if (element.find("\"isDefault\":true") != std::string_view::npos ||
            element.find("\"isDefault\": true") != std::string_view::npos)
            return id;
        if (!first)
            first = id;
    }
    return first;
}

std::optional<std::string> ineligibility_reason_text(std::string_view code)
{
    const std::string key = text::ascii_upper(text::trim_unicode_white_space(code));
    for (const Reason& reason : REASONS)
        if (reason.code == key)
            return std::string(state::translate_ui_text(reason.text));
    return std::nullopt;
}

void tier_link_add(std::vector<std::string>& links, const std::optional<std::string>& text)
{
    if (!text)
        return;
    const std::optional<std::string_view> link = ai::http::https_url_check(*text);
    if (!link)
        return;
    for (const std::string& held : links)
        if (held == *link)
            return;
    links.emplace_back(*link);
}

std::optional<IneligibleTierMessage> ineligible_tier_message(std::string_view entry)
{
    std::optional<std::string> message;
    std::optional<std::string> code = field_string(entry, "reasonCode");
    if (!code)
        code = field_string(entry, "reason_code");
    if (code)
        message = ineligibility_reason_text(*code);
    std::optional<std::string> free_text = field_string(entry, "validationErrorMessage");
    if (!free_text)
        free_text = field_string(entry, "reasonMessage");
    if (free_text) {
        std::string cleaned = reason_clean(*free_text);
        if (!cleaned.empty())
            message = std::move(cleaned);
    }
    std::vector<std::string> links;
    tier_link_add(links, field_string(entry, "validationUrl"));
    tier_link_add(links, field_string(entry, "appealUrl"));
    std::optional<std::string> learn_more = field_string(entry, "validationLearnMoreUrl");
    if (!learn_more)
        learn_more = field_string(entry, "validation_learn_more_url");
    tier_link_add(links, learn_more);
    if (!message && links.empty())
        return std::nullopt;
    if (!message)
        message = std::string(state::translate_ui_text(TEXT_NO_PROJECT));
    for (const std::string& link : links)
        if (message->find(link) == std::string::npos)
            *message += " " + link;
    return IneligibleTierMessage{std::move(*message), !links.empty()};
}

std::optional<std::string> ineligible_tiers_message(std::string_view answer)
{
    const std::string_view raw = field_raw(answer, "ineligibleTiers");
    std::optional<std::string> first;
    for (const std::string_view element : array_elements(raw, REFUSALS_LOOKED_AT)) {
        if (!text::utf8_is_valid(element))
            continue;
        std::optional<IneligibleTierMessage> message = ineligible_tier_message(element);
        if (!message)
            continue;
        if (message->has_links)
            return std::move(message->text);
        if (!first)
            first = std::move(message->text);
    }
    return first;
}

AntigravityBindSend antigravity_bind_sender(std::string token, std::string base)
{
    if (base.empty())
        base = std::string(ANTIGRAVITY_PRODUCTION_BASE);
    return [token = std::move(token), base = std::move(base)](std::string_view method, std::string_view path,
                                                            std::optional<std::string_view> body)
               -> std::expected<std::string, std::string> {
        AntigravityCallResult answer = antigravity_call(method, base + std::string(path), token, body);
        if (!answer)
            return std::unexpected(binding_message(answer.error()));
        return std::move(*answer);
    };
}

AntigravityBinding antigravity_bind_project(const AntigravityBindSend& send,
                                            const std::function<void(std::chrono::milliseconds)>& pause)
{
    const std::string load_body = load_code_assist_body();
    std::expected<std::string, std::string> loaded = send("POST", LOAD_PATH, load_body);
    if (!loaded)
        return std::unexpected(loaded.error());
    if (std::optional<std::string> project = companion_project_read(*loaded))
        return project;
    if (std::optional<std::string> refusal = ineligible_tiers_message(*loaded))
        return std::unexpected(std::move(*refusal));
    const std::optional<std::string> tier = allowed_tier_pick(*loaded);
    if (!tier)
        return std::optional<std::string>();
    const std::string onboard_body = onboard_user_body(*tier);
    std::expected<std::string, std::string> operation = send("POST", ONBOARD_PATH, onboard_body);
    if (!operation)
        return std::unexpected(operation.error());
    for (size_t polls = 0; polls < POLLS; ++polls) {
        if (operation_is_done(*operation))
            return operation_project_read(*operation);
        std::optional<std::string> name = field_string(*operation, "name");
        std::string_view bare = name ? std::string_view(*name) : std::string_view();
        while (bare.starts_with('/'))
            bare.remove_prefix(1);
        if (!name || text::trim_unicode_white_space(*name).empty() || !bare.starts_with("operations/"))
            return operation_project_read(*operation);
        pause(POLL_PAUSE);
        const std::string poll_path = "/v1internal/" + std::string(bare);
        std::expected<std::string, std::string> polled = send("GET", poll_path, std::nullopt);
        if (!polled)
            return std::unexpected(polled.error());
        operation = std::move(polled);
    }
    return operation_project_read(*operation);
}

std::expected<std::string, std::string> antigravity_load_project(std::string_view access_token, std::string base)
{
    const AntigravityBindSend send = antigravity_bind_sender(std::string(access_token), std::move(base));
    const std::string body = load_code_assist_body();
    std::expected<std::string, std::string> loaded = send("POST", LOAD_PATH, body);
    if (!loaded)
        return std::unexpected(std::move(loaded.error()));
    if (std::optional<std::string> project = companion_project_read(*loaded))
        return std::move(*project);
    if (std::optional<std::string> refusal = ineligible_tiers_message(*loaded))
        return std::unexpected(std::move(*refusal));
    return std::unexpected(std::string(state::translate_ui_text(TEXT_NO_PROJECT)));
}

std::optional<std::expected<OAuthCredential, std::string>> antigravity_file_token_bind(const state::EnvSource& env,
                                                                                       std::string base)
{
    using Bound = std::expected<OAuthCredential, std::string>;
    std::optional<std::expected<OAuthCredential, std::string>> read = agy_file_token_read(env);
    if (!read)
        return std::nullopt;
    if (!*read)
        return Bound(std::unexpected(std::move(read->error())));
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    if (agy_file_token_expired((*read)->expires, now < 0 ? 0 : static_cast<uint64_t>(now)))
        return Bound(std::unexpected(agy_file_token_expired_text()));
    if (base.empty())
        base = std::string(ANTIGRAVITY_PRODUCTION_BASE);
    std::expected<std::string, std::string> project = antigravity_load_project((*read)->access, base);
    if (!project)
        return Bound(std::unexpected(std::move(project.error())));
    OAuthCredential credential;
    credential.access = std::move((*read)->access);
    credential.expires = (*read)->expires;
    credential.base = std::move(base);
    credential.id = std::move(*project);
    return Bound(std::move(credential));
}

AntigravityBinding antigravity_project_bind(std::string_view access_token, std::string base)
{
    return antigravity_bind_project(antigravity_bind_sender(std::string(access_token), std::move(base)),
                                    [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
}

} // namespace quarnel::accounts
