#include "agent/memory/write_error.h"

namespace quarnel::agent {

std::string memory_write_error_display(const MemoryWriteError& error)
{
    if (const auto* message = std::get_if<std::string>(&error.what))
        return *message;
    const auto& conflict = std::get<MemoryWriteConflict>(error.what);
    std::string text = "`" + conflict.key + "` ";
    const std::string where = std::string(memory_scope_word(conflict.scope)) + ", revision "
        + std::to_string(conflict.revision);
    if (!conflict.current_text)
        return text + "was deleted meanwhile (" + where + ")";
    if (conflict.on_create)
        return text + "holds a fact already (" + where + "): " + *conflict.current_text;
    return text + "was changed meanwhile (" + where + " now): " + *conflict.current_text;
}

} // namespace quarnel::agent
