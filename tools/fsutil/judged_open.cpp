#include "tools/fsutil/judged_open.h"

#include "agent/permissions/call_target.h"
#include "platform/dir_lookup.h"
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

FsResult<void> write_target_is_judged(const fs::path& path, const platform::Fd& dir, const fs::path& name)
{
    if (!t_judged)
        return {};
    const Result<fs::path> real_dir = platform::open_file_path(dir);
    return compare(path, real_dir ? std::optional<fs::path>(*real_dir / name) : std::nullopt);
}

FsResult<fs::path> judged_search_root(const fs::path& root)
{
    if (!t_judged || !t_judged->judged(root))
        return root;
    const Result<platform::Fd> handle = platform::open_path_handle(root);
    if (!handle) {
        // Nothing there to hold: its links are looked at by name as the check looked at them, so
        // that a command still runs only in the place judged; the caller reports what is missing.
        uint32_t links = 0;
        if (FsResult<void> judged = compare(root, agent::path_resolve_links(root, links)); !judged)
            return std::unexpected(std::move(judged).error());
        return root;
    }
    const Result<fs::path> now = platform::open_file_path(*handle);
    if (FsResult<void> judged = compare(root, now ? std::optional<fs::path>(*now) : std::nullopt); !judged)
        return std::unexpected(std::move(judged).error());
    return *now;
}

} // namespace quarnel::tools
