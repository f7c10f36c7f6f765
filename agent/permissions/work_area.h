// agent/permissions/work_area.h: whether a path lies inside the work the person gave the agent
// (the working directory but not its hidden corners, the project's design and research notes, the
// temporary directory); lexical, pure, any thread.
#pragma once

#include "agent/permissions/session.h"

#include <filesystem>
#include <string_view>

namespace quarnel::agent {

bool path_inside_work(const PermitSession& session, const std::filesystem::path& path);
// The path lies under `base` and some component below it begins with ".".
bool path_hidden_below(const std::filesystem::path& path, const std::filesystem::path& base);
// The temporary directory is known, the path lies in it (case ignored) and holds no "..".
bool path_in_temp_dir(const PermitSession& session, const std::filesystem::path& path);
// A ".md" note directly in `.quarnel/<name>/` of the working directory.
bool path_is_design_note(const PermitSession& session, const std::filesystem::path& path, std::string_view name);

} // namespace quarnel::agent
