// ai/h2/open.h: opening an HTTP/2 connection over TLS with ALPN "h2"; blocks its calling thread,
// any thread may call it.
#pragma once

#include "ai/h2/connection.h"
#include "ai/http/url.h"

namespace quarnel::ai::h2 {

// Connects to the origin (120 s, the cancel flag not consulted), runs the TLS handshake offering
// only "h2" (up to 120 s without progress; the cancel flag ends it within about a second),
// insists that the server chose "h2", and writes the HTTP/2 opening. An http origin on a loopback
// host is spoken in the clear with prior knowledge (a stand-in on this machine). The connection keeps the
// cancel flag for its whole life.
http::HttpResult<H2Connection> http_connect(http::HttpUrl origin, http::SharedFlag cancel);

// The origin's address text: scheme, host, and the port only when it is not the scheme's own.
std::string h2_origin_text(const http::HttpUrl& origin);

} // namespace quarnel::ai::h2
