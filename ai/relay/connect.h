// ai/relay/connect.h: opening an authenticated connection to a custom relay: TCP, TLS with the
// certificate policy of the settings (a pin is enforced), the WebSocket upgrade and the answer
// to the relay's challenge. Blocking, on the caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai/relay/channel.h"
#include "ai/relay/relay_url.h"
#include "platform/error.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace quarnel::ai::relay {

// The label before the nonce in the proof; the relay computes the same.
inline constexpr std::string_view RELAY_PROOF_LABEL = "quarnel-relay-v1:";
static_assert(RELAY_PROOF_LABEL.size() == 17);

Result<RelayConnection> relay_connect(const RelaySettings& settings, uint32_t timeout_seconds);

// No CA and no pin: the shared default configuration. A pin alone decides by itself; a CA file
// replaces the built-in roots; both: the CA's chain and host-name check, then the pin.
Result<std::shared_ptr<platform::TlsClientConfig>> relay_tls_config(const std::optional<std::string>& ca_pem,
                                                                    const std::optional<RelayPin>& pin);

// Tries the resolved addresses in order; with `loopback_only`, the first address off loopback
// ends the attempt before anything is connected.
Result<platform::Socket> relay_tcp_connect(std::string_view host, uint16_t port, uint32_t timeout_seconds,
                                           bool loopback_only);

// The head of an HTTP answer (before the blank line) and the bytes after it; at most 8191 bytes
// and 10 seconds.
Result<std::pair<std::string, std::string>> relay_read_http_head(RelayConnection& connection);

struct RelayAuthFrame {
    std::string op;
    std::string nonce;
    std::string why;
    bool operator==(const RelayAuthFrame&) const = default;
};
RelayAuthFrame relay_auth_frame_parse(std::string_view text);

// HMAC-SHA-256 under the key over the label and the nonce, as 64 lowercase hex digits.
std::string relay_auth_proof(std::string_view key, std::string_view nonce);

} // namespace quarnel::ai::relay
