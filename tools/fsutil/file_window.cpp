#include "tools/fsutil/file_window.h"

namespace quarnel::tools {

FsResult<FileWindow> read_file_window(const std::filesystem::path&, uint64_t, uint64_t, size_t)
{
    return std::unexpected(FsError::io("the window reader: not available yet"));
}

FsResult<FileWindow> read_file_tail(const std::filesystem::path&, uint64_t, uint64_t, size_t)
{
    return std::unexpected(FsError::io("the tail reader: not available yet"));
}

} // namespace quarnel::tools
