// tools/git/git_report_fwd.h: the git errand's report named with its kinds declared only, for the
// headers that hold one by pointer (session/app_event.h): tools/git/git_report.h costs each of the
// ninety files that parse the UI's events a sixth of a CPU-second. Plain values, any thread.
#pragma once

#include <variant>

namespace quarnel::tools::git {

struct StatusReport;
struct RecentCommitsReport;
struct GitErrorReport;
struct GitHubStateReport;
struct ShipOutcomeReport;
struct TextViewReport;
struct ShipContextReport;
struct WorktreeReadyReport;
struct SweepResultReport;
struct MoveResultReport;
struct NotARepositoryReport;

// One outcome; the kinds are defined in tools/git/git_report.h.
using GitReport = std::variant<StatusReport, RecentCommitsReport, GitErrorReport, GitHubStateReport, ShipOutcomeReport,
                               TextViewReport, ShipContextReport, WorktreeReadyReport, SweepResultReport,
                               MoveResultReport, NotARepositoryReport>;

} // namespace quarnel::tools::git
