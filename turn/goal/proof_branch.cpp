/*
 * Settles a turn whose goal is a claim to prove: it reads a verdict and evidence out of the
 * model's answer, has that evidence verified by the harness, and only then asks the judge. Shell
 * commands and Lean files must pass the session's permission gate before they are run or read.
 * Cheaper obstacles come first, so a missing verdict, a failed Lean proof or a refused command
 * ends the turn as NotYet before any command runs. What was verified becomes harness text for the
 * judge and, once the verdict is Met, a one-line report for the person.
 */
#include "turn/goal/proof_branch.h"

#include "agent/goals/goal_judge.h"
#include "agent/permissions/decide.h"
#include "agent/permissions/gate.h"
#include "agent/question_args.h"
#include "turn/worker_closures.h"
#include "agent/attachment_rules.h"
#include "json/writer.h"
#include "lean/blocks.h"
#include "lean/check_file.h"
#include "lean/verify.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/lines.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::turn {

namespace {

// Applies to each prefix by itself, so an answer can bring eight commands and also eight Lean
// files.
constexpr size_t EVIDENCE_MAX = 8;
constexpr std::string_view NO_EVIDENCE =
    "the answer gives no `VERDICT: proven|disproven` line, or no `EVIDENCE: <command>` / Lean 4 proof evidence";

// Trims again after the backticks are gone, as they may enclose spaces: "`` make test ``" gives
// "make test". A value of nothing but backticks comes out empty, and the callers treat that as no
// value.
std::string_view strip_value(std::string_view value)
{
    value = text::trim_unicode_white_space(value);
    while (value.starts_with('`'))
        value.remove_prefix(1);
    while (value.ends_with('`'))
        value.remove_suffix(1);
    return text::trim_unicode_white_space(value);
}

// "</" cannot close a tag of the harness text.
std::string untrusted(std::string_view text)
{
    // A backslash goes between the two characters, so "</goal>" becomes "<\/goal>"; all other
    // bytes are copied unchanged.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/')
            out += '\\';
    }
    return out;
}

// White space squashed and cut to `limit` bytes, the last three "…" when it was longer.
std::string squashed(std::string_view text, size_t limit)
{
    // The ellipsis takes three bytes in UTF-8, so the text is cut to limit - 3. The limit must be
    // at least 3, or the subtraction wraps around; the callers pass 300 and 1024.
    std::string one = agent::collapse_whitespace(text);
    return one.size() > limit ? agent::text_cut_ellipsis(one, limit - 3) : one;
}

bool russian_words()
{
    return state::lang_translates_now();
}

// The model wrote the evidence: each command passes the permission gate as the `bash` call it
// is, each Lean file as a `read` of it, and nothing runs or is read that the session would not
// allow (with nobody to ask, a question is a refusal). The first refusal answers why.
std::optional<std::string> evidence_refusal(agent::AgentState& agent, std::string_view tool, std::string_view key,
                                            const std::vector<std::string>& values)
{
    // No values means nothing to refuse, even in a session without permission state; with values,
    // a missing state is itself a refusal.
    if (values.empty())
        return std::nullopt;
    if (!agent.permit)
        return "`" + values.front() + "`: not run: the session has no permission state to check it against";
    // Ids and arguments are completed in a first loop, so these vectors no longer grow while the
    // calls are formed from their elements.
    std::vector<std::string> ids, arguments;
    for (size_t i = 0; i < values.size(); ++i) {
        json::JsonWriter w;
        json::jsonw_begin_object(w);
        json::jsonw_key(w, key);
        // The JSON writer does the quoting, so a command with quotes or backslashes stays a single
        // string argument.
        json::jsonw_string_bytes(w, values[i]);
        json::jsonw_end_object(w);
        arguments.emplace_back(w.text());
        ids.push_back("goal-evidence-" + std::to_string(i + 1));
    }
    std::vector<agent::ToolCall> calls;
    std::vector<agent::GateVerdict> verdicts;
    for (size_t i = 0; i < values.size(); ++i) {
        calls.push_back({ids[i], tool, arguments[i]});
        agent::GateVerdict verdict = agent::permit_gate_call(*agent.permit, calls.back());
        // The checking model weighs a model's own calls in its turn; evidence is the person's to allow.
        if (verdict.kind == agent::GateVerdict::Kind::Check)
            verdict = agent::GateVerdict::ask("a standing goal's evidence");
        verdicts.push_back(std::move(verdict));
    }
    const ai::http::SharedFlag stop = agent.stop;
    agent::DecideHooks hooks;
    // Lets a raised cancel flag break off the decision, which may be waiting for a person's
    // answer.
    hooks.interrupted = turn_stopped_check(stop);
    const agent::DecideResult decided = agent::permit_decide_calls(*agent.permit, calls, verdicts, {}, hooks);
    // One refusal stops the whole set, and a value for which no decision came back counts as
    // refused.
    for (size_t i = 0; i < values.size(); ++i) {
        if (i >= decided.decisions.size() || !decided.decisions[i].allowed) {
            const std::string why = i < decided.decisions.size() ? decided.decisions[i].display : std::string("refused");
            return "`" + values[i] + "`: not run: " + why;
        }
    }
    return std::nullopt;
}

// The Lean evidence of the answer's files and code blocks; none when it has neither.
std::optional<lean::LeanEvidence> lean_evidence_of(const std::filesystem::path& cwd, std::string_view message,
                                                   const std::vector<std::string>& paths)
{
    const std::vector<lean::LeanBlock> blocks = lean::lean_blocks_extract(message);
    std::vector<lean::LeanEvidence> records;
    // Relative paths are taken from the session's directory, not from that of the process.
    for (const std::string& path : paths) {
        const std::filesystem::path file = std::filesystem::path(path).is_absolute() ? std::filesystem::path(path) : cwd / path;
        records.push_back(lean::lean_evidence_from_file(file, lean::EvidenceOrigin::Prove));
    }
    if (!blocks.empty()) {
        // All code blocks are joined in order and verified as one text, so a later block can use
        // what an earlier one defined. The newline keeps the last line of one block apart from the
        // first line of the next.
        std::string joined;
        for (size_t i = 0; i < blocks.size(); ++i)
            joined += (i ? "\n" : "") + blocks[i].code;
        lean::VerifyOptions options;
        options.source_dir = cwd;
        records.push_back(lean::lean_evidence_from_verdict("prove:inline", lean::lean_verify_text(joined, options),
                                                           lean::EvidenceOrigin::Prove));
    }
    if (records.empty())
        return std::nullopt;
    // When files were named, the label lists only them, although the inline blocks still count as
    // a record of their own in the merge.
    std::string label = "prove:inline";
    if (!paths.empty()) {
        label.clear();
        for (size_t i = 0; i < paths.size(); ++i)
            label += (i ? ", " : "") + paths[i];
    }
    return lean::lean_evidence_merge(lean::EvidenceOrigin::Prove, std::move(label), records);
}

} // namespace

// The tags named here must match those proof_harness_text writes, since this text tells the judge
// where to find the results.
const std::string_view PROOF_INSTRUCTION =
    "<proof>The objective is a claim. The turn's answer gives a verdict and evidence (shell EVIDENCE commands and/or "
    "formal Lean 4 proofs); the harness ran the commands and verified the Lean 4 proofs in its embedded kernel itself "
    "\u2014 the results are in <untrusted_harness_runs> and/or <untrusted_lean_verification>. Met means the verdict "
    "follows from those verified results. A `proven` holds when the verified runs and/or formal Lean 4 proofs show the "
    "claim true. A `disproven` holds only when they show the claim false AND no change of code could make it true "
    "without weakening tests, budgets.toml or the laws of the project's AGENTS.md; a claim the code could be made to "
    "satisfy is not yet \u2014 the work is to fix the code and prove it.</proof>\n";

ProofVerdict proof_verdict_read(std::string_view message)
{
    const std::vector<std::string_view> lines = text::split_lines(message);
    // Read from the end, so the last verdict line wins: "VERDICT: proven" followed later by
    // "VERDICT: `Disproven`" gives Disproven. If that last line holds any other word, even
    // "proven." with a full stop, the result is Invalid and no earlier line is consulted.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const std::string_view trimmed = text::trim_unicode_white_space(*line);
        if (!trimmed.starts_with("VERDICT:"))
            continue;
        const std::string word = text::ascii_lower(strip_value(trimmed.substr(8)));
        if (word == "proven")
            return ProofVerdict::Proven;
        if (word == "disproven")
            return ProofVerdict::Disproven;
        return ProofVerdict::Invalid;
    }
    return ProofVerdict::Invalid;
}

// Values keep the order of their first appearance, and repeats are dropped without using up the
// limit. The prefix includes its colon, so "EVIDENCE:" does not match an "EVIDENCE_LEAN:" line.
std::vector<std::string> evidence_lines_read(std::string_view message, std::string_view prefix)
{
    std::vector<std::string> values;
    for (const std::string_view line : text::split_lines(message)) {
        const std::string_view trimmed = text::trim_unicode_white_space(line);
        if (!trimmed.starts_with(prefix))
            continue;
        const std::string_view value = strip_value(trimmed.substr(prefix.size()));
        if (value.empty() || std::ranges::find(values, value) != values.end())
            continue;
        values.emplace_back(value);
        if (values.size() == EVIDENCE_MAX)
            break;
    }
    return values;
}

// Forms the judge's view of the evidence. Commands and outputs pass through untrusted, because
// both can hold text that would close a tag. The run endings use the English wording, whatever
// language the person sees.
std::string proof_harness_text(ProofVerdict verdict, const std::vector<EvidenceRun>& runs,
                               const std::optional<lean::LeanEvidence>& lean)
{
    std::string out(PROOF_INSTRUCTION);
    const std::string word(proof_verdict_word(verdict));
    if (!runs.empty()) {
        out += "<untrusted_harness_runs verdict=\"" + word + "\">\n";
        for (const EvidenceRun& run : runs) {
            out += "`" + untrusted(run.command) + "` now: " + agent::run_end_text_english(run.now) + "\n";
            // Cut first and escaped afterwards, so the cut cannot split an escape; the escaped
            // text may therefore be slightly longer than 1024 bytes.
            out += untrusted(squashed(run.now.text, 1024)) + "\n";
            if (run.base) {
                out += "`" + untrusted(run.command) + "` on the tree the goal began with: " +
                       agent::run_end_text_english(*run.base) + (run_failed_to_build(*run.base) ? " (failed to build)" : "") +
                       "\n";
                out += untrusted(squashed(run.base->text, 1024)) + "\n";
            }
        }
        out += "</untrusted_harness_runs>\n";
    }
    if (lean) {
        out += "<untrusted_lean_verification verdict=\"" + word + "\" passed=\"" +
               (lean::lean_evidence_passed(*lean) ? "true" : "false") + "\">\n";
        out += untrusted(lean::lean_evidence_text(*lean));
        out += "\n</untrusted_lean_verification>\n";
    }
    return out;
}

// Expects a verdict of Proven or Disproven, because whatever is not Proven is worded as disproven;
// goal_proof_branch has turned Invalid away before it gets here. Unlike the judge's text, this
// follows the language in use and leaves out the outputs.
std::string proof_report_text(std::string_view goal, ProofVerdict verdict, const std::vector<EvidenceRun>& runs,
                              const std::optional<lean::LeanEvidence>& lean)
{
    const bool russian = russian_words();
    std::string out = verdict == ProofVerdict::Proven ? (russian ? "Доказано" : "Proven")
                                                      : (russian ? "Опровергнуто" : "Disproven");
    out += ": " + squashed(goal, 300);
    for (const EvidenceRun& run : runs) {
        out += " \u00b7 `" + run.command + "` " + agent::run_end_text(run.now);
        if (run.base)
            out += std::string(" (") + (russian ? "на старте" : "at the start") + " " + agent::run_end_text(*run.base) + ")";
    }
    if (lean)
        out += " \u00b7 " + agent::lean_check_counts_text(*lean);
    return out;
}

// An empty return means the runs were interrupted. Otherwise the report comes back with either a
// NotYet reason found here or the judge's verdict.
std::optional<agent::GoalTurnReport> goal_proof_branch(GoalSession& session, const agent::GoalTurnPlan& plan,
                                                       std::string_view final_message, std::string_view evidence,
                                                       agent::GoalTurnReport report,
                                                       const std::function<void(bool)>& phase)
{
    agent::AgentState& agent = *session.agent;
    const ProofVerdict verdict = proof_verdict_read(final_message);
    const std::vector<std::string> commands = evidence_lines_read(final_message, "EVIDENCE:");
    const std::vector<std::string> lean_paths = evidence_lines_read(final_message, "EVIDENCE_LEAN:");

    // Must precede lean_evidence_of, which opens these files. Code blocks inside the answer are
    // part of the message and need no read permission.
    if (std::optional<std::string> refused = evidence_refusal(agent, "read", "path", lean_paths)) {
        report.verdict = agent::JudgeVerdict::NotYet;
        report.reason = *refused;
        return report;
    }
    const std::optional<lean::LeanEvidence> lean = lean_evidence_of(session.cwd, final_message, lean_paths);

    // Stands after the Lean step because code blocks in the answer count as evidence too, and only
    // that step finds them.
    if (verdict == ProofVerdict::Invalid || (!lean && commands.empty())) {
        report.verdict = agent::JudgeVerdict::NotYet;
        report.reason = std::string(NO_EVIDENCE);
        return report;
    }
    if (phase)
        phase(false);
    // One failed Lean verification settles the turn, even when the answer also lists commands that
    // might have passed.
    if (lean && !lean::lean_evidence_passed(*lean)) {
        report.verdict = agent::JudgeVerdict::NotYet;
        report.reason = "Lean 4 kernel verification failed: " + lean::lean_evidence_text(*lean);
        return report;
    }
    if (std::optional<std::string> refused = evidence_refusal(agent, "bash", "command", commands)) {
        report.verdict = agent::JudgeVerdict::NotYet;
        report.reason = *refused;
        return report;
    }

    const EvidencePlace place{session.cwd, session.check_limit, agent.stop};
    // The base commit is optional: without a plan for the proof, or without a commit in it, the
    // runs get none to compare with.
    const std::optional<std::string> base = plan.proof ? plan.proof->base : std::nullopt;
    EvidenceOutcome outcome = evidence_runs_step(place, verdict, base, commands);
    if (std::holds_alternative<EvidenceInterrupted>(outcome))
        return std::nullopt;
    if (auto* not_yet = std::get_if<EvidenceNotYet>(&outcome)) {
        report.verdict = agent::JudgeVerdict::NotYet;
        report.reason = std::move(not_yet->reason);
        // The report's earlier check run is replaced only when a particular run shows why the turn
        // is not yet met.
        if (not_yet->check_run)
            report.check_run = std::move(not_yet->check_run);
        return report;
    }
    // This is a reference into `outcome`, which must stay alive and unchanged until the report
    // text below is formed.
    const std::vector<EvidenceRun>& runs = std::get<std::vector<EvidenceRun>>(outcome);
    // Passing runs alone do not make the turn Met: the judge still weighs whether the verdict
    // follows from them, and writes its decision into the report.
    agent::goal_judge_turn(goal_judge_context(session, phase), plan, evidence, report,
                           proof_harness_text(verdict, runs, lean));
    // For any other verdict the judge's own reason stays, as it tells the next turn what is
    // lacking.
    if (report.verdict == agent::JudgeVerdict::Met)
        report.reason = proof_report_text(plan.text, verdict, runs, lean);
    return report;
}

} // namespace quarnel::turn
