// platform/file_open.h: opening a file with exactly the access, creation and link rules a state
// file needs (journals, indexes, logs, lock files), moving a file's read position and flushing
// only its data; any thread.
#pragma once

#include "platform/error.h"
#include "platform/file.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quarnel::platform {

enum class FileAccess : uint8_t { Read, Write, ReadWrite };

// How a file is opened. The descriptor is always close-on-exec and the open is retried when a
// signal interrupts it.
struct FileOpen {
    FileAccess access = FileAccess::Read;
    bool append = false;       // each write lands at the end
    bool create = false;       // made with `mode` (before the umask) when missing
    bool exclusive = false;    // with `create`: anything at the path, a link included, fails
    bool truncate = false;     // emptied on open
    bool follow_link = true;   // false: a symbolic link at the path is refused
    bool wait_on_pipe = true;  // false: a pipe at the path does not make the open wait
    unsigned mode = 0600;
};

// Opens the file at the path as `how` says; an error names `operation` and the path.
Result<Fd> open_file(const std::filesystem::path& path, const FileOpen& how, const char* operation = "open");

// A system error of a call that knew no path (an fstat, a pread), told again as `operation` on
// `path` for messages that name the file; an error without a system code stays as it is.
Error error_on_path(std::string_view operation, const Error& from, const std::filesystem::path& path);

// Moves the file's position (where the next read or write starts) to `offset` from its start.
Result<void> seek_to(const Fd& file, uint64_t offset);

// Flushes the file's data (and only the metadata needed to read it back) to the device.
Result<void> sync_file_data(const Fd& file);

} // namespace quarnel::platform
