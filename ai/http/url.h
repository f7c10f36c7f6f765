// ai/http/url.h: the parsed form of an http or https address; pure, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ai/http/transport_error.h"

namespace quarnel::ai::http {

// A parsed address. `host` is as written (case kept; an IPv6 literal without its brackets) and
// is either made of ASCII letters, digits, "-", "." and "_" or a valid IPv6 text; `path` holds
// path and query, always begins with "/" and never holds a fragment; `port` is never 0.
struct HttpUrl {
    std::string host;
    std::string path = "/";
    uint16_t port = 443;
    bool tls = true;

    bool operator==(const HttpUrl&) const = default;
};

// Accepts only what the client can connect to; every refusal is BadAddress with the whole
// input text. The fragment is dropped unchecked; percent escapes are neither checked nor decoded.
HttpResult<HttpUrl> http_url_parse(std::string_view text);

} // namespace quarnel::ai::http
