// agent/permissions/shell/command_read_only.h: the one read-only judgement of a statement of
// either shell (a POSIX simple command or a PowerShell statement), the harmless output
// redirections of PowerShell, and the directory a leading change of directory moves into. Reads
// the session and, for directory changes, the file system; the thread that judges calls.
#pragma once

#include "agent/permissions/session.h"
#include "agent/permissions/shell/powershell_tables.h"
#include "agent/permissions/shell/read_only_classifier.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

// The path tests a statement is judged with, bound to its base directory.
struct ReadOnlyJudges {
    ReadOnlyPredicates posix;                         // the work area, the temporary directory for writes
    std::optional<ReadOnlyPredicates> posix_listing;  // below the listing root, when there is one
    PathInside ps_inside;                             // the working or the temporary directory
    PathInside ps_inside_working;                     // the working directory only
    PathInside ps_redirect_target;                    // a write into the temporary directory; empty: none
    PathInside ps_listing_inside;                     // below the listing root; empty: none
};

// The judges of the permission layer's path checks for a statement run in `base`.
ReadOnlyJudges read_only_judges(const PermitSession& session, const std::filesystem::path& base, bool writes_ok);

// The statement needs no permission: the POSIX classifier with the read-only programs (then the
// listing programs), or the PowerShell tables.
bool command_read_only(const PermitSession& session, std::string_view statement, const std::filesystem::path& base);
bool command_read_only_here(const PermitSession& session, std::string_view statement);
// The same with the judges given.
bool command_read_only_judged(bool powershell, std::string_view statement, bool writes_ok,
                              const ReadOnlyJudges& judges);

// The text without its harmless output redirections (`$null`, `&1` of the error or all
// streams, a file that `temp_target` accepts); none when one is not harmless.
std::optional<std::string> ps_strip_redirections(std::string_view text, const PathInside& temp_target);

// The directory a leading `cd`/`Set-Location` moves into when it stays in the working directory,
// spelled under the working directory as the session spells it.
std::optional<std::filesystem::path> ps_cd_prefix_dir(std::string_view statement,
                                                      const std::filesystem::path& working_dir,
                                                      const std::optional<std::filesystem::path>& home);
std::optional<std::filesystem::path> posix_cd_prefix_dir(std::string_view statement, const PermitSession& session);

} // namespace quarnel::agent
