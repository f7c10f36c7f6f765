// ai/provider/credential_hooks.h: the two credential hooks the run set-up attaches to a provider
// connection; implemented above the transport, called on the thread of the turn. An
// implementation may take its own locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::ai::provider {

struct RefreshedToken {
    std::string token;
    uint64_t expires_ms = 0; // milliseconds since 1970
};

// Refreshes a sign-in token. Gives nothing when the refresh failed or the refreshed sign-in
// names another account than the connection's.
class TokenRefresher {
public:
    virtual ~TokenRefresher() = default;
    virtual std::optional<RefreshedToken> refresh(std::string_view current_token) = 0;
};

// What the stored credential of a connection's account says now.
struct CredentialAnswer {
    enum class Kind : uint8_t {
        Unchanged,                 // the stored credential is the one in use
        NewCredential,             // a new credential of the same account: `text`, `expires_ms`
        IdentityChanged,           // another account's credential, or none at all
        IdentityChangedWithReason, // as IdentityChanged, with `text`
        SignedOut,                 // signed out elsewhere; `text` says what to do
        MovedTo,                   // the credential in use is now the main account's: `text` names it
    };
    Kind kind = Kind::Unchanged;
    std::string text;
    uint64_t expires_ms = 0;
};

// Reads the account's stored credential again. A failing source answers Unchanged.
class CredentialSource {
public:
    virtual ~CredentialSource() = default;
    virtual CredentialAnswer reload(std::string_view current_credential) = 0;
    // After the provider refused the key in use: the account's stored API key when it was
    // changed outside the session (NewCredential), else Unchanged. Sign-ins are reload's.
    virtual CredentialAnswer key_recheck(std::string_view current_credential)
    {
        (void)current_credential;
        return {};
    }
};

} // namespace quarnel::ai::provider
