/*
 * Writes the texts the harness sends the model during a goal, and gathers goal state into the plan
 * of one turn. The opening instructions are built once from the request; each later prompt is
 * assembled in a fixed order from the last report, the trail, the proven items and the turn
 * ceiling. Small note builders each turn one part of that state into text, and both prompts close
 * with the same harness marker. Requirements and ideas are compared by normalized key, while the
 * prompts show them in their stored spelling.
 */
#include "agent/goals/goal_plan.h"

#include "agent/goals/check_output.h"
#include "agent/goals/goal_texts.h"
#include "agent/journal/goal_log.h"
#include "text/white_space.h"
#include "agent/goals/goal_trail.h"
#include "agent/journal/records/goal_text.h"
#include "state/lang/lang.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

// Sentences that start with a space are joined straight onto the text before them; those without
// one open a line or need a separator from the caller. Keep that leading space when editing, or
// two sentences run together.
constexpr std::string_view TEXT_OPENING =
    "The person's message below is a goal: a condition to reach, not a single question. Work toward it without "
    "asking whether to go on. Stay strictly on the goal: note any unrelated bugs you spot at the end instead of "
    "fixing them mid-task.";
// Used when the goal has neither a pull request nor a check command, so the judge's view of the
// turn is what settles it.
constexpr std::string_view TEXT_MET_BY_JUDGE =
    " After each of your answers a judge weighs the goal against what that answer did and showed: the judge sees "
    "only this parent turn's tool calls (not a finished `wf*`'s inner calls), so keep edits in the session's target "
    "worktree and show the diff and check output with your own calls before `GOAL: done` (verify every numbered item "
    "in `GOAL:` directly in this turn's outputs, not summary prose).";
constexpr std::string_view TEXT_NO_CEILING =
    " There is no ceiling on the turns, the time or the money: go on until it holds.";
// Shared by the opening and the full follow-up prompt. goal_next_turn_prompt reminds the model of
// these two lines when the newest log entry lacks either.
constexpr std::string_view TEXT_MARKER_RULE =
    " Every answer must state, each on a line of its own before the follow-ups, `HYPOTHESIS: <what you believe is "
    "wrong or will work, one line>` and `RESULT: <what this turn showed about it, one line>`; a new hypothesis when "
    "the last was rejected, never one already rejected. The next turns are shown the log of them.";
constexpr std::string_view TEXT_DONE_RULE =
    " When you are sure it holds, end your answer, after the follow-ups, with the line `GOAL: done`. If you cannot go "
    "on without the person \u2014 a decision, a secret, an outside system \u2014 end the same way with `GOAL: blocked "
    "\u2014 <why>`; it is challenged, and the goal goes on by other approaches, waiting for what only the person can "
    "give.";
constexpr std::string_view TEXT_TODO_RULE = " Keep the todo list current: the judge reads it.";
// Has no leading space, so the opening adds one before it. The line formats named here are part of
// what the model is told to produce, so a change of wording changes its answers.
constexpr std::string_view TEXT_PROOF =
    "This goal is a claim to settle by proof. Prove it true \u2014 or, where it is false, fix the code until it is "
    "true and prove that; your changes stay in the tree. Answer that it is false only where no change of code can "
    "make it true: a claim about the outside world, a contradiction, or one only weakening tests, budgets.toml or the "
    "laws of AGENTS.md would make pass. End your answer with the line `VERDICT: proven` or `VERDICT: disproven` and "
    "evidence: one line `EVIDENCE: <command>` per shell command (at most 8), and/or formal Lean 4 proofs ("
    "`EVIDENCE_LEAN: <file.lean>` or ```lean blocks, verified directly by the embedded Lean 4 kernel without `sorry` "
    "or custom `axiom`, with `lean_check` available"
    "). Shell commands run in the session's directory and must exit 0 (`! cmd` for `disproven`)."
    " For `proven`, where the session's directory is in a git repository and its tree changed during the goal (any "
    "edit git sees, whoever made it), at least one shell EVIDENCE command must fail on the tree as it was when the "
    "goal began: the harness runs them there too, in a worktree of that tree, and neither a failure to build there "
    "nor a test you added counts.";

// Stands in for the four longer rule texts in a brief prompt, which also leaves out the goal's
// wording and points to "the active goal above" instead.
constexpr std::string_view TEXT_RULES_BRIEF =
    "Continue from the active goal above: close the remaining unmet items, and before `GOAL: done` verify every "
    "numbered item in `GOAL:` is directly proven in this turn's own tool outputs. State `HYPOTHESIS:` and `RESULT:`.";
// First of the full rules; the evidence rule, the marker rule and the end rule follow on the same
// line, in that order.
constexpr std::string_view TEXT_RULES_CONTINUE = "Continue: make the next change and verify it. Do not restate the plan.";
constexpr std::string_view TEXT_RULES_EVIDENCE =
    " Show the evidence for each part not proven yet: the judge sees this answer and only this parent turn's tool "
    "calls (not a finished `wf*`'s inner calls), so keep edits in the session's target worktree and show the diff and "
    "check output with your own calls before `GOAL: done` (verify every numbered item in `GOAL:` directly in this "
    "turn's outputs, not summary prose).";
constexpr std::string_view TEXT_RULES_END =
    " A turn that is simply not finished ends with no `GOAL:` line: the next turn goes on from it. Only when you are "
    "sure it holds, end, after the follow-ups, with the line `GOAL: done`. `GOAL: blocked \u2014 <why>` is only for "
    "what the person alone can give \u2014 a decision, a secret, an outside system \u2014 never for work that is "
    "unfinished, hard or slow; it is challenged, and the goal goes on by other approaches or waits.";
// Asks for nearly the same thing as the Advisor push, which is why that push goes out without this
// hint.
constexpr std::string_view TEXT_ADVISOR_HINT =
    "Before the next `HYPOTHESIS:`, ask a stronger model \u2014 call `task` with `advisor`, passing the goal, the "
    "attempts above, their errors and the paths involved \u2014 then act on its reply.";

// Keeps the order of first arrival. Text whose normalized key is empty is dropped, so a blank idea
// never enters the list.
void push_unique_key(std::vector<std::string>& keys, std::string_view text)
{
    const std::string key = text_norm_key(text);
    if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end())
        keys.push_back(key);
}

// Joins the trimmed, non-blank lines with single spaces, so a text of several lines fits one
// bullet: "yes\n\n  use B " becomes "yes use B".
std::string flattened(std::string_view text)
{
    std::string out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text::trim_unicode_white_space(text.substr(pos, end - pos));
        if (!line.empty()) {
            if (!out.empty())
                out += ' ';
            out += line;
        }
        // The last line has no newline after it, so the loop must end here rather than step past
        // the end of the text.
        if (end == text.size())
            break;
        pos = end + 1;
    }
    return out;
}

// The holder of a held build window, from the last line that names it.
std::string window_holder(std::string_view text)
{
    // Walks the lines from the end; `end` is the offset just past the current line, without its
    // newline.
    size_t end = text.size();
    while (true) {
        // The guard for 0 matters: `end - 1` would wrap and make rfind search the whole text
        // again. With "\nb" the walk reaches end 0, and without the guard it would find that
        // newline once more and loop forever.
        const size_t start = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        const size_t from = start == std::string_view::npos ? 0 : start + 1;
        std::string_view line = text.substr(from, end - from);
        for (std::string_view phrase : WINDOW_HELD_PHRASES) {
            if (line.find(phrase) == std::string_view::npos)
                continue;
            // Strips the two optional prefixes in this order, each six characters long: "xtask:
            // ERROR: held by A" gives "held by A".
            line = text::trim_unicode_white_space(line);
            if (line.starts_with("xtask:"))
                line.remove_prefix(6);
            line = text::trim_unicode_white_space_start(line);
            if (line.starts_with("ERROR:"))
                line.remove_prefix(6);
            return std::string(text::trim_unicode_white_space(line));
        }
        // The first line has been looked at and no phrase was found, so the holder is unknown and
        // comes back empty.
        if (from == 0)
            return {};
        end = from - 1;
    }
}

// A failed run whose output shows the build window held counts as not run, so the model is told to
// wait instead of changing its approach. Output that mentions the window does not matter once the
// run has passed.
std::string check_note(const GoalRequest& request, const CommandRun& run)
{
    const std::string check = request.check.value_or("the check");
    if (!command_run_passed(run) && window_held_in_output(run.text))
        return "The check `" + check + "` could not run: the build window is held by another session (" +
               window_holder(run.text) +
               "). Do not change the approach for this; wait for the slot (`--wait`) or work on another part meanwhile.\n";
    return "Not met: `" + check + "` \u2014 " + run_end_text_english(run) + ". Its last lines:\n~~~~\n" + run.text +
           "\n~~~~\n";
}

std::string judge_note(const GoalTurnReport& report)
{
    // An unreachable judge has to read differently from a refusal, or the model would redo work
    // that nobody found lacking.
    if (report.judge_unreached)
        return "Not weighed: the goal's judge could not be reached (" +
               std::string(text::trim_unicode_white_space(report.reason)) +
               "). Nothing was found lacking and that turn did not count against your turn limit. Do not redo or "
               "re-explore what stands: continue if anything remains, or restate the verified commands/outputs "
               "concisely and end with `GOAL: done`.\n";
    return "Not met yet \u2014 the judge says: " + report.reason + "\n";
}

// Picks the one note that explains the last turn. A failed check speaks before the judge, since
// its output is the concrete error; the judge's reason is used when no check ran or when the check
// passed. Without a report only the bare statement is left.
std::string verdict_note(const GoalRequest& request, const GoalTurnReport* report)
{
    if (!report)
        return "Not met yet.\n";
    const bool has_run = report->check_run.has_value();
    // False both for a failed check and for none at all, so `has_run` has to be looked at as well
    // before the run is read.
    const bool passed = has_run && command_run_passed(*report->check_run);
    if (report->verdict == JudgeVerdict::NotYet) {
        if (report->judge.kind == VerdictJudge::Kind::PullRequest)
            return "Not met: " + report->reason + ". `gh pr checks " + std::to_string(request.pr) +
                   "` shows the checks, `gh run view --job ID --log-failed` a failed job's log.\n";
        // With no judge involved, the report's own reason is shown unless a check ran and failed.
        if (report->judge.kind == VerdictJudge::Kind::None)
            return has_run && !passed ? check_note(request, *report->check_run) : "Not met yet: " + report->reason + ".\n";
        if (!has_run)
            return judge_note(*report);
        if (passed)
            return "`" + request.check.value_or("the check") + "` passes, but the judge says it is not met: " +
                   report->reason + "\n";
        return check_note(request, *report->check_run);
    }
    // Reached for any verdict other than NotYet; the choice then rests only on whether a check
    // ran.
    if (!has_run)
        return judge_note(*report);
    return check_note(request, *report->check_run);
}

// Each kind asks for a different change of course and quotes `why` inside a sentence, so `why`
// should be a short phrase. `blocked` is read by the Judged kind alone, as the count out of 3.
std::string push_note(const GoalPush& push, size_t blocked)
{
    const std::string& why = push.why;
    switch (push.kind) {
    case GoalPush::Kind::Judged:
        // The same challenge answers two events: the judge calling the goal impossible, or the
        // model ending its own answer as blocked.
        return (push.judged ? "The judge found it impossible: " + why + "." : "You ended with `GOAL: blocked \u2014 " + why + "`.") +
               " Different approaches confirming it so far: " + std::to_string(blocked) +
               " of 3. Is it truly the person's \u2014 a decision, a secret, an outside system only they reach? If it "
               "is a dead end of this hypothesis, it is not: take another way around it with a new `HYPOTHESIS:`. "
               "Only if a different hypothesis ends there too is it confirmed.\n";
    case GoalPush::Kind::Change:
        return "The goal is not moving (" + why +
               "). Change the approach: name two or three others not tried above, pick the most promising, and state "
               "it as a new `HYPOTHESIS:`.\n";
    case GoalPush::Kind::Rethink:
        return "The goal is still not moving (" + why +
               "). Step back: re-read the goal, list the assumptions the attempts above made and check the doubtful "
               "ones, split the goal into smaller steps, get the smallest to pass first, and state the new "
               "`HYPOTHESIS:`.\n";
    case GoalPush::Kind::Assume:
        return "The goal is still not moving (" + why +
               "). Re-check your assumptions, including the unlikely and the \"impossible\" ones: what you take for "
               "granted about the code, the tools, the environment and the goal itself. Test the one most likely "
               "wrong, and state it as a new `HYPOTHESIS:`.\n";
    case GoalPush::Kind::Advisor:
        return "The goal is still not moving (" + why +
               "). Before the next `HYPOTHESIS:`, ask a stronger model \u2014 call `task` with `advisor`, passing the "
               "goal, the attempts above, their errors and the paths involved \u2014 then act on its reply and state "
               "the new `HYPOTHESIS:`.\n";
    case GoalPush::Kind::Decompose:
        return "The goal is still not moving (" + why +
               "). Split the goal into sub-goals, each with a check of its own, prove the smallest unproven one "
               "first, and state it as the new `HYPOTHESIS:`.\n";
    case GoalPush::Kind::Reroute:
        return "The goal is still not moving (" + why +
               "). Change the road: another tool, another account or model, another way to reach the same effect; "
               "restart from the last proven state, and state the new `HYPOTHESIS:`.\n";
    case GoalPush::Kind::AssumeAndGo:
        return "The goal is still not moving (" + why +
               "). Name the best assumption about what blocks it on a line `ASSUMED: <what you take as true>`, go on "
               "as if it held, flag it in your final answer, and state the new `HYPOTHESIS:`.\n";
    }
    // Reached only by a value outside the cases above; the prompt then simply has no push text.
    return {};
}

// Offers either one selected idea or a list to pick from, and adds nothing when both are empty.
void ideas_note(const GoalNextTurnInputs& in, std::string& out)
{
    const GoalTrail& trail = *in.trail;
    std::string selected;
    // The report's idea wins over the one pending in the trail. A report idea that is present but
    // blank does not fall back to the pending one; the list of untried ideas is used instead.
    if (in.report && in.report->next_idea)
        selected = std::string(text::trim_unicode_white_space(*in.report->next_idea));
    else if (trail.pending_idea)
        selected = std::string(text::trim_unicode_white_space(*trail.pending_idea));
    const std::vector<std::string> untried = goal_untried_ideas(trail, 5);
    const bool repeat = !trail.log.empty() && trail.log.back().repeat;
    if (!selected.empty()) {
        out += "Next idea selected from follow-ups (recommended `HYPOTHESIS:` \u2014 follow it, or briefly justify why "
               "another hypothesis closes the unmet requirements more directly):\n- " + selected + "\n";
        // Alternatives are listed beside the selected idea only after a repeated hypothesis, when
        // a pivot is likely to be needed; otherwise one clear suggestion stands alone.
        if (repeat) {
            std::vector<std::string> others;
            // Compared by normalized key, so the selected idea is not offered again in another
            // spelling.
            for (const std::string& idea : untried)
                if (text_norm_key(idea) != text_norm_key(selected))
                    others.push_back(idea);
            if (!others.empty()) {
                out += "Other untried follow-up ideas if you pivot:\n";
                for (const std::string& idea : others)
                    out += "- " + idea + "\n";
            }
        }
        return;
    }
    if (untried.empty())
        return;
    out += repeat ? "Untried ideas from follow-ups (pick one that directly closes the unmet requirements as your new "
                    "`HYPOTHESIS:`, or ignore off-scope ideas):\n"
                  : "Untried ideas from follow-ups (pick one as your next `HYPOTHESIS:` if it directly closes the "
                    "unmet requirements, or ignore off-scope ideas):\n";
    for (const std::string& idea : untried)
        out += "- " + idea + "\n";
}

} // namespace

// A ceiling of 0 means none and is left out: turn 3 gives "[quarnel goal, turn 3]", and with a
// ceiling of 10 "[quarnel goal, turn 3 of 10]".
std::string goal_turn_header(uint32_t turn, uint32_t ceiling)
{
    std::string out = "[quarnel goal, turn " + std::to_string(turn);
    if (ceiling != 0)
        out += " of " + std::to_string(ceiling);
    return out + "]\n";
}

// States how the goal is met, then the limits, the marker rules and the optional parts. The goal's
// own text is not added here, though the wording speaks of it as the message below.
std::string goal_opening_instructions(const GoalRequest& request, bool todo_offered)
{
    const GoalCeilings ceilings = goal_ceilings_of(request);
    std::string out = goal_turn_header(1, ceilings.turns);
    out += TEXT_OPENING;
    // A pull request takes precedence over a check command, and the judge's text is used only when
    // neither is set.
    if (request.pr != 0) {
        const std::string pr = std::to_string(request.pr);
        out += " It is met when every check of pull request #" + pr +
               " passes on the commit the branch has at GitHub: after each of your answers the harness reads the "
               "checks, and waits while they run. Commit and push your fix: the checks run on what is pushed. `gh pr "
               "checks " + pr + "` and `gh run view --job ID --log-failed` show what failed.";
    } else if (!request.check) {
        out += TEXT_MET_BY_JUDGE;
    } else {
        out += " It is met when `" + *request.check +
               "` exits 0: after each of your answers the harness runs it and, if it fails, sends you its last lines.";
    }
    if (ceilings.turns != 0 || ceilings.minutes != 0 || ceilings.cents != 0) {
        // Lives to the end of this branch, so it has to be created before goal_ceilings_text is
        // called.
        state::LangEnglishOnlyScope english;
        out += " You have up to " + goal_ceilings_text(ceilings, true) + ".";
    } else {
        out += TEXT_NO_CEILING;
    }
    out += TEXT_MARKER_RULE;
    out += TEXT_DONE_RULE;
    // Left out for a pull request goal, whose opening says that the checks decide and mentions no
    // judge.
    if (todo_offered && request.pr == 0)
        out += TEXT_TODO_RULE;
    if (request.proof) {
        out += ' ';
        out += TEXT_PROOF;
    }
    out += '\n';
    out += TEXT_GOAL_HARNESS_MARKER;
    return out;
}

// Copies what one turn needs out of the goal state, so the plan holds its own strings and lists.
// The goal itself is not changed.
GoalTurnPlan goal_turn_plan_build(const GoalState& goal, std::optional<std::string> harness_note, bool pr_goal)
{
    GoalTurnPlan plan;
    const GoalRequest& request = goal.request;
    plan.text = request.text;
    plan.check = request.check;
    plan.final_check = request.final_check;
    plan.proof = request.proof;
    plan.ceilings = goal_ceilings_of(request);
    plan.pr = request.pr;
    plan.audit = request.audit;
    const std::vector<std::string>& answers = goal.trail.answers;
    // Evidence lines equal to a recorded answer are skipped here because all answers are appended
    // below; otherwise they would appear twice.
    std::vector<std::string> evidence;
    for (const std::string& line : goal.recent_evidence)
        if (std::find(answers.begin(), answers.end(), line) == answers.end())
            evidence.push_back(line);
    // The comparison keeps the unsigned subtraction from wrapping. If the answers alone reach the
    // maximum, room is 0: all other evidence goes, yet every answer stays, so the list may then
    // exceed the maximum.
    const size_t room = GOAL_RECENT_EVIDENCE_MAX > answers.size() ? GOAL_RECENT_EVIDENCE_MAX - answers.size() : 0;
    // Drops from the front, so the latest lines survive. With a maximum of 8, 3 answers and 7
    // other lines, room is 5, the first 2 lines go and 8 remain.
    if (evidence.size() > room)
        evidence.erase(evidence.begin(), evidence.begin() + static_cast<ptrdiff_t>(evidence.size() - room));
    evidence.insert(evidence.end(), answers.begin(), answers.end());
    plan.earlier_evidence = std::move(evidence);
    plan.proven = goal.progress_marks;
    plan.checklist = goal.trail.checklist;
    plan.untried_ideas = goal_untried_ideas(goal.trail, 12);
    // Everything already taken up counts as used: ideas marked so, the pending one, blocked
    // approaches, tried ways and logged hypotheses. They are stored as normalized keys, so any
    // comparison with this list must normalize its side too.
    for (const std::string& idea : goal.trail.used_ideas)
        push_unique_key(plan.used_ideas, idea);
    if (goal.trail.pending_idea)
        push_unique_key(plan.used_ideas, *goal.trail.pending_idea);
    for (const std::string& key : goal.trail.blocked)
        push_unique_key(plan.used_ideas, key);
    for (const TriedWay& way : goal.trail.tried)
        push_unique_key(plan.used_ideas, way.way);
    for (const GoalLogEntry& entry : goal.trail.log)
        push_unique_key(plan.used_ideas, entry.h);
    plan.harness_note = std::move(harness_note);
    // Stays at the largest value instead of wrapping to turn 0.
    plan.turn_number = goal.turns_done == UINT32_MAX ? UINT32_MAX : goal.turns_done + 1;
    plan.few_vetoes = goal.vetoes < 3;
    plan.pr_goal = pr_goal;
    // True for two turns out of three: turns 1 and 2 are intermediate, turn 3 is not. Proof and
    // pull request goals have no intermediate turns.
    plan.intermediate = !request.proof && request.pr == 0 && !pr_goal && plan.turn_number % 3 != 0;
    return plan;
}

// An item is done when some proven pair has the same normalized requirement. The rest keep their
// order and original wording.
std::vector<std::string> checklist_unproven(const std::vector<std::string>& checklist, const std::vector<ProvenPair>& proven)
{
    std::vector<std::string> open;
    for (const std::string& item : checklist) {
        const std::string key = text_norm_key(item);
        const bool done = std::any_of(proven.begin(), proven.end(),
                                      [&key](const ProvenPair& p) { return text_norm_key(p.req) == key; });
        if (!done)
            open.push_back(item);
    }
    return open;
}

void overstated_claims_note(std::string& out, const std::vector<std::string>& claims)
{
    if (claims.empty())
        return;
    out += "Your report overstates or lacks evidence for:\n";
    for (const std::string& claim : claims)
        out += "- " + claim + "\n";
}

// Appends to `out` without clearing it. `request`, `trail` and `proven` must be set; `report` and
// `claims` may be null. A brief prompt leaves out the goal text, the proven list and the tried
// ways, and shows fewer log entries.
void goal_next_turn_prompt(const GoalNextTurnInputs& in, std::string& out)
{
    const GoalRequest& request = *in.request;
    const GoalTrail& trail = *in.trail;
    const std::vector<ProvenPair>& proven = *in.proven;
    // Gives the reference below something to bind to when no claims are passed, and must outlive
    // the call's use of it, hence static.
    static const std::vector<std::string> no_claims;
    const std::vector<std::string>& claims = in.claims ? *in.claims : no_claims;
    const uint32_t ceiling = goal_ceilings_of(request).turns;

    out += goal_turn_header(in.turn, ceiling);
    if (!in.brief)
        out += "Goal: " + request.text + "\n";
    out += verdict_note(request, in.report);
    const std::vector<std::string> open = checklist_unproven(trail.checklist, proven);
    if (!open.empty()) {
        out += "Locked requirements still unproven:\n";
        for (const std::string& item : open)
            out += "- " + item + "\n";
    }
    // Flattened so that an answer of several lines cannot break out of its bullet.
    if (!trail.answers.empty()) {
        out += "Person's answers / waivers recorded this goal (honor these):\n";
        for (const std::string& answer : trail.answers)
            out += "- " + flattened(answer) + "\n";
    }
    if (in.report && in.report->outcome) {
        const std::string_view gaps = text::trim_unicode_white_space(in.report->outcome->gaps);
        if (!gaps.empty())
            out += "Deviations / scope drift noted last turn: " + std::string(gaps) +
                   ". Drop unrelated side-work and focus strictly on the unmet requirements above.\n";
    }
    if (!in.brief && !proven.empty()) {
        out += "Proven already, keep it so:\n";
        for (size_t i = 0; i < proven.size() && i < 12; ++i)
            out += "- " + proven[i].req + ": " + proven[i].evidence + "\n";
    }
    // A single tried way is listed only together with a push; two or more are always worth showing
    // in a full prompt.
    if (!in.brief && (trail.tried.size() >= 2 || (trail.tried.size() == 1 && trail.push))) {
        out += "Tried so far, oldest first:\n";
        for (const TriedWay& way : trail.tried)
            out += "- " + way.way + " (" + std::to_string(way.turns) + (way.turns == 1 ? " turn" : " turns") + "): " +
                   way.end + "\n";
    }
    if (!trail.log.empty()) {
        out += "Log, newest last (turn, hypothesis \u2192 result \u00b7 outcome):\n";
        const size_t keep = in.brief ? 3 : 12;
        // Keeps the newest entries without wrapping below zero: 20 entries with a limit of 12
        // start at index 8, and 5 entries start at 0.
        const size_t from = trail.log.size() > keep ? trail.log.size() - keep : 0;
        for (size_t i = from; i < trail.log.size(); ++i)
            out += "- " + goal_log_line(trail.log[i]) + "\n";
        const GoalLogEntry& last = trail.log.back();
        if (last.repeat) {
            std::string ended = "not met";
            // Searches backwards from the entry before the last, so the most recent earlier
            // attempt supplies the outcome. With 4 entries it looks at indexes 2, 1 and 0; if none
            // matches, "not met" stands.
            for (size_t i = trail.log.size() - 1; i > 0; --i) {
                if (text_same_norm_key(trail.log[i - 1].h, last.h)) {
                    ended = trail.log[i - 1].o;
                    break;
                }
            }
            out += "Already tried: " + last.h + " \u2014 ended " + ended + "; pick a new one.\n";
        } else if (last.h.empty() || last.r.empty()) {
            out += "Your last answer lacked the required `HYPOTHESIS: \u2026` and `RESULT: \u2026` lines: state both "
                   "this time.\n";
        }
    }
    // A push asks for a change of course, so the follow-up ideas are held back while one is
    // active; the overstated claims are listed either way.
    if (trail.push) {
        out += push_note(*trail.push, trail.blocked.size());
        overstated_claims_note(out, claims);
        if (in.advisor_hint && trail.push->kind != GoalPush::Kind::Change && trail.push->kind != GoalPush::Kind::Advisor)
            out += std::string(TEXT_ADVISOR_HINT) + "\n";
    } else {
        overstated_claims_note(out, claims);
        ideas_note(in, out);
    }
    if (ceiling != 0) {
        // Counts the turn being opened: turn 9 of 10 leaves 2, turn 10 leaves 1. Past the ceiling
        // it stays at 1 instead of wrapping, so the notice still appears.
        const uint32_t remaining = in.turn > ceiling ? 1 : ceiling - in.turn + 1;
        if (remaining <= 2)
            out += "Budget wrap-up notice: only " + std::to_string(remaining) +
                   " turn(s) remain before the turn ceiling (" + std::to_string(ceiling) +
                   "). Prioritize verifying and landing completed work cleanly, and clearly summarize any remaining "
                   "unmet items if the ceiling is reached.\n";
    }
    if (in.brief) {
        out += TEXT_RULES_BRIEF;
    } else {
        out += TEXT_RULES_CONTINUE;
        // The evidence rule describes what the judge can see, so a pull request goal goes without
        // it, as in the opening.
        if (request.pr == 0)
            out += TEXT_RULES_EVIDENCE;
        out += TEXT_MARKER_RULE;
        out += TEXT_RULES_END;
    }
    out += '\n';
    out += TEXT_GOAL_HARNESS_MARKER;
}

} // namespace quarnel::agent
