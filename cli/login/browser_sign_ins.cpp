// cli/login/browser_sign_ins.cpp: the sign-ins of OpenRouter, Devin, Antigravity and Windsurf,
// which send the person to the provider's page.
#include "cli/login/provider_sign_in.h"

#include "cli/login/key_input.h"
#include "cli/oauth/browser_rows.h"
#include "cli/oauth/exchanges.h"
#include "cli/oauth/requests.h"
#include "ai/http/uuid.h"
#include "accounts/catalog/fetch/antigravity_models.h"
#include "accounts/credentials/runset_antigravity_project.h"
#include "state/lang/lang.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::cli {

namespace {

// The service's key forms: session token, PKCE token, API key and the older key.
constexpr auto WINDSURF_KEY_PREFIXES = text::pack_texts([] {
    return std::to_array<std::string_view>({"session$", "pkce$", "sk-ws-", "wsk_"});
});

void show(const ConsoleWriter& out, std::string_view text) { out(std::string(text) + "\n"); }

void open_or_say(std::string_view address, const ConsoleWriter& out)
{
    if (!open_sign_in_page(address))
        show(out, state::translate_ui_text("the browser did not open — follow the link yourself"));
}

struct Pkce {
    std::string verifier;
    std::string challenge;
};

OAuthResult<Pkce> pkce_new()
{
    auto verifier = pkce_verifier_new();
    if (!verifier)
        return std::unexpected(verifier.error());
    return Pkce{*verifier, pkce_challenge(*verifier)};
}

// The PKCE pair and the state of a sign-in that needs both from the start.
struct PkceAndState {
    Pkce pkce;
    std::string state;
};

OAuthResult<PkceAndState> pkce_and_state_new()
{
    auto pkce = pkce_new();
    if (!pkce)
        return std::unexpected(pkce.error());
    auto state = oauth_state_new();
    if (!state)
        return std::unexpected(state.error());
    return PkceAndState{std::move(*pkce), std::move(*state)};
}

// Names the page, opens it (or says it could not) and waits for its redirect or a pasted
// callback address; the code it carries.
OAuthResult<std::string> code_by_redirect(const accounts::ProviderSpec& row, std::string_view address,
                                          LoopbackListener& receiver, bool interactive, const ConsoleWriter& out)
{
    show(out, state::translate_filled("opening {}: {}", {row.display_name, address}));
    open_or_say(address, out);
    return oauth_wait_redirect(receiver, interactive, out);
}

// Writes the (already translated) prompt and reads the line pasted after it, hidden on a console.
std::string pasted_line_read(std::string_view prompt, bool interactive, const ConsoleWriter& out)
{
    out(std::string(prompt));
    std::string line = secret_line_read(interactive);
    if (interactive)
        out("\n");
    return line;
}

std::optional<std::string> query_token(std::string_view part)
{
    for (const std::string_view key : {"access_token", "id_token", "firebase_id_token"})
        if (auto value = url_query_param("?" + std::string(part), key))
            return value;
    return std::nullopt;
}

} // namespace

std::string url_with_origin_of(std::string_view url, std::string_view base)
{
    std::string_view trimmed = text::trim_unicode_white_space(base);
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    std::string origin;
    const size_t scheme = trimmed.find("://");
    if (scheme != std::string_view::npos) {
        const size_t slash = trimmed.find('/', scheme + 3);
        origin = std::string(trimmed.substr(0, slash));
        if (origin.size() == scheme + 3)
            return std::string(url);
    } else {
        const std::string_view host = trimmed.substr(0, trimmed.find('/'));
        if (host.empty())
            return std::string(url);
        origin = "https://" + std::string(host);
    }
    const size_t url_scheme = url.find("://");
    const size_t path = url.find('/', url_scheme == std::string_view::npos ? 0 : url_scheme + 3);
    return origin + std::string(path == std::string_view::npos ? std::string_view{} : url.substr(path));
}

OAuthResult<SignInOutcome> openrouter_sign_in(const accounts::ProviderSpec& row, const LoginOptions& options,
                                              const state::EnvSource& env, bool interactive, const ConsoleWriter& out)
{
    const ResolvedBrowserClient client = browser_client_resolve(OPENROUTER_BROWSER_ROW, env);
    auto pkce = pkce_new();
    if (!pkce)
        return std::unexpected(pkce.error());
    std::string address = client.page_url + "?code_challenge=" + pkce->challenge + "&code_challenge_method=S256";
    OAuthResult<std::string> code;
    if (options.paste) {
        show(out, state::translate_filled("open in the browser: {}", {address}));
        out(state::translate_filled("the code from the {} page: ", {row.display_name}));
        code = std::string(text::trim_unicode_white_space(console_line_read().value_or(std::string())));
        if (code->empty())
            return std::unexpected(std::string("no code was typed"));
    } else {
        auto state = oauth_state_new();
        if (!state)
            return std::unexpected(state.error());
        auto receiver = oauth_loopback_listen(0, *state, false, std::nullopt);
        if (!receiver)
            return std::unexpected(receiver.error());
        address += "&callback_url=" + url_percent_encode(loopback_redirect_uri(*receiver));
        code = code_by_redirect(row, address, *receiver, interactive, out);
    }
    if (!code)
        return std::unexpected(code.error());
    auto key = pkce_token_exchange(client.exchange_url, *code, pkce->verifier);
    if (!key)
        return std::unexpected(key.error());
    return SignInOutcome(*key);
}

OAuthResult<SignInOutcome> devin_sign_in(const accounts::ProviderSpec& row, const LoginOptions& options,
                                         const state::EnvSource& env, bool interactive, const ConsoleWriter& out)
{
    const ResolvedBrowserClient client = browser_client_resolve(DEVIN_BROWSER_ROW, env);
    auto secrets = pkce_and_state_new();
    if (!secrets)
        return std::unexpected(secrets.error());
    const Pkce& pkce = secrets->pkce;
    const std::string& state = secrets->state;
    OAuthResult<std::string> code;
    if (options.paste) {
        const std::string address = client.page_url + "?state=" + url_percent_encode(state)
            + "&prompt=select_account&code_challenge=" + url_percent_encode(pkce.challenge)
            + "&code_challenge_method=S256&cli_pkce_marker=1";
        show(out, state::translate_filled("open in the browser: {}", {address}));
        show(out, state::translate_ui_text(
                      "the page shows the code when the sign-in is done — paste the code, or the address it landed on"));
        const std::string pasted = pasted_line_read(
            state::translate_ui_text("the code or the callback URL (the input is not shown): "), interactive, out);
        code = pasted_callback_parse(pasted, state, true);
        if (code && text::trim_unicode_white_space(pasted).find('?') == std::string_view::npos)
            show(out, state::translate_ui_text("a bare code carries no state — it is not applicable without a redirect; "
                                              "the PKCE verifier binds it to this sign-in"));
    } else {
        auto receiver = oauth_loopback_listen(0, state, true, std::nullopt);
        if (!receiver)
            return std::unexpected(receiver.error());
        const std::string address = client.page_url + "?redirect_uri="
            + url_percent_encode(loopback_redirect_uri(*receiver)) + "&state=" + url_percent_encode(state)
            + "&prompt=select_account&code_challenge=" + url_percent_encode(pkce.challenge)
            + "&code_challenge_method=S256";
        code = code_by_redirect(row, address, *receiver, interactive, out);
    }
    if (!code)
        return std::unexpected(code.error());
    auto tokens = devin_code_exchange(client.exchange_url, *code, pkce.verifier);
    if (!tokens)
        return std::unexpected(tokens.error());
    if (tokens->account_id.empty()) {
        const std::string status_url = text::trim_unicode_white_space(tokens->base_url).empty()
            ? client.status_url
            : url_with_origin_of(client.status_url, tokens->base_url);
        auto org = windsurf_user_status(status_url, tokens->access_token);
        if (org)
            tokens->account_id = *org;
        else
            show(out, state::translate_filled("quarnel: the org id is empty: {}", {org.error()}));
    }
    return SignInOutcome(oauth_entry_from_tokens(*tokens, oauth_now_millis(), ""));
}

OAuthResult<SignInOutcome> antigravity_sign_in(const accounts::ProviderSpec& row, const LoginOptions& options,
                                               const state::EnvSource& env, bool interactive, const ConsoleWriter& out)
{
    const ResolvedBrowserClient google = browser_client_resolve(GOOGLE_BROWSER_ROW, env);
    auto secrets = pkce_and_state_new();
    if (!secrets)
        return std::unexpected(secrets.error());
    // Opened also with --paste: its redirect address is part of the authorization.
    auto receiver = oauth_loopback_listen(0, secrets->state, true, std::nullopt);
    if (!receiver)
        return std::unexpected(receiver.error());
    const std::string address = google_authorize_url(google, *receiver, secrets->pkce.challenge);
    OAuthResult<std::string> code;
    if (options.paste) {
        show(out, state::translate_filled("open in the browser: {}", {address}));
        code = pasted_callback_parse(
            pasted_line_read(state::translate_ui_text("the callback URL (the input is not shown): "), interactive, out),
            secrets->state, true);
    } else {
        code = code_by_redirect(row, address, *receiver, interactive, out);
    }
    if (!code)
        return std::unexpected(code.error());
    auto tokens = google_code_exchange(google, *code, secrets->pkce.verifier, loopback_redirect_uri(*receiver));
    if (!tokens)
        return std::unexpected(tokens.error());
    if (tokens->refresh_token.empty())
        return std::unexpected(std::string(state::translate_ui_text(
            "Antigravity did not return an offline refresh token; run `quarnel login antigravity` again")));
    const uint64_t now = oauth_now_millis();
    // The Google host override moves the project binding too, so an offline sign-in stays offline.
    std::string binding_base;
    if (const auto host = env_override(env, GOOGLE_BROWSER_ROW.host_variable))
        binding_base = oauth_url_with_host_override(accounts::ANTIGRAVITY_PRODUCTION_BASE, *host);
    return SignInOutcome(antigravity_bound_entry(
        *tokens, now, accounts::antigravity_project_bind(tokens->access_token, std::move(binding_base)), out));
}

accounts::OAuthCredential antigravity_bound_entry(const OAuthTokenSet& tokens, uint64_t now_ms,
                                              const accounts::AntigravityBinding& bound, const ConsoleWriter& out)
{
    if (!bound) {
        show(out, state::translate_filled("Antigravity signed in; project binding deferred: {}", {bound.error()}));
        return oauth_entry_from_tokens(tokens, now_ms, "");
    }
    if (!*bound) {
        show(out, state::translate_ui_text("Antigravity signed in; the API project will be bound on first use"));
        return oauth_entry_from_tokens(tokens, now_ms, "");
    }
    show(out, state::translate_filled("Antigravity signed in and bound to project {}", {**bound}));
    accounts::OAuthCredential entry = oauth_entry_from_tokens(tokens, now_ms, **bound);
    entry.id = **bound;
    return entry;
}

std::string windsurf_pasted_token(std::string_view line)
{
    std::string_view text = text::trim_unicode_white_space(line);
    while (!text.empty() && (text.front() == '\'' || text.front() == '"'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\'' || text.back() == '"'))
        text.remove_suffix(1);
    const size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        if (auto token = query_token(text.substr(hash + 1)))
            return *token;
        const std::string_view before = text.substr(0, hash);
        const size_t question = before.find('?');
        if (question != std::string_view::npos)
            if (auto token = query_token(before.substr(question + 1)))
                return *token;
    }
    return std::string(text);
}

bool windsurf_token_is_key(std::string_view token)
{
    for (const std::string_view prefix : WINDSURF_KEY_PREFIXES)
        if (token.starts_with(prefix))
            return true;
    return false;
}

OAuthResult<SignInOutcome> windsurf_sign_in(const accounts::ProviderSpec& row, const LoginOptions& options,
                                            const state::EnvSource& env, bool interactive, const ConsoleWriter& out)
{
    const ResolvedBrowserClient client = browser_client_resolve(WINDSURF_BROWSER_ROW, env);
    // Sent as the page asks, never compared: nothing comes back by redirect.
    const auto state = ai::http::uuid_v4_string();
    if (!state)
        return std::unexpected("no source of random numbers: " + state.error().message());
    const std::string address = client.page_url + "?response_type=token&client_id=" + url_percent_encode(client.client_id)
        + "&redirect_uri=show-auth-token&state=" + url_percent_encode(*state) + "&prompt=login";
    show(out, state::translate_filled("opening {}: {}", {row.display_name, address}));
    if (options.paste || !open_sign_in_page(address))
        show(out, state::translate_ui_text("the browser did not open — follow the link yourself"));
    const std::string token = windsurf_pasted_token(
        pasted_line_read(state::translate_ui_text("the token the page shows (the input is not shown): "), interactive, out));
    if (token.empty())
        return std::unexpected(std::string("no token was typed"));
    if (windsurf_token_is_key(token))
        return SignInOutcome(token);
    auto posted = connect_post_json(client.exchange_url, json_object_of_strings({{"firebase_id_token", token}}));
    if (!posted)
        return std::unexpected(posted.error());
    const std::string status = std::to_string(posted->status);
    if (posted->status == 401 || posted->status == 403)
        return std::unexpected("the sign-in token was refused (" + status + "): " + error_body_text(posted->body)
                               + " — open the page again and paste the token it shows");
    if (posted->status < 200 || posted->status > 299)
        return std::unexpected("no key issued (" + status + "): " + error_body_text(posted->body)
                               + " — if the service moved its entry point, set it in "
                               + std::string(WINDSURF_BROWSER_ROW.host_variable));
    const std::string key = json_top_level_string(posted->body, "api_key").value_or("");
    if (key.empty())
        return std::unexpected("answer without a key: " + describe_answer_shape(posted->body));
    return SignInOutcome(key);
}

} // namespace quarnel::cli
