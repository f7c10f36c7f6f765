// app/errand_state.cpp: the release site's name in the notices.
#include "app/errand_state.h"

#include "ai/http/url.h"
#include "ai/http/url_check.h"

namespace quarnel::app {

std::string release_site_name(const std::optional<std::string>& quarnel_site)
{
    // An unset, empty or refused address falls back to the built-in host before anything is
    // parsed.
    if (!quarnel_site || quarnel_site->empty() || !ai::http::url_is_secure_or_loopback(*quarnel_site))
        return std::string(RELEASE_SITE_HOST);
    const ai::http::HttpResult<ai::http::HttpUrl> url = ai::http::http_url_parse(*quarnel_site);
    if (!url)
        return std::string(RELEASE_SITE_HOST);
    // With TLS, port 443 is left out and 8443 is appended. An IPv6 host gets brackets only when a
    // port follows, or its own colons would run into it.
    const bool own_port = url->port == (url->tls ? 443 : 80);
    const bool v6 = url->host.find(':') != std::string::npos;
    std::string name = v6 && !own_port ? "[" + url->host + "]" : url->host;
    if (!own_port)
        name += ":" + std::to_string(url->port);
    return name;
}

} // namespace quarnel::app
