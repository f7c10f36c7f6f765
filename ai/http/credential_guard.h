// ai/http/credential_guard.h: the one rule of where a key or token may travel, and the transport's
// refusal when it would leave the machine in clear; pure apart from reading one environment
// variable, any thread.
#pragma once

#include "ai/http/message.h"
#include "platform/socket.h"

namespace quarnel::ai::http {

inline constexpr const char* TEXT_PLAIN_HTTP_CREDENTIAL =
    "not sent: a key goes over plain http only to this machine, or to a private network address "
    "with QUARNEL_ALLOW_HTTP=1: use https";

// True when the request carries a credential: an authorization, cookie or API-key header, or a
// "key" parameter in the query.
bool request_carries_credential(const HttpUrl& origin, const HeaderList& headers);

// True for a header name that reads as carrying a secret: one of the credential headers above,
// or a name holding "authorization", "cookie", "token", "key" or "secret" (any letter case).
bool header_named_like_credential(std::string_view name);

// This machine: "localhost" (any letter case), 127.0.0.0/8 and ::1, also as IPv4-mapped IPv6
// (::ffff:127.x.x.x); with or without the brackets of an IPv6 literal.
bool host_is_loopback(std::string_view host);

// Loopback, private, link-local, multicast, documentation, reserved and every other address
// that is no public internet destination (IPv4-mapped IPv6 judged as IPv4).
bool socket_address_is_special(const platform::SocketAddress& address);

// Whether a credential may go to this address: over https anywhere; over plain http only to
// loopback, or to a private-network address literal when `private_networks_allowed` (10/8,
// 172.16/12, 192.168/16 or fc00::/7, also as IPv4-mapped IPv6; link-local addresses, 169.254/16
// and fe80::/10, are not private: they reach whatever answers on the local link). A host name is
// never taken for an address, whatever it looks like.
bool credential_destination_allowed(const HttpUrl& origin, bool private_networks_allowed);
// The same with private networks allowed exactly when QUARNEL_ALLOW_HTTP is "1".
bool credential_destination_allowed(const HttpUrl& origin);

// Refused (TEXT_PLAIN_HTTP_CREDENTIAL) when the request carries a credential to an address
// credential_destination_allowed refuses.
HttpResult<void> plain_http_credential_check(const HttpUrl& origin, const HeaderList& headers);

} // namespace quarnel::ai::http
