/*
 * Judges an address from its text alone, with no name lookup. An https address passes on its
 * scheme, while an http address is first cut down to its bare host, which then goes to the
 * loopback test.
 */
#include "ai/http/url_check.h"

#include "ai/http/credential_guard.h"

#include "text/ascii.h"

#include <string>

namespace quarnel::ai::http {

namespace {

// The host of the authority after "http://": credentials and port removed, brackets of an
// IPv6 literal removed, lower-cased.
std::string host_of(std::string_view rest)
{
    const size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return {};
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return {};
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    return text::ascii_lower(host);
}

} // namespace

bool url_is_secure_or_loopback(std::string_view url)
{
    if (text::ascii_starts_with_nocase(url, "https://"))
        return url.size() > 8;
    if (!text::ascii_starts_with_nocase(url, "http://"))
        return false;
    const std::string host = host_of(url.substr(7));
    return host_is_loopback(host);
}

} // namespace quarnel::ai::http
