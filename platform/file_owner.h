// platform/file_owner.h: the owner and creation mask calls of a file replacement, so a rewritten
// file keeps who owns it and a new one gets the modes an editor would give it; any thread.
#pragma once

#include "platform/file.h"

#include <filesystem>

namespace quarnel::platform {

// Gives the open file the owner and group of the file at `from` (links followed), as far as the
// process may: a user without the right keeps the group alone, or nothing. Never fails.
void give_owner_of(const Fd& file, const std::filesystem::path& from);

// The process's file creation mask, read without changing it (0022 when it cannot be read).
unsigned creation_mask();

} // namespace quarnel::platform
