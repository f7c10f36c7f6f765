// ai/relay/tls_config.h: the peer relay's default TLS client configuration and its random bytes;
// the configuration is built once on first use and then shared read-only by all threads.
//
// The relay decides itself where it connects and whom it trusts beyond this default; nothing
// here turns server verification off.
#pragma once

#include <cstdint>
#include <span>

#include "platform/error.h"
#include "platform/tls.h"

namespace quarnel::ai::relay {

// TLS 1.2 and 1.3, the public trust roots carried in the program, the standard server
// verification, no client certificate and no ALPN list.
const platform::TlsClientConfig& tls_config_relay();

// Fills the buffer from the secure random source; an Io error "CSPRNG failed" when it fails,
// and the buffer must not be used then.
Result<void> tls_random_fill(std::span<uint8_t> buffer);

} // namespace quarnel::ai::relay
