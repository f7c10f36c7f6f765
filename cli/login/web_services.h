// cli/login/web_services.h: the web services whose keys feed web search and page fetching
// (no chat models): their typed names, canonical names and key variables; pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::cli {

inline constexpr uint8_t WEB_SERVICE_FIRST = 5;
inline constexpr uint8_t WEB_SERVICE_LAST = 11;

struct WebService {
    uint8_t index;                // 5 to 11
    std::string_view name;        // canonical: used in messages and the sign-in list
    std::string_view key_var;     // the environment variable that holds its key
};

// The seven services in index order.
extern const WebService WEB_SERVICES[7];

// The service a provider name means (exact bytes; "context-dev" and "2captcha" are the other
// spellings), or none.
const WebService* web_service_find(std::string_view provider);

} // namespace quarnel::cli
