// agent/permissions/safe_calls.h: the calls that need no permission at all: tools that only read
// or touch the session's own data, read-only shell commands, reads inside the work and fetches of
// addresses the conversation named; runs on the thread that holds the session.
#pragma once

#include "agent/permissions/call_target.h"
#include "agent/permissions/session.h"
#include "platform/installed.h"

#include <filesystem>
#include <string_view>

namespace quarnel::agent {

bool call_safe_by_construction(const PermitSession& session, std::string_view kind, const CallTarget& target,
                               state::PermissionMode mode);
bool find_call_inside(const PermitSession& session, const std::filesystem::path& path);

// Whether a path lies in the process's output spill directory. Installed by the tools layer
// that owns the spill directory; until then nothing is in it.
struct SpillDirTest {
    bool (*path_in_spill_dir)(const std::filesystem::path& path) = nullptr;
};
extern platform::Installed<SpillDirTest> SPILL_DIR_TEST;

} // namespace quarnel::agent
