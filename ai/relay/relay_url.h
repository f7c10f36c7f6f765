// ai/relay/relay_url.h: a custom peer relay's address, its certificate pin and the checked
// settings a connection needs; pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quarnel::ai::relay {

// tls:// carries one JSON text per line over TLS; wss:// and ws:// carry WebSocket text frames,
// over TLS and (on loopback only) in the clear.
enum class RelayScheme : uint8_t { Tls = 0, Wss = 1, Ws = 2 };

inline constexpr uint16_t RELAY_TLS_PORT = 7427;
inline constexpr uint16_t RELAY_WSS_PORT = 443;

struct RelayUrl {
    std::string host; // without the brackets of an IPv6 literal
    std::string path; // begins with "/"
    uint16_t port = 0;
    RelayScheme scheme = RelayScheme::Tls;

    bool operator==(const RelayUrl&) const = default;
};

using RelayPin = std::array<uint8_t, 32>;

// What a connection to a custom relay needs, every value checked. `key` is a secret: it is
// never written to a log or a message.
struct RelaySettings {
    std::string url; // trimmed; it parses
    std::string key; // trimmed, never empty
    std::string machine;
    std::optional<std::string> ca; // the whole content of the CA file
    std::optional<RelayPin> pin;
};

// The error text names the fault; the address is not repeated in it.
std::expected<RelayUrl, std::string> relay_url_parse(std::string_view text);
// "localhost" in any letter case, "127.0.0.1" or "::1"; no other form.
bool relay_host_is_loopback(std::string_view host);
// "sha256:" (or "SHA256:") and 64 hex digits, spaces and colons between them passed over.
std::expected<RelayPin, std::string> relay_pin_parse(std::string_view text);
bool relay_settings_equal(const RelaySettings& a, const RelaySettings& b);

} // namespace quarnel::ai::relay
