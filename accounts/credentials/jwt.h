// accounts/credentials/jwt.h: what is read from a JSON web token without checking its signature:
// the payload and the e-mail address it names; pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::accounts {

// The payload bytes of a JSON web token: its second segment as base64url ("=" padding ends
// it); none when there is no "." or a byte is outside the alphabet.
std::optional<std::string> jwt_payload_decode(std::string_view token);

// The e-mail address a JWT's payload names ("email", then "preferred_username", then "upn"):
// the first top-level string member that looks like an address; none for a token that is not a
// readable JWT.
std::optional<std::string> jwt_email_claim(std::string_view token);

// At most 254 bytes of valid UTF-8 with exactly one "@", not first; a "." in the domain, which
// neither starts with "." nor ends the text; no control character or white space anywhere.
bool email_address_looks_valid(std::string_view value);

} // namespace quarnel::accounts
