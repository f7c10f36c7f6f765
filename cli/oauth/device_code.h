// cli/oauth/device_code.h: the polling loops of the device-code sign-ins (RFC 8628, the ChatGPT
// device authorisation) and of the Cursor login; the thread of the sign-in command, which they
// block.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/oauth/requests.h"

namespace quarnel::cli {

// A device-code row with its overrides applied.
struct ResolvedDeviceClient {
    const OAuthClientRow* row = nullptr;
    std::string client_id;
    std::optional<std::string> host_override;
    std::optional<std::string> muse_key_host; // QUARNEL_MUSE_API_HOST
};
ResolvedDeviceClient device_client_resolve(const OAuthClientRow& row, const state::EnvSource& env);
// The row's token URL with the host override applied.
std::string device_token_url(const ResolvedDeviceClient& client);

// What the first request of a device-code sign-in answered.
struct DeviceAnswer {
    std::string device_code;
    uint64_t interval = 0;   // seconds, 0 when absent
    uint64_t expires_in = 0; // seconds, 0 when absent
};

// Turns a Meta access token into a Muse key (the Muse exchange); installed by the flow that has
// it. Without one, a Muse device sign-in fails with "not available yet".
struct MuseKey {
    std::string key;
    std::string base_url;
    std::string identity;
};
using MuseKeyMint = std::function<OAuthResult<MuseKey>(std::string_view meta_access_token,
                                                       std::optional<std::string_view> key_host)>;

// The waits of the loops; tests pass one that records the intervals instead of sleeping.
using PollWait = std::function<OAuthResult<void>(std::chrono::milliseconds)>;
OAuthResult<void> sign_in_pause(std::chrono::milliseconds duration);

// Interval and deadline rules of the RFC 8628 loop, in seconds.
uint64_t device_deadline_seconds(uint64_t expires_in);
uint64_t device_interval_seconds(uint64_t interval);

OAuthResult<OAuthTokenSet> device_code_sign_in(const ResolvedDeviceClient& client, const DeviceAnswer& answer,
                                               std::optional<std::string_view> verifier,
                                               const MuseKeyMint& muse_mint = {},
                                               const PollWait& wait = sign_in_pause);

// The ChatGPT device authorisation: the first answer and the OpenAI row after its overrides.
struct ChatGptDeviceAnswer {
    std::string device_auth_id;
    std::string user_code;
    uint64_t interval = 0;
    uint64_t expires_in = 0;
};
OAuthResult<OAuthTokenSet> device_auth_poll(const ResolvedClient& openai, const ChatGptDeviceAnswer& answer,
                                            const PollWait& wait = sign_in_pause);

// The page that confirms a Cursor login.
std::string cursor_login_url(std::string_view login_page, std::string_view challenge, std::string_view uuid);
// Polls until the Cursor login is confirmed (900 s), the interval growing by a fifth up to 10 s.
OAuthResult<OAuthTokenSet> cursor_login_poll(const OAuthClientRow& row, std::optional<std::string_view> host_override,
                                             std::string_view uuid, std::string_view verifier,
                                             const PollWait& wait = sign_in_pause);
uint64_t cursor_next_interval_ms(uint64_t interval_ms);

} // namespace quarnel::cli
