// tools/web/web_dns.h: host names resolved on the process's one "web-dns" thread, one at a time,
// with at most eight lookups waiting their turn; callers wait at most until their deadline or
// cancellation (checked every 100 ms), since the system resolver itself cannot be interrupted.
// Any thread.
#pragma once

#include "tools/web/web_client.h"

namespace quarnel::tools::web {

inline constexpr size_t WEB_DNS_MAX_ADDRESSES = 32;

// DnsFailed for a failed lookup, none or more than 32 addresses, or a full queue (eight waiting).
std::expected<std::vector<platform::SocketAddress>, WebFetchError>
web_dns_resolve(std::string_view host, uint16_t port, const CancelFlag& cancel, WebDeadline deadline);

} // namespace quarnel::tools::web
