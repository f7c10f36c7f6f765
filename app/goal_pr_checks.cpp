// app/goal_pr_checks.cpp: the verdict of a goal's pull-request checks.
#include "app/goal_pr_checks.h"

#include "state/lang/lang.h"
#include "text/terminal_safe.h"

#include <initializer_list>
#include <string_view>

namespace quarnel::app {

namespace {

using tools::git::CheckState;
using tools::git::PullRequestState;

std::string fill(std::string_view english, std::initializer_list<std::string_view> values)
{
    return state::translate_filled(english, values);
}

// The first seven characters of a commit id; the whole id when it is shorter or when the cut
// would fall inside a character.
std::string_view short_id(std::string_view id)
{
    if (id.size() <= 7)
        return id;
    // Byte 7 is the first one cut off. Top bits 10 mark a UTF-8 continuation byte, which means the
    // cut would split a character. A plain id such as "0123456789" gives "0123456".
    if ((static_cast<unsigned char>(id[7]) & 0xC0) == 0x80)
        return id;
    return id.substr(0, 7);
}

} // namespace

std::vector<std::string> failed_check_names(const std::vector<tools::git::PullRequestCheck>& checks)
{
    std::vector<std::string> names;
    for (const tools::git::PullRequestCheck& check : checks) {
        if (check.state != CheckState::Failed)
            continue;
        names.push_back(check.name);
        if (names.size() == 4)
            break;
    }
    return names;
}

PrChecksResult pr_checks_verdict(const PrChecksReading& reading, uint32_t number)
{
    const std::string n = std::to_string(number);
    const tools::git::PullRequestStatus* pr = reading.pull_request;
    // This test comes first because the later rules read through `pr`.
    if (pr == nullptr || pr->number != number)
        return {PrChecksVerdict::Ended, fill("pull request #{} is not the branch's open one any more", {n})};
    switch (pr->state) {
    case PullRequestState::Draft:
        return {PrChecksVerdict::Ended, fill("#{} is {}", {n, state::translate_ui_text("draft")})};
    case PullRequestState::Closed:
        return {PrChecksVerdict::Ended, fill("#{} is {}", {n, state::translate_ui_text("closed")})};
    case PullRequestState::Merged:
        return {PrChecksVerdict::Ended, fill("#{} is {}", {n, state::translate_ui_text("merged")})};
    case PullRequestState::Open:
        break;
    }
    const tools::git::StatusSnapshot* status = reading.status;
    // A missing status matters only for an open pull request: the cases above end the wait without
    // it.
    if (status == nullptr)
        return {PrChecksVerdict::Waiting, fill("the repository's status is being read", {})};
    // Unpushed commits outrank the check results, which belong to an older commit: with 2 commits
    // ahead and 5 of 5 checks passed the verdict is still Failing.
    if (status->ahead > 0)
        return {PrChecksVerdict::Failing,
                status->ahead == 1
                    ? fill("1 commit of {} is not pushed: the checks run on what is pushed", {status->head})
                    : fill("{} commits of {} are not pushed: the checks run on what is pushed",
                           {std::to_string(status->ahead), status->head})};
    // Nothing is ahead, yet the pull request's head differs from the local commit, so GitHub has
    // not caught up. When the branch is behind, newer remote commits explain the difference, and
    // an empty head gives nothing to compare; both skip this rule.
    if (!pr->head_commit.empty() && pr->head_commit != status->oid && status->behind == 0) {
        // Waiting makes sense only while another reading is on its way; otherwise the goal would
        // wait without end.
        if (reading.watching || reading.refreshing)
            return {PrChecksVerdict::Waiting, fill("GitHub has not seen the push to #{} yet", {n})};
        return {PrChecksVerdict::Ended,
                fill("GitHub has not seen the push of {} yet: /goal resume looks again", {short_id(status->oid)})};
    }
    // Skipped checks stay out of the total: 3 passed and 2 skipped read "3/3", and a list of
    // skipped checks alone counts as no checks.
    uint32_t total = 0, passed = 0, failed = 0, pending = 0;
    for (const tools::git::PullRequestCheck& check : pr->checks)
        switch (check.state) {
        case CheckState::Failed:
            ++failed, ++total;
            break;
        case CheckState::Pending:
            ++pending, ++total;
            break;
        case CheckState::Passed:
            ++passed, ++total;
            break;
        case CheckState::Skipped:
            break;
        }
    // Running checks come before failed ones, so with 1 failed and 1 pending the goal waits, and
    // its next turn sees the failures together.
    if (pending > 0)
        return {PrChecksVerdict::Waiting, pending == 1 ? fill("1 check of #{} runs", {n})
                                                       : fill("{} checks of #{} run", {std::to_string(pending), n})};
    if (total == 0) {
        if (reading.watching || reading.refreshing)
            return {PrChecksVerdict::Waiting, fill("no check of #{} has reported yet", {n})};
        return {PrChecksVerdict::Ended, fill("pull request #{} has no checks: nothing to wait for", {n})};
    }
    // Nothing is pending and the total is above zero here, so no failure means that every counted
    // check passed.
    if (failed == 0)
        return {PrChecksVerdict::Passed,
                fill("every check of #{} passed: {}/{}", {n, std::to_string(passed), std::to_string(total)})};
    // The count covers all failures but the names stop at four: 6 failed of 9 reads "6 of 9"
    // followed by four names.
    std::string names;
    for (const std::string& name : failed_check_names(pr->checks))
        names += (names.empty() ? "" : ", ") + name;
    return {PrChecksVerdict::Failing,
            fill("{} of {} checks of #{} failed: {}", {std::to_string(failed), std::to_string(total), n, names})};
}

std::string checks_verdict_line(bool passed, std::string_view text)
{
    // Kept in a local because the view handed to `fill` may point into it.
    const text::MaybeOwnedText safe = text::display_safe_text(text);
    return fill("{} checks \xC2\xB7 {}", {passed ? "\xE2\x88\x9A" : "\xC3\x97", safe.view()});
}

} // namespace quarnel::app
