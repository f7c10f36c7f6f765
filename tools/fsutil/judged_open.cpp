#include "tools/fsutil/judged_open.h"

#include "platform/open_file_facts.h"

#include <string>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

thread_local const agent::JudgedPaths* t_judged = nullptr;

FsResult<void> compare(const fs::path& path, const std::optional<fs::path>& now)
{
    if (!t_judged)
        return {};
    const std::optional<fs::path> judged = t_judged->judged(path);
    if (!judged)
        return {};
    // A file that cannot be placed is not the judged one either.
    if (!now || now->lexically_normal() != judged->lexically_normal())
        return std::unexpected(FsError::io(std::string(LINK_CHANGED_SINCE_CHECK_TEXT)));
    return {};
}

} // namespace

JudgedPathsScope::JudgedPathsScope(const agent::JudgedPaths* paths) : m_previous(t_judged) { t_judged = paths; }

JudgedPathsScope::~JudgedPathsScope() { t_judged = m_previous; }

FsResult<void> opened_file_is_judged(const fs::path& path, const platform::Fd& file)
{
    if (!t_judged)
        return {};
    const Result<fs::path> opened = platform::open_file_path(file);
    return compare(path, opened ? std::optional<fs::path>(*opened) : std::nullopt);
}

FsResult<void> write_target_is_judged(const fs::path& path, const fs::path& target)
{
    if (!t_judged)
        return {};
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const Result<fs::path> real_dir = platform::canonical_path(dir);
    return compare(path, real_dir ? std::optional<fs::path>(*real_dir / target.filename()) : std::nullopt);
}

} // namespace quarnel::tools
