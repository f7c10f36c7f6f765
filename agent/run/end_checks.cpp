// agent/run/end_checks.cpp: the Lean, edited-code, `/deep` artifact and todo checks.
#include "agent/run/end_checks.h"

#include "agent/turn_event.h"
#include "agent/run/code_check_note.h"

#include "agent/agent_session.h"
#include "agent/answer_tail.h"
#include "agent/run/harness_reads.h"
#include "agent/run/loop_opening.h"
#include "state/lang/lang.h"
#include "text/join.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace quarnel::agent {

namespace {

void status(TurnListener& listener, std::string text) { listener.on_event(TurnEvent::status(std::move(text))); }

// The edited-code check asks the model to run a build or a test, so it is skipped when the turn
// does not offer this tool.
bool bash_offered(AgentState& agent)
{
    const auto& rows = agent_turn_scratch(agent).assembly.tools.offered_tools;
    return std::any_of(rows.begin(), rows.end(), [](const ai::OfferedToolRow& row) { return row.name == "bash"; });
}

// The run's continuation text, or the newest assistant message's text.
std::string answer_text(const AgentState& agent, const std::string& continuation)
{
    if (!continuation.empty())
        return continuation;
    // The search stops at the newest assistant message, even if user messages follow it. One
    // without text blocks gives an empty string; older answers are not tried.
    for (auto it = agent.history.rbegin(); it != agent.history.rend(); ++it)
        if (it->role == ai::Role::Assistant) {
            std::string text;
            for (const ai::ContentBlock& block : it->blocks)
                if (const auto* t = std::get_if<ai::TextBlock>(&block))
                    text += t->text;
            return text;
        }
    return {};
}

// Turns an empty continuation into none, so that the goal test can tell "no continuation" from a
// text to judge.
std::optional<std::string_view> continuation_or_none(const std::string& continuation)
{
    if (continuation.empty())
        return std::nullopt;
    return std::string_view(continuation);
}

} // namespace

std::string deep_note_text(std::string_view path)
{
    // One pass over the template, so that a path holding a placeholder is never filled again.
    std::string note;
    std::string_view rest = NOTE_DEEP_NOT_WRITTEN;
    while (!rest.empty()) {
        // Both spellings of the placeholder are filled, and any other brace is copied as it is.
        // The path goes straight into the result and not back into the rest, so `notes/{}.md`
        // comes out unchanged.
        if (rest.starts_with("{}") || rest.starts_with("{0}")) {
            note += path;
            rest.remove_prefix(rest.starts_with("{}") ? 2 : 3);
            continue;
        }
        note += rest.front();
        rest.remove_prefix(1);
    }
    return note;
}

platform::Installed<std::shared_ptr<ProofChecker>> ANSWER_PROOF_CHECKER;

LeanCheckRecord lean_answer_record(std::string source, const std::vector<LeanBlockReport>& reports, std::string summary)
{
    LeanCheckRecord record;
    record.origin = LeanOrigin::Answer;
    record.source = std::move(source);
    record.summary = std::move(summary);
    for (const LeanBlockReport& report : reports) {
        record.ok += report.ok;
        record.sorry += report.sorry;
        record.custom_axiom += report.custom_axiom;
        record.fail += report.failed;
        record.axioms.insert(record.axioms.end(), report.axioms.begin(), report.axioms.end());
    }
    // Equal names must be neighbours for std::unique to drop them, hence the sort: reports with b,
    // a and a give a, b.
    std::sort(record.axioms.begin(), record.axioms.end());
    record.axioms.erase(std::unique(record.axioms.begin(), record.axioms.end()), record.axioms.end());
    return record;
}

CheckOutcome lean_answer_check(AgentState& agent, TurnListener& listener)
{
    LoopRunState& run = agent_turn_scratch(agent).run;
    // The run's own checker goes before the process-wide one. The shared pointer keeps it alive
    // through the whole check, even if another is installed meanwhile.
    const std::shared_ptr<ProofChecker> installed = run.proof_checker ? run.proof_checker : ANSWER_PROOF_CHECKER.get();
    // The value 2 switches the check off. Any other value checks and reports, but only 1 lets the
    // model be asked for a fix further down.
    if (run.lean_check == 2 || !installed)
        return CheckOutcome::Pass;
    ProofChecker& checker = *installed;
    const std::vector<LeanBlock> blocks = checker.blocks_extract(last_answer_text(agent.history));
    if (blocks.empty())
        return CheckOutcome::Pass;
    std::vector<LeanBlockReport> reports;
    // A block imports its modules from the session's directory, as a `lean_check` call does.
    const std::filesystem::path& base = agent_turn_scratch(agent).assembly.tools.working_dir;
    const auto started = std::chrono::steady_clock::now();
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::string label = state::fill_placeholders("block#{}@L{}", {std::to_string(i + 1), std::to_string(blocks[i].line)});
        // A block without a report is left out of the reports, while the source text below still
        // counts it.
        if (auto report = checker.block_check(std::move(label), blocks[i], base))
            reports.push_back(std::move(*report));
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    std::string source = state::fill_placeholders("answer ({} block(s))", {std::to_string(blocks.size())});
    const std::optional<LeanSummary> summary = checker.summarize(source, reports);
    if (!summary)
        return CheckOutcome::Pass;
    // The source is moved only now because the summary above needed it; the summary's text is
    // copied, as the event and the fix note use it again.
    LeanCheckRecord record = lean_answer_record(std::move(source), reports, summary->text);
    record.elapsed_us = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
    listener.on_event({TurnEventKind::LeanVerdict, LeanVerdictPayload{summary->text, std::move(record)}});
    // The verdict has been sent by now in every case; what is decided here is only whether the
    // model gets another step. The counter keeps a proof that goes on failing from holding the run
    // forever.
    if (summary->failed == 0 || run.lean_check != 1 || run.lean_fixes_asked >= LEAN_FIXES_MAX)
        return CheckOutcome::Pass;
    // Counted before the status line is made, so the first request is shown as number 1.
    ++run.lean_fixes_asked;
    run.lean_fix_asked = true;
    history_add_user_text(agent.history, checker.fix_note(*summary));
    status(listener, state::translate_filled(TEXT_LEAN_FIX, {std::to_string(run.lean_fixes_asked), std::to_string(LEAN_FIXES_MAX)}));
    return CheckOutcome::NextStep;
}

CheckOutcome edited_code_answer_check(AgentState& agent, TurnListener& listener)
{
    LoopRunState& run = agent_turn_scratch(agent).run;
    // The empty text leaves only the newest answer in the history to be tested for a goal marker.
    if (run.nudges_off || run.code_check_off || answer_has_goal_marker(agent.history, {}) || !bash_offered(agent))
        return CheckOutcome::Pass;
    TurnServices& services = loop_turn_services(agent);
    const auto files = services.edited_code_check(agent);
    if (!files || files->empty())
        return CheckOutcome::Pass;
    // Leaving here skips edited_code_check_done, so edits for which no note was given are not
    // reported as done.
    const auto note = services.edited_code_note(*files);
    if (!note)
        return CheckOutcome::Pass;
    history_add_user_text(agent.history, *note);
    status(listener, state::translate_filled(TEXT_CODE_UNCHECKED, {text::join_texts(*files, ", ")}));
    (void)services.edited_code_check_done(agent);
    return CheckOutcome::NextStep;
}

CheckOutcome deep_artifact_check(AgentState& agent, const std::string& continuation, TurnListener& listener)
{
    LoopRunState& run = agent_turn_scratch(agent).run;
    if (run.deep_note_sent || run.deep_check_done || !run.deep_artifact_path
        || answer_declares_goal_blocked(agent.history, continuation_or_none(continuation)))
        return CheckOutcome::Pass;
    // An answer whose line says it is done or waiting is let through, whether or not the file
    // exists.
    const UltraLine::Kind ultra = ultra_line_parse(answer_text(agent, continuation)).kind;
    if (ultra == UltraLine::Kind::Done || ultra == UltraLine::Kind::Wait)
        return CheckOutcome::Pass;
    const std::string& path = *run.deep_artifact_path;
    std::error_code error;
    // The overload with an error code does not throw; if the look-up fails it returns false, and
    // the file is treated as not written. An absolute path replaces the working directory in the
    // join.
    if (std::filesystem::exists(run.services->working_dir / path, error))
        return CheckOutcome::Pass;
    // Set along with the note, so a file that stays missing does not bring the note again while
    // the flag stands.
    run.deep_note_sent = true;
    history_add_user_text(agent.history, deep_note_text(path));
    status(listener, state::translate_filled(TEXT_DEEP_NOT_WRITTEN, {path}));
    return CheckOutcome::NextStep;
}

CheckOutcome todo_answer_check(AgentState& agent, const std::string& continuation, TurnListener& listener)
{
    LoopRunState& run = agent_turn_scratch(agent).run;
    if (run.nudges_off || answer_declares_goal_blocked(agent.history, continuation_or_none(continuation)))
        return CheckOutcome::Pass;
    std::vector<std::string> items;
    {
        // The lock covers the turn record and the steps together. It is released before the
        // history and the listener are touched, so the listener is not called with the list
        // locked.
        const std::lock_guard hold(run.services->todo->lock);
        const TurnRecord& record = run.turn_record;
        if (record.todo_reminded || record.ultra_note || record.peer_message || record.reminder_held
            || record.reminder_counter == 0)
            return CheckOutcome::Pass;
        for (const TodoStep& step : run.services->todo->steps) {
            // The note names the first four open items at most; further ones are not mentioned.
            if (items.size() == 4)
                break;
            if (step.state == TodoState::Todo || step.state == TodoState::Doing)
                items.push_back(state::fill_placeholders("#{} {}", {std::to_string(step.id), first_nonblank_line_cut(step.text, 80)}));
        }
        if (items.empty())
            return CheckOutcome::Pass;
        // Set only once an open item has been found, so a check that finds none does not use up
        // the reminder. It is done under the same lock as the test above, so two checks cannot
        // both pass it.
        run.turn_record.todo_reminded = true;
    }
    history_add_user_text(agent.history, todo_open_items_note(items));
    status(listener, state::translate_filled(TEXT_TODO_OPEN, {text::join_texts(items, "; ")}));
    return CheckOutcome::NextStep;
}

} // namespace quarnel::agent
