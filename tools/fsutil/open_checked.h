// tools/fsutil/open_checked.h: opens a file for the file tools only when it is a regular file,
// checked before and through the open handle; any thread.
#pragma once

#include "platform/file.h"
#include "tools/fsutil/fs_error.h"

#include <filesystem>
#include <functional>
#include <string>

namespace quarnel::tools {

inline constexpr std::string_view SWAPPED_BEFORE_OPEN_TEXT =
    "the file was swapped between the check and the open; it is not read";

struct CheckedFile {
    platform::Fd fd;            // closed when `still_regular` is false
    bool still_regular = false; // the opened object is still a regular file
};

// The path (links followed) must name a regular file: a directory gives IsDirectory, anything
// else NotRegular, a failure `fs_error_from_io`. The opened handle is checked again; when it no
// longer shows a regular file it is closed and `still_regular` is false.
FsResult<CheckedFile> file_open_checked(const std::filesystem::path& path);
// `file_open_checked` with its one retry: a second swap gives Io with SWAPPED_BEFORE_OPEN_TEXT.
FsResult<platform::Fd> file_open_regular(const std::filesystem::path& path);
// Opens the file with `file_open_regular` and hands its bytes to `visit` block by block (64 KiB
// at most, never empty) to the end; a broken pipe counts as the end. The first error `visit`
// answers stops the read and is returned.
FsResult<void> file_read_blocks(const std::filesystem::path& path,
                                const std::function<FsResult<void>(std::string_view block)>& visit);
// The whole file's bytes, opened with `file_open_regular`.
FsResult<std::string> file_read_all(const std::filesystem::path& path);

} // namespace quarnel::tools
