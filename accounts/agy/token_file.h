// accounts/agy/token_file.h: what agy's own sign-in file in a home says (present, whose, expired);
// reads only, any thread, nothing cached.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"

namespace quarnel::accounts {

inline constexpr std::string_view AGY_TOKEN_RELATIVE = ".gemini/antigravity-cli/antigravity-oauth-token";

struct AgyTokenStatus {
    std::optional<std::string> email;
    std::optional<std::string> auth_method;
    uint64_t expires = 0; // ms since 1970
    bool expired = false; // a minute early
    bool has_refresh = false;
};

struct AgyTokenNoFile {};
struct AgyTokenError {
    std::string message;
};
using AgyTokenRead = std::variant<AgyTokenNoFile, AgyTokenError, AgyTokenStatus>;

// The raw text of a top-level member's value (escaped keys never match); empty when absent.
std::string_view json_field_raw(std::string_view object, std::string_view key);
// The member's value when it is a JSON string that decodes strictly to UTF-8.
std::optional<std::string> json_field_string(std::string_view object, std::string_view key);
std::optional<uint64_t> rfc3339_to_unix_ms(std::string_view text);

// The token file of `home`, read as agy left it; the clock read once at the end.
AgyTokenRead agy_token_status_read(const std::filesystem::path& home);
// Usable: a status not expired, or one that can be refreshed.
bool agy_token_usable(const AgyTokenRead& read);
// The slot's token read after a link check from the home's grandparent (the store root).
AgyTokenRead agy_slot_token_read(const std::filesystem::path& home);

// The person's own home as agy finds it: HOME, else USERPROFILE (empty values skipped).
std::optional<std::filesystem::path> agy_own_home(const state::EnvSource& env);

// The person's own agy sign-in taken as a run's token: only `access` (as stored) and `expires`
// are set. None when there is no home or no file; a message when the file cannot serve: unreadable,
// malformed, readable by other users or leading out of the home.
std::optional<std::expected<OAuthCredential, std::string>> agy_file_token_read(const state::EnvSource& env);
// Whether a token expiring at `expires_ms` counts as expired at `now_ms` (a minute early; 0 never).
bool agy_file_token_expired(uint64_t expires_ms, uint64_t now_ms);
// A file token that has not expired.
bool agy_file_token_usable(const state::EnvSource& env);
// Why the person's own file token cannot serve: the read's message or the expiry message; none
// when there is no file or the token is fine.
std::optional<std::string> agy_file_token_problem(const state::EnvSource& env);
// "The Antigravity file token expired; ..." in the person's language.
std::string agy_file_token_expired_text();

} // namespace quarnel::accounts
