// turn/impact_note.h: after the agent changed a source file, the note that names who calls into it
// and which tests cover it, from the project's code index, once per file and turn. The agent's
// thread; the index is read through its own locks.
#pragma once

#include "tools/dispatch/code_index_sync.h"
#include "turn/stall_detector.h"

#include <filesystem>
#include <string>

namespace quarnel::turn {

// Appends the impact note for `file` (absolute) to `text` when the index serves, the file is a
// project source file not reported on yet, and the index knows callers or tests of it. An index
// that cannot answer leaves the file to a later edit.
void impact_note_add(StallState& stall, tools::CodeIndexService* index, const std::filesystem::path& file,
                     std::string& text);

} // namespace quarnel::turn
