#include "state/models/model_name.h"

#include "state/settings/check/chars.h"
#include "text/terminal_safe.h"

namespace quarnel::state {

namespace {

constexpr size_t LEGACY_NAME_MAX_BYTES = 4096;

} // namespace

Result<void> model_name_validate(std::string_view name)
{
    if (!has_space_or_control(name))
        return {};
    return std::unexpected(
        Error::invalid("a model name never has spaces or control characters in it: " + text::debug_quoted(name)));
}

bool legacy_model_name_valid(std::string_view name)
{
    if (name.empty() || name.size() > LEGACY_NAME_MAX_BYTES)
        return false;
    if (name.find("://") != std::string_view::npos)
        return false;
    if (name.find_first_of("\"#,=[\\]") != std::string_view::npos)
        return false;
    return model_name_validate(name).has_value();
}

} // namespace quarnel::state
