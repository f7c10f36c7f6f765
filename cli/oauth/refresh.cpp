// cli/oauth/refresh.cpp: the locked renewal of OAuth accounts and its grants.
#include "cli/oauth/refresh.h"

#include "ai/http/url_check.h"
#include "cli/codex/codex_auth.h"
#include "cli/oauth/browser_rows.h"
#include "cli/oauth/exchanges.h"
#include "platform/file.h"
#include "state/fs/dirs.h"
#include "state/fs/file_lock.h"

#include <cstdio>

namespace quarnel::cli {

namespace {

using GrantResult = std::expected<accounts::OAuthCredential, RefreshFailure>;

RefreshFailure classified(std::string text)
{
    const bool transient = refresh_failure_is_transient(text);
    return {std::move(text), transient};
}

RefreshFailure dead(std::string text) { return {std::move(text), false}; }
RefreshFailure transient(std::string text) { return {std::move(text), true}; }

std::string not_refreshed(uint16_t status, const std::string& summary)
{
    return "token not refreshed (" + std::to_string(status) + "): " + summary + " — run `quarnel login` again";
}

// The stored label stays; refresh, base and id come from the answer when it names them.
accounts::OAuthCredential renewed_entry(const OAuthTokenSet& tokens, const accounts::OAuthCredential& stored, uint64_t now_ms)
{
    accounts::OAuthCredential entry = oauth_entry_from_tokens(tokens, now_ms, stored.account);
    if (entry.refresh.empty())
        entry.refresh = stored.refresh;
    if (entry.base.empty())
        entry.base = stored.base;
    if (entry.id.empty())
        entry.id = stored.id;
    return entry;
}

// A refresh token outlives every access token: it never travels in clear to another machine,
// whatever QUARNEL_ALLOW_HTTP allows for the other sign-in requests.
std::optional<RefreshFailure> refresh_url_refused(std::string_view url)
{
    if (ai::http::url_is_secure_or_loopback(url))
        return std::nullopt;
    return transient(std::string(url) + ": a refresh token goes over https only (or http to localhost)");
}

std::optional<std::string_view> view(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return std::string_view(*text);
}

// A person who is not watching a log learns it at once: the codex program will not take this
// sign-in any more once its refresh token was spent here.
void codex_write_back_failed_say(const state::AccountAddress& ref, const std::filesystem::path& path, std::string_view why)
{
    const std::string line = state::account_address_text(ref) + ": the renewed sign-in was not written into " + path.string()
                             + " (" + std::string(why) + ") — Codex CLI will ask you to sign in again\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// A codex account's tokens live in its Codex home, in the form the codex program reads; the
// lock of auth.json still serialises every renewal of the machine.
RefreshResult codex_home_refresh(const state::AccountAddress& ref, const state::EnvSource& env,
                                 std::optional<std::string_view> caller_token,
                                 const accounts::OAuthCredential* caller_credential, uint64_t now_ms)
{
    if (caller_credential && caller_credential->id.empty())
        return std::unexpected(transient("the sign-in names no account id"));
    const auto dir = state::config_dir_from_env(env);
    if (!dir)
        return std::unexpected(transient("no configuration directory"));
    if (Result<void> made = platform::create_directories(*dir, 0700); !made)
        return std::unexpected(transient(made.error().message()));
    Result<platform::Fd> lock_file = platform::open_read_write_create(*dir / "auth.json.lock");
    if (!lock_file)
        return std::unexpected(transient(lock_file.error().message()));
    Result<state::FileLock> lock = state::file_lock_wait(std::move(*lock_file), "auth.json", 40);
    if (!lock)
        return std::unexpected(transient(lock.error().message()));
    Result<CodexAuthFile> file = codex_account_auth_read(env, ref);
    if (!file)
        return std::unexpected(transient(file.error().message()));
    const std::optional<CodexTokens> tokens = codex_auth_tokens_parse(file->text, now_ms);
    if (!tokens)
        return std::unexpected(transient(file->path.string() + " holds no sign-in"));
    const accounts::OAuthCredential stored = codex_tokens_credential(*tokens);
    const bool wanting = caller_token && *caller_token == stored.access;
    const bool expired = !caller_token && stored.expires != 0 && stored.expires <= now_ms;
    if (!wanting && !expired)
        return RefreshOutcome{stored, std::nullopt};
    if (stored.refresh.empty())
        return std::unexpected(dead("no refresh token stored"));
    const auto client = oauth_client_endpoint_resolve(OPENAI_OAUTH_ROW, env_override(env, OPENAI_OAUTH_ROW.client_id_variable),
                                                      env_override(env, OPENAI_OAUTH_ROW.host_variable));
    auto refreshed = oauth_refresh_json(client, stored.refresh);
    if (!refreshed)
        return std::unexpected(classified(refreshed.error()));
    RefreshOutcome outcome{renewed_entry(refreshed->tokens, stored, now_ms), std::nullopt};
    const std::optional<std::string> text = codex_auth_apply_refresh(
        file->text, {outcome.entry.access, outcome.entry.refresh, outcome.entry.id}, refreshed->body,
        static_cast<int64_t>(now_ms));
    if (!text)
        outcome.save_error = "its auth.json is unreadable";
    else if (auto wrote = codex_auth_write(file->path, *text); !wrote)
        outcome.save_error = wrote.error();
    if (outcome.save_error)
        codex_write_back_failed_say(ref, file->path, *outcome.save_error);
    return outcome;
}

} // namespace

bool refresh_failure_is_transient(std::string_view text)
{
    for (const std::string_view prefix : {std::string_view("token not refreshed ("), std::string_view("токен не обновлён (")}) {
        if (!text.starts_with(prefix))
            continue;
        const std::string_view rest = text.substr(prefix.size());
        if (rest.size() >= 3 && rest[0] == '4' && rest[1] >= '0' && rest[1] <= '9' && rest[2] >= '0' && rest[2] <= '9'
            && (rest.size() == 3 || rest[3] < '0' || rest[3] > '9'))
            return false;
    }
    return true;
}

GrantResult device_account_refresh(const accounts::OAuthCredential& stored, const OAuthClientRow& row,
                                   const state::EnvSource& env, uint64_t now_ms)
{
    if (stored.refresh.empty())
        return std::unexpected(dead("no refresh token stored"));
    const std::string client_id = env_override(env, row.client_id_variable).value_or(std::string(row.default_client_id));
    const auto host = env_override(env, row.host_variable);
    if (&row == &MUSE_META_DEVICE_ROW) {
        // The stored refresh token is the Meta token, traded again for a fresh key.
        auto key_host = env_override(env, "QUARNEL_MUSE_API_HOST");
        if (!key_host)
            key_host = host;
        const std::string url = muse_key_url(view(key_host));
        if (auto refused = refresh_url_refused(url))
            return std::unexpected(*refused);
        auto minted = muse_key_mint(stored.refresh, MuseKeyMode::Renewal, view(key_host));
        if (!minted)
            return std::unexpected(classified(minted.error()));
        accounts::OAuthCredential entry = renewed_entry(*minted, stored, now_ms);
        entry.expires = 0;
        return entry;
    }
    const std::string body =
        form_urlencode({{"grant_type", "refresh_token"}, {"client_id", client_id}, {"refresh_token", stored.refresh}});
    const std::string token_url = oauth_url_with_host_override(row.token_url, view(host));
    if (auto refused = refresh_url_refused(token_url))
        return std::unexpected(*refused);
    auto posted = http_post_form(token_url, body);
    if (!posted)
        return std::unexpected(classified(posted.error()));
    if (posted->status != 200)
        return std::unexpected(classified(not_refreshed(posted->status, http_answer_summary(posted->body))));
    auto tokens = device_token_answer_parse(posted->body);
    if (!tokens)
        return std::unexpected(classified(tokens.error()));
    return renewed_entry(*tokens, stored, now_ms);
}

OAuthResult<RefreshedJson> oauth_refresh_json(const ResolvedClient& client, std::string_view refresh_token)
{
    const std::string body = json_object_of_strings(
        {{"client_id", client.client_id}, {"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}});
    const std::string url = client.base_url + "/oauth/token";
    if (auto refused = refresh_url_refused(url))
        return std::unexpected(refused->text);
    auto posted = http_post_json(url, body);
    if (!posted)
        return std::unexpected(posted.error());
    if (posted->status < 200 || posted->status > 299)
        return std::unexpected(not_refreshed(posted->status, http_answer_summary(posted->body)));
    auto tokens = oauth_tokens_parse(posted->body);
    if (!tokens)
        return std::unexpected(tokens.error());
    return RefreshedJson{std::move(*tokens), std::move(posted->body)};
}

GrantResult openai_token_refresh(const accounts::OAuthCredential& stored, const state::EnvSource& env, uint64_t now_ms)
{
    if (stored.refresh.empty())
        return std::unexpected(dead("no refresh token stored"));
    const auto client = oauth_client_endpoint_resolve(OPENAI_OAUTH_ROW, env_override(env, OPENAI_OAUTH_ROW.client_id_variable),
                                                      env_override(env, OPENAI_OAUTH_ROW.host_variable));
    auto refreshed = oauth_refresh_json(client, stored.refresh);
    if (!refreshed)
        return std::unexpected(classified(refreshed.error()));
    return renewed_entry(refreshed->tokens, stored, now_ms);
}

GrantResult cursor_token_refresh(const accounts::OAuthCredential& stored, const state::EnvSource& env, uint64_t now_ms)
{
    if (stored.refresh.empty())
        return std::unexpected(dead("no refresh token stored"));
    const auto host = env_override(env, CURSOR_OAUTH_ROW.host_variable);
    const std::string exchange = oauth_url_with_host_override(CURSOR_OAUTH_ROW.key_exchange_url, view(host));
    // Scheme and host of the exchange address.
    const size_t scheme = exchange.find("://");
    const size_t path = exchange.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    const std::string url = exchange.substr(0, path) + "/oauth/token";
    const std::string body = json_object_of_strings({{"grant_type", "refresh_token"},
                                                     {"client_id", std::string(CURSOR_OAUTH_ROW.default_client_id)},
                                                     {"refresh_token", stored.refresh}});
    if (auto refused = refresh_url_refused(url))
        return std::unexpected(*refused);
    auto posted = http_post_json(url, body);
    if (!posted)
        return std::unexpected(classified(posted.error()));
    if (posted->status < 200 || posted->status > 299)
        return std::unexpected(classified(not_refreshed(posted->status, error_body_text(posted->body))));
    auto tokens = camel_token_answer_parse(posted->body);
    if (!tokens)
        return std::unexpected(classified(tokens.error()));
    // A renewal may never switch the account.
    if (!stored.id.empty() && !tokens->account_id.empty() && stored.id != tokens->account_id)
        return std::unexpected(dead("the renewed sign-in belongs to another account"));
    return renewed_entry(*tokens, stored, now_ms);
}

GrantResult antigravity_token_refresh(const accounts::OAuthCredential& stored, const state::EnvSource& env, uint64_t now_ms)
{
    if (stored.refresh.empty())
        return std::unexpected(dead("Antigravity sign-in expired or was revoked; run `quarnel login antigravity` again"));
    const ResolvedBrowserClient google = browser_client_resolve(GOOGLE_BROWSER_ROW, env);
    if (auto refused = refresh_url_refused(google.exchange_url))
        return std::unexpected(*refused);
    auto body = google_token_post(google.exchange_url, {{"client_id", google.client_id},
                                                        {"client_secret", google.client_secret},
                                                        {"refresh_token", stored.refresh},
                                                        {"grant_type", "refresh_token"}});
    if (!body) {
        // Google answers 400 (invalid_grant) or 401 for a refresh token that is gone for good.
        for (const std::string_view status : {"(400)", "(401)"})
            if (body.error().find(status) != std::string::npos)
                return std::unexpected(
                    dead("Antigravity sign-in expired or was revoked; run `quarnel login antigravity` again"));
        return std::unexpected(transient("Antigravity access token could not be refreshed: " + body.error()
                                         + "; run `quarnel login antigravity` again"));
    }
    auto tokens = google_token_answer_parse(*body, stored.refresh);
    if (!tokens)
        return std::unexpected(transient("Antigravity access token could not be refreshed: " + tokens.error()
                                         + "; run `quarnel login antigravity` again"));
    return renewed_entry(*tokens, stored, now_ms);
}

const OAuthClientRow& renewal_client_of(const accounts::ProviderSpec& row)
{
    static const OAuthClientRow none{};
    if (row.name == "openai" || row.name == "codex")
        return OPENAI_OAUTH_ROW;
    if (row.name == "cursor")
        return CURSOR_OAUTH_ROW;
    const OAuthClientRow* device = device_client_row(row.name);
    return device ? *device : none;
}

RefreshResult oauth_refresh_account(accounts::SignInKind kind, const OAuthClientRow& row, const state::AccountAddress& ref,
                                    const state::EnvSource& env, std::optional<std::string_view> caller_token,
                                    const accounts::OAuthCredential* caller_credential, uint64_t now_ms)
{
    if (ref.provider == "codex")
        return codex_home_refresh(ref, env, caller_token, caller_credential, now_ms);
    const auto dir = state::config_dir_from_env(env);
    if (!dir)
        return std::unexpected(transient("no configuration directory"));
    auto locked = accounts::auth_load_locked(dir->string(), 40);
    if (!locked)
        return std::unexpected(transient(locked.error().message()));
    accounts::AuthStore& store = locked->store;
    const accounts::AuthEntry* entry = accounts::auth_entry_of(store, ref);
    if (!entry || !entry->oauth())
        return std::unexpected(transient("no sign-in stored for this account"));
    const accounts::OAuthCredential stored = *entry->oauth();
    if (caller_credential) {
        const bool same = caller_credential->id == stored.id && caller_credential->base == stored.base
            && (!stored.id.empty() || caller_token == std::optional<std::string_view>(stored.access));
        if (!same)
            return std::unexpected(transient("another sign-in now stands under this account"));
    }
    const bool caller_found_it_wanting = caller_token && *caller_token == stored.access;
    const bool muse_without_key = ref.provider == "muse" && stored.access.empty() && !stored.refresh.empty();
    const uint64_t renew_from = stored.expires > 60000 ? stored.expires - 60000 : 0;
    const bool near_expiry = stored.expires != 0 && now_ms >= renew_from;
    // A token that is neither refused nor due serves as stored: no grant is asked for it.
    if (!caller_found_it_wanting && !muse_without_key && !near_expiry)
        return RefreshOutcome{stored, std::nullopt};

    GrantResult renewed = std::unexpected(dead("this sign-in has no renewal"));
    switch (kind) {
    case accounts::SignInKind::DeviceCode:
        renewed = device_account_refresh(stored, row, env, now_ms);
        break;
    case accounts::SignInKind::ChatGptDevice:
        renewed = openai_token_refresh(stored, env, now_ms);
        break;
    case accounts::SignInKind::CursorLogin:
        renewed = cursor_token_refresh(stored, env, now_ms);
        break;
    case accounts::SignInKind::GoogleBrowser:
        renewed = antigravity_token_refresh(stored, env, now_ms);
        break;
    case accounts::SignInKind::ApiKey:
    case accounts::SignInKind::OpenRouterCode:
    case accounts::SignInKind::DevinBrowser:
    case accounts::SignInKind::WindsurfToken:
    case accounts::SignInKind::OutsideProgram:
        break;
    }
    if (!renewed)
        return std::unexpected(renewed.error());
    RefreshOutcome outcome{*renewed, std::nullopt};
    if (auto set = accounts::auth_set_credential(store, ref, *renewed); !set)
        outcome.save_error = set.error().message();
    else if (auto saved = accounts::auth_save(store); !saved)
        outcome.save_error = saved.error().message();
    return outcome;
}

} // namespace quarnel::cli
