/*
 * Turns a goal request into the working state of a standing goal, and converts that state to and
 * from the stored view and into a summary for display. A fresh goal and one rebuilt from a view
 * both pass through the same seeding step, which reads list lines out of the goal's text into a
 * checklist and makes numbered criteria from it. Limits are optional in the request but plain
 * numbers in the view, with 0 for none, so each direction converts between the two. The functions
 * keep no state between calls; what they change is the goal or trail handed to them.
 */
#include "agent/goals/goal_run_state.h"

#include "agent/goals/goal_text_rule.h"
#include "agent/journal/records/goal_text.h"
#include "state/env_source.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

constexpr size_t CHECKLIST_ITEM_MIN = 6;
constexpr size_t CHECKLIST_ITEM_MAX = 160;

// The rest of a list line after its marker ("- ", "* ", "12) ", "3. "), or none.
std::optional<std::string_view> list_item_of(std::string_view line)
{
    // The result is a view into the caller's text, not a copy, so it must be used while that text
    // lives; push_unique_item makes the owned copy.
    if (line.starts_with("- ") || line.starts_with("* "))
        return line.substr(2);
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    // Two more bytes must follow the digits, the marker and its space, or the reads below would
    // run past the end. A line that is only "12)" is therefore no item.
    if (digits == 0 || digits + 1 >= line.size())
        return std::nullopt;
    if ((line[digits] == ')' || line[digits] == '.') && line[digits + 1] == ' ')
        return line.substr(digits + 2);
    return std::nullopt;
}

void push_unique_item(std::vector<std::string>& items, std::string_view item)
{
    // The cut comes before the comparison, so two items that differ only beyond the limit count as
    // one, and the earlier one stays.
    std::string cut = text_clip_bytes(item, CHECKLIST_ITEM_MAX);
    for (const std::string& taken : items)
        if (text_same_norm_key(taken, cut))
            return;
    items.push_back(std::move(cut));
}

// The first match wins: a goal with both a proof and a check command is verified by the proof, and
// the judge is left for a goal with no proof, PR or check.
CriterionVerifier verifier_of(const GoalRequest& request)
{
    if (request.proof)
        return {CriterionVerifier::Kind::Proof, {}};
    if (request.pr != 0)
        return {CriterionVerifier::Kind::PrChecks, {}};
    if (request.check)
        return {CriterionVerifier::Kind::Command, *request.check};
    return {CriterionVerifier::Kind::Judge, {}};
}

// Fills only lists that are empty, so a trail restored from a view keeps its stored checklist and
// criteria, with their states.
void seed_trail(GoalTrail& trail, const GoalRequest& request)
{
    if (trail.checklist.empty()) {
        for (const std::string& item : goal_text_list_items(request.text)) {
            if (trail.checklist.size() >= GOAL_CHECKLIST_MAX)
                break;
            push_unique_item(trail.checklist, text_first_line(item));
        }
    }
    if (trail.criteria.empty()) {
        const CriterionVerifier verifier = verifier_of(request);
        // Criterion numbers start at 1 and follow checklist order. They are stored in 8 bits, so
        // GOAL_CRITERIA_MAX must not exceed 255.
        for (size_t i = 0; i < trail.checklist.size() && i < GOAL_CRITERIA_MAX; ++i)
            trail.criteria.push_back({static_cast<uint8_t>(i + 1), trail.checklist[i], verifier, {}});
    }
}

// The waits of a failing or stuck goal. QUARNEL_GOAL_WAIT_MS (above 0, at most a day) puts one
// length in place of all three, so that the program's own tests need not sit out minutes.
std::vector<std::chrono::milliseconds> retry_table()
{
    using std::chrono::seconds;
    if (const std::optional<std::chrono::milliseconds> each = state::env_test_wait("QUARNEL_GOAL_WAIT_MS"))
        return {*each, *each, *each};
    return {seconds(30), seconds(120), seconds(600)};
}

} // namespace

GoalCeilings goal_ceilings_of(const GoalRequest& request)
{
    GoalCeilings ceilings;
    ceilings.turns = request.turns.value_or(0);
    ceilings.minutes = request.minutes.value_or(0);
    const uint64_t cents = request.dollars_cents.value_or(0);
    // Clamps instead of wrapping: 5,000,000,000 cents becomes 4,294,967,295, where a bare cast
    // would give 705,032,704.
    ceilings.cents = cents > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(cents);
    return ceilings;
}

bool goal_is_proof(const GoalRequest& request) { return request.proof.has_value(); }

Result<GoalRequest> goal_request_make(std::string_view text, std::optional<std::string> check, GoalCeilings ceilings)
{
    GoalRequest request;
    request.text = QUARNEL_TRY(validate_goal_text(text));
    // A check of nothing but white space leaves the field unset, so verifier_of does not choose a
    // blank command.
    if (check) {
        const std::string_view trimmed = text::trim_unicode_white_space(*check);
        if (!trimmed.empty())
            request.check = std::string(trimmed);
    }
    if (ceilings.turns != 0)
        request.turns = ceilings.turns;
    if (ceilings.minutes != 0)
        request.minutes = ceilings.minutes;
    if (ceilings.cents != 0)
        request.dollars_cents = ceilings.cents;
    return request;
}

std::vector<std::string> goal_text_list_items(std::string_view text)
{
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos <= text.size() && items.size() < GOAL_CHECKLIST_MAX) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Trimming first lets indented items count. From "Do:", "- add tests", "  2) fix docs" and
        // "- run" on four lines, the result is "add tests" and "fix docs"; "run" has only 3 bytes
        // and is dropped.
        const std::optional<std::string_view> item = list_item_of(text::trim_unicode_white_space(line));
        if (item) {
            const std::string_view trimmed = text::trim_unicode_white_space(*item);
            if (trimmed.size() >= CHECKLIST_ITEM_MIN)
                push_unique_item(items, trimmed);
        }
        if (end == text.size())
            break;
    }
    // Counted after short and repeated items have gone, so a list that names the same thing twice
    // gives no checklist.
    if (items.size() < 2)
        items.clear();
    return items;
}

GoalState goal_state_new(GoalRequest request)
{
    GoalState goal;
    // Must come before the move below, which takes away the text that seeding reads.
    seed_trail(goal.trail, request);
    goal.request = std::move(request);
    goal.retry_delays = retry_table();
    return goal;
}

GoalView goal_view_from_state(const GoalState& goal)
{
    GoalView view;
    view.text = goal.request.text;
    view.check = goal.request.check;
    const GoalCeilings ceilings = goal_ceilings_of(goal.request);
    view.turns = ceilings.turns;
    view.minutes = ceilings.minutes;
    view.cents = ceilings.cents;
    view.pr = goal.request.pr;
    view.final_check = goal.request.final_check;
    view.audit = goal.request.audit;
    view.proof = goal.request.proof;
    view.status = goal.status;
    view.done = goal.turns_done;
    view.ran = goal.ran_ms;
    view.trail = goal.trail;
    return view;
}

GoalState goal_state_from_view(GoalView view)
{
    GoalState goal;
    goal.status = view.status;
    // A stored view can say running although no turn is under way in the rebuilt state; other
    // statuses are kept as stored.
    if (goal.status.kind == GoalStatus::Kind::Running)
        goal.status = {GoalStatus::Kind::Paused, GoalStopReason{GoalStopReason::Kind::Resumed, {}}};
    goal.request.text = std::move(view.text);
    goal.request.check = std::move(view.check);
    goal.request.final_check = std::move(view.final_check);
    goal.request.proof = std::move(view.proof);
    if (view.turns != 0)
        goal.request.turns = view.turns;
    if (view.minutes != 0)
        goal.request.minutes = view.minutes;
    if (view.cents != 0)
        goal.request.dollars_cents = view.cents;
    goal.request.pr = view.pr;
    goal.request.audit = view.audit;
    goal.trail = std::move(view.trail);
    // Runs once the request's text, check, proof and PR are back, since seeding reads all four.
    seed_trail(goal.trail, goal.request);
    // A resumed goal verifies again: what was verified before is only stale evidence now.
    if (!goal.trail.proven.empty() || !goal.trail.criteria.empty()) {
        for (GoalCriterion& criterion : goal.trail.criteria) {
            if (criterion.state.kind == CriterionState::Kind::Verified) {
                criterion.state.kind = CriterionState::Kind::Stale;
                criterion.state.tree_hash.reset();
            }
        }
    }
    const std::vector<std::string>& evidence = goal.trail.evidence;
    // Keeps the newest entries: with 20 stored, from is 4 and entries 4 to 19 are copied. The
    // trail itself keeps all 20.
    const size_t from = evidence.size() > GOAL_RECENT_EVIDENCE_MAX ? evidence.size() - GOAL_RECENT_EVIDENCE_MAX : 0;
    goal.recent_evidence.assign(evidence.begin() + static_cast<ptrdiff_t>(from), evidence.end());
    goal.ran_ms = view.ran;
    goal.turns_done = view.done;
    // The view carries no delays, so they are worked out afresh.
    goal.retry_delays = retry_table();
    goal.started = true;
    return goal;
}

void goal_trail_reset_blocks(GoalState& goal)
{
    goal.trail.blocked.clear();
    goal.trail.advisor_consulted = false;
    goal.trail.idle = 0;
    goal.trail.repeats = 0;
    goal.trail.unedited_blocks = 0;
}

GoalSummary goal_summary_from_state(const GoalState& goal, uint64_t ran_ms, uint64_t first, uint64_t second)
{
    GoalSummary summary;
    summary.first = first;
    summary.second = second;
    summary.text = goal.request.text;
    summary.status = std::string(goal_status_word(goal.status.kind));
    summary.criteria = goal.trail.criteria;
    summary.answers = goal.trail.answers;
    // The last turn's report takes precedence; the judge's text serves only when there is no such
    // report.
    if (goal.last_report)
        summary.last_reason = goal.last_report->reason;
    else if (goal.judge_report)
        summary.last_reason = goal.judge_report->text;
    if (goal.judge_report && goal.judge_report->structured)
        summary.gaps = goal.judge_report->structured->gaps;
    if (goal.last_report)
        summary.claims = goal.last_report->claims;
    if (goal.trail.push)
        summary.push = std::string(goal_push_word(*goal.trail.push));
    // A pause for an outside party names the peer in its own reason, which outranks a peer named
    // by the last report.
    if (goal.status.kind == GoalStatus::Kind::Paused && goal.status.reason &&
        goal.status.reason->kind == GoalStopReason::Kind::WaitingExternal)
        summary.waiting_peer = goal.status.reason->text;
    else if (goal.last_report && goal.last_report->pending_peer)
        summary.waiting_peer = goal.last_report->pending_peer;
    if (goal.trail.pending_idea)
        summary.next_idea = goal.trail.pending_idea;
    else if (goal.last_report && goal.last_report->next_idea)
        summary.next_idea = goal.last_report->next_idea;
    // Taken from the caller, not from goal.ran_ms, so the two figures may differ.
    summary.ran_ms = ran_ms;
    summary.queued_ms = goal.queued_ms;
    summary.judge_ms = goal.judge_ms;
    summary.judge_tokens = goal.judge_tokens;
    summary.turns_done = goal.turns_done;
    summary.turns = goal.request.turns.value_or(0);
    summary.vetoes = goal.vetoes;
    summary.idle = goal.trail.idle;
    summary.repeats = goal.trail.repeats;
    return summary;
}

} // namespace quarnel::agent
