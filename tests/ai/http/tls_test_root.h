// tests/ai/http/tls_test_root.h: lets a test reach a server whose certificate authority it made
// itself; test binaries only, before the test opens its first connection.
#pragma once

#include <string_view>

#include "ai/http/tls_config.h"
#include "platform/error.h"
#include "platform/tls.h"

namespace quarnel::ai::http {

// Trusts one more root (PEM) in both of the process's client configurations. The program hands
// them out read-only and never adds a root; only a test may, so no setting or environment
// variable of the program can widen what it trusts.
inline Result<void> tls_trust_test_root(std::string_view pem)
{
    QUARNEL_TRY(const_cast<platform::TlsClientConfig&>(tls_config_http1()).add_roots_pem(pem));
    return const_cast<platform::TlsClientConfig&>(tls_config_h2()).add_roots_pem(pem);
}

} // namespace quarnel::ai::http
