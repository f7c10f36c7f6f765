// cli/login/provider_sign_in.cpp: the dispatch by sign-in kind, key prompts, device codes, the
// ChatGPT device sign-in and the Cursor login with its cursor-agent import.
#include "cli/login/provider_sign_in.h"

#include "cli/login/key_input.h"
#include "cli/login/login_main.h"
#include "cli/oauth/device_code.h"
#include "cli/oauth/exchanges.h"
#include "ai/http/uuid.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "json/reader.h"

#include <filesystem>

namespace quarnel::cli {

namespace {

constexpr size_t CURSOR_FILE_LIMIT = 65536;
// cursor-agent writes this prefix on refresh tokens bound to a DPoP key, which only it can use.
constexpr std::string_view CURSOR_DPOP_REFRESH_PREFIX = "session_rt_";

void sign_in_show(const ConsoleWriter& out, std::string_view text) { out(std::string(text) + "\n"); }

std::string sign_in_trimmed(std::string_view text) { return std::string(text::trim_unicode_white_space(text)); }

OAuthResult<SignInOutcome> key_outcome(std::string key)
{
    if (key.empty())
        return std::unexpected(std::string(state::translate_ui_text("empty key")));
    return SignInOutcome(std::move(key));
}

OAuthResult<SignInOutcome> api_key_sign_in(const accounts::ProviderSpec& row, bool interactive, const ConsoleWriter& out)
{
    if (!interactive)
        return key_outcome(sign_in_trimmed(console_line_read().value_or(std::string())));
    if (row.name == "custom") {
        out(std::string(state::translate_ui_text("API key (hidden; Enter for a keyless server): ")));
        std::string key = sign_in_trimmed(key_read_hidden());
        out("\n");
        return SignInOutcome(std::move(key));
    }
    sign_in_show(out, state::translate_filled("the {} key — {}", {row.display_name, row.key_page}));
    out(std::string(state::translate_ui_text("paste the key (the input is not shown): ")));
    std::string key = sign_in_trimmed(key_read_hidden());
    out("\n");
    return key_outcome(std::move(key));
}

std::string minutes_up(uint64_t seconds) { return std::to_string((seconds + 59) / 60); }

// Shows the code and the page, opens it unless --paste, and the waiting line.
void device_code_show(const accounts::ProviderSpec& row, std::string_view user_code, std::string_view page,
                      uint64_t lives_seconds, const LoginOptions& options, const ConsoleWriter& out)
{
    // The code and the page are the sign-in service's words: shown so they cannot steer the terminal.
    sign_in_show(out, state::translate_filled("sign-in to {}: code {}", {row.display_name, text::display_safe_text(user_code)}));
    sign_in_show(out, state::translate_filled("page: {}", {text::display_safe_text(page)}));
    if (options.paste || !open_sign_in_page(page))
        sign_in_show(out, state::translate_ui_text("open it yourself and confirm the sign-in"));
    sign_in_show(out, state::translate_filled("waiting for the confirmation (the code lives {} min)…", {minutes_up(lives_seconds)}));
}

OAuthResult<SignInOutcome> device_code_flow(const accounts::ProviderSpec& row, const LoginOptions& options,
                                            const state::EnvSource& env, const ConsoleWriter& out)
{
    const OAuthClientRow* client_row = device_client_row(row.name);
    if (!client_row)
        return std::unexpected(Error::not_available("the device-code sign-in of " + std::string(row.name)).message());
    const ResolvedDeviceClient client = device_client_resolve(*client_row, env);
    std::optional<std::string> verifier;
    FormPairs pairs{{"client_id", client.client_id}};
    if (!client_row->scope.empty())
        pairs.emplace_back("scope", std::string(client_row->scope));
    if (client_row->pkce) {
        auto made = pkce_verifier_new();
        if (!made)
            return std::unexpected(made.error());
        verifier = *made;
        pairs.emplace_back("code_challenge", pkce_challenge(*verifier));
        pairs.emplace_back("code_challenge_method", "S256");
    }
    std::optional<std::string_view> host;
    if (client.host_override)
        host = *client.host_override;
    auto posted = http_post_form(oauth_token_url(host, client_row->device_authorization_url), form_urlencode(pairs));
    if (!posted)
        return std::unexpected(posted.error());
    const std::string& body = posted->body;
    if (posted->status != 200)
        return std::unexpected("no device code issued (" + std::to_string(posted->status)
                               + "): " + http_answer_summary(body));
    DeviceAnswer answer;
    answer.device_code = json_top_level_string(body, "device_code").value_or("");
    const std::string user_code = json_top_level_string(body, "user_code").value_or("");
    if (answer.device_code.empty() || user_code.empty())
        return std::unexpected("answer without a device code: " + describe_answer_shape(body));
    answer.interval = json_top_level_uint(body, "interval").value_or(5);
    answer.expires_in = json_top_level_uint(body, "expires_in").value_or(900);
    const std::string complete = json_top_level_string(body, "verification_uri_complete").value_or("");
    const std::string page = complete.empty() ? json_top_level_string(body, "verification_uri").value_or("") : complete;
    device_code_show(row, user_code, page, answer.expires_in, options, out);

    const MuseKeyMint mint = [](std::string_view meta_token,
                                std::optional<std::string_view> key_host) -> OAuthResult<MuseKey> {
        auto minted = muse_key_mint(meta_token, MuseKeyMode::SignIn, key_host);
        if (!minted)
            return std::unexpected(minted.error());
        return MuseKey{minted->access_token, minted->base_url, minted->email};
    };
    std::optional<std::string_view> verifier_view;
    if (verifier)
        verifier_view = *verifier;
    auto tokens = device_code_sign_in(client, answer, verifier_view, mint);
    if (!tokens)
        return std::unexpected(entry_point_moved_hint(tokens.error(), client_row->host_variable));
    return SignInOutcome(oauth_entry_from_tokens(*tokens, oauth_now_millis(), ""));
}

// "interval" as a number, or as decimal digits in a string; 0, absent or unreadable give 5.
uint64_t chatgpt_interval(std::string_view body)
{
    uint64_t value = json_top_level_uint(body, "interval").value_or(0);
    if (const auto text = json_top_level_string(body, "interval")) {
        std::string_view digits = *text;
        if (digits.starts_with('+'))
            digits.remove_prefix(1);
        value = 0;
        bool ok = !digits.empty();
        for (const char c : digits) {
            if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
                ok = false;
                break;
            }
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (!ok)
            value = 0;
    }
    return value == 0 ? 5 : value;
}

OAuthResult<SignInOutcome> chatgpt_device_flow(const accounts::ProviderSpec& row, const LoginOptions& options,
                                               const state::EnvSource& env, const ConsoleWriter& out)
{
    const ResolvedClient client = oauth_client_endpoint_resolve(
        OPENAI_OAUTH_ROW, env_override(env, OPENAI_OAUTH_ROW.client_id_variable),
        env_override(env, OPENAI_OAUTH_ROW.host_variable));
    auto posted = http_post_json(client.base_url + "/api/accounts/deviceauth/usercode",
                                 json_object_of_strings({{"client_id", client.client_id}}));
    if (!posted)
        return std::unexpected(posted.error());
    const std::string& body = posted->body;
    if (posted->status == 404)
        return std::unexpected(
            "sign-in by code is closed: switch it on in the ChatGPT settings (Security → Allow device code login), "
            "then try again; the sign-in service is "
            + client.base_url);
    if (posted->status < 200 || posted->status > 299)
        return std::unexpected("no code issued (" + std::to_string(posted->status) + "): " + http_answer_summary(body));
    ChatGptDeviceAnswer answer;
    answer.user_code = json_top_level_string(body, "user_code").value_or(
        json_top_level_string(body, "usercode").value_or(""));
    answer.device_auth_id = json_top_level_string(body, "device_auth_id").value_or("");
    if (answer.user_code.empty() || answer.device_auth_id.empty())
        return std::unexpected("answer without a code: " + describe_answer_shape(body));
    answer.interval = chatgpt_interval(body);
    answer.expires_in = 900;
    device_code_show(row, answer.user_code, client.base_url + "/codex/device", answer.expires_in, options, out);
    auto tokens = device_auth_poll(client, answer);
    if (!tokens)
        return std::unexpected(sign_in_failed_hint(tokens.error(), OPENAI_OAUTH_ROW.host_variable));
    return SignInOutcome(oauth_entry_from_tokens(*tokens, oauth_now_millis(), ""));
}

OAuthResult<SignInOutcome> cursor_browser_flow(const accounts::ProviderSpec& row, const LoginOptions& options,
                                               const state::EnvSource& env, const ConsoleWriter& out)
{
    auto verifier = pkce_verifier_new();
    if (!verifier)
        return std::unexpected(verifier.error());
    const auto made = ai::http::uuid_v4_string();
    if (!made)
        return std::unexpected(std::string("no source of random numbers: a sign-in nobody can guess needs one"));
    const std::string& uuid = *made;
    const std::optional<std::string> host = env_override(env, CURSOR_OAUTH_ROW.host_variable);
    std::optional<std::string_view> host_view;
    if (host)
        host_view = *host;
    const std::string page = cursor_login_url(oauth_url_with_host_override(CURSOR_OAUTH_ROW.login_url, host_view),
                                              pkce_challenge(*verifier), uuid);
    sign_in_show(out, state::translate_filled("opening {}: {}", {row.display_name, page}));
    if (options.paste || !open_sign_in_page(page))
        sign_in_show(out, state::translate_ui_text("the browser did not open — follow the link yourself"));
    sign_in_show(out, state::translate_ui_text("waiting for the confirmation…"));
    auto tokens = cursor_login_poll(CURSOR_OAUTH_ROW, host_view, uuid, *verifier);
    if (!tokens)
        return std::unexpected(tokens.error());
    return SignInOutcome(oauth_entry_from_tokens(*tokens, oauth_now_millis(), ""));
}

std::optional<std::filesystem::path> cursor_agent_file(const state::EnvSource& env)
{
    const auto home = [&](std::string_view name) -> std::optional<std::string> {
        auto value = env.var(name);
        if (!value || value->empty())
            return std::nullopt;
        return value;
    };
    if (auto appdata = home("APPDATA"))
        return std::filesystem::path(*appdata) / "Cursor" / "auth.json";
    for (const std::string_view name : {"USERPROFILE", "HOME"})
        if (auto dir = home(name))
            return std::filesystem::path(*dir) / "AppData" / "Roaming" / "Cursor" / "auth.json";
    return std::nullopt;
}

// One object and nothing but white space after it.
bool is_one_json_object(std::string_view text)
{
    json::JsonReader reader(text);
    if (reader.peek() != '{' || !json::json_skip_value(reader))
        return false;
    for (size_t i = reader.position(); i < text.size(); ++i)
        if (!json::json_is_whitespace(text[i]))
            return false;
    return true;
}

std::optional<std::string> non_blank_member(std::string_view text, std::string_view key)
{
    auto value = json_top_level_string(text, key);
    if (!value || text::trim_unicode_white_space(*value).empty())
        return std::nullopt;
    return value;
}

} // namespace

accounts::OAuthCredential cursor_entry_from_tokens(const OAuthTokenSet& tokens, uint64_t now_ms)
{
    accounts::OAuthCredential entry = oauth_entry_from_tokens(tokens, now_ms, "");
    if (const auto exp = jwt_exp_claim(tokens.access_token))
        entry.expires = std::max<uint64_t>(accounts::oauth_expires_at(*exp), 1);
    return entry;
}

OAuthResult<accounts::OAuthCredential> cursor_agent_import(const state::EnvSource& env, const ConsoleWriter& out,
                                                       uint64_t now_ms)
{
    const auto file = cursor_agent_file(env);
    if (!file)
        return std::unexpected(std::string(
            state::translate_ui_text("cursor-agent's sign-in file cannot be found: no home directory is set")));
    const std::string path = file->string();
    auto text = state::read_text_file(path, CURSOR_FILE_LIMIT);
    if (!text) {
        switch (text.error().kind()) {
        case ErrorKind::NotFound:
            return std::unexpected(state::translate_filled(
                "cursor-agent is not signed in: {} does not exist — run `cursor-agent login` first", {path}));
        case ErrorKind::Invalid:
            if (text.error().message().ends_with("too large"))
                return std::unexpected(
                    state::translate_filled("{} is larger than 64 KiB: this is not cursor-agent's sign-in", {path}));
            break;
        case ErrorKind::Io:
        case ErrorKind::AlreadyExists:
        case ErrorKind::PermissionDenied:
        case ErrorKind::TimedOut:
        case ErrorKind::Cancelled:
        case ErrorKind::NotAvailable:
            break;
        }
        return std::unexpected(state::translate_filled("{} could not be read: {}", {path, text.error().message()}));
    }
    if (!is_one_json_object(*text))
        return std::unexpected(state::translate_filled("{} is not a JSON object", {path}));
    const auto access = non_blank_member(*text, "accessToken");
    const auto refresh = non_blank_member(*text, "refreshToken");
    if (!access) {
        if (json_top_level_bool(*text, "signedOut") == std::optional<bool>(true))
            return std::unexpected(state::translate_filled(
                "cursor-agent is signed out ({} marks signedOut) — run `cursor-agent login` first", {path}));
        if (const auto stored_in = json_top_level_string(*text, "storedIn"); stored_in && !stored_in->empty())
            return std::unexpected(state::translate_filled(
                "cursor-agent stores its tokens in the system secret store (see {}) — run `quarnel login cursor` instead",
                {*stored_in}));
        return std::unexpected(state::translate_filled("{} holds no accessToken", {path}));
    }
    if (!refresh)
        return std::unexpected(state::translate_filled(
            "{} holds no refreshToken: without it the sign-in dies within the hour", {path}));
    const auto dpop = json_top_level_string(*text, "dpopKey");
    if (refresh->starts_with(CURSOR_DPOP_REFRESH_PREFIX) || (dpop && !dpop->empty()))
        return std::unexpected(state::translate_filled(
            "cursor-agent's sign-in in {} is DPoP-bound and cannot be refreshed by quarnel — run `quarnel login cursor` "
            "instead",
            {path}));
    auto tokens = camel_token_answer_parse(*text);
    if (!tokens)
        return std::unexpected(state::translate_filled("{} holds no accessToken", {path}));
    if (tokens->account_id.empty() || !jwt_exp_claim(tokens->access_token))
        return std::unexpected(
            state::translate_filled("the accessToken in {} is not a JWT with a subject and an expiry", {path}));
    sign_in_show(out, state::translate_filled("taken from cursor-agent: {}", {path}));
    return cursor_entry_from_tokens(*tokens, now_ms);
}

OAuthResult<SignInOutcome> provider_sign_in(const accounts::ProviderSpec& row, const LoginOptions& options,
                                            const state::EnvSource& env, bool interactive, const ConsoleWriter& out)
{
    if (options.key) {
        if (row.name == "devin")
            return std::unexpected(std::string(state::translate_ui_text(
                "the official Devin row signs in through the browser; use `quarnel login windsurf --key` for a pasted key")));
        const Result<std::string> key = key_from_option(*options.key);
        if (!key)
            return std::unexpected(key.error().message());
        return key_outcome(sign_in_trimmed(*key));
    }
    if (row.name == "custom" && !interactive)
        return SignInOutcome(std::string());
    if (options.key_prompt)
        return api_key_sign_in(row, interactive, out);
    switch (row.sign_in) {
    case accounts::SignInKind::ApiKey:
        return api_key_sign_in(row, interactive, out);
    case accounts::SignInKind::OutsideProgram:
        if (row.name == "agy-cli")
            return std::unexpected(state::translate_filled("{} holds no key of ours: run `quarnel login agy-cli[/alias]`",
                                                          {row.display_name}));
        return std::unexpected(state::translate_filled("{} holds no key of ours: {}", {row.display_name, row.note}));
    case accounts::SignInKind::DeviceCode:
        return device_code_flow(row, options, env, out);
    case accounts::SignInKind::ChatGptDevice:
        return chatgpt_device_flow(row, options, env, out);
    case accounts::SignInKind::CursorLogin:
        if (options.import) {
            auto imported = cursor_agent_import(env, out, oauth_now_millis());
            if (!imported)
                return std::unexpected(imported.error());
            return SignInOutcome(*imported);
        }
        return cursor_browser_flow(row, options, env, out);
    case accounts::SignInKind::OpenRouterCode:
        return openrouter_sign_in(row, options, env, interactive, out);
    case accounts::SignInKind::DevinBrowser:
        return devin_sign_in(row, options, env, interactive, out);
    case accounts::SignInKind::GoogleBrowser:
        return antigravity_sign_in(row, options, env, interactive, out);
    case accounts::SignInKind::WindsurfToken:
        return windsurf_sign_in(row, options, env, interactive, out);
    }
    return std::unexpected(std::string("unknown sign-in kind"));
}

} // namespace quarnel::cli
