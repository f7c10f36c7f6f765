// ai/http/credential_guard.h: keeps keys and tokens off plain-text connections that leave the
// machine; pure apart from reading one environment variable, any thread.
#pragma once

#include "ai/http/message.h"

namespace quarnel::ai::http {

inline constexpr const char* TEXT_PLAIN_HTTP_CREDENTIAL =
    "not sent: a key goes over plain http only to this machine, or to a private network address "
    "with QUARNEL_ALLOW_HTTP=1: use https";

// True when the request carries a credential: an authorization, cookie or API-key header, or a
// "key" parameter in the query.
bool request_carries_credential(const HttpUrl& origin, const HeaderList& headers);

// A private-network address literal: 10/8, 172.16/12, 192.168/16 or fc00::/7.
bool host_is_private_address(std::string_view host);

// Refused (TEXT_PLAIN_HTTP_CREDENTIAL) when a credential would go over plain http to a host that
// is neither loopback nor, with QUARNEL_ALLOW_HTTP=1, a private-network address literal.
HttpResult<void> plain_http_credential_check(const HttpUrl& origin, const HeaderList& headers);

} // namespace quarnel::ai::http
