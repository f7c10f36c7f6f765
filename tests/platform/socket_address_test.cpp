// Which addresses lead to this machine: loopback and unspecified ones, IPv4 mapped into IPv6, and
// the addresses of its own interfaces.
#include "platform/socket.h"

#include <gtest/gtest.h>

namespace quarnel::platform {
namespace {

TEST(SocketAddress, AnAddressOfThisMachineIsKnownAsOne)
{
    const struct {
        std::string_view ip;
        bool here;
    } cases[] = {
        {"127.0.0.1", true}, {"127.1.2.3", true}, {"0.0.0.0", true},     {"::1", true},
        {"::", true},        {"::ffff:127.0.0.1", true}, {"192.0.2.7", false}, {"2001:db8::1", false},
    };
    for (const auto& c : cases) {
        const std::optional<SocketAddress> address = SocketAddress::from_literal(c.ip, 22);
        ASSERT_TRUE(address) << c.ip;
        EXPECT_EQ(address_is_this_machine(*address), c.here) << c.ip;
    }
    // The names of this machine resolve to addresses of it.
    const Result<std::vector<SocketAddress>> local = resolve_host("localhost", 22);
    ASSERT_TRUE(local);
    ASSERT_FALSE(local->empty());
    for (const SocketAddress& address : *local)
        EXPECT_TRUE(address_is_this_machine(address)) << address.to_string();
}

} // namespace
} // namespace quarnel::platform
