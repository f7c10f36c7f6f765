// platform/open_file_facts.h: what an open file is, for checks that must not be fooled by a file
// swapped between looking and reading (kind, owner, permission bits, age); any thread.
#pragma once

#include "platform/error.h"
#include "platform/file.h"

#include <cstdint>
#include <filesystem>

namespace quarnel::platform {

struct OpenFileFacts {
    bool regular = false;      // a plain file, not a directory, device or pipe
    bool owned_by_us = false;  // its owner is this process's effective user
    unsigned mode_bits = 0;    // the permission bits (07777)
    int64_t modified_unix_ns = 0;
    uint64_t size = 0;
};

// The facts of the open file itself (not of a path, which could name another file by now).
Result<OpenFileFacts> open_file_facts(const Fd& file);

// The path the system holds for the open file (links resolved), read from the descriptor itself.
Result<std::filesystem::path> open_file_path(const Fd& file);

// A path that leads to the open file or directory itself, whatever its names lead to by now: a
// lookup below it starts at the handle, as the calls relative to an open directory do. Valid
// while the handle stays open.
std::filesystem::path open_handle_path(const Fd& file);

} // namespace quarnel::platform
