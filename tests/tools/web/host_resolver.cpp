// tests/tools/web/host_resolver.cpp: this binary's getaddrinfo, which hands host names to the
// test's resolver while one is set and everything else to the C library's own.
#include "tests/tools/web/host_resolver.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace quarnel::test {
namespace {

// A function-local static is built on first use, so a lookup made while other globals are still
// being constructed finds a ready mutex.
std::mutex& resolver_mutex()
{
    static std::mutex mutex;
    return mutex;
}

HostResolver& resolver_slot()
{
    static HostResolver resolver;
    return resolver;
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetAddrInfo system_getaddrinfo()
{
    // RTLD_NEXT searches the libraries after this binary and so skips the getaddrinfo defined
    // below; calling it by name would recurse. The static keeps the search to one.
    static const GetAddrInfo next = reinterpret_cast<GetAddrInfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!next)
        std::abort();
    return next;
}

std::string address_text(const platform::SocketAddress& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    const int family = address.family() == platform::AddressFamily::V4 ? AF_INET : AF_INET6;
    ::inet_ntop(family, address.bytes().data(), text, sizeof text);
    return text;
}

// The resolver's addresses as the C library's own list (each node made by it, so that its
// freeaddrinfo frees them), in the resolver's order.
int addresses_list(const std::vector<platform::SocketAddress>& addresses, const addrinfo* hints, addrinfo** result)
{
    addrinfo numeric{};
    if (hints)
        numeric = *hints;
    // The caller's family must not filter here: under AF_INET a numeric parse of "::1" would fail
    // and end the whole list.
    numeric.ai_family = AF_UNSPEC;
    // Both texts are already numbers, so the C library only parses them and asks no name server.
    numeric.ai_flags |= AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* head = nullptr;
    addrinfo** tail = &head;
    for (const platform::SocketAddress& address : addresses) {
        addrinfo* one = nullptr;
        const std::string port = std::to_string(address.port());
        const int rc = system_getaddrinfo()(address_text(address).c_str(), port.c_str(), &numeric, &one);
        if (rc != 0) {
            // One address that fails discards the nodes gathered so far, and `*result` is left
            // unwritten.
            if (head)
                ::freeaddrinfo(head);
            return rc;
        }
        *tail = one;
        // One call may return several nodes, for instance one per socket type when the hints leave
        // that open, so the tail walks to the last.
        while (*tail)
            tail = &(*tail)->ai_next;
    }
    if (!head)
        return EAI_NONAME;
    *result = head;
    return 0;
}

} // namespace

void host_resolver_set(HostResolver resolver)
{
    std::lock_guard guard(resolver_mutex());
    resolver_slot() = std::move(resolver);
}

} // namespace quarnel::test

extern "C" int getaddrinfo(const char* name, const char* service, const addrinfo* hints, addrinfo** result)
{
    using namespace quarnel;
    test::HostResolver resolver;
    {
        // The slot is copied under the lock and called outside it, so a resolver that blocks does
        // not hold up host_resolver_set, and the copy keeps its captured state alive.
        std::lock_guard guard(test::resolver_mutex());
        resolver = test::resolver_slot();
    }
    if (!resolver || !name || platform::is_ipv4_literal(name) || platform::is_ipv6_literal(name))
        return test::system_getaddrinfo()(name, service, hints, result);
    const unsigned long port = service ? std::strtoul(service, nullptr, 10) : 0;
    const Result<std::vector<platform::SocketAddress>> found = resolver(name, uint16_t(port));
    // The resolver's own error text is lost; callers see an unknown name.
    if (!found)
        return EAI_NONAME;
    return test::addresses_list(*found, hints, result);
}
