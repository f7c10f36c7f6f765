// cli/oauth/device_code.cpp: the device-code, ChatGPT device and Cursor login polling loops.
#include "cli/oauth/device_code.h"

#include <algorithm>

namespace quarnel::cli {

namespace {

using Clock = std::chrono::steady_clock;

std::string status_text(uint16_t status) { return std::to_string(status); }

} // namespace

OAuthResult<void> sign_in_pause(std::chrono::milliseconds duration) { return sign_in_wait(duration); }

ResolvedDeviceClient device_client_resolve(const OAuthClientRow& row, const state::EnvSource& env)
{
    ResolvedDeviceClient client;
    client.row = &row;
    client.client_id = env_override(env, row.client_id_variable).value_or(std::string(row.default_client_id));
    client.host_override = env_override(env, row.host_variable);
    client.muse_key_host = env_override(env, "QUARNEL_MUSE_API_HOST");
    return client;
}

std::string device_token_url(const ResolvedDeviceClient& client)
{
    std::optional<std::string_view> host;
    if (client.host_override)
        host = *client.host_override;
    return oauth_url_with_host_override(client.row->token_url, host);
}

uint64_t device_deadline_seconds(uint64_t expires_in) { return std::clamp<uint64_t>(expires_in, 30, 1800); }

uint64_t device_interval_seconds(uint64_t interval) { return std::clamp<uint64_t>(interval, 1, 60); }

OAuthResult<OAuthTokenSet> device_code_sign_in(const ResolvedDeviceClient& client, const DeviceAnswer& answer,
                                               std::optional<std::string_view> verifier,
                                               const MuseKeyMint& muse_mint, const PollWait& wait)
{
    FormPairs pairs{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                    {"client_id", client.client_id},
                    {"device_code", answer.device_code}};
    if (verifier)
        pairs.emplace_back("code_verifier", std::string(*verifier));
    const std::string body = form_urlencode(pairs);
    const std::string url = device_token_url(client);
    const auto deadline = Clock::now() + std::chrono::seconds(device_deadline_seconds(answer.expires_in));
    uint64_t interval = device_interval_seconds(answer.interval);
    OAuthTokenSet tokens;
    for (;;) {
        if (auto waited = wait(std::chrono::seconds(interval)); !waited)
            return std::unexpected(waited.error());
        if (Clock::now() >= deadline)
            return std::unexpected(std::string("the device code expired — sign in again"));
        auto posted = http_post_form(url, body);
        if (!posted)
            return std::unexpected(posted.error());
        const uint16_t status = posted->status;
        const std::string& text = posted->body;
        if (status == 200 && json_top_level_string(text, "access_token")) {
            auto parsed = device_token_answer_parse(text);
            if (!parsed)
                return std::unexpected(parsed.error());
            tokens = std::move(*parsed);
            break;
        }
        if (status >= 500 && status <= 599)
            continue;
        const std::string error = json_top_level_string(text, "error").value_or("");
        if (error.empty() && json_top_level_string(text, "status") == std::optional<std::string>("pending"))
            continue;
        if (error == "authorization_pending")
            continue;
        if (error == "slow_down") {
            interval = device_interval_seconds(json_top_level_uint(text, "interval").value_or(interval + 5));
            continue;
        }
        if (error == "access_denied" || error == "authorization_denied")
            return std::unexpected(std::string("sign-in refused in the browser"));
        if (error == "expired_token")
            return std::unexpected(std::string("the device code expired — sign in again"));
        return std::unexpected("sign-in failed (" + status_text(status)
                               + "): " + (status == 200 ? describe_answer_shape(text) : http_answer_summary(text)));
    }
    if (client.row == &MUSE_META_DEVICE_ROW) {
        if (!muse_mint)
            return std::unexpected(std::string("the Muse key exchange is not available yet"));
        std::optional<std::string_view> key_host;
        if (client.muse_key_host)
            key_host = *client.muse_key_host;
        else if (client.host_override)
            key_host = *client.host_override;
        auto key = muse_mint(tokens.access_token, key_host);
        if (!key)
            return std::unexpected(key.error());
        OAuthTokenSet muse;
        muse.access_token = key->key;
        muse.refresh_token = tokens.access_token;
        muse.base_url = key->base_url;
        muse.email = key->identity.empty() ? tokens.email : key->identity;
        tokens = std::move(muse);
    }
    if (tokens.base_url.empty())
        tokens.base_url = std::string(client.row->default_base_url);
    return tokens;
}

OAuthResult<OAuthTokenSet> device_auth_poll(const ResolvedClient& openai, const ChatGptDeviceAnswer& answer,
                                            const PollWait& wait)
{
    const std::string body =
        json_object_of_strings({{"device_auth_id", answer.device_auth_id}, {"user_code", answer.user_code}});
    const std::string url = openai.base_url + "/api/accounts/deviceauth/token";
    const auto deadline = Clock::now() + std::chrono::seconds(device_deadline_seconds(answer.expires_in));
    const uint64_t interval = device_interval_seconds(answer.interval);
    for (;;) {
        if (auto waited = wait(std::chrono::seconds(interval)); !waited)
            return std::unexpected(waited.error());
        if (Clock::now() >= deadline)
            return std::unexpected(std::string("the code expired — sign in again"));
        auto posted = http_post_json(url, body);
        if (!posted)
            return std::unexpected(posted.error());
        const uint16_t status = posted->status;
        if (status == 403 || status == 404 || (status >= 500 && status <= 599))
            continue;
        if (status < 200 || status > 299)
            return std::unexpected("sign-in failed (" + status_text(status) + "): " + http_answer_summary(posted->body));
        const auto code = json_top_level_string(posted->body, "authorization_code");
        if (!code || code->empty())
            return std::unexpected("answer without a sign-in code: " + describe_answer_shape(posted->body));
        const std::string verifier = json_top_level_string(posted->body, "code_verifier").value_or("");
        const std::string form = form_urlencode({{"grant_type", "authorization_code"},
                                                 {"client_id", openai.client_id},
                                                 {"code", *code},
                                                 {"redirect_uri", openai.base_url + "/deviceauth/callback"},
                                                 {"code_verifier", verifier}});
        auto exchanged = http_post_form(openai.base_url + "/oauth/token", form);
        if (!exchanged)
            return std::unexpected(exchanged.error());
        if (exchanged->status < 200 || exchanged->status > 299)
            return std::unexpected("no tokens issued (" + status_text(exchanged->status)
                                   + "): " + http_answer_summary(exchanged->body));
        return oauth_tokens_parse(exchanged->body);
    }
}

std::string cursor_login_url(std::string_view login_page, std::string_view challenge, std::string_view uuid)
{
    return std::string(login_page) + "?challenge=" + url_percent_encode(challenge) + "&uuid=" + url_percent_encode(uuid)
        + "&mode=login&redirectTarget=cli";
}

uint64_t cursor_next_interval_ms(uint64_t interval_ms) { return std::min<uint64_t>(interval_ms * 12 / 10, 10000); }

OAuthResult<OAuthTokenSet> cursor_login_poll(const OAuthClientRow& row, std::optional<std::string_view> host_override,
                                             std::string_view uuid, std::string_view verifier, const PollWait& wait)
{
    const std::string body = json_object_of_strings({{"uuid", std::string(uuid)}, {"verifier", std::string(verifier)}});
    const std::string url = oauth_url_with_host_override(row.poll_url, host_override);
    const auto deadline = Clock::now() + std::chrono::seconds(900);
    uint64_t interval_ms = 1000;
    for (;;) {
        if (auto waited = wait(std::chrono::milliseconds(interval_ms)); !waited)
            return std::unexpected(waited.error());
        if (Clock::now() >= deadline)
            return std::unexpected(std::string("the sign-in was not confirmed in time — run `quarnel login` again"));
        auto posted = http_post_json(url, body);
        if (!posted)
            return std::unexpected(posted.error());
        const uint16_t status = posted->status;
        if (status >= 200 && status <= 299)
            return camel_token_answer_parse(posted->body);
        if (status == 404) {
            interval_ms = cursor_next_interval_ms(interval_ms);
            continue;
        }
        if (status >= 500 && status <= 599)
            continue;
        return std::unexpected("sign-in failed (" + status_text(status) + "): " + error_body_text(posted->body)
                               + " — if the service moved its entry point, set it in " + std::string(row.host_variable));
    }
}

} // namespace quarnel::cli
