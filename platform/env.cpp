#include "platform/env.h"

#include <cstdlib>

namespace quarnel::platform {

std::optional<std::string> env_var(std::string_view name)
{
    // getenv needs a terminated name; a name holding NUL or '=' can never be set.
    std::string key(name);
    if (key.empty() || key.find('\0') != std::string::npos || key.find('=') != std::string::npos)
        return std::nullopt;
    const char* value = std::getenv(key.c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

} // namespace quarnel::platform
