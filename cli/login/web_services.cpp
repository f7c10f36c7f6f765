#include "cli/login/web_services.h"

namespace quarnel::cli {

constinit const WebService WEB_SERVICES[7] = {
    {5, "firecrawl", "FIRECRAWL_API_KEY"}, {6, "brave", "BRAVE_API_KEY"},
    {7, "tavily", "TAVILY_API_KEY"},       {8, "exa", "EXA_API_KEY"},
    {9, "onion", "ONION_API_KEY"},         {10, "context.dev", "CONTEXT_API_KEY"},
    {11, "rucaptcha", "RUCAPTCHA_API_KEY"},
};

const WebService* web_service_find(std::string_view provider)
{
    if (provider == "context-dev")
        return &WEB_SERVICES[5];
    if (provider == "2captcha")
        return &WEB_SERVICES[6];
    for (const WebService& service : WEB_SERVICES)
        if (service.name == provider)
            return &service;
    return nullptr;
}

} // namespace quarnel::cli
