// cli/codex/codex_auth.cpp: reading and renewing a Codex home's auth.json.
#include "cli/codex/codex_auth.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "accounts/codex/store.h"
#include "cli/oauth/token_text.h"
#include "json/reader.h"
#include "json/text.h"
#include "json/writer.h"
#include "platform/file.h"
#include "state/lang/lang.h"
#include "text/dates.h"
#include "text/utf8.h"

namespace quarnel::cli {
namespace {

uint64_t codex_auth_now_ms()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::optional<std::string> codex_member_string(std::string_view object_text, std::string_view name)
{
    const std::optional<std::string_view> raw = accounts::json_object_field_raw(object_text, name);
    if (!raw)
        return std::nullopt;
    return json::json_parse_string_document(*raw);
}

std::optional<std::string> codex_key_text(const json::JsonRawStr& raw)
{
    std::string out = json::json_raw_text(raw);
    if (raw.has_backslash && out.empty())
        return std::nullopt;
    if (!text::utf8_is_valid(out))
        return std::nullopt;
    return out;
}

// The home a sign-in file belongs to: the directory of auth.json, or the home above accounts/.
std::filesystem::path codex_home_of(const std::filesystem::path& auth_path)
{
    const std::filesystem::path dir = auth_path.parent_path();
    return dir.filename() == "accounts" ? dir.parent_path() : dir;
}

} // namespace

std::optional<CodexTokens> codex_auth_tokens_parse(std::string_view text, uint64_t now)
{
    const std::optional<std::string_view> tokens = accounts::json_object_field_raw(text, "tokens");
    if (!tokens)
        return std::nullopt;
    OAuthResult<OAuthTokenSet> set = oauth_tokens_parse(*tokens);
    if (!set || set->access_token.empty())
        return std::nullopt;
    CodexTokens out;
    out.access_token = set->access_token;
    out.refresh_token = set->refresh_token;
    out.email = set->email;
    out.base_url = set->base_url;
    if (const std::optional<uint64_t> exp = jwt_exp_claim(set->access_token)) {
        out.expires_at_ms = *exp > UINT64_MAX / 1000 ? UINT64_MAX : *exp * 1000;
        if (out.expires_at_ms == 0)
            out.expires_at_ms = 1;
    } else if (set->expires_in != 0) {
        out.expires_at_ms = accounts::oauth_expires_after(now, set->expires_in);
    }
    out.account_id = !set->account_id.empty() ? set->account_id : codex_member_string(*tokens, "account_id").value_or("");
    return out;
}

namespace {

std::optional<std::string> account_auth_text(const state::EnvSource& env, const state::AccountAddress& address,
                                             std::optional<Error>* refused = nullptr)
{
    Result<CodexAuthFile> file = codex_account_auth_read(env, address);
    if (!file) {
        const Error& error = file.error();
        if (refused && error.kind() != ErrorKind::NotFound && error.kind() != ErrorKind::Io)
            *refused = error;
        return std::nullopt;
    }
    return std::move(file->text);
}

} // namespace

Result<CodexAuthFile> codex_account_auth_read(const state::EnvSource& env, const state::AccountAddress& address)
{
    const std::optional<std::filesystem::path> path = accounts::codex_account_auth_path(env, address);
    if (!path)
        return std::unexpected(Error(ErrorKind::NotFound, "no Codex sign-in file for " + state::account_address_text(address)));
    Result<std::string> text = accounts::codex_secret_file_read(*path, codex_home_of(*path));
    if (!text)
        return std::unexpected(text.error());
    return CodexAuthFile{*path, std::move(*text)};
}

std::expected<void, std::string> codex_auth_write(const std::filesystem::path& path, std::string_view text)
{
    if (Result<void> wrote = accounts::file_write_via_temp(path, text); !wrote)
        return std::unexpected(wrote.error().message());
    return {};
}

accounts::OAuthCredential codex_tokens_credential(const CodexTokens& tokens)
{
    accounts::OAuthCredential credential;
    credential.access = tokens.access_token;
    credential.refresh = tokens.refresh_token;
    credential.expires = tokens.expires_at_ms;
    credential.account = tokens.email;
    credential.base = tokens.base_url;
    credential.id = tokens.account_id;
    return credential;
}

std::optional<CodexTokens> codex_account_tokens(const state::EnvSource& env, const state::AccountAddress& address)
{
    const std::optional<std::string> text = account_auth_text(env, address);
    if (!text)
        return std::nullopt;
    return codex_auth_tokens_parse(*text, codex_auth_now_ms());
}

std::optional<std::string> codex_profile_email(const state::EnvSource& env, uint32_t number)
{
    const std::optional<std::filesystem::path> root = accounts::codex_store_root(env);
    if (!root)
        return std::nullopt;
    const std::filesystem::path home = accounts::codex_profile_home(*root, number);
    Result<std::string> text = accounts::codex_secret_file_read(home / "auth.json", home);
    if (!text)
        return std::nullopt;
    const std::optional<CodexTokens> tokens = codex_auth_tokens_parse(*text, codex_auth_now_ms());
    if (!tokens || tokens->email.find('@') == std::string::npos)
        return std::nullopt;
    return tokens->email;
}

std::string codex_time_text(int64_t unix_ms)
{
    const int64_t seconds = text::floor_div(unix_ms, 1000);
    const int64_t millis = unix_ms - seconds * 1000;
    const text::CivilDate date = text::civil_from_time(seconds);
    const int64_t in_day = seconds - text::floor_div(seconds, 86400) * 86400;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(date.year),
                  date.month, date.day, static_cast<long long>(in_day / 3600), static_cast<long long>(in_day / 60 % 60),
                  static_cast<long long>(in_day % 60), static_cast<long long>(millis));
    return buffer;
}

std::optional<std::string> codex_auth_apply_refresh(std::string_view old_text, const CodexRenewal& renewed,
                                                    std::string_view answer, int64_t now)
{
    const std::optional<std::string_view> old_tokens = accounts::json_object_field_raw(old_text, "tokens");
    if (!old_tokens)
        return std::nullopt;
    const std::string id_token = json_top_level_string(answer, "id_token")
                                     .value_or(codex_member_string(*old_tokens, "id_token").value_or(""));
    const std::string account_id = codex_member_string(*old_tokens, "account_id").value_or(renewed.account_id);
    json::JsonWriter w;
    bool bad = false;
    bool met_refresh = false;
    const auto rewrite_tokens = [&]() {
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "id_token");
        json::jsonw_string(w, id_token);
        json::jsonw_key(w, "access_token");
        json::jsonw_string(w, renewed.access_token);
        json::jsonw_key(w, "refresh_token");
        json::jsonw_string(w, renewed.refresh_token);
        json::jsonw_key(w, "account_id");
        json::jsonw_string(w, account_id);
        // Members codex adds to `tokens` later stay where they are, as the file's others do.
        json::JsonReader inner(*old_tokens);
        if (inner.peek() != '{') {
            bad = true;
            return;
        }
        const json::JsonResult<void> walked = json::json_each_member(inner, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
            auto value = json::json_read_raw_value(inner);
            if (!value)
                return std::unexpected(value.error());
            const std::optional<std::string> name = codex_key_text(key);
            if (!name) {
                bad = true;
                return {};
            }
            if (*name == "id_token" || *name == "access_token" || *name == "refresh_token" || *name == "account_id")
                return {};
            json::jsonw_key(w, *name);
            json::jsonw_raw(w, *value);
            return {};
        });
        if (!walked)
            bad = true;
        json::jsonw_end_object(w);
    };
    json::JsonReader reader(old_text);
    if (reader.peek() != '{')
        return std::nullopt;
    json::jsonw_begin_object(w);
    const json::JsonResult<void> walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        auto value = json::json_read_raw_value(reader);
        if (!value)
            return std::unexpected(value.error());
        const std::optional<std::string> name = codex_key_text(key);
        if (!name) {
            bad = true;
            return {};
        }
        json::jsonw_key(w, *name);
        if (*name == "tokens") {
            rewrite_tokens();
        } else if (*name == "last_refresh") {
            met_refresh = true;
            json::jsonw_string(w, codex_time_text(now));
        } else {
            json::jsonw_raw(w, *value);
        }
        return {};
    });
    if (!walked || bad)
        return std::nullopt;
    if (!met_refresh) {
        json::jsonw_key(w, "last_refresh");
        json::jsonw_string(w, codex_time_text(now));
    }
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

Result<std::optional<accounts::OAuthCredential>> codex_home_authorization(const state::EnvSource& env,
                                                                          const state::AccountAddress& address)
{
    std::optional<Error> refused;
    const std::optional<std::string> text = account_auth_text(env, address, &refused);
    if (refused)
        return std::unexpected(*refused);
    if (!text)
        return std::optional<accounts::OAuthCredential>();
    accounts::OAuthCredential credential;
    if (const std::optional<CodexTokens> tokens = codex_auth_tokens_parse(*text, codex_auth_now_ms()))
        return std::optional<accounts::OAuthCredential>(codex_tokens_credential(*tokens));
    // A home signed in with an API key holds the key instead of tokens.
    if (std::optional<std::string> key = codex_member_string(*text, "OPENAI_API_KEY"); key && !key->empty()) {
        credential.access = std::move(*key);
        return std::optional<accounts::OAuthCredential>(std::move(credential));
    }
    return std::optional<accounts::OAuthCredential>();
}

session::CodexSignInReaders codex_sign_in_readers()
{
    session::CodexSignInReaders readers;
    readers.home_profile = [](const state::EnvSource& env) -> Result<std::optional<session::CodexHomeProfile>> {
        // A file the turn would refuse (readable by others, a link out of the home) is said as it
        // is, not listed as nobody signed in.
        const state::AccountAddress bare{"codex", std::nullopt};
        Result<CodexAuthFile> file = codex_account_auth_read(env, bare);
        if (!file) {
            const std::optional<std::filesystem::path> path = accounts::codex_account_auth_path(env, bare);
            const Result<std::optional<platform::EntryType>> there =
                path ? platform::entry_type(*path) : Result<std::optional<platform::EntryType>>(std::nullopt);
            if (there && !*there)
                return std::optional<session::CodexHomeProfile>();
            return std::unexpected(file.error());
        }
        if (const std::optional<CodexTokens> tokens = codex_auth_tokens_parse(file->text, codex_auth_now_ms()))
            return std::optional<session::CodexHomeProfile>(session::CodexHomeProfile{
                "codex", tokens->email.empty() ? std::string(state::translate_ui_text("signed in")) : tokens->email});
        if (std::optional<std::string> key = codex_member_string(file->text, "OPENAI_API_KEY"); key && !key->empty())
            return std::optional<session::CodexHomeProfile>(
                session::CodexHomeProfile{"codex", std::string(state::translate_ui_text("API key"))});
        return std::optional<session::CodexHomeProfile>();
    };
    readers.drovik_profiles = [](const state::EnvSource& env) -> Result<std::vector<session::DrovikCodexProfile>> {
        std::vector<session::DrovikCodexProfile> rows;
        const std::optional<std::filesystem::path> root = accounts::codex_store_root(env);
        for (const accounts::CodexProfile& profile : accounts::codex_profiles_list(env)) {
            session::DrovikCodexProfile row;
            row.name = profile.alias.value_or("");
            row.number = profile.number;
            row.label = codex_profile_email(env, profile.number).value_or("");
            row.signed_in =
                root && accounts::codex_auth_has_signin(accounts::codex_profile_home(*root, profile.number) / "auth.json");
            row.held = profile.disabled;
            rows.push_back(std::move(row));
        }
        return rows;
    };
    readers.codex_auth_registry = [](const state::EnvSource& env) -> Result<std::optional<session::CodexAuthRegistry>> {
        const std::vector<accounts::CodexRegistryAccount> accounts = accounts::codex_registry_read(env);
        if (accounts.empty())
            return std::optional<session::CodexAuthRegistry>();
        session::CodexAuthRegistry registry;
        for (const accounts::CodexRegistryAccount& account : accounts) {
            registry.accounts.push_back(
                {account.position, account.account_key, account.alias.value_or(""), account.email, account.plan});
            if (account.active)
                registry.active_account_key = account.account_key;
        }
        return std::optional<session::CodexAuthRegistry>(std::move(registry));
    };
    return readers;
}

} // namespace quarnel::cli
