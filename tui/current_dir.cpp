#include "tui/current_dir.h"

#include <system_error>

namespace quarnel::tui {

std::filesystem::path current_dir_or_dot()
{
    std::error_code error;
    std::filesystem::path dir = std::filesystem::current_path(error);
    if (error || dir.empty())
        return ".";
    return dir;
}

} // namespace quarnel::tui
