// cli/codex/codex_auth.h: the sign-in in a Codex home's auth.json, read for a turn and written
// back after a renewal in the form the codex program reads; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/credentials/auth_store.h"
#include "platform/error.h"
#include "session/run/host/codex_rows.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::cli {

struct CodexTokens {
    std::string access_token;
    std::string refresh_token;
    std::string email;
    std::string base_url;
    std::string account_id;
    uint64_t expires_at_ms = 0;
};

std::optional<CodexTokens> codex_auth_tokens_parse(std::string_view text, uint64_t now_ms);
std::optional<CodexTokens> codex_account_tokens(const state::EnvSource& env, const state::AccountAddress& address);
std::optional<std::string> codex_profile_email(const state::EnvSource& env, uint32_t number);

struct CodexRenewal {
    std::string access_token;
    std::string refresh_token;
    std::string account_id;
};
// The old text with the renewed tokens and last_refresh; every other member, inside `tokens` too,
// kept as it was. None for a text that is not an object with `tokens`.
std::optional<std::string> codex_auth_apply_refresh(std::string_view old_text, const CodexRenewal& renewed,
                                                    std::string_view answer, int64_t now_ms);
// "2026-03-07T09:05:02.040Z".
std::string codex_time_text(int64_t unix_ms);

// The account's sign-in file and its text, read as a turn reads it (a link out of the home or a
// file others can read is refused); NotFound when the address names no file.
struct CodexAuthFile {
    std::filesystem::path path;
    std::string text;
};
Result<CodexAuthFile> codex_account_auth_read(const state::EnvSource& env, const state::AccountAddress& address);
// Replaces the file through a new 0600 sibling; the message is the OS error's text.
std::expected<void, std::string> codex_auth_write(const std::filesystem::path& path, std::string_view text);
// The tokens as the credential a connection takes.
accounts::OAuthCredential codex_tokens_credential(const CodexTokens& tokens);

// What a turn on a codex account uses: the home's tokens, else its saved key (a home made by
// `codex login --with-api-key`); none when the home holds neither.
Result<std::optional<accounts::OAuthCredential>> codex_home_authorization(const state::EnvSource& env,
                                                                          const state::AccountAddress& address);

// The readers of the Codex sign-ins kept outside auth.json that the accounts lists show: the
// codex program's own home, drovik's profiles, codex-auth's registry.
session::CodexSignInReaders codex_sign_in_readers();

} // namespace quarnel::cli
