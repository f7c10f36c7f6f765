/*
 * Asks the system afresh on each call, so a later directory change shows.
 */
#include "session/current_dir.h"

#include <system_error>

namespace quarnel::session {

std::filesystem::path current_dir_or_dot()
{
    // Selects the overload that reports system errors here instead of throwing.
    std::error_code error;
    std::filesystem::path dir = std::filesystem::current_path(error);
    if (error || dir.empty())
        return ".";
    return dir;
}

} // namespace quarnel::session
