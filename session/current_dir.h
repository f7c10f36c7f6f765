// session/current_dir.h: the process's current directory for the places that cannot do without
// one; any thread.
#pragma once

#include <filesystem>

namespace quarnel::session {

// The current directory, or "." when it cannot be read (removed, or no permission).
std::filesystem::path current_dir_or_dot();

} // namespace quarnel::session
