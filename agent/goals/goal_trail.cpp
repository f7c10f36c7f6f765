/*
 * Folds the outcome of one goal turn into the goal's trail, the bounded record later turns
 * consult. A turn with a report goes through goal_record_turn, whose steps run in a fixed order:
 * approach, failure and log first, then the idea lists filtered against them, then criteria,
 * evidence and the judge's report. A turn without one leaves just a log entry and clears the last
 * report. The small list functions carry the shared rules: newest entries sit at the back, the
 * front is dropped past a limit, and ideas are compared by normalised key. The state is changed in
 * place without locking, so its owner must serialise calls.
 */
#include "agent/goals/goal_trail.h"

#include "agent/goals/check_output.h"
#include "agent/goals/goal_settle.h"
#include "agent/goals/goal_texts.h"
#include "agent/journal/records/goal_text.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

constexpr size_t TRAIL_LOG_TEXT_MAX = 120;
constexpr size_t LOG_PROOF_OUTCOME_MAX = 1024;
constexpr size_t TRIED_TEXT_MAX = 200;
constexpr size_t ANSWER_MAX = 360;
constexpr size_t EVIDENCE_MAX = 240;
constexpr size_t RECENT_CHECK_MAX = 260;
constexpr size_t CHECKLIST_TEXT_MAX = 160;

// Relies on callers appending at the back, so the front holds the oldest entries: with five
// entries and a count of three, the first two go. A shorter list is left as it is.
template <class T>
void keep_last(std::vector<T>& list, size_t count)
{
    if (list.size() > count)
        list.erase(list.begin(), list.begin() + static_cast<ptrdiff_t>(list.size() - count));
}

// A cut with "…" that keeps the whole text within `limit` bytes.
std::string cut_within(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    // The five bytes held back leave room for the cut mark, so a limit of 360 clips at 355. The
    // limit must be above 5, since the unsigned subtraction would wrap.
    return text_clip_bytes(text, limit - 5);
}

// Compares exactly, so the caller must bring the string into the stored form first: a normalised
// key for ideas, the already cut text for answers.
bool contains(const std::vector<std::string>& keys, const std::string& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A run that was stopped, timed out or never started has no exit code and so counts as failed too;
// a turn with no check run does not.
bool check_failed(const GoalTurnReport& report) { return report.check_run && !command_run_passed(*report.check_run); }

} // namespace

// A failed check speaks for itself and replaces the judge's reason: check `make test` leaving with
// 2 gives its name in backticks, how the run ended, then a colon and the last non-blank output
// line. With no check or a passing one, the judge's reason is the end.
std::string goal_tried_end_text(const std::optional<std::string>& check, const GoalTurnReport& report)
{
    if (!report.check_run || command_run_passed(*report.check_run))
        return report.reason;
    const std::string name = check ? *check : std::string("the check");
    std::string out = "`" + name + "` " + run_end_text_english(*report.check_run);
    const std::string last = last_non_blank_line(report.check_run->text);
    if (!last.empty())
        out += ": " + last;
    return out;
}

bool goal_idea_tried(const GoalTrail& trail, std::string_view idea)
{
    const std::string clean = goal_idea_clean(idea);
    // An idea with nothing left after cleaning is reported as tried, so callers drop it without a
    // test of their own.
    if (clean.empty())
        return true;
    const std::string key = text_norm_key(clean);
    if (contains(trail.used_ideas, key) || contains(trail.blocked, key))
        return true;
    // Ways and log hypotheses are stored clipped, so a long idea may miss its match here; the used
    // keys above are taken from the full text.
    for (const TriedWay& way : trail.tried)
        if (text_norm_key(way.way) == key)
            return true;
    for (const GoalLogEntry& entry : trail.log)
        if (text_norm_key(entry.h) == key)
            return true;
    return false;
}

std::vector<std::string> goal_untried_ideas(const GoalTrail& trail, size_t count)
{
    std::vector<std::string> ideas;
    for (const std::string& idea : trail.ideas) {
        if (ideas.size() >= count)
            break;
        // Tested again at reading time, because the trail may have gained entries since the idea
        // list was built. Order is kept, so the first ideas win when the count is small.
        if (!goal_idea_tried(trail, idea))
            ideas.push_back(idea);
    }
    return ideas;
}

// Moves an idea from the open list to the used keys. A key already present keeps its old position,
// so using an idea again does not protect it from being dropped as the oldest.
void goal_idea_mark_used(GoalTrail& trail, std::string_view idea)
{
    const std::string key = text_norm_key(idea);
    std::erase_if(trail.ideas, [&key](const std::string& entry) { return text_norm_key(entry) == key; });
    if (!key.empty() && !contains(trail.used_ideas, key))
        trail.used_ideas.push_back(key);
    keep_last(trail.used_ideas, GOAL_USED_IDEAS_MAX);
}

void goal_answer_record(GoalTrail& trail, std::string_view line)
{
    const std::string_view trimmed = text::trim_unicode_white_space(line);
    if (trimmed.empty())
        return;
    std::string answer = cut_within(trimmed, ANSWER_MAX);
    // Checked after the cut and against the whole list, so an answer repeated at any distance is
    // stored once.
    if (contains(trail.answers, answer))
        return;
    trail.answers.push_back(std::move(answer));
    keep_last(trail.answers, GOAL_ANSWERS_MAX);
}

void goal_evidence_push(GoalTrail& trail, std::string_view line)
{
    const std::string_view trimmed = text::trim_unicode_white_space(line);
    if (trimmed.empty())
        return;
    std::string evidence = cut_within(trimmed, EVIDENCE_MAX);
    // Only an immediate repeat is dropped, unlike with answers: the same line after other evidence
    // is kept, since it shows a later event.
    if (!trail.evidence.empty() && trail.evidence.back() == evidence)
        return;
    trail.evidence.push_back(std::move(evidence));
    keep_last(trail.evidence, GOAL_EVIDENCE_MAX);
}

void goal_checklist_set(GoalTrail& trail, const std::vector<std::string>& items, const CriterionVerifier& verifier)
{
    // The checklist is written once. A later call returns here and leaves both the list and the
    // criteria with their states alone.
    if (!trail.checklist.empty())
        return;
    for (const std::string& item : items) {
        if (trail.checklist.size() >= GOAL_CHECKLIST_MAX)
            break;
        std::string entry = text_clip_bytes(text_first_line(item), CHECKLIST_TEXT_MAX);
        if (entry.empty())
            continue;
        const bool known = std::any_of(trail.checklist.begin(), trail.checklist.end(),
                                       [&entry](const std::string& e) { return text_same_norm_key(e, entry); });
        if (!known)
            trail.checklist.push_back(std::move(entry));
    }
    goal_criteria_from_checklist(trail, verifier);
}

void goal_criteria_from_checklist(GoalTrail& trail, const CriterionVerifier& verifier)
{
    // Existing criteria are never rebuilt, as that would lose their verified and waived states.
    // Numbers start at 1 and follow checklist order, so the first item becomes criterion 1.
    if (!trail.criteria.empty())
        return;
    for (size_t i = 0; i < trail.checklist.size() && i < GOAL_CRITERIA_MAX; ++i)
        trail.criteria.push_back({static_cast<uint8_t>(i + 1), trail.checklist[i], verifier, {}});
}

// Only verified criteria change, and only in kind: their evidence, tree hash and turn stay
// readable, and a waiver survives edits.
void goal_criteria_mark_stale(std::vector<GoalCriterion>& criteria)
{
    for (GoalCriterion& criterion : criteria)
        if (criterion.state.kind == CriterionState::Kind::Verified)
            criterion.state.kind = CriterionState::Kind::Stale;
}

bool goal_criterion_waive(GoalState& goal, uint8_t number, std::string_view reason)
{
    for (GoalCriterion& criterion : goal.trail.criteria) {
        if (criterion.id != number)
            continue;
        const std::string why = cut_within(text::trim_unicode_white_space(reason), ANSWER_MAX);
        // Clearing the whole state first removes evidence, hash and turn left from an earlier
        // verification, so a waived criterion carries just the reason.
        criterion.state = {};
        criterion.state.kind = CriterionState::Kind::Waived;
        criterion.state.by_answer = why;
        // The line has the same question and answer shape that goal_record_turn looks for in call
        // summaries. It is cut again as a whole, while by_answer keeps the reason by itself.
        goal_answer_record(goal.trail, "- question waived [C" + std::to_string(number) + "] " + criterion.text +
                                           "\n  \u2192 The person answered: waived: " + why);
        return true;
    }
    return false;
}

bool text_starts_with_item_number(std::string_view text, uint32_t number)
{
    const std::string digits = std::to_string(number);
    // The number must be followed by something, and by a separator: for criterion 1, "1: builds"
    // and "1) builds" match, while "12 tests" and a bare "1" do not.
    if (!text.starts_with(digits) || text.size() == digits.size())
        return false;
    const char next = text[digits.size()];
    return next == ':' || next == ' ' || next == '.' || next == ')';
}

bool goal_criterion_matches(const GoalCriterion& criterion, std::string_view requirement)
{
    return text_same_norm_key(criterion.text, requirement) || text_starts_with_item_number(requirement, criterion.id);
}

// Interruption outranks refusal, and refusal outranks an error text; with none of them set the
// turn still logs as interrupted. The last report is cleared so that an older turn's report is not
// taken for this one's.
void goal_record_turn_without_report(GoalState& goal, const GoalTurnRun& run)
{
    std::string outcome;
    if (run.interrupted)
        outcome = "interrupted";
    else if (run.refused)
        outcome = run.hook_reason ? "hook refused: " + *run.hook_reason : std::string("refused");
    else if (run.error_text)
        outcome = run.error_text->starts_with("the limit on turns is spent (") ? std::string("step limit spent")
                                                                               : "error: " + *run.error_text;
    else
        outcome = "interrupted";
    GoalLogEntry entry;
    entry.turn = goal.turns_done;
    entry.o = text_collapse_clip(outcome, TRAIL_LOG_TEXT_MAX);
    goal.trail.log.push_back(std::move(entry));
    goal_log_cap(goal.trail.log);
    goal.last_report.reset();
}

void goal_record_turn(GoalState& goal, const GoalTurnReport& report, const GoalTurnFacts& facts)
{
    GoalTrail& trail = goal.trail;
    const bool proof = goal_is_proof(goal.request);
    const std::string hypothesis = report.hypothesis.value_or("");
    // An intermediate report, or one whose judge was not reached, says nothing about proof, so the
    // earlier proven list and criteria states are kept.
    const bool judged = !report.judge_unreached && !report.intermediate;

    // 1. The approach this turn followed.
    if (report.verdict != JudgeVerdict::Met) {
        const std::string end = text_clip_bytes(goal_tried_end_text(goal.request.check, report), TRIED_TEXT_MAX);
        const std::string way = text_clip_bytes(hypothesis, TRIED_TEXT_MAX);
        // The hypothesis is clipped before the comparison because the stored way is clipped too.
        // An empty hypothesis means the last approach goes on: "A", then none, then "A" leaves one
        // entry with three turns and the latest end.
        if (trail.tried.empty() || (!hypothesis.empty() && !text_same_norm_key(way, trail.tried.back().way))) {
            trail.tried.push_back({way.empty() ? std::string("the first approach") : way, 1, end});
            keep_last(trail.tried, GOAL_TRIED_MAX);
        } else {
            TriedWay& last = trail.tried.back();
            // Stops at the maximum instead of wrapping to zero.
            last.turns = last.turns == UINT32_MAX ? last.turns : last.turns + 1;
            last.end = end;
        }
    }
    // 2. A failing output seen.
    if (check_failed(report) && !facts.held) {
        const uint64_t hash = report.check_run->fingerprint;
        // Removing the hash before appending it moves a recurring failure to the back, so the
        // limit drops the one not seen for longest.
        std::erase(trail.seen, hash);
        trail.seen.push_back(hash);
        keep_last(trail.seen, GOAL_SEEN_MAX);
    }
    // 3. The log entry.
    GoalLogEntry entry;
    entry.turn = report.turn;
    entry.h = text_collapse_clip(hypothesis, TRAIL_LOG_TEXT_MAX);
    entry.r = text_collapse_clip(report.result.value_or(""), TRAIL_LOG_TEXT_MAX);
    std::string outcome;
    switch (report.verdict) {
    case JudgeVerdict::Met: outcome = proof ? "met: " + report.reason : std::string("met"); break;
    case JudgeVerdict::NotYet: outcome = goal_tried_end_text(goal.request.check, report); break;
    case JudgeVerdict::Impossible: outcome = "blocked: " + report.reason; break;
    }
    // Proof goals get the longer limit, since their log also carries the judge's reason when met.
    entry.o = text_collapse_clip(outcome, proof ? LOG_PROOF_OUTCOME_MAX : TRAIL_LOG_TEXT_MAX);
    if (report.check_run) {
        entry.took = report.check_run->run_ms;
        entry.queued = report.check_run->waited_ms;
    }
    entry.repeat = facts.repeat;
    entry.moved = facts.moved;
    entry.waited = facts.held || report.reason == TEXT_FINAL_VERIFY_QUEUED;
    trail.log.push_back(std::move(entry));
    goal_log_cap(trail.log);
    // 4. Ideas.
    if (trail.pending_idea) {
        // The idea left pending by the previous turn is spent now, before the list is rebuilt, so
        // it cannot be offered again. The slot must also be empty before this turn's next idea may
        // fill it.
        goal_idea_mark_used(trail, *trail.pending_idea);
        trail.pending_idea.reset();
    }
    if (!hypothesis.empty())
        goal_idea_mark_used(trail, hypothesis);
    std::vector<std::string> ideas;
    // Collects into a separate list because the old one is still being read. New ideas go first
    // and older ones fill the remaining room, so a full set of fresh ideas pushes out the old.
    const auto offer = [&](std::string_view idea) {
        if (ideas.size() >= GOAL_IDEAS_MAX)
            return;
        const std::string clean = goal_idea_clean(idea);
        if (clean.empty() || goal_idea_tried(trail, clean))
            return;
        for (const std::string& taken : ideas)
            if (text_same_norm_key(taken, clean))
                return;
        ideas.push_back(clean);
    };
    for (const std::string& idea : report.ideas)
        offer(idea);
    for (const std::string& idea : trail.ideas)
        offer(idea);
    trail.ideas = std::move(ideas);
    // 5. The judge's next idea.
    if (report.verdict == JudgeVerdict::NotYet && report.next_idea && !goal_idea_tried(trail, *report.next_idea)) {
        // The pending idea leaves the open list, so it is never held in both places.
        const std::string key = text_norm_key(*report.next_idea);
        std::erase_if(trail.ideas, [&key](const std::string& idea) { return text_norm_key(idea) == key; });
        trail.pending_idea = *report.next_idea;
    }
    // 6. An edit makes what was verified stale.
    if (report.changed)
        goal_criteria_mark_stale(trail.criteria);
    // 7, 8. What the judge found proven.
    if (judged) {
        goal.progress_marks = report.proven;
        trail.proven = report.proven;
        if (report.tree_hash)
            trail.tree_hash = report.tree_hash;
        for (const ProvenPair& item : report.proven) {
            for (GoalCriterion& criterion : trail.criteria) {
                // Runs after edits have turned verified criteria stale, so a requirement proven in
                // this same turn becomes verified again with its new evidence. A waiver is the
                // person's decision and is not overwritten.
                if (criterion.state.kind == CriterionState::Kind::Waived || !goal_criterion_matches(criterion, item.req))
                    continue;
                criterion.state = {};
                criterion.state.kind = CriterionState::Kind::Verified;
                criterion.state.evidence = item.evidence;
                criterion.state.tree_hash = report.tree_hash;
                criterion.state.turn = report.turn;
            }
        }
        // With no checklist yet, one is taken from the proven requirements, but only once the turn
        // claims to be done or is judged met; earlier the list could be partial and would then be
        // fixed.
        if (trail.checklist.empty() && (report.marker.kind == GoalMarker::Kind::Done || report.verdict == JudgeVerdict::Met)) {
            std::vector<std::string> items;
            for (const ProvenPair& item : report.proven)
                items.push_back(item.req);
            CriterionVerifier verifier;
            // The first that applies wins: pull request checks, then proof, then the check
            // command. With none, the verifier keeps its default.
            if (goal.request.pr != 0)
                verifier.kind = CriterionVerifier::Kind::PrChecks;
            else if (proof)
                verifier.kind = CriterionVerifier::Kind::Proof;
            else if (goal.request.check)
                verifier = {CriterionVerifier::Kind::Command, *goal.request.check};
            goal_checklist_set(trail, items, verifier);
        }
    }
    // 9. The calls as evidence; the person's answers; the advisor.
    if (!report.judge_unreached || report.calls > 0) {
        for (const std::string& line : report.call_summaries) {
            goal_evidence_push(trail, line);
            // A question still without an answer stays plain evidence; only an answered one is
            // also kept among the answers.
            if (line.starts_with("- question ") && line.find("The person answered:") != std::string::npos)
                goal_answer_record(trail, line);
            if (line.starts_with("- task [advisor]") && line.find("  \u2192 ") != std::string::npos)
                trail.advisor_consulted = true;
        }
    }
    // 10. The check line.
    if (report.check_run && (command_run_passed(*report.check_run) || !facts.held)) {
        std::string last = last_non_blank_line(report.check_run->text);
        if (last.empty())
            last = "no output";
        // Turn 4 with a failing check gives "#4 check [fail]: " and the last output line. A
        // failure while the build window was held leaves no line, but a pass is recorded either
        // way.
        const std::string line = "#" + std::to_string(report.turn) + " check [" +
                                 (command_run_passed(*report.check_run) ? "ok" : "fail") + "]: " + last;
        goal_evidence_push(trail, line);
        goal.recent_evidence.push_back(text_clip_bytes(line, RECENT_CHECK_MAX));
    }
    // 11. The calls in the recent evidence.
    for (const std::string& line : report.call_summaries)
        goal.recent_evidence.push_back(line);
    // Trimmed after the check line and the calls are both in, so this turn's entries push out
    // those of earlier turns first.
    keep_last(goal.recent_evidence, GOAL_RECENT_EVIDENCE_MAX);
    // 12. The judge's report.
    if (!report.intermediate) {
        GoalJudgeReport judge;
        judge.text = report.reason;
        judge.structured = report.outcome;
        // Valid needs both a structured outcome and a judge that was reached; the reason text is
        // stored even when it is not valid.
        judge.valid = report.outcome.has_value() && !report.judge_unreached;
        goal.judge_report = std::move(judge);
    }
    // 13.
    goal.last_report = report;
}

} // namespace quarnel::agent
