// tools/fsutil/judged_open.h: the check that a file tool opens the file its call was judged on,
// not whatever a link it names leads to by now; the record is the running call's, one per thread.
#pragma once

#include "agent/permissions/judged_paths.h"
#include "platform/file.h"
#include "tools/fsutil/fs_error.h"

#include <filesystem>
#include <string_view>

namespace quarnel::tools {

inline constexpr std::string_view LINK_CHANGED_SINCE_CHECK_TEXT =
    "the path leads to another file than the one its permission was judged on (a link changed between the check "
    "and the open); nothing was done";

// Makes `paths` the record of the call that runs on this thread until the scope ends. A null
// record checks nothing.
class JudgedPathsScope {
public:
    explicit JudgedPathsScope(const agent::JudgedPaths* paths);
    ~JudgedPathsScope();
    JudgedPathsScope(const JudgedPathsScope&) = delete;
    JudgedPathsScope& operator=(const JudgedPathsScope&) = delete;

private:
    const agent::JudgedPaths* m_previous;
};

// Io LINK_CHANGED_SINCE_CHECK_TEXT when `path` was judged and the open file is another one.
FsResult<void> opened_file_is_judged(const std::filesystem::path& path, const platform::Fd& file);
// The same for the file a write replaces: `name` inside the open directory `dir`, where the
// chain of links ends now.
FsResult<void> write_target_is_judged(const std::filesystem::path& path, const platform::Fd& dir,
                                      const std::filesystem::path& name);
// The place a search walks, or a file that a reader outside the file tools opens by its name:
// when `root` was judged, what it leads to now, links resolved through an open handle (Io
// LINK_CHANGED_SINCE_CHECK_TEXT when that is another place than the one judged), so that the
// walk or the read meets no link that could turn while it runs; else `root`. A place that is not
// there is answered as it stands once its links, looked at by name, lead where they were judged to.
FsResult<std::filesystem::path> judged_search_root(const std::filesystem::path& root);

} // namespace quarnel::tools
