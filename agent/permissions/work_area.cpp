/*
 * Judges a path by its components to tell whether it belongs to the agent's work. path_inside_work
 * first accepts what lies in the working directory with no hidden component below it, then tries
 * the exceptions: notes in two directories under `.quarnel`, and the temporary directory.
 */
#include "agent/permissions/work_area.h"

#include "agent/permissions/gate.h"
#include "agent/permissions/paths.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

bool has_dot_dot(const fs::path& path)
{
    for (const std::string& part : path_component_texts(path))
        if (part == "..")
            return true;
    return false;
}

} // namespace

bool path_hidden_below(const fs::path& path, const fs::path& base)
{
    auto rest = path_strip_prefix(path, base);
    if (!rest)
        return false;
    // A `..` component begins with a dot too, so it counts as hidden.
    for (const std::string& part : path_component_texts(*rest))
        if (part.starts_with('.'))
            return true;
    return false;
}

bool path_in_temp_dir(const PermitSession& session, const fs::path& path)
{
    if (!session.temp_dir || !path_strip_prefix_nocase(path, *session.temp_dir))
        return false;
    return !has_dot_dot(path);
}

bool path_is_design_note(const PermitSession& session, const fs::path& path, std::string_view name)
{
    if (!path_inside_working_dir(session, path) || has_dot_dot(path))
        return false;
    if (path_component_texts(path.parent_path()) != path_component_texts(session.working_dir / ".quarnel" / name))
        return false;
    const std::string file = path_lossy_text(path.filename());
    if (file.empty() || file == "..")
        return false;
    // For `plan.md` the dot is at 4 and `md` follows; a bare `.md` has it at 0 and is refused.
    const size_t dot = file.rfind('.');
    return dot != std::string::npos && dot != 0 && file.substr(dot + 1) == "md";
}

bool path_inside_work(const PermitSession& session, const fs::path& path)
{
    if (path_inside_working_dir(session, path) && !path_hidden_below(path, session.working_dir))
        return true;
    return path_is_design_note(session, path, "designs") || path_is_design_note(session, path, "deep") ||
           path_in_temp_dir(session, path);
}

} // namespace quarnel::agent
