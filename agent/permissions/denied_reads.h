// agent/permissions/denied_reads.h: a path that a deny rule of a reading tool walls off stays
// walled off from every tool that would read it: the walks of grep and outline skip it, the git
// tool's `REV:path` is judged as a path, and a command that reads a directory holding it
// recursively meets the rule. Runs on the thread that holds the session, except the test
// `permit_denied_read_test` makes, which any thread may call.
#pragma once

#include "agent/permissions/gate.h"
#include "agent/permissions/judged_paths.h"
#include "agent/permissions/rule_set.h"
#include "text/packed_texts.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

// The deny rules of these tools wall a path off from reading.
inline constexpr auto READING_RULE_KINDS = text::pack_texts([] {
    return std::to_array<std::string_view>({"read", "grep", "outline", "json_query", "git"});
});

// The display of the deny rule that walls `path` (absolute) off, or none. Owns a copy of the
// session's rules and directories as they are now.
using DeniedReadTest = JudgedPaths::DeniedReadTest;
DeniedReadTest permit_denied_read_test(const PermitSession& session);

// A reading-tool deny rule the call meets by another way than its own path: the git tool's
// `REV:path` revision, or a command that reads a directory holding a walled-off path recursively
// (grep -r, rg, find with -exec, cp -r, tar and their kin, a find, ls, fd or git ls-files list
// piped into xargs, git grep). The rule and, for a directory known only at run time, why it could
// not be checked.
struct DeniedReadMatch {
    const PermissionRule* rule = nullptr;
    std::string unchecked;
};
DeniedReadMatch permit_denied_read_match(const PermitSession& session, const ToolCall& call);

} // namespace quarnel::agent
