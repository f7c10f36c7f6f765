// agent/permissions/connect_check.h: the check a connection to a host the permission rules let
// through as public must pass once the name is resolved: no private, loopback or link-local
// address without the person's permission; pure, any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quarnel::agent {

// True for an address that is not globally routable: unspecified, loopback, private, link-local
// (169.254/16, fe80::/10), shared, multicast and reserved ranges, IPv6 unique-local, and an
// IPv4-mapped IPv6 form of any of these. A text that is no address literal is not public either.
bool ip_address_not_public(std::string_view address);

// An IPv4 or IPv6 address literal (brackets allowed), as the system reads one.
bool host_is_address_literal(std::string_view host);

// The connect-time check: every address a public-looking host name resolved to must be public;
// an error text naming the first one that is not ("... resolves to a private or local address
// {address}: ..."), or empty when all are public. `permitted` (the person allowed this host's
// local addresses) lets them through.
std::string connect_address_check(std::string_view host, std::span<const std::string> resolved, bool permitted);

} // namespace quarnel::agent
