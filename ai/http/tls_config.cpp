// ai/http/tls_config.cpp: the two client configurations over the embedded roots.
#include "ai/http/tls_config.h"

#include <memory>

namespace quarnel::ai::http {

namespace {

// Failure goes to `fatal` and not to the caller, which is why the accessors can return plain
// references.
std::shared_ptr<platform::TlsClientConfig> build(std::span<const std::string_view> alpn)
{
    auto config = platform::TlsClientConfig::create({.roots_pem = embedded_trust_roots_pem(), .alpn = alpn});
    if (!config)
        fatal("the provider supports these TLS versions: " + config.error().message());
    return *config;
}

platform::TlsClientConfig& http1()
{
    // A function-local static is initialised once even when several threads make the first call
    // together; the others wait for it. The static pointer keeps the configuration alive for the
    // references handed out.
    static const std::shared_ptr<platform::TlsClientConfig> config = build({});
    return *config;
}

platform::TlsClientConfig& h2()
{
    static constexpr std::string_view ALPN_H2[] = {"h2"};
    static const std::shared_ptr<platform::TlsClientConfig> config = build(ALPN_H2);
    return *config;
}

} // namespace

const platform::TlsClientConfig& tls_config_http1() { return http1(); }
const platform::TlsClientConfig& tls_config_h2() { return h2(); }

} // namespace quarnel::ai::http
