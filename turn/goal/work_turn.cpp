/*
 * Weighs one finished turn of a goal and turns the agent's history into a report. goal_work_turn
 * first claims the call trails saved during the turn, picks the messages that belong to it and
 * takes the last assistant text as the answer. From these it builds one evidence text, answer
 * first and calls after, which the judge reads and from which the call summaries are cut again.
 * The marker helpers read the answer line by line to fill the report's marker, hypothesis and
 * result. The report then takes the first route that fits: blocked, pull request, proof,
 * intermediate, judge alone or check command.
 */
#include "turn/goal/work_turn.h"
#include "turn/goal/proof_branch.h"

#include "agent/agent_session.h"
#include "agent/goals/call_trail.h"
#include "agent/memory_recall.h"
#include "agent/goals/failure_fingerprint.h"
#include "agent/goals/goal_texts.h"
#include "agent/journal/records/goal_text.h"
#include "ai/followups.h"
#include "json/tool_args.h"
#include "state/git/git_snapshot.h"
#include "text/lines.h"
#include "text/ascii.h"
#include "text/unicode_alnum.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <utility>
#include <cstdio>

namespace quarnel::turn {

namespace {

// In bytes, and a soft limit: important items of the saved parts are appended even beyond it.
constexpr size_t EVIDENCE_BUDGET = 24576;
constexpr size_t FINAL_MESSAGE_MAX = 12288;
// Used for the head and for the tail: 2 * 6108 = 12216, which leaves 72 of the 12288 bytes for the
// omission note between them.
constexpr size_t FINAL_HEAD = 6108;
constexpr size_t MARKER_VALUE_MAX = 200;
constexpr size_t SUMMARIES_MAX = 16;
constexpr std::string_view CALLS_HEADER = "\n\nIts calls this turn, newest first:\n";

// Strips each end on its own, so the marks need not pair up; marks inside the text stay. The
// result is a view into the argument.
std::string_view strip_marks(std::string_view text)
{
    const auto is_mark = [](char c) { return c == '*' || c == '_' || c == '`'; };
    while (!text.empty() && is_mark(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_mark(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string cut_value(std::string_view value)
{
    return agent::text_clip_bytes(value, MARKER_VALUE_MAX);
}

// Skips white space, ",", "-", ":", "–" and "—".
std::string_view skip_separators(std::string_view text)
{
    while (!text.empty()) {
        // Steps by whole code points, because the two dashes and some white space take several
        // bytes in UTF-8.
        const text::Utf8Step step = text::utf8_decode_at(text, 0);
        const char32_t c = step.code_point;
        if (text::is_unicode_white_space(c) || c == U',' || c == U'-' || c == U':' || c == U'\u2013' || c == U'\u2014')
            text.remove_prefix(step.length);
        else
            break;
    }
    return text;
}

// Joins the text blocks of one message, adding a newline just where the text so far does not end
// with one. A message that holds nothing but tool calls gives an empty string.
std::string answer_of(const ai::ChatMessage& message)
{
    std::string text;
    for (const ai::ContentBlock& block : message.blocks) {
        const auto* piece = std::get_if<ai::TextBlock>(&block);
        if (!piece || piece->text.empty())
            continue;
        if (!text.empty() && !text.ends_with('\n'))
            text += '\n';
        text += piece->text;
    }
    return text;
}

// Items of a rendered trail: a line starting "- " opens one; lines before the first are dropped.
std::vector<std::string> trail_items(std::string_view text)
{
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The end lies past the newline, so each item keeps its line breaks and can be appended to
        // the evidence as it is.
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(pos, end - pos);
        if (line.starts_with("- "))
            items.emplace_back(line);
        else if (!items.empty())
            items.back() += line;
        pos = end;
    }
    return items;
}

// The saved parts, newest first, item by item: the person's answers and the advisor's replies
// always, others while the evidence stays within its budget; the first item of a part that does
// not fit leaves a note, later ones of that part go without a word.
void saved_parts_append(std::string& evidence, const std::vector<agent::CallTrail>& saved)
{
    for (auto part = saved.rbegin(); part != saved.rend(); ++part) {
        bool noted = false;
        for (const std::string& item : trail_items(part->text)) {
            // The size is tested for each item, so a short older item can still get in after a
            // long one was left out.
            if (agent::trail_item_is_important(item) || evidence.size() + item.size() <= EVIDENCE_BUDGET) {
                evidence += item;
            } else if (!noted) {
                evidence += "[\u2026 older calls omitted]\n";
                noted = true;
            }
        }
    }
}

// The line that best tells how a call ended: the last one trail_line_is_signal accepts, else the
// last that is not blank, else nothing. It is returned untrimmed, so the caller can compare it
// with the item's first line.
std::string signal_line(const std::string& item)
{
    const std::vector<std::string_view> lines = text::split_lines_trim_cr(item);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (agent::trail_line_is_signal(text::trim_unicode_white_space(*it)))
            return std::string(*it);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!text::trim_unicode_white_space(*it).empty())
            return std::string(*it);
    return {};
}

// Reads the finished evidence instead of the trails, so this turn's calls and the saved parts are
// treated alike. It relies on CALLS_HEADER standing in the text; without it the list is empty.
std::vector<std::string> call_summaries_of(std::string_view evidence)
{
    const size_t header = evidence.find(CALLS_HEADER.substr(2));
    if (header == std::string_view::npos)
        return {};
    std::vector<std::string> important;
    std::vector<std::string> plain;
    // The search left out the header's two leading newlines, so the same two bytes come off its
    // length here; the rest then starts exactly at the first line after the header.
    for (const std::string& item : trail_items(evidence.substr(header + CALLS_HEADER.size() - 2))) {
        if (agent::trail_item_is_important(item)) {
            if (item.starts_with("- question "))
                important.push_back(agent::text_clip_bytes(item, 360));
            else
                important.push_back(agent::text_clip_bytes(item, 160));
        } else if (agent::trail_item_is_command(item)) {
            // A command is summed up by its first line and its signal line, and is ranked with the
            // important items, ahead of plain calls. For a one-line item both are the same line,
            // which the comparison below keeps from appearing twice.
            const std::vector<std::string_view> lines = text::split_lines_trim_cr(item);
            const std::string signal = signal_line(item);
            std::string summary(lines.empty() ? std::string_view{} : lines[0]);
            const bool blank = std::all_of(lines.begin(), lines.end(),
                                           [](std::string_view l) { return text::trim_unicode_white_space(l).empty(); });
            if (!blank && !signal.empty() && signal != summary)
                summary += "\n" + signal;
            important.push_back(agent::text_clip_bytes(summary, 260));
        } else {
            plain.push_back(agent::text_clip_bytes(item, 160));
        }
    }
    // Newest first in: the important ones first, then plain ones until 16; the list is then
    // reversed, so plain ones come first and the newest of each group last.
    std::vector<std::string> taken;
    // With 5 important and 20 plain items, all 5 and the newest 11 plain ones are taken; with 20
    // important ones, the newest 16 fill the list and no plain one gets in.
    for (size_t i = 0; i < important.size() && taken.size() < SUMMARIES_MAX; ++i)
        taken.push_back(important[i]);
    const size_t important_count = taken.size();
    for (size_t i = 0; i < plain.size() && taken.size() < SUMMARIES_MAX; ++i)
        taken.push_back(plain[i]);
    std::vector<std::string> summaries(taken.begin() + static_cast<ptrdiff_t>(important_count), taken.end());
    std::reverse(summaries.begin(), summaries.end());
    std::vector<std::string> firsts(taken.begin(), taken.begin() + static_cast<ptrdiff_t>(important_count));
    std::reverse(firsts.begin(), firsts.end());
    summaries.insert(summaries.end(), firsts.begin(), firsts.end());
    return summaries;
}

// The first line in search order that yields a value wins; a keyword with nothing after it is
// passed over. With `goal_form`, "GOAL: approach - try caching" also counts and gives "try
// caching".
std::optional<std::string> find_marker(std::string_view message, std::string_view keyword, bool from_bottom, bool goal_form)
{
    std::vector<std::string_view> lines = text::split_lines_trim_cr(message);
    if (from_bottom)
        std::reverse(lines.begin(), lines.end());
    for (std::string_view line : lines) {
        const std::string stripped = marker_line_strip(line);
        if (std::optional<std::string> value = marker_line_value(stripped, keyword))
            return cut_value(*value);
        if (goal_form && std::string_view(stripped).starts_with("GOAL:")) {
            const std::string_view rest = text::trim_unicode_white_space(std::string_view(stripped).substr(5));
            if (std::optional<std::string> value = marker_line_value(rest, "approach"))
                return cut_value(*value);
        }
    }
    return std::nullopt;
}

} // namespace

agent::GoalJudgeContext goal_judge_context(GoalSession& session, std::function<void(bool)> phase)
{
    agent::GoalJudgeContext context;
    context.stop = &session.agent->stop;
    context.roles = session.roles;
    context.session = &session.judge;
    if (session.todo_snapshot)
        context.todo_snapshot = session.todo_snapshot();
    context.phase = std::move(phase);
    context.wait = [&session](std::chrono::milliseconds pause) {
        return sleep_unless_cancelled(session.agent->stop, pause, session.sleep);
    };
    return context;
}

// Bullets go before marks: "- **RESULT: 5 passed**" becomes "RESULT: 5 passed". The last trim is
// needed because removing marks can bare white space, as in "* RESULT: x".
std::string marker_line_strip(std::string_view line)
{
    std::string_view text = text::trim_unicode_white_space(line);
    while (text.starts_with("- "))
        text = text::trim_unicode_white_space(text.substr(2));
    return std::string(text::trim_unicode_white_space(strip_marks(text)));
}

// The keyword matches in any ASCII case: "result - `5 passed`" read for "RESULT" gives "5 passed".
std::optional<std::string> marker_line_value(std::string_view line, std::string_view keyword)
{
    if (line.size() < keyword.size() || !text::ascii_equal_nocase(line.substr(0, keyword.size()), keyword))
        return std::nullopt;
    std::string_view rest = line.substr(keyword.size());
    if (!rest.empty()) {
        // The keyword must end here, so "Results: 5" is no RESULT line. Decoding a full code point
        // lets a non-ASCII letter count as part of the word too.
        const char32_t next = text::utf8_decode_at(rest, 0).code_point;
        if (text::unicode_is_alphanumeric(next))
            return std::nullopt;
    }
    rest = skip_separators(rest);
    const std::string_view value = text::trim_unicode_white_space(strip_marks(rest));
    if (value.empty())
        return std::nullopt;
    return std::string(value);
}

// Drops the 7 bytes of "blocked" without looking at them; the caller must have matched the word.
// "blocked: no network" gives "no network".
std::string blocked_reason_after_word(std::string_view text)
{
    if (text.size() < 7)
        return {};
    return std::string(skip_separators(text.substr(7)));
}

// Reads upwards and lets the first line that is not skipped decide, so "GOAL: done" followed by an
// ordinary sentence is no marker. Blank lines, follow-up lists and HYPOTHESIS or RESULT lines may
// stand below it.
agent::GoalMarker goal_answer_marker(std::string_view answer)
{
    std::vector<std::string_view> lines = text::split_lines_trim_cr(answer);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string_view trimmed = text::trim_unicode_white_space(*it);
        if (trimmed.empty() || ai::follow_ups_parse_list(trimmed) || trimmed.starts_with("HYPOTHESIS:") ||
            trimmed.starts_with("RESULT:"))
            continue;
        const std::string_view decided = text::trim_unicode_white_space(strip_marks(trimmed));
        if (!decided.starts_with("GOAL:"))
            return {};
        const std::string_view value = text::trim_unicode_white_space(decided.substr(5));
        const std::string lower = text::ascii_lower(value);
        // The whole value has to match, so "GOAL: done except tests" does not finish the goal.
        if (lower == "done" || lower == "done.")
            return {agent::GoalMarker::Kind::Done, {}};
        if (lower.starts_with("blocked")) {
            // Cut from the value as written, not from the lowered copy, so the reason keeps its
            // capitals.
            std::string reason(text::trim_unicode_white_space(blocked_reason_after_word(value)));
            if (reason.empty())
                reason = "no reason given";
            return {agent::GoalMarker::Kind::Blocked, std::move(reason)};
        }
        return {};
    }
    return {};
}

std::string final_message_clip(std::string_view message)
{
    if (message.size() <= FINAL_MESSAGE_MAX)
        return std::string(message);
    // Cuts are moved to character boundaries, the head's backwards and the tail's forwards, so
    // neither part holds half a UTF-8 character or grows past 6108 bytes.
    size_t head_end = text::utf8_floor_boundary(message, FINAL_HEAD);
    // Ending at a line break is preferred, but only when at least half of the head, 3054 bytes, is
    // kept; one early newline would otherwise cost nearly all of it.
    if (const size_t nl = message.substr(0, head_end).rfind('\n'); nl != std::string_view::npos && nl >= 3054)
        head_end = nl;
    size_t tail_start = message.size() - FINAL_HEAD;
    while (tail_start < message.size() && !text::utf8_is_char_boundary(message, tail_start))
        ++tail_start;
    // The same rule for the tail: it starts after the newline only if at least 3054 bytes remain.
    if (const size_t nl = message.find('\n', tail_start); nl != std::string_view::npos && message.size() - (nl + 1) > 3053)
        tail_start = nl + 1;
    if (tail_start <= head_end)
        return std::string(message);
    // For 20000 ASCII bytes without newlines the head ends at 6108 and the tail starts at 13892,
    // so the note says 7784 bytes.
    return std::string(message.substr(0, head_end)) + "\n[\u2026 " + std::to_string(tail_start - head_end) +
           " bytes omitted \u2026]\n" + std::string(message.substr(tail_start));
}

// Untracked files do not count, and status lists paths and their states, not contents. If either
// git call gives nothing there is no fingerprint, rather than one made from half the data.
std::optional<std::string> working_tree_fingerprint(const std::filesystem::path& cwd)
{
    const std::vector<std::string> head_args = {"rev-parse", "HEAD"};
    const std::optional<std::string> head = state::git_snapshot_run(cwd, head_args);
    if (!head)
        return std::nullopt;
    const std::vector<std::string> status_args = {"status", "--porcelain=v1", "-uno"};
    const std::optional<std::string> status = state::git_snapshot_run(cwd, status_args);
    if (!status)
        return std::nullopt;
    // The hash of HEAD seeds the hash of the status, so a new commit changes the result even when
    // the status text is the same.
    const uint64_t hash = agent::fnv1a64(*status, agent::fnv1a64(*head + "\n"));
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(hex);
}

std::optional<agent::GoalTurnReport> goal_work_turn(GoalSession& session, const agent::GoalTurnPlan& plan,
                                                    agent::TurnStartMark mark, const std::vector<std::string>& ideas,
                                                    const std::function<void(bool)>& phase)
{
    agent::AgentState& agent = *session.agent;
    // The calls saved before the history was folded or replaced during the turn; the turn's own
    // messages then run from the last capture, else from the turn's start.
    agent::GoalTrailCapture& capture = agent::agent_turn_scratch(agent).assembly.goal_trail;
    // Taking the trails out and clearing the marks below keeps the next turn from counting these
    // calls again.
    std::vector<agent::CallTrail> saved = std::exchange(capture.saved_trails, {});
    size_t start = mark.history_length;
    if (!saved.empty())
        start = capture.tracking ? capture.mark : 0;
    capture.tracking = false;
    capture.mark = 0;
    capture.second_mark = 0;
    // The history may now be shorter than the mark; without the clamp the span would start past
    // its end and its length would wrap.
    start = std::min(start, agent.history.size());
    const std::span<const ai::ChatMessage> turn(agent.history.data() + start, agent.history.size() - start);

    std::string final_message;
    // The last assistant message with text wins; later ones holding only tool calls do not erase
    // it.
    for (const ai::ChatMessage& message : turn) {
        if (message.role != ai::Role::Assistant)
            continue;
        std::string text = answer_of(message);
        if (!text.empty())
            final_message = std::move(text);
    }

    std::string evidence = "The agent's final message:\n" + final_message_clip(final_message) + std::string(CALLS_HEADER);
    // Guards the unsigned subtraction, which would wrap to a huge room if the head of the evidence
    // were already over budget.
    const size_t room = evidence.size() > EVIDENCE_BUDGET ? 0 : EVIDENCE_BUDGET - evidence.size();
    const agent::CallTrail calls = agent::turn_calls_render(turn, room);
    uint64_t call_count = calls.calls;
    bool wrote = calls.wrote;
    bool saved_text = false;
    for (const agent::CallTrail& part : saved) {
        call_count += part.calls;
        wrote = wrote || part.wrote;
        saved_text = saved_text || !part.text.empty();
    }
    evidence += call_count == 0 && calls.text.empty() && !saved_text ? std::string("(none)\n") : calls.text;
    saved_parts_append(evidence, saved);

    agent::GoalTurnReport report;
    // The peer written to last, until a later text block carries a message from it. The space
    // after the name in the search keeps "bob" from being answered by "bobby". Writing to another
    // peer replaces the one waited for.
    std::optional<std::string> peer;
    for (const ai::ChatMessage& message : turn) {
        for (const ai::ContentBlock& block : message.blocks) {
            if (const auto* use = std::get_if<ai::ToolUseBlock>(&block); use && use->name == "send_message") {
                const std::optional<std::string> to = json::tool_args_get_string(use->arguments, "to");
                if (to && !text::trim_unicode_white_space(*to).empty())
                    peer = std::string(text::trim_unicode_white_space(*to));
            } else if (const auto* text = std::get_if<ai::TextBlock>(&block); text && peer) {
                if (text->text.find("[quarnel peer message ") != std::string::npos &&
                    text->text.find("from " + *peer + " ") != std::string::npos)
                    peer.reset();
            }
        }
    }
    report.pending_peer = peer;
    report.calls = static_cast<uint32_t>(std::min<uint64_t>(call_count, UINT32_MAX));
    report.changed = wrote || (session.todo_revision && session.todo_revision() != mark.todo_revision);
    // Ideas are compared after cleaning, by normalised key; the first wording is kept, and empty
    // or repeated ones do not use up the 16 places.
    for (const std::string& idea : ideas) {
        if (report.ideas.size() >= 16)
            break;
        const std::string clean = agent::goal_idea_clean(idea);
        if (clean.empty())
            continue;
        const bool known = std::any_of(report.ideas.begin(), report.ideas.end(),
                                       [&clean](const std::string& taken) { return agent::text_same_norm_key(taken, clean); });
        if (!known)
            report.ideas.push_back(clean);
    }
    report.marker = goal_answer_marker(final_message);
    // The hypothesis is the first one stated, the result the last one reported.
    report.hypothesis = find_marker(final_message, "HYPOTHESIS", false, true);
    report.result = find_marker(final_message, "RESULT", true, false);
    report.proven = plan.proven;
    report.call_summaries = call_summaries_of(evidence);
    // Taken before any check or evidence command runs, so what those do to the tree is not put
    // down to the turn.
    report.tree_hash = working_tree_fingerprint(session.cwd);
    report.turn = plan.turn_number;
    if (plan.proof && plan.proof->base)
        report.base = plan.proof->base;

    // Comes before the other routes: a blocked answer ends as Impossible without a check, a judge
    // or the final verification.
    if (report.marker.kind == agent::GoalMarker::Kind::Blocked) {
        report.verdict = agent::JudgeVerdict::Impossible;
        report.reason = report.marker.reason;
        return report;
    }
    // Nothing is weighed here; the report just names the pull request as its judge.
    if (plan.pr_goal) {
        report.judge = {agent::VerdictJudge::Kind::PullRequest, {}};
        return report;
    }
    if (plan.proof) {
        std::optional<agent::GoalTurnReport> weighed =
            goal_proof_branch(session, plan, final_message, evidence, std::move(report), phase);
        if (!weighed)
            return std::nullopt;
        return goal_final_verify(session, plan, final_message, std::move(*weighed), phase);
    }
    // Skips the check and the judge only if the turn made calls and gave no marker; an idle turn,
    // or one that says it is done, is weighed in full.
    if (plan.intermediate && report.calls > 0 && report.marker.kind == agent::GoalMarker::Kind::Absent) {
        report.reason = "intermediate turn \u2014 continuing";
        report.intermediate = true;
        return report;
    }
    if (!plan.check) {
        agent::goal_judge_turn(goal_judge_context(session, phase), plan, evidence, report, "");
        return goal_final_verify(session, plan, final_message, std::move(report), phase);
    }
    if (phase)
        phase(false);
    agent::CommandRun run = run_check_step(*plan.check, session.cwd, session.check_limit, agent.stop);
    if (run.cancelled)
        return std::nullopt;
    // A run without an exit code is not a success and falls to the other branch.
    if (run.exit_code && *run.exit_code == 0) {
        report.verdict = agent::JudgeVerdict::Met;
        report.reason = "`" + *plan.check + "` exited 0";
        report.check_run = std::move(run);
        // The judge gets a report that already says Met and holds the run, so these fields must be
        // set first. A failed check is not put to the judge.
        if (plan.few_vetoes)
            agent::goal_judge_turn(goal_judge_context(session, phase), plan, evidence, report, "");
    } else {
        report.verdict = agent::JudgeVerdict::NotYet;
        report.reason = "`" + *plan.check + "`: " + agent::run_end_text_english(run);
        report.check_run = std::move(run);
    }
    return goal_final_verify(session, plan, final_message, std::move(report), phase);
}

} // namespace quarnel::turn
