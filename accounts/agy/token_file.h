// accounts/agy/token_file.h: what agy's own sign-in file in a home says (present, whose, expired);
// reads only, any thread, nothing cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

} // namespace quarnel::accounts
