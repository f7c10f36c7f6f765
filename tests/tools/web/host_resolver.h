// tests/tools/web/host_resolver.h: host names of this test binary resolved by the test.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/socket.h"

namespace quarnel::test {

using HostResolver =
    std::function<Result<std::vector<platform::SocketAddress>>(std::string_view host, uint16_t port)>;

// While set, every host name this process asks the system resolver about goes to `resolver`
// instead (address literals still go to the system); nullptr gives them back to the system.
// The program's own lookups are untouched: the test binary stands in for the C library's
// getaddrinfo, the one door every lookup goes through.
void host_resolver_set(HostResolver resolver);

} // namespace quarnel::test
