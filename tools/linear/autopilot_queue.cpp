// tools/linear/autopilot_queue.cpp: the autopilot queue's order, states, requests and status.
#include "tools/linear/autopilot_queue.h"

#include <algorithm>
#include <set>

#include "json/writer.h"
#include "text/ascii.h"
#include "text/white_space.h"
#include "state/lang/lang.h"

namespace quarnel::tools::linear {

namespace {

// The queue works as a small state machine over its entries. A build sorts a plan into pending
// entries; starting the next one marks it running and makes it the current entry; recording
// success or failure takes the current entry away and settles it, after which the next can be
// started. Which entry waits on which is never stored but worked out anew from the issues' own
// relation lists. Requests leave as a verb, a space and a JSON object, and the status and panel
// texts are computed from the entries alone.
bool names(const std::vector<std::string>& list, std::string_view identifier)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& item) { return text::ascii_equal_nocase(item, identifier); });
}

// k must be done before j.
bool precedes(const LinearIssue& k, const LinearIssue& j)
{
    // Either issue may carry the relation. One recorded on both sides still gives a single true,
    // so the build counts it as one edge and not two.
    return names(k.blocks, j.identifier) || names(j.blocked_by, k.identifier);
}

std::string join(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

bool settled(AutopilotStatusKind kind)
{
    // Skipped counts as settled too, so the position sent with a begin moves past issues that
    // never ran.
    return kind == AutopilotStatusKind::Done || kind == AutopilotStatusKind::Failed
        || kind == AutopilotStatusKind::Skipped;
}

} // namespace

Result<Autopilot> autopilot_queue_build(const AutopilotPlan& plan)
{
    std::vector<const LinearIssue*> issues;
    std::set<std::string> seen;
    // The key is trimmed and upper-cased, so "eng-1 " and "ENG-1" are one issue and the first
    // occurrence is kept. The pointers refer into the plan, which outlives them.
    for (const LinearIssue& issue : plan.issues)
        if (seen.insert(text::ascii_upper(text::trim_unicode_white_space(issue.identifier))).second)
            issues.push_back(&issue);
    if (issues.empty())
        return std::unexpected(Error::invalid("autopilot queue is empty"));
    const size_t n = issues.size();
    std::vector<std::vector<size_t>> successors(n);
    std::vector<size_t> waiting(n, 0);
    // waiting[j] counts the queued issues that must still go before j. Blockers outside the plan
    // add no edge and so hold nothing back, and k != j keeps an issue that names itself from
    // waiting on itself.
    for (size_t k = 0; k < n; ++k)
        for (size_t j = 0; j < n; ++j)
            if (k != j && precedes(*issues[k], *issues[j])) {
                successors[k].push_back(j);
                ++waiting[j];
            }
    // The set is ordered by plan index, so taking its first element keeps plan order among the
    // free issues. With A, B, C where C blocks A, it starts as {1, 2}: B goes, then C, which frees
    // A, giving B, C, A.
    std::set<size_t> ready;
    for (size_t i = 0; i < n; ++i)
        if (waiting[i] == 0)
            ready.insert(i);
    std::vector<size_t> order;
    while (!ready.empty()) {
        const size_t next = *ready.begin();
        ready.erase(ready.begin());
        order.push_back(next);
        for (size_t j : successors[next])
            if (--waiting[j] == 0)
                ready.insert(j);
    }
    // An issue never reached still has a nonzero count: it is on a cycle or behind one, so the
    // message can name issues that merely depend on the cycle.
    if (order.size() < n) {
        std::vector<std::string> stuck;
        for (size_t i = 0; i < n; ++i)
            if (waiting[i] != 0)
                stuck.push_back(issues[i]->identifier);
        return std::unexpected(
            Error::invalid(state::translate_filled("autopilot queue has a dependency cycle involving: {}", {join(stuck)})));
    }
    Autopilot out;
    out.base = plan.base;
    for (size_t i : order) {
        AutopilotEntry entry;
        entry.issue = *issues[i];
        // The first matching name wins, even when its branch is blank; the fallback below then
        // turns ENG-7 into linear/eng-7.
        for (const auto& [identifier, branch] : plan.branch_names)
            if (text::ascii_equal_nocase(identifier, entry.issue.identifier)) {
                entry.branch = std::string(text::trim_unicode_white_space(branch));
                break;
            }
        if (entry.branch.empty())
            entry.branch = "linear/" + text::ascii_lower(text::trim_unicode_white_space(entry.issue.identifier));
        out.entries.push_back(std::move(entry));
    }
    return out;
}

std::vector<size_t> autopilot_blockers(const std::vector<AutopilotEntry>& entries, size_t k)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < entries.size(); ++i)
        if (i != k && precedes(entries[i].issue, entries[k].issue))
            out.push_back(i);
    return out;
}

std::optional<std::string> autopilot_start_next(Autopilot& autopilot)
{
    std::vector<AutopilotEntry>& entries = autopilot.entries;
    const int64_t total = int64_t(entries.size());
    // Counted before anything is started: with one entry done and one skipped out of three, the
    // next begins as 3 of 3.
    const int64_t pos = 1 + std::count_if(entries.begin(), entries.end(),
                                          [](const AutopilotEntry& e) { return settled(e.status.kind); });
    for (size_t i = 0; i < entries.size(); ++i) {
        AutopilotEntry& entry = entries[i];
        if (entry.status.kind != AutopilotStatusKind::Pending)
            continue;
        const std::vector<size_t> blockers = autopilot_blockers(entries, i);
        // True for an entry without blockers. A failed or skipped blocker does not release its
        // dependents.
        if (!std::all_of(blockers.begin(), blockers.end(),
                         [&](size_t b) { return entries[b].status.kind == AutopilotStatusKind::Done; }))
            continue;
        // With several blockers the branch of the last one in queue order becomes the base: if A
        // and B both block C, C starts from B's branch. The branch is the one recorded when that
        // blocker finished. Without blockers the base stays unset and the request carries the
        // run's own base.
        entry.base = blockers.empty() ? std::nullopt : std::optional<std::string>(entries[blockers.back()].status.branch);
        entry.status = AutopilotStatus{};
        entry.status.kind = AutopilotStatusKind::Running;
        autopilot.current = i;
        json::JsonWriter w;
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "id");
        json::jsonw_string(w, entry.issue.identifier);
        json::jsonw_key(w, "branch");
        json::jsonw_string(w, entry.branch);
        json::jsonw_key(w, "base");
        json::jsonw_string(w, entry.base.value_or(autopilot.base));
        json::jsonw_key(w, "pos");
        json::jsonw_i64(w, pos);
        json::jsonw_key(w, "total");
        json::jsonw_i64(w, total);
        json::jsonw_end_object(w);
        return "autopilot-begin " + w.buffer;
    }
    autopilot.current.reset();
    return std::nullopt;
}

void autopilot_record_done(Autopilot& autopilot, const AutopilotStepResult& step)
{
    // Taking the index out first means a repeated call finds no current entry and changes nothing.
    const std::optional<size_t> current = std::exchange(autopilot.current, std::nullopt);
    if (!current || *current >= autopilot.entries.size())
        return;
    AutopilotEntry& entry = autopilot.entries[*current];
    // The reported branch replaces the planned one, and the copy in the status is what dependents
    // later use as their base.
    entry.branch = step.branch;
    entry.status = AutopilotStatus{};
    entry.status.kind = AutopilotStatusKind::Done;
    entry.status.branch = step.branch;
    entry.status.state = step.state;
    entry.status.commit = step.commit;
}

std::optional<AutopilotFailed> autopilot_fail_current(Autopilot& autopilot, std::string reason)
{
    const std::optional<size_t> current = std::exchange(autopilot.current, std::nullopt);
    if (!current || *current >= autopilot.entries.size())
        return std::nullopt;
    std::vector<AutopilotEntry>& entries = autopilot.entries;
    AutopilotFailed out;
    out.identifier = entries[*current].issue.identifier;
    entries[*current].status = AutopilotStatus{};
    entries[*current].status.kind = AutopilotStatusKind::Failed;
    entries[*current].status.reason = std::move(reason);
    // Skips spread until a pass changes nothing; each change uses up a pending entry, so the loop
    // ends. If A fails, B waits on A and C on B, then B is skipped with A as its blocker and C
    // with B, not A.
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].status.kind != AutopilotStatusKind::Pending)
                continue;
            std::vector<std::string> blocked_by;
            for (size_t b : autopilot_blockers(entries, i))
                if (entries[b].status.kind == AutopilotStatusKind::Failed
                    || entries[b].status.kind == AutopilotStatusKind::Skipped)
                    blocked_by.push_back(entries[b].issue.identifier);
            if (blocked_by.empty())
                continue;
            entries[i].status = AutopilotStatus{};
            entries[i].status.kind = AutopilotStatusKind::Skipped;
            entries[i].status.blockers = std::move(blocked_by);
            out.skipped.push_back(entries[i].issue.identifier);
            changed = true;
        }
    }
    return out;
}

std::optional<std::string> autopilot_outcome_request(const Autopilot& autopilot, bool met, std::string_view closing,
                                                     const std::optional<std::string>& expected)
{
    // The current entry is only read here, so the request must be built before the outcome is
    // recorded, which clears it.
    if (!autopilot.current || *autopilot.current >= autopilot.entries.size())
        return std::nullopt;
    const AutopilotEntry& entry = autopilot.entries[*autopilot.current];
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_string(w, entry.issue.identifier);
    json::jsonw_key(w, "title");
    json::jsonw_string(w, entry.issue.title);
    json::jsonw_key(w, "branch");
    json::jsonw_string(w, entry.branch);
    json::jsonw_key(w, "summary");
    json::jsonw_string(w, closing);
    // Only a met goal carries this key; a missing expected description is sent as an empty string.
    if (met) {
        json::jsonw_key(w, "expected_description");
        json::jsonw_string(w, expected.value_or(std::string()));
    }
    json::jsonw_end_object(w);
    return std::string(met ? "autopilot-report " : "autopilot-blocked ") + w.buffer;
}

std::string autopilot_status_text(const std::vector<AutopilotEntry>& entries)
{
    // Pending and running entries get a line but enter no counter except the total, so the three
    // counts need not add up to it.
    size_t done = 0, failed = 0, skipped = 0;
    std::string lines;
    for (const AutopilotEntry& entry : entries) {
        const AutopilotStatus& status = entry.status;
        const std::string& id = entry.issue.identifier;
        lines += "\n";
        switch (status.kind) {
        case AutopilotStatusKind::Pending: lines += "  \xC2\xB7 " + id + " [pending]"; break;
        case AutopilotStatusKind::Running: lines += "  \xE2\x80\xA2 " + id + " [running]"; break;
        case AutopilotStatusKind::Done:
            ++done;
            lines += "  \xE2\x9C\x93 " + id + " [" + status.state + "] (" + status.branch;
            if (status.commit)
                lines += " @ " + *status.commit;
            lines += ")";
            break;
        case AutopilotStatusKind::Failed:
            ++failed;
            lines += "  \xE2\x9C\x97 " + id + " [failed] " + status.reason;
            break;
        case AutopilotStatusKind::Skipped:
            ++skipped;
            lines += "  \xE2\x8A\x98 " + id + " [skipped, blocked by " + join(status.blockers) + "]";
            break;
        }
    }
    return "Autopilot finished: " + std::to_string(done) + "/" + std::to_string(entries.size()) + " done, "
        + std::to_string(failed) + " failed, " + std::to_string(skipped) + " skipped" + lines;
}

std::string autopilot_panel_label(const Autopilot* autopilot, const std::optional<std::string>& attached)
{
    if (!autopilot)
        return attached ? *attached : std::string();
    const std::vector<AutopilotEntry>& entries = autopilot->entries;
    const size_t total = entries.size();
    if (autopilot->current && *autopilot->current < total) {
        // The running entry counts itself, as do failed and skipped ones: one done, one running
        // and one pending show (2/3). The inner max keeps the clamp's upper bound from falling
        // below its lower bound.
        const size_t reached = size_t(std::count_if(entries.begin(), entries.end(), [](const AutopilotEntry& entry) {
            return entry.status.kind != AutopilotStatusKind::Pending;
        }));
        return entries[*autopilot->current].issue.identifier + " (" +
               std::to_string(std::clamp<size_t>(reached, 1, std::max<size_t>(total, 1))) + "/" + std::to_string(total) + ")";
    }
    // Between issues only finished work counts, so one done and one failed out of three show queue
    // (1/3).
    const size_t done = size_t(std::count_if(entries.begin(), entries.end(), [](const AutopilotEntry& entry) {
        return entry.status.kind == AutopilotStatusKind::Done;
    }));
    return "queue (" + std::to_string(done) + "/" + std::to_string(total) + ")";
}

} // namespace quarnel::tools::linear
