// state/peers/relay_config.h: the readers of the peer-relay settings (relay address, certificate
// pin, remote-letters word); pure functions, any thread.
#pragma once

#include "platform/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::state {

enum class RelayScheme : uint8_t { Tls = 0, Wss = 1 };

// A standalone relay's endpoint.
struct RelayAddress {
    RelayScheme scheme = RelayScheme::Tls;
    std::string host; // an IPv6 host without its brackets
    uint16_t port = 0;
    std::string path; // empty, or beginning with '/'

    bool operator==(const RelayAddress&) const = default;
};

inline constexpr uint16_t RELAY_TLS_DEFAULT_PORT = 7427;
inline constexpr uint16_t RELAY_WSS_DEFAULT_PORT = 443;

// Trims the text, then tls://HOST[:PORT][/PATH] (port 7427 by default) or
// wss://HOST[:PORT][/PATH] (port 443 by default).
Result<RelayAddress> relay_url_parse(std::string_view text);

// Trims the text; succeeds for "sha256:" or "SHA256:" followed by exactly 64 hex digits
// (blanks and colons between them ignored). The error names the fault.
Result<void> relay_pin_check(std::string_view text);

// Trims the text: "off" 0, "own" 1, anything else 2.
uint8_t peers_remote_parse(std::string_view text);

} // namespace quarnel::state
