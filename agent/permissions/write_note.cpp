#include "agent/permissions/write_note.h"

namespace quarnel::agent {

std::optional<std::string> write_place_note(const PermitSession&, const ToolCall&)
{
    return std::nullopt;
}

} // namespace quarnel::agent
