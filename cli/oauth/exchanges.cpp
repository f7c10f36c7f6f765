// cli/oauth/exchanges.cpp: Google, Windsurf, Muse and Devin exchanges, and opening a page.
#include "cli/oauth/exchanges.h"

#include "ai/connect_headers.h"
#include "ai/http/client.h"
#include "ai/http/provider_error.h"
#include "ai/http/url_check.h"
#include "ai/http/uuid.h"
#include "ai/protobuf.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "platform/child_process.h"
#include "platform/env.h"

#include <array>

namespace quarnel::cli {

namespace {

constexpr std::string_view MUSE_KEY_URL = "https://api.meta.ai/muse-code/key";
// A key answer naming this base leaves the base implicit, so the default can move later.
constexpr std::string_view MUSE_DEFAULT_API_BASE = "https://api.meta.ai/v1";

std::string exchange_status_text(uint16_t status) { return std::to_string(status); }

bool success(uint16_t status) { return status >= 200 && status <= 299; }

std::string_view exchange_without_trailing_slashes(std::string_view s)
{
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

// Scheme and host of a URL: up to the first "/" after "://" (the whole text without trailing
// "/" when there is none).
std::string origin_of(std::string_view url)
{
    const size_t scheme = url.find("://");
    const size_t slash = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
    if (slash == std::string_view::npos)
        return std::string(exchange_without_trailing_slashes(url));
    return std::string(url.substr(0, slash));
}

// The first present member of `keys`, whatever its value.
std::optional<std::string> first_present_string(std::string_view body, std::initializer_list<std::string_view> keys)
{
    for (const std::string_view key : keys)
        if (auto value = json_top_level_string(body, key))
            return value;
    return std::nullopt;
}

// The first length-delimited field with the number; none when absent.
std::optional<std::string_view> first_bytes_field(std::string_view message, uint32_t number)
{
    size_t position = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        const ai::ProtoField field = ai::protobuf_skip_field(message, position);
        if (field.kind == ai::ProtoFieldKind::None)
            return std::nullopt;
        if (field.number == number && field.kind == ai::ProtoFieldKind::Bytes)
            return field.bytes;
    }
    return std::nullopt;
}

} // namespace

std::string google_authorize_url(const ResolvedBrowserClient& google, const LoopbackListener& receiver,
                                 std::string_view challenge)
{
    return google.page_url + "?client_id=" + url_percent_encode(google.client_id) + "&redirect_uri="
        + url_percent_encode(loopback_redirect_uri(receiver)) + "&response_type=code&scope="
        + url_percent_encode(GOOGLE_SCOPE) + "&code_challenge=" + url_percent_encode(challenge)
        + "&code_challenge_method=S256&access_type=offline&prompt=consent&state=" + url_percent_encode(receiver.secret);
}

OAuthResult<std::string> google_token_post(std::string_view token_url, const FormPairs& pairs)
{
    auto posted = http_post_form(token_url, form_urlencode(pairs));
    if (!posted)
        return std::unexpected(posted.error());
    if (!success(posted->status))
        return std::unexpected(state::translate_filled("Antigravity authorization failed ({}): {}",
                                                      {exchange_status_text(posted->status), http_answer_summary(posted->body)}));
    if (!text::utf8_is_valid(posted->body))
        return std::unexpected(std::string(state::translate_ui_text("the token endpoint returned non-UTF-8 data")));
    return std::move(posted->body);
}

OAuthResult<OAuthTokenSet> google_code_exchange(const ResolvedBrowserClient& google, std::string_view code,
                                                std::string_view verifier, std::string_view redirect_uri)
{
    auto body = google_token_post(google.exchange_url, {{"client_id", google.client_id},
                                                        {"client_secret", google.client_secret},
                                                        {"code", std::string(code)},
                                                        {"code_verifier", std::string(verifier)},
                                                        {"redirect_uri", std::string(redirect_uri)},
                                                        {"grant_type", "authorization_code"}});
    if (!body)
        return std::unexpected(body.error());
    return google_token_answer_parse(*body, "");
}

std::optional<std::string> windsurf_org_id_read(std::string_view answer)
{
    std::optional<std::string_view> message = answer;
    for (const uint32_t number : {1u, 13u, 1u, 33u}) {
        message = first_bytes_field(*message, number);
        if (!message)
            return std::nullopt;
    }
    for (const uint32_t number : {10u, 4u}) {
        const auto field = first_bytes_field(*message, number);
        if (field && !field->empty() && text::utf8_is_valid(*field))
            return std::string(*field);
    }
    return std::nullopt;
}

OAuthResult<std::string> windsurf_user_status(std::string_view url, std::string_view api_key)
{
    auto parsed = endpoint_url_check(url);
    if (!parsed)
        return std::unexpected(parsed.error());
    auto client = ai::http::http_client_new(url);
    if (!client)
        return std::unexpected(ai::http::describe_provider_error(client.error()));
    const auto session_id = ai::http::uuid_v4_string();
    if (!session_id)
        return std::unexpected("no source of random numbers: " + session_id.error().message());
    const std::string body = ai::devin_metadata_request(api_key, *session_id, "", ai::devin_now_millis());
    const ai::http::HeaderList headers = ai::connect_request_headers("application/proto", "");
    const ai::http::HttpRequest request{"POST", headers, body, OAUTH_ANSWER_LIMIT};
    auto answer = ai::http::http_request(*client, request, OAUTH_POST_TIMEOUT);
    if (!answer)
        return std::unexpected(ai::http::describe_provider_error(answer.error()));
    const std::string status = exchange_status_text(answer->status);
    if (answer->status == 401 || answer->status == 403)
        return std::unexpected(state::translate_filled("GetUserStatus refused the token ({}): {}",
                                                      {status, error_body_text(answer->body)}));
    if (!success(answer->status))
        return std::unexpected(
            state::translate_filled("GetUserStatus returned {}: {}", {status, error_body_text(answer->body)}));
    if (auto org = windsurf_org_id_read(answer->body))
        return *org;
    return std::unexpected(
        state::translate_filled("GetUserStatus named no org id: {}", {describe_answer_shape(answer->body)}));
}

std::string muse_key_url(std::optional<std::string_view> key_host)
{
    if (!key_host)
        return std::string(MUSE_KEY_URL);
    const std::string_view host = exchange_without_trailing_slashes(*key_host);
    if (host.ends_with("/muse-code/key"))
        return std::string(host);
    const size_t scheme = host.find("://");
    if (scheme != std::string_view::npos) {
        const size_t slash = host.find('/', scheme + 3);
        return std::string(host.substr(0, slash)) + "/muse-code/key";
    }
    return "https://" + std::string(host.substr(0, host.find('/'))) + "/muse-code/key";
}

OAuthResult<PostAnswer> muse_key_request(std::string_view url, std::string_view meta_token, MuseKeyMode mode)
{
    auto parsed = endpoint_url_check(url);
    if (!parsed)
        return std::unexpected(parsed.error());
    auto client = ai::http::http_client_new(url);
    if (!client)
        return std::unexpected(ai::http::describe_provider_error(client.error()));
    const ai::http::HeaderList headers{{"authorization", "Bearer " + std::string(meta_token)},
                                       {"x-api-version", "1.0.0"},
                                       {"content-type", "application/json"}};
    const std::string body = mode == MuseKeyMode::SignIn ? "{\"onboard\":true}" : "{\"onboard\":false}";
    const ai::http::HttpRequest request{"POST", headers, body, OAUTH_ANSWER_LIMIT};
    auto answer = ai::http::http_request(*client, request, OAUTH_POST_TIMEOUT);
    if (!answer)
        return std::unexpected(ai::http::describe_provider_error(answer.error()));
    return PostAnswer{answer->status, std::move(answer->body)};
}

OAuthResult<OAuthTokenSet> muse_key_mint(std::string_view meta_token, MuseKeyMode mode,
                                         std::optional<std::string_view> key_host)
{
    auto answer = muse_key_request(muse_key_url(key_host), meta_token, mode);
    if (!answer)
        return std::unexpected(answer.error());
    const std::string& body = answer->body;
    const std::string status = exchange_status_text(answer->status);
    const auto failure = [&] {
        const std::string summary = http_answer_summary(body);
        return mode == MuseKeyMode::SignIn
            ? "Muse key minting failed (" + status + "): " + summary
            : "token not refreshed (" + status + "): " + summary + " — run `quarnel login` again";
    };
    const std::string key(text::trim_ascii_white_space(json_top_level_string(body, "api_key").value_or("")));
    if (!key.empty()) {
        if (answer->status != 200)
            return std::unexpected(failure());
        OAuthTokenSet tokens;
        tokens.access_token = key;
        tokens.refresh_token = std::string(meta_token);
        tokens.base_url = std::string(exchange_without_trailing_slashes(json_top_level_string(body, "base_url").value_or("")));
        if (tokens.base_url == MUSE_DEFAULT_API_BASE)
            tokens.base_url.clear();
        for (const std::string_view member : {"user_email", "user_full_name"}) {
            const std::string value(text::trim_ascii_white_space(json_top_level_string(body, member).value_or("")));
            if (!value.empty()) {
                tokens.email = value;
                break;
            }
        }
        return tokens;
    }
    if (json_top_level_bool(body, "require_payment") == std::optional<bool>(true)) {
        // The address is the service's text and ends up on the person's terminal.
        const std::string action(text::display_safe_text(
            text::trim_ascii_white_space(json_top_level_string(body, "action_url").value_or(""))));
        std::string payment = action.empty()
            ? std::string(state::translate_ui_text("Muse Code subscription requires payment or onboarding"))
            : state::translate_filled("Muse Code subscription requires payment or onboarding: {}", {action});
        if (mode == MuseKeyMode::Renewal)
            payment = "token not refreshed (402): " + payment;
        return std::unexpected(std::move(payment));
    }
    if (answer->status == 200)
        return std::unexpected("no api_key in the answer: " + describe_answer_shape(body));
    return std::unexpected(failure());
}

OAuthResult<OAuthTokenSet> devin_code_exchange(std::string_view exchange_url, std::string_view code,
                                               std::string_view verifier)
{
    if (text::trim_ascii_white_space(code).empty())
        return std::unexpected(
            std::string(state::translate_ui_text("the browser came back without a code — run `quarnel login devin` again")));
    if (verifier.empty())
        return std::unexpected(
            std::string(state::translate_ui_text("no PKCE verifier for the exchange — run `quarnel login devin` again")));
    auto posted = connect_post_json(exchange_url, json_object_of_strings({{"code", std::string(code)},
                                                                          {"code_verifier", std::string(verifier)}}));
    if (!posted)
        return std::unexpected(posted.error());
    const std::string status = exchange_status_text(posted->status);
    if (posted->status == 401 || posted->status == 403)
        return std::unexpected(state::translate_filled("the Devin code was refused ({}): {} — run `quarnel login devin` again",
                                                      {status, error_body_text(posted->body)}));
    if (!success(posted->status))
        return std::unexpected(
            state::translate_filled("the Devin code exchange failed ({}): {} — run `quarnel login devin` again",
                                   {status, error_body_text(posted->body)}));
    const std::string& body = posted->body;
    const auto token = first_present_string(body, {"session_token", "sessionToken", "token"});
    if (!token || token->empty())
        return std::unexpected(
            state::translate_filled("answer without a session token: {}", {describe_answer_shape(body)}));
    OAuthTokenSet tokens;
    tokens.access_token = *token;
    tokens.base_url = first_present_string(body, {"api_server_url", "apiServerUrl", "api_server", "apiServer"})
                          .value_or(origin_of(exchange_url));
    tokens.expires_in =
        json_top_level_uint(body, "expires_in").value_or(json_top_level_uint(body, "expiresIn").value_or(0));
    tokens.refresh_token = json_top_level_string(body, "refresh_token")
                               .value_or(json_top_level_string(body, "refreshToken").value_or(""));
    return tokens;
}

bool open_sign_in_page(std::string_view address)
{
    if (const auto off = platform::env_var("QUARNEL_NO_BROWSER"); off && !text::trim_ascii_white_space(*off).empty())
        return false;
    if (!ai::http::url_is_secure_or_loopback(address) || address.find('\0') != std::string_view::npos)
        return false;
    // $BROWSER names one program to start with the address; otherwise the desktop's opener.
    std::string program = "xdg-open";
    if (const auto browser = platform::env_var("BROWSER"); browser && !text::trim_ascii_white_space(*browser).empty())
        program = std::string(text::trim_ascii_white_space(*browser));
    const std::array<std::string, 1> args{std::string(address)};
    const std::vector<std::string> env = platform::process_environment();
    const auto exited = platform::run_child_inheriting_streams(program, args, env);
    return exited && exited->code == std::optional<int>(0);
}

} // namespace quarnel::cli
