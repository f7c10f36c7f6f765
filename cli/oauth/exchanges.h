// cli/oauth/exchanges.h: the provider-specific ends of a sign-in: Google's authorization address
// and code exchange, the Windsurf organisation look-up, Muse key minting, the Devin code exchange,
// and the one rule for opening a sign-in page; the calling thread, which each request blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/oauth/browser_rows.h"
#include "cli/oauth/loopback.h"
#include "cli/oauth/requests.h"

namespace quarnel::cli {

inline constexpr std::string_view GOOGLE_SCOPE =
    "openid https://www.googleapis.com/auth/userinfo.email https://www.googleapis.com/auth/userinfo.profile "
    "https://www.googleapis.com/auth/cloud-platform https://www.googleapis.com/auth/cclog "
    "https://www.googleapis.com/auth/experimentsandconfigs https://www.googleapis.com/auth/aicode";

// The address to open: the client, the receiver's redirect and state, the PKCE challenge.
std::string google_authorize_url(const ResolvedBrowserClient& google, const LoopbackListener& receiver,
                                 std::string_view challenge);
// Form exchange of the code; the answer through google_token_answer_parse (no fallback).
OAuthResult<OAuthTokenSet> google_code_exchange(const ResolvedBrowserClient& google, std::string_view code,
                                                std::string_view verifier, std::string_view redirect_uri);
// A form POST to a Google token address: the UTF-8 body of a 2xx answer, or the error text.
OAuthResult<std::string> google_token_post(std::string_view token_url, const FormPairs& pairs);

// The organisation id of a Windsurf key, by GetUserStatus in protobuf.
OAuthResult<std::string> windsurf_user_status(std::string_view url, std::string_view api_key);
// The organisation id inside a GetUserStatus answer (fields 1/13/1/33, then 10 or 4).
std::optional<std::string> windsurf_org_id_read(std::string_view answer);

enum class MuseKeyMode : uint8_t { SignIn, Renewal };
// The key address of a key host override (or the built-in one without).
std::string muse_key_url(std::optional<std::string_view> key_host);
OAuthResult<PostAnswer> muse_key_request(std::string_view url, std::string_view meta_token, MuseKeyMode mode);
// Trades a Meta access token for a Muse API key; a payment request fails with its action address
// (in renewal mode as "token not refreshed (402): ...", a dead sign-in).
OAuthResult<OAuthTokenSet> muse_key_mint(std::string_view meta_token, MuseKeyMode mode,
                                         std::optional<std::string_view> key_host);

// Exchanges the Devin browser code for a session token and the account's API server.
OAuthResult<OAuthTokenSet> devin_code_exchange(std::string_view exchange_url, std::string_view code,
                                               std::string_view verifier);

// Opens https addresses (and http to loopback) in the browser; false when it did not, and always
// when QUARNEL_NO_BROWSER is set (tests and machines without a desktop).
bool open_sign_in_page(std::string_view address);

} // namespace quarnel::cli
