#include "core/capability/model_name.h"

#include "core/settings/check/chars.h"

#include <string>

namespace quarnel::core {

Result<void> model_name_validate(std::string_view name)
{
    if (!has_space_or_control(name))
        return {};
    return std::unexpected(Error::invalid(
        "a model name never has spaces or control characters in it: \"" + std::string(name) + "\""));
}

} // namespace quarnel::core
