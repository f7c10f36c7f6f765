// ai/relay/tls_config.cpp: the relay configuration over the same embedded roots as the HTTP
// transport, kept apart so the relay's trust never widens the providers' (or the reverse).
#include "ai/relay/tls_config.h"

#include <memory>

#include "ai/http/tls_config.h"
#include "platform/random.h"

namespace quarnel::ai::relay {

namespace {

platform::TlsClientConfig& relay()
{
    static const std::shared_ptr<platform::TlsClientConfig> config = [] {
        auto made = platform::TlsClientConfig::create({.roots_pem = http::embedded_trust_roots_pem(), .alpn = {}});
        if (!made)
            fatal("provider supports safe TLS versions: " + made.error().message());
        return *made;
    }();
    return *config;
}

} // namespace

const platform::TlsClientConfig& tls_config_relay() { return relay(); }

Result<void> tls_random_fill(std::span<uint8_t> buffer)
{
    if (!platform::random_fill(buffer))
        return std::unexpected(Error(ErrorKind::Io, "CSPRNG failed"));
    return {};
}

} // namespace quarnel::ai::relay
