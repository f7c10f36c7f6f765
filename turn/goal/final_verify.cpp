/*
 * Takes a turn the judge has already settled and puts a Met verdict through two more tests: the
 * plan's final check command, then an audit of the answer's claims by the session's auditor.
 * Either test can lower Met to NotYet with a reason, and any other verdict passes through as it
 * came. The check runs first, so the auditor is asked only about a verdict that survived it. An
 * empty return means the turn was cancelled, not that it failed.
 */
#include "agent/goals/check_output.h"
#include "agent/goals/goal_trail.h"
#include "agent/journal/records/goal_text.h"
#include "turn/goal/work_turn.h"
#include "turn/worker_closures.h"

#include <functional>

namespace quarnel::turn {

namespace {

// A question line counts only once it carries the person's answer: "- question 2: ..." alone is no
// waiver, but with "The person answered:" later in the line it is.
bool is_waiver_line(std::string_view line)
{
    return (line.starts_with("- question ") && line.find("The person answered:") != std::string_view::npos) ||
           line.starts_with("Steering note:") || line.starts_with("Waived C");
}

// The answer's own words go to the auditor as they are; what the person waived is fenced so that
// the answer cannot pass for a waiver.
std::string audit_report_text(const agent::GoalTurnPlan& plan, std::string_view final_message,
                              const agent::GoalTurnReport& report)
{
    std::string text = "<goal>\n" + plan.text + "\n</goal>\n";
    std::string waivers;
    for (const std::string& line : plan.earlier_evidence)
        if (is_waiver_line(line))
            waivers += line + "\n";
    if (!waivers.empty())
        text += "<person_waivers>\n" + waivers + "</person_waivers>\n";
    if (!report.call_summaries.empty()) {
        text += "<verified_tool_evidence>\n";
        for (size_t i = 0; i < report.call_summaries.size() && i < 8; ++i)
            text += report.call_summaries[i] + "\n";
        text += "</verified_tool_evidence>\n";
    }
    std::string answer;
    // Each "</" becomes "<\/", so the answer cannot close its own tag and continue as harness
    // text. The extra step of the index skips the slash already written.
    for (size_t i = 0; i < final_message.size(); ++i) {
        if (final_message[i] == '<' && i + 1 < final_message.size() && final_message[i + 1] == '/') {
            answer += "<\\/";
            ++i;
        } else {
            answer.push_back(final_message[i]);
        }
    }
    text += "Verify file/code claims against the tree; do not reject runtime command results shown in "
            "<verified_tool_evidence> or clauses waived in <person_waivers>.\n\n<untrusted_answer>\n" +
            answer + "\n</untrusted_answer>";
    return text;
}

std::optional<std::vector<agent::AuditItem>> audit_array(std::string_view answer)
{
    const size_t last = answer.rfind(']');
    if (last == std::string_view::npos)
        return std::nullopt;
    // Tries each opening bracket from the left up to the last closing one, and the first slice
    // that reads as an audit list wins. Brackets in prose before the list therefore cost a failed
    // read, not the result.
    for (size_t open = answer.find('['); open != std::string_view::npos && open < last; open = answer.find('[', open + 1)) {
        json::JsonReader reader(answer.substr(open, last - open + 1));
        if (json::JsonResult<std::vector<agent::AuditItem>> items = agent::judge_audit_read(reader); items)
            return std::move(*items);
    }
    return std::nullopt;
}

} // namespace

std::optional<agent::GoalTurnReport> goal_final_verify(GoalSession& session, const agent::GoalTurnPlan& plan,
                                                       std::string_view final_message, agent::GoalTurnReport report,
                                                       const std::function<void(bool)>& phase)
{
    const ai::http::SharedFlag& stop = session.agent->stop;
    const std::function<bool()> cancelled = turn_stopped_check(stop);
    if (cancelled())
        return std::nullopt;
    if (report.verdict == agent::JudgeVerdict::Met && plan.final_check) {
        if (phase)
            phase(false);
        const agent::CommandRun run = run_check_step(*plan.final_check, session.cwd, session.check_limit, stop);
        if (run.cancelled)
            return std::nullopt;
        // A run without an exit code counts as failed, just as a non-zero code does.
        if (!(run.exit_code && *run.exit_code == 0)) {
            // A check held back by the build window says nothing about the work, so it yields
            // NotYet without a veto; a real failure sets the veto.
            const bool held = agent::window_held_in_output(run.text);
            report.verdict = agent::JudgeVerdict::NotYet;
            report.judge = {};
            report.reason = std::string(held ? agent::TEXT_FINAL_VERIFY_QUEUED : agent::TEXT_FINAL_VERIFY_FAILED);
            report.veto = !held;
        }
    }
    if (report.verdict == agent::JudgeVerdict::Met && plan.audit && session.auditor) {
        const std::expected<std::string, std::string> answer = session.auditor(audit_report_text(plan, final_message, report));
        // An auditor error or an answer with no readable list leaves the verdict at Met.
        if (answer) {
            if (const std::optional<std::vector<agent::AuditItem>> items = audit_array(*answer)) {
                std::vector<std::string> unsupported;
                for (const agent::AuditItem& item : *items)
                    if (!item.req.empty() && !agent::text_is_real_value(item.evidence))
                        unsupported.push_back(item.req);
                if (!unsupported.empty()) {
                    // At most three claims are kept: with five unsupported, the first three in the
                    // auditor's order are reported.
                    if (unsupported.size() > 3)
                        unsupported.resize(3);
                    report.claims = std::move(unsupported);
                    report.verdict = agent::JudgeVerdict::NotYet;
                    report.judge = {};
                    report.reason = std::string(agent::TEXT_CLAIMS_OVERSTATED);
                    report.veto = true;
                }
            }
        }
    }
    if (cancelled())
        return std::nullopt;
    return report;
}

} // namespace quarnel::turn
