// state/fs/text_file.h: reads a small state file whole (credentials, catalogs, pools); any thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error.h"

namespace quarnel::state {

// The file's bytes; a missing file is a NotFound error, a file larger than max_bytes an
// Invalid one (so a runaway file cannot take the memory).
Result<std::string> read_text_file(const std::string& path, size_t max_bytes);

} // namespace quarnel::state
