// agent/permissions/connect_check.h: whether an address or a host written as one is public, for
// the permission rules that let a web call through; pure, any thread.
#pragma once

#include <string_view>

namespace quarnel::agent {

// True for an address that is not globally routable: unspecified, loopback, private, link-local
// (169.254/16, fe80::/10), shared, multicast and reserved ranges, IPv6 unique-local, and an
// IPv4-mapped IPv6 form of any of these. A text that is no address literal is not public either.
bool ip_address_not_public(std::string_view address);

// An IPv4 or IPv6 address literal (brackets allowed), as the system reads one.
bool host_is_address_literal(std::string_view host);

} // namespace quarnel::agent
