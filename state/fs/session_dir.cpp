/*
 * Derives a project's folder from the text of its path alone; nothing is created on disk.
 */
#include "state/fs/session_dir.h"

#include "state/fs/path_key.h"

namespace quarnel::state {

std::filesystem::path session_dir_for_project(const std::filesystem::path& base, const std::filesystem::path& project)
{
    return base / "sessions" / lock_name_for_key(path_key_normalize(project.string()));
}

} // namespace quarnel::state
