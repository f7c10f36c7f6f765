// app/goal_pr_checks.h: what a goal tied to a pull request makes of the repository's last reading:
// the verdict of the pull request's checks with its one-line text, and the failed checks' names.
// Pure; UI thread (it reads the app's copy of the git thread's reports).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/git/pr_status.h"
#include "tools/git/status.h"

namespace quarnel::app {

enum class PrChecksVerdict : uint8_t { Passed = 0, Failing = 1, Waiting = 2, Ended = 3 };

// The repository as last read: the working tree's status (none while it is being read), the
// branch's open pull request (none when there is none), whether the goal asked for a reading that
// has not come yet, and whether the pull request is being read again.
struct PrChecksReading {
    const tools::git::StatusSnapshot* status = nullptr;
    const tools::git::PullRequestStatus* pull_request = nullptr;
    bool watching = false;
    bool refreshing = false;
};

struct PrChecksResult {
    PrChecksVerdict verdict = PrChecksVerdict::Waiting;
    std::string text; // in the UI language; the checks' names as GitHub gave them
    bool operator==(const PrChecksResult&) const = default;
};

// The first rule that applies: a pull request that is not the branch's open one, a draft or a
// closed one end the wait; an unpushed branch fails; a push GitHub has not seen, running checks or
// none reported yet wait; then every check passed, or some failed.
PrChecksResult pr_checks_verdict(const PrChecksReading& reading, uint32_t number);

// The names of the failed checks in list order, at most four.
std::vector<std::string> failed_check_names(const std::vector<tools::git::PullRequestCheck>& checks);

// "√ checks · TEXT" or "× checks · TEXT" (the text made display-safe) for a verdict of the
// pull request's checks.
std::string checks_verdict_line(bool passed, std::string_view text);

} // namespace quarnel::app
