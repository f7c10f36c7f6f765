// ai/http/tls_config.h: the process's TLS client configurations, built once on first use and
// then shared read-only by all threads.
#pragma once

#include <string_view>

#include "platform/error.h"
#include "platform/tls.h"

namespace quarnel::ai::http {

// Every HTTP/1.1 connection: TLS 1.2 and 1.3, the trust roots carried in the program, no ALPN.
const platform::TlsClientConfig& tls_config_http1();
// The same offering exactly the ALPN protocol "h2".
const platform::TlsClientConfig& tls_config_h2();

// The PEM text of the trust roots built into the program.
std::string_view embedded_trust_roots_pem();

} // namespace quarnel::ai::http
