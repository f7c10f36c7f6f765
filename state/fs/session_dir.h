// state/fs/session_dir.h: where a project's session journals live; any thread.
#pragma once

#include "platform/error.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::state {

// base/sessions/KEY, KEY being the 16 hex digits of the project path's normalised key.
std::filesystem::path session_dir_for_project(const std::filesystem::path& base, const std::filesystem::path& project);

} // namespace quarnel::state
