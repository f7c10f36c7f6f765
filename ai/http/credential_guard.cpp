// ai/http/credential_guard.cpp: the plain-http credential rule.
#include "ai/http/credential_guard.h"

#include "platform/env.h"
#include "platform/socket.h"

namespace quarnel::ai::http {

namespace {

constexpr std::string_view CREDENTIAL_HEADERS[] = {
    "authorization", "proxy-authorization", "cookie", "x-api-key", "api-key", "x-goog-api-key",
};

} // namespace

bool request_carries_credential(const HttpUrl& origin, const HeaderList& headers)
{
    for (const auto& [name, value] : headers)
        for (const std::string_view credential : CREDENTIAL_HEADERS)
            if (ascii_equal_nocase(name, credential))
                return true;
    const size_t query = origin.path.find('?');
    if (query == std::string::npos)
        return false;
    std::string_view rest = std::string_view(origin.path).substr(query + 1);
    // Each turn drops one parameter; the path's length bounds the turns.
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view param = rest.substr(0, amp);
        if (param.starts_with("key=") || param.starts_with("api_key=") || param.starts_with("access_token="))
            return true;
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return false;
}

bool host_is_private_address(std::string_view host)
{
    const auto address = platform::SocketAddress::from_literal(host, 0);
    if (!address)
        return false;
    const std::string text = address->to_string();
    if (address->family() == platform::AddressFamily::V6) {
        // "[fcxx:..." or "[fdxx:..." in the canonical text form.
        return text.size() > 3 && text[1] == 'f' && (text[2] == 'c' || text[2] == 'd') && text.find(':') >= 4;
    }
    unsigned a = 0, b = 0;
    if (std::sscanf(text.c_str(), "%u.%u.", &a, &b) != 2)
        return false;
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

HttpResult<void> plain_http_credential_check(const HttpUrl& origin, const HeaderList& headers)
{
    if (origin.tls || host_is_loopback(origin.host) || !request_carries_credential(origin, headers))
        return {};
    if (host_is_private_address(origin.host) && platform::env_var("QUARNEL_ALLOW_HTTP") == "1")
        return {};
    return std::unexpected(TransportError::refused(TEXT_PLAIN_HTTP_CREDENTIAL));
}

} // namespace quarnel::ai::http
