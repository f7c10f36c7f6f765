/*
 * Turns the tool calls of the last history message into result blocks for the model. A call is
 * first checked and either refused on the spot or kept; the kept ones go through the permission
 * pass and then execution, and the results are put in message order with the attachments behind
 * them. The calls travel as slots that hold either a pending call or its finished result, so a
 * refusal simply fills its slot early. The session object near the end owns the counters that
 * outlive one batch, resets them when the history or the person's message changes, and builds a
 * fresh environment per run. Events raised on the way are translated into progress for the turn's
 * listener. The free functions at the end reach that session object through the agent's scratch
 * state.
 */
#include "turn/tool_batch.h"

#include "agent/agent_session.h"
#include "agent/provider_connection.h"
#include "agent/turn_event.h"
#include "agent/context/project_inject.h"
#include "agent/harness_notes.h"
#include "agent/permissions/gate.h"
#include "agent/tool_call_args.h"
#include "agent/tool_call_summary.h"
#include "agent/tool_path_args.h"
#include "lean/answer_checks.h"
#include "json/tool_args.h"
#include "text/white_space.h"
#include "tools/dispatch/exec_tool_call.h"
#include "tools/dispatch/tool_catalogue.h"
#include "tools/dispatch/tool_context.h"
#include "tools/fronts/job_tools.h"
#include "tools/jobs/job_threads.h"
#include "turn/batch_checks.h"
#include "turn/call_finish.h"
#include "turn/checkpoint.h"
#include "turn/execution_plan.h"
#include "turn/gate_step.h"
#include "turn/permission_pass.h"

#include <algorithm>

namespace quarnel::turn {

// Asked after each batch that has results and a job table. While nothing is installed the batch
// takes an error value in its place and goes on without a note.
platform::Installed<JobFinishNotes> JOB_FINISH_NOTES;

namespace {

// The result of a call whose slot still holds the call itself after execution, so that the call
// gets an answer all the same.
constexpr std::string_view TEXT_NOT_DONE = "the tool did not do its work";
constexpr std::string_view TEXT_SEND_MESSAGE_COPY =
    "not sent: the arguments are a copy of an old call cut short by context clearing. Reread the original request "
    "or verify the fact before writing a new letter. If the source is unavailable, do not guess.";
constexpr std::string_view TEXT_SEND_MESSAGE_OMITTED =
    "not sent: message is a cleared `<omitted:...B>` placeholder. Reread the original request or verify the fact "
    "before writing a new letter. If the source is unavailable, do not guess.";
constexpr std::string_view TEXT_PAIR_TURN_ONE =
    "Pair Turn 1 is a read-only plan discussion — `edit` and `write` are disabled until Turn 2. Propose your plan and "
    "questions to your partner (you may use `read`, `grep`, `find`, `bash`, and `ask_partner`) and end with `PAIR: "
    "continue`.";
constexpr std::string_view TEXT_PASTED_PLACEHOLDER =
    "refused: tool arguments contain a cleared `<omitted:...B>` placeholder — re-read the original source instead of "
    "pasting placeholders";
constexpr std::string_view TEXT_WEB_NOT_OFFERED = "web tool is not offered in this session";
constexpr std::string_view TEXT_IMAGE_NOT_OFFERED = "image tool is not offered in this session";
constexpr std::string_view TEXT_SECOND_WAIT =
    "not run: one job_output with wait_ms per message — it runs after the other calls of the message, a second wait "
    "in the same message is not run. Call it alone, or with wait_ms 0";
constexpr std::string_view TEXT_NOT_AVAILABLE_PERMIT = "the permission gate is not available yet";

// Tools whose arguments are searched for an omitted marker even when the earlier copy check let
// them pass or was skipped. The copy check is skipped for a malformed call, whose raw text is put
// back only when Yolo mode can ask.
constexpr std::array<std::string_view, 7> PLACEHOLDER_CHECKED = {"edit",    "bash",        "write",       "ssh_run",
                                                                 "job_start", "drovik_note", "memory_write"};

// A tool counts as offered when either list of the assembly names it. Both have to be searched,
// since the extra tools are kept apart from the regular ones. The scratch state is dereferenced
// unchecked, so the agent must have one.
bool offered(const agent::AgentState& agent, std::string_view name)
{
    const auto& scratch = *agent.turn_scratch;
    const auto has = [&](const std::vector<ai::OfferedToolRow>& rows) {
        return std::any_of(rows.begin(), rows.end(), [&](const ai::OfferedToolRow& row) { return row.name == name; });
    };
    return has(scratch.assembly.tools.offered_tools) || has(scratch.assembly.extra_tools);
}

// The `path` of an edit or write: the first `path` key of the object, when it holds a string.
std::optional<std::string> path_argument(std::string_view arguments)
{
    auto args = json::tool_args_parse_text(arguments);
    if (!args)
        return std::nullopt;
    // A missing key and a value that is not a string both end as no path, just like arguments that
    // do not parse; callers cannot tell these cases apart.
    const json::ToolArgField* field = json::tool_arg_find(*args, "path");
    if (!field || field->kind() != json::ToolArgKind::String)
        return std::nullopt;
    return std::get<std::string>(field->value);
}

// The refusal of a call whose arguments did not parse as JSON, with {n} the bytes received.
std::string malformed_call_text(const agent::MalformedCallRecord& record)
{
    // The size is that of the raw text as received, in bytes, not characters. It is quoted in both
    // forms of the refusal; only the cut-off form advises a smaller call, because sending the same
    // one again would hit the same limit.
    const std::string size = std::to_string(record.raw.size());
    if (record.cut_off)
        return "the arguments of this call were not valid JSON (" + size
            + " bytes) — the answer was cut off by the output limit; nothing was run. Send it again smaller: a large "
              "file as a short write followed by edits.";
    return "the arguments of this call were not valid JSON (" + size
        + " bytes); nothing was run. Send the call again with its arguments as one JSON object.";
}

// Whether a write to `target`, its links followed, still lands under one of the allowed roots
// (lexically normal, absolute). A link inside the working directory does not move a root: the
// roots are the working directory resolved, then the rest as written. Unresolvable: refused.
bool research_write_stays_inside(const std::filesystem::path& base, const std::filesystem::path& target,
                                 std::initializer_list<std::filesystem::path> roots)
{
    // The lexical test in the caller cannot see links, so this one compares where the write would
    // really land. A target that cannot be resolved counts as outside.
    const std::optional<std::filesystem::path> reached = path_resolve_links(target);
    if (!reached)
        return false;
    const std::filesystem::path normal_base = path_normalize_lexically(base, ".");
    const std::optional<std::filesystem::path> resolved_base = path_resolve_links(normal_base);
    for (const std::filesystem::path& root : roots) {
        std::optional<std::filesystem::path> resolved_root;
        // A root below the working directory is rebased onto the resolved directory instead of
        // being resolved itself. Say /w links to /data/w: the root /w/target/scratch becomes
        // /data/w/target/scratch, and a write to /w/target/scratch/a matches. Were target/scratch
        // itself a link to /other, the write would land in /other/a while the root stayed
        // /data/w/target/scratch, and it is refused.
        if (resolved_base && path_starts_with(root, normal_base))
            resolved_root = *resolved_base / root.lexically_relative(normal_base);
        else
            resolved_root = path_resolve_links(root);
        // A root that could not be resolved is passed over and the next one tried, so a single bad
        // root does not decide the answer.
        if (resolved_root && path_starts_with(*reached, path_normalize_lexically(*resolved_root, ".")))
            return true;
    }
    return false;
}

// Judges one call at a time before anything of the batch runs. The first check that objects gives
// the refusal text and the later ones are not reached, so the order of the checks also decides
// which message the model sees.
struct Checker {
    // Borrowed for the length of one batch. The checks read the turn's phases from it and write to
    // its counters, and refusals are emitted through it.
    BatchEnv& env;
    std::vector<agent::MalformedCallRecord> malformed;
    // Yolo mode with someone to ask: the gate itself asks about what the checks would refuse.
    bool asking_yolo = false;

    // The refusal text of a call, or none when it passes. May change the call's arguments (hook).
    std::optional<std::string> refusal(ToolCall& call)
    {
        // The records are matched to calls by id. A call without a record had arguments that could
        // be kept as they came.
        const auto record = std::find_if(malformed.begin(), malformed.end(),
                                         [&](const agent::MalformedCallRecord& r) { return r.id == call.id; });
        const bool from_record = record != malformed.end();
        if (from_record) {
            // With nobody to ask, a malformed call ends here, the credential refusal taking
            // precedence over the plain parse message. Otherwise the raw text goes back into the
            // call, so that the permission gate judges what was really sent.
            if (!asking_yolo) {
                if (std::optional<std::string> refused = agent::web_call_credential_guard(call.name, call.arguments))
                    return refused;
                return malformed_call_text(*record);
            }
            // The gate refuses arguments that are not one JSON object, or asks about them.
            call.arguments = record->raw;
        }
        // A copy of an old call as history clearing left it.
        if (!from_record
            && (call.arguments.find(CLEARED_ARGUMENTS_TEXT) != std::string::npos
                || call.arguments.find("<omitted:") != std::string::npos
                || call.arguments.find(CLEARED_BYTES_MARK) != std::string::npos)) {
            // The substring searches above are only a cheap filter; this label decides. Arguments
            // that merely mention one of the marks without yielding a label go on to the next
            // checks.
            if (const std::optional<std::string_view> label = cleared_placeholder_label(call.arguments)) {
                if (call.name == "send_message") {
                    std::optional<std::string> message;
                    if (auto args = json::tool_args_parse_text(call.arguments))
                        if (auto text = json::tool_arg_string(*args, "message"))
                            message = std::string(*text);
                    // Two texts for two cases: when the message field itself is a cleared
                    // placeholder the model is told so, while a mark elsewhere, or arguments that
                    // do not parse, gives the text about a copied call.
                    return message && tools::is_cleared_placeholder(*message) ? std::string(TEXT_SEND_MESSAGE_OMITTED)
                                                                              : std::string(TEXT_SEND_MESSAGE_COPY);
                }
                return "the arguments of this call are a copy of an old call as the context clearing left it ("
                    + std::string(*label)
                    + "), not arguments written for this call; nothing was run. Send the call again with every "
                      "argument written out in full.";
            }
        }
        // Runs ahead of the hook, so arguments this guard refuses are not handed to it. The same
        // guard runs again further down, because the hook may have replaced the arguments.
        if (!from_record && !asking_yolo)
            if (std::optional<std::string> refused = agent::web_call_credential_guard(call.name, call.arguments))
                return refused;
        const bool edits = call.name == "edit" || call.name == "write";
        if (env.pair_turn_one && edits)
            return std::string(TEXT_PAIR_TURN_ONE);
        if (env.research_dir && edits)
            if (const std::optional<std::string> path = path_argument(call.arguments)) {
                // Both the target and the two allowed roots are made absolute against the working
                // directory first. A path such as target/scratch/../../src/a.cpp therefore loses
                // its dots before it is compared, and falls outside.
                const std::filesystem::path& base = env.tools->working_dir;
                const std::filesystem::path target = path_normalize_lexically(base, *path);
                const std::filesystem::path research = path_normalize_lexically(base, *env.research_dir);
                const std::filesystem::path scratch = path_normalize_lexically(base, "target/scratch");
                const bool inside = path_starts_with(target, research) || path_starts_with(target, scratch);
                // The lexical test comes first and settles most plain cases without touching the
                // disk; only a path that looks inside is then followed through its links.
                if (!inside || !research_write_stays_inside(base, target, {research, scratch}))
                    return "`/deep` is a read-only research turn — `edit` and `write` are restricted to `"
                        + *env.research_dir
                        + "` (or `target/scratch/`). Finish research and settle forks before editing project files.";
            }
        if (std::find(PLACEHOLDER_CHECKED.begin(), PLACEHOLDER_CHECKED.end(), call.name) != PLACEHOLDER_CHECKED.end()
            && holds_omitted_marker(call.arguments))
            return std::string(TEXT_PASTED_PLACEHOLDER);
        // Marked before the hook is asked, so a question that the hook then blocks still counts as
        // asked in this turn. One refused by a check above does not.
        if (call.name == "question")
            env.counters.question_asked = true;
        // A malformed call is kept from the hook, since its arguments are raw text and not a
        // parsed object. A replacement goes into the call itself, so the path and credential
        // checks below, the gate and the tool see the new text.
        if (env.hooks && !from_record) {
            CallHooks::Answer answer = env.hooks->pre_call(call.name, call.arguments);
            if (answer.kind == CallHooks::Answer::Kind::Replace)
                call.arguments = std::move(answer.text);
            else if (answer.kind == CallHooks::Answer::Kind::Block)
                return hook_block_text(answer.text);
        }
        // Every path argument, as the hook left it, before the gate judges it.
        if (const std::optional<std::string_view> refused = agent::tool_path_refusal(call.name, call.arguments))
            return std::string(*refused);
        if (!asking_yolo)
            if (std::optional<std::string> refused = agent::web_call_credential_guard(call.name, call.arguments))
                return refused;
        // The model can name a tool that was not in its list. This looks at what was offered for
        // the session, not at whether the tool exists.
        if ((call.name == "web_fetch" || call.name == "web_search") && !offered(env.agent, call.name))
            return std::string(TEXT_WEB_NOT_OFFERED);
        if (call.name == "image_generate" && !offered(env.agent, call.name))
            return std::string(TEXT_IMAGE_NOT_OFFERED);
        return std::nullopt;
    }

    // Turns a pending call into its finished error result. The slot must still hold a call, or
    // std::get throws.
    void record_refusal(BatchSlot& slot, std::string text)
    {
        ToolCall& call = std::get<ToolCall>(slot);
        // A refusal may quote the call's own arguments or a hook's reason.
        harness_tags_neutralise(text);
        // A refused call is counted under its name as well, so the tool counts cover calls that
        // never ran.
        tool_name_count_add(env.counters, call.name);
        const std::string_view shown = refusal_display_part(text);
        // The event has to go out before the slot is overwritten: its id and name are taken from
        // the call, and its body and summary point into the text, all of which the next statement
        // moves away.
        env.emit({.kind = BatchEventKind::CallFinished, .id = call.id, .name = call.name,
                  .summary = first_content_line(shown), .body = shown, .is_error = true});
        slot = ai::ToolResultBlock{std::move(call.id), std::move(text), true};
    }
};

// Whether a job_output call asks to wait: its arguments read as the tool reads them.
bool job_output_waits(const ToolCall& call)
{
    // Empty arguments, arguments that do not parse and a wait that is itself invalid all count as
    // not waiting. Such a call keeps its place in the batch and is left to the tool to answer.
    const std::string_view trimmed = quarnel::text::trim_unicode_white_space(call.arguments);
    if (trimmed.empty())
        return false;
    const auto args = json::tool_args_parse_text(trimmed);
    if (!args)
        return false;
    const auto wait = tools::job_output_parse_wait(*args);
    const auto* form = std::get_if<tools::JobWaitSpec>(&wait);
    return form && form->mode != tools::JobWaitMode::NoWait;
}

} // namespace

// Answers the calls of the last history message in four stages: collect into slots, check,
// permission and execution, then assembly. Each collected call ends as one result, whether it was
// refused, run or left undone. Counters and the tool context are changed on the way, and the
// environment's pending attachments are used up.
std::vector<ai::ContentBlock> tool_batch_run(BatchEnv& env)
{
    // A call that waits on the network or a child program ends for the turn's stop, and for the
    // person's words sent now too (the turn then goes on with them).
    const tools::ToolCallStopScope call_stop(*env.tools, env.agent.stop,
                                             agent::agent_turn_scratch(env.agent).person_messages);

    // An `inject` call is answered against the project context the conversation already holds.
    const bool inject_called = !env.agent.history.empty()
        && std::any_of(env.agent.history.back().blocks.begin(), env.agent.history.back().blocks.end(),
                       [](const ai::ContentBlock& block) {
                           const auto* use = std::get_if<ai::ToolUseBlock>(&block);
                           return use && use->name == "inject";
                       });
    // Dropped for each batch, so that a snapshot taken for an earlier one cannot answer a later
    // call. It is filled again only when this message calls inject and the history holds an
    // update.
    env.tools->inject_snapshot.reset();
    if (inject_called)
        if (const std::optional<std::string_view> held = agent::history_find_inject_update(env.agent.history))
            env.tools->inject_snapshot = std::make_shared<const std::string>(*held);

    // Collect.
    std::vector<BatchSlot> slots;
    // Keeps the ids in the order of the message. The slots cannot serve for that later, because a
    // waiting call is moved to the end and the ids are moved out of them.
    std::vector<std::string> call_ids;
    if (!env.agent.history.empty())
        for (const ai::ContentBlock& block : env.agent.history.back().blocks)
            if (const auto* use = std::get_if<ai::ToolUseBlock>(&block)) {
                slots.emplace_back(ToolCall{use->id, use->name, use->arguments});
                call_ids.push_back(use->id);
            }

    // Check each call before anything runs.
    Checker checker{env};
    // Taken out and replaced by an empty list, so the records serve this batch only and are not
    // matched against the calls of the next one.
    checker.malformed = std::exchange(agent::agent_turn_scratch(env.agent).malformed_calls, {});
    if (const agent::PermitSession* permit = env.agent.permit.get())
        checker.asking_yolo = permit->shared->mode->effective() == state::PermissionMode::Yolo
            && agent::permit_someone_can_ask(*permit);
    // Holds the first waiting job_output until the other calls are placed. With wait A, bash B and
    // wait C in one message, A is set aside, B is kept and C is refused, so the slots become B, C,
    // A and the wait runs after the work it may depend on.
    std::optional<BatchSlot> deferred;
    std::vector<BatchSlot> checked;
    checked.reserve(slots.size());
    for (BatchSlot& slot : slots) {
        ToolCall& call = std::get<ToolCall>(slot);
        if (std::optional<std::string> refused = checker.refusal(call)) {
            checker.record_refusal(slot, std::move(*refused));
        } else if (call.name == "job_output" && job_output_waits(call)) {
            if (!deferred) {
                deferred = std::move(slot);
                continue;
            }
            checker.record_refusal(slot, std::string(TEXT_SECOND_WAIT));
        }
        checked.push_back(std::move(slot));
    }
    slots = std::move(checked);
    // Appended after the swap, which puts the wait behind the refused slots as well as the
    // runnable ones.
    if (deferred)
        slots.push_back(std::move(*deferred));

    // A batch of one lookup.
    bool single_lookup = false;
    // Decided now, while the slot still holds the call with its arguments; after execution only a
    // result is left. A refused call gives no call here, so it does not count as a lookup.
    if (slots.size() == 1)
        if (const ToolCall* call = slot_call(slots[0])) {
            single_lookup = agent::tool_call_is_lookup(env.tools->working_dir, call->name, call->arguments);
            if (single_lookup && call->name == "read")
                if (const std::optional<std::string> path = path_argument(call->arguments)) {
                    // A read may name several files, one per line, and then is no single lookup.
                    // The path \"a.h\" gives 1 and stays single; \"a.h\", a newline and \"b.h\"
                    // gives 2 and does not. Blank lines are not counted, so a trailing newline
                    // changes nothing.
                    size_t lines = 0;
                    size_t start = 0;
                    while (start <= path->size()) {
                        const size_t end = std::min(path->find('\n', start), path->size());
                        if (!quarnel::text::trim_unicode_white_space(std::string_view(*path).substr(start, end - start)).empty())
                            ++lines;
                        // When no newline is left, end equals the size and start becomes size + 1,
                        // which ends the loop.
                        start = end + 1;
                    }
                    single_lookup = lines < 2;
                }
        }

    // Permission, then execution.
    const size_t done = permission_pass(env, slots);
    const std::vector<std::string> edit_ids = last_message_edit_ids(env.agent.history);
    bool sibling_failed = false;
    // Looks for an edit of this message that already ended in an error among the settled slots.
    // Execution is told of it, because it cannot see those slots in the span it receives.
    for (size_t i = 0; i < done && i < slots.size(); ++i)
        if (const ai::ToolResultBlock* result = slot_result(slots[i]))
            if (result->is_error && std::find(edit_ids.begin(), edit_ids.end(), result->tool_use_id) != edit_ids.end())
                sibling_failed = true;
    // The offset is capped at the slot count, since a subspan that starts beyond the end is
    // undefined behaviour. With everything settled the span is simply empty.
    tool_batch_execute(env, std::span(slots).subspan(std::min(done, slots.size())), edit_ids, sibling_failed);

    std::vector<ai::ToolResultBlock> results;
    results.reserve(slots.size());
    for (BatchSlot& slot : slots) {
        if (ToolCall* call = std::get_if<ToolCall>(&slot))
            results.push_back(ai::ToolResultBlock{std::move(call->id), std::string(TEXT_NOT_DONE), true});
        else
            results.push_back(std::move(std::get<ai::ToolResultBlock>(slot)));
    }

    // The lookup streak.
    BatchCounters& counters = env.counters;
    // Counts batches in a row that were one successful lookup each. The third gets the note, a
    // fourth does not because the note was given, and a batch of two calls, a failure or an acting
    // call sets both back, so three more lookups bring the note again.
    if (results.size() == 1 && !results[0].is_error && single_lookup) {
        // Stops at 255 instead of wrapping round to 0.
        if (counters.lookup_streak < UINT8_MAX)
            ++counters.lookup_streak;
        if (counters.lookup_streak >= 3 && !counters.lookup_note_given) {
            counters.lookup_note_given = true;
            std::string& text = results[0].content;
            // Remembers where the tool's own text ends, so that the cap can tell it from the note
            // when the two together exceed the output budget.
            const size_t note_at = text.size();
            text += agent::stall_note::THREE_SINGLE_LOOKUPS;
            text = result_cap_keep_notes(std::move(text), note_at, env.tools->output_budget);
        }
    } else {
        counters.lookup_streak = 0;
        counters.lookup_note_given = false;
    }

    // The results stand in slot order here, with a deferred wait last. This has to happen before
    // the job note below, which goes into whichever result is last in the message.
    batch_results_order(results, call_ids);

    // Background jobs that ended since the last report: noted in the last result, before the
    // harness's own notes.
    if (!results.empty() && env.tools->jobs) {
        const JobFinishNotes take = JOB_FINISH_NOTES.get();
        const Result<std::optional<std::string>> note =
            take ? take(*env.tools->jobs, env.agent.call_cancel.get())
                 : Result<std::optional<std::string>>(std::unexpected(Error::not_available("finished-job notes")));
        // Two things can be absent: the outer value when the call failed, the inner one when there
        // is nothing to report. Either way the results stay as they are.
        if (note && *note) {
            std::string& text = results.back().content;
            // Only the length of the stripped text is used, as the place to insert. That holds as
            // long as stripping removes notes from the end and leaves the rest a prefix of the
            // content.
            const size_t own_end = agent::stall_notes_strip(text).size();
            text.insert(own_end, "\n\n" + **note);
        }
    }

    std::vector<ai::ContentBlock> message;
    message.reserve(results.size() + env.pending_attachments.size());
    for (ai::ToolResultBlock& result : results)
        message.emplace_back(std::move(result));
    for (ai::ContentBlock& block : env.pending_attachments)
        message.push_back(std::move(block));
    // Moving the blocks out leaves emptied ones behind in the vector; clearing it keeps them from
    // being sent a second time.
    env.pending_attachments.clear();
    return message;
}

namespace {

// Passes each call straight to the dispatcher. It shares ownership of the tool context, so the
// context lives at least as long as the runner.
class DispatchRunner final : public CallRunner {
public:
    explicit DispatchRunner(std::shared_ptr<tools::ToolContext> context) : m_context(std::move(context)) {}
    tools::ToolOutcome run(std::string_view name, std::string_view arguments) override
    {
        return tools::exec_tool_call(*m_context, name, arguments);
    }

private:
    std::shared_ptr<tools::ToolContext> m_context;
};

// Permission by mode alone, for a session without a gate of its own: Yolo allows the whole batch,
// and any other mode, or no mode cell at all, denies it. The mode is read once in gate and reused
// in decide, so a switch between the two does not split a batch.
class ModeOnlyPermit final : public PermitStep {
public:
    explicit ModeOnlyPermit(std::shared_ptr<state::PermissionModeCell> mode) : m_mode(std::move(mode)) {}

    std::vector<VerdictKind> gate(std::span<const CallRef> calls) override
    {
        // Has to be set before decide is called, which counts up to it; without a gate call decide
        // would return no decisions.
        m_count = calls.size();
        m_yolo = m_mode && m_mode->effective() == state::PermissionMode::Yolo;
        return std::vector<VerdictKind>(calls.size(), m_yolo ? VerdictKind::Allowed : VerdictKind::Other);
    }
    bool checker_assigned() override { return false; }
    void check(size_t, std::span<const ai::ChatMessage>) override {}
    std::vector<agent::CallDecision> decide(size_t from, const std::function<bool()>&) override
    {
        std::vector<agent::CallDecision> decisions;
        // Decides the calls from the given index on. After a gate over 3 calls, starting from 1
        // gives two decisions, for the calls at index 1 and 2.
        for (size_t i = from; i < m_count; ++i) {
            if (m_yolo)
                decisions.push_back({"yolo", {}, std::nullopt, true, agent::DecisionSource::Mode});
            else
                decisions.push_back({std::string(TEXT_NOT_AVAILABLE_PERMIT),
                                     "call not permitted — the core: " + std::string(TEXT_NOT_AVAILABLE_PERMIT) + ".",
                                     std::nullopt, false, agent::DecisionSource::Nobody});
        }
        return decisions;
    }
    std::vector<std::string> take_notices() override { return {}; }

private:
    std::shared_ptr<state::PermissionModeCell> m_mode;
    size_t m_count = 0;
    bool m_yolo = false;
};

// The session's lasting side of the batch code. It keeps the setup, counters and checkpoint clock
// between runs, and before each run compares them with the agent's state to see whether a turn or
// a history has ended meanwhile.
class ToolBatch final : public agent::ToolBatchRunner {
public:
    explicit ToolBatch(ToolBatchSetup setup) : m_setup(std::move(setup))
    {
        // A setup without a runner gets the dispatching one over the same tool context, so run can
        // dereference the runner unchecked.
        if (!m_setup.runner)
            m_setup.runner = dispatch_call_runner(m_setup.tools);
    }
    // The session's background jobs end with it: none outlives the program.
    ~ToolBatch() override
    {
        if (m_setup.tools && m_setup.tools->jobs)
            tools::jobs_wind_down(m_setup.tools->jobs);
    }
    ToolBatch(const ToolBatch&) = delete;
    ToolBatch& operator=(const ToolBatch&) = delete;

    std::vector<ai::ToolResultBlock> run(agent::AgentState& agent, agent::ProviderConnection& connection,
                                         std::span<const ai::ToolUseBlock>, agent::TurnListener& listener) override
    {
        // The session's permission gate when the agent holds its permission state.
        std::unique_ptr<PermitStep> gate;
        // Built anew for each batch with the agent's current model, and owned by this function,
        // because the environment below only borrows a pointer to it.
        if (agent.permit)
            gate = gate_permit_step(*agent.permit, agent.model);
        // Set on each run, to null as well, so paths judged under an earlier permission state do
        // not linger in the tools.
        if (m_setup.tools)
            m_setup.tools->judged_paths = agent.permit ? agent.permit->judged_paths : nullptr;
        // The tools see the window of the model these calls answer to, after any switch.
        if (m_setup.tools)
            m_setup.tools->model_window = agent.context_gate.window_known && agent.context_gate.window != 0
                                              ? std::optional<uint64_t>(agent.context_gate.window)
                                              : std::nullopt;
        // A history that shrank was folded: the facts it showed left the context and may be
        // hinted again.
        if (agent.history.size() < m_history_seen) {
            m_counters.memory_hints.hinted_facts.clear();
            m_counters.memory_hints.recalled_facts.clear();
        }
        // Stored after the comparison, as the mark for the next batch: with 40 messages seen last
        // time and 12 now, the hint lists were just emptied, and 12 becomes the new mark.
        m_history_seen = agent.history.size();
        // A history installed since the last batch leaves nothing of the old one; a new person's
        // message opens a new turn.
        const uint64_t installs = agent::agent_turn_scratch(agent).history_installs;
        // Compared with the count stored in the counters, so several installs between two batches
        // lead to a single reset. It comes before the turn check, which then works on counters
        // already cleared of the old history.
        if (installs != m_counters.history_installs) {
            batch_counters_history_reset(m_counters);
            m_counters.history_installs = installs;
        }
        const std::optional<size_t> person_message = agent::agent_turn_scratch(agent).person_message_index;
        if (person_message != m_counters.turn_message) {
            batch_counters_turn_reset(m_counters);
            m_counters.turn_message = person_message;
        }
        // Every event goes to the turn's listener as progress, then to the session's own sink.
        const BatchSink sink = [&](const BatchEvent& event) {
            if (const std::optional<agent::ProgressEvent> progress = batch_event_progress(event))
                listener.on_event({agent::TurnEventKind::ToolProgress, agent::ToolProgressPayload{&*progress}});
            // A finished `lean_check` is a check of the turn like an answer's, shown by its summary
            // line as one is: the journal keeps it.
            if (event.kind == BatchEventKind::LeanCheck && event.lean_check)
                listener.on_event({agent::TurnEventKind::LeanVerdict,
                                   agent::LeanVerdictPayload{lean::lean_verdict_shown_text(*event.lean_check),
                                                             *event.lean_check}});
            if (m_setup.sink)
                m_setup.sink(event);
        };
        // The agent's own gate takes precedence over the permit step from the setup, which is used
        // only when the agent has no permission state.
        BatchEnv env{.agent = agent, .tools = m_setup.tools, .counters = m_counters, .runner = *m_setup.runner,
                     .permit = gate ? gate.get() : m_setup.permit.get(), .hooks = m_setup.hooks.get(), .sink = sink};
        // The turn's read-only phases: Pair Turn 1, and a /deep research turn writing only its file.
        const agent::LoopRunState& run_state = agent::agent_turn_scratch(agent).run;
        env.pair_turn_one = run_state.pair_turn_one;
        env.research_dir = run_state.deep_artifact_path;
        env.extension_host = m_setup.extension_host.get();
        env.dialect = agent::connection_wire_dialect(connection);
        // The asker and its lock are handed over together, so a batch that has an asker also has
        // the lock that goes with it.
        if (m_setup.question_asker) {
            env.question_asker = m_setup.question_asker.get();
            env.question_lock = &m_question_lock;
        }
        std::vector<ai::ContentBlock> message = tool_batch_run(env);
        // Runs after the batch, so the hint state takes account of what this batch did.
        memory_hints_track(m_counters.memory_hints, agent);
        // The loop sends the attachments behind the results.
        std::vector<ai::ToolResultBlock> results;
        // The runner's interface returns results only, so the other blocks are appended to the
        // scratch list. Whatever was already waiting there stays in front.
        std::vector<ai::ContentBlock>& attachments = agent::agent_turn_scratch(agent).pending_attachments;
        for (ai::ContentBlock& block : message)
            if (auto* result = std::get_if<ai::ToolResultBlock>(&block))
                results.push_back(std::move(*result));
            else
                attachments.push_back(std::move(block));
        return results;
    }

    void checkpoint(agent::AgentState& agent, uint32_t step, agent::TurnListener& listener) override
    {
        const agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
        const auto now = std::chrono::steady_clock::now();
        // The clock starts when the loop took up the person's message (now, when it was not told,
        // and at the first step of a run that took up none, such as a `!` command's).
        // A message is told apart by when it was taken up too: after /new or a rewind the next
        // one may stand at the same index as the last.
        if (!m_checkpoint_started || scratch.person_message_index != m_checkpoint_message ||
            scratch.person_message_taken != m_checkpoint_taken) {
            m_checkpoint_started = true;
            m_checkpoint_message = scratch.person_message_index;
            m_checkpoint_taken = scratch.person_message_taken;
            // A default time point means that no time was recorded; used as a start it would give
            // a huge elapsed time, so the present moment stands in for it.
            const bool told = scratch.person_message_index &&
                              scratch.person_message_taken != std::chrono::steady_clock::time_point{};
            m_checkpoint.start = m_checkpoint.last = told ? scratch.person_message_taken : now;
        }
        agent_checkpoint(agent, m_setup.tools ? m_setup.tools->todo.get() : nullptr, m_counters, m_checkpoint, step,
                         agent.model_record.steps, now,
                         [&](std::string_view line) { listener.on_event(agent::TurnEvent::text(line)); });
    }

    void question_asker_set(std::shared_ptr<QuestionAsker> asker) { m_setup.question_asker = std::move(asker); }
    const std::shared_ptr<tools::ToolContext>& tool_context() const { return m_setup.tools; }
    void interrupt_flag_set(const ai::http::SharedFlag& flag)
    {
        if (m_setup.tools)
            m_setup.tools->cancel = flag;
    }

    // Clears the turn's own counts on top of the history reset, since the totals describe work in
    // a conversation that is gone.
    void history_adopted() override
    {
        // The turn's counts and notes belong to the old conversation.
        batch_counters_history_reset(m_counters);
        m_counters.tool_counts.clear();
        m_counters.tool_total = 0;
        m_counters.file_changes = 0;
        m_counters.malformed = 0;
        m_counters.question_asked = false;
        // Emptied so that the next person's message is seen as new even when it stands at the same
        // index as the last one did.
        m_counters.turn_message.reset();
        // Makes the next checkpoint restart its clock, whatever message it finds.
        m_checkpoint_started = false;
        if (m_setup.tools)
            tools::tool_context_history_adopted(*m_setup.tools);
    }

private:
    ToolBatchSetup m_setup;
    // Lent by reference to each batch, which is how streaks and counts carry over from one to the
    // next.
    BatchCounters m_counters;
    CheckpointClock m_checkpoint;
    std::optional<size_t> m_checkpoint_message;
    std::chrono::steady_clock::time_point m_checkpoint_taken{};
    bool m_checkpoint_started = false;
    size_t m_history_seen = 0;
    // A member and not a local of run, since the environment takes only its address.
    std::mutex m_question_lock;
};

} // namespace

// Translates a batch event into the form the turn's listener takes. Event fields that are views
// are copied into owned strings, so the progress value can outlive the event. A kind whose payload
// pointer is null gives nothing, and the sink then skips the listener.
std::optional<agent::ProgressEvent> batch_event_progress(const BatchEvent& event)
{
    switch (event.kind) {
    case BatchEventKind::CallStarted:
        return agent::ProgressToolStart{std::string(event.id), std::string(event.name), std::string(event.arguments)};
    case BatchEventKind::CallFinished: {
        agent::ProgressToolDone done{std::string(event.id), std::string(event.name), event.is_error, event.body.size(),
                                     event.cost, event.cost_partial, std::nullopt};
        // The reason is filled only for an error that has a summary; a success leaves it empty,
        // and its summary is not passed on here.
        if (event.is_error && !event.summary.empty())
            done.reason = std::string(event.summary);
        done.output.assign(event.body);
        done.detail.assign(event.head);
        done.lines = event.line_count;
        return done;
    }
    case BatchEventKind::Decision:
        return agent::ProgressPermission{std::string(event.id), std::string(event.name), std::string(event.summary),
                                         event.allowed, std::string(event.source), event.elapsed_ms,
                                         std::string(event.body),
                                         event.checker.empty() ? std::nullopt
                                                               : std::optional<std::string>(event.checker)};
    case BatchEventKind::Notice:
        return agent::ProgressHarness{std::string(event.body)};
    case BatchEventKind::Progress:
        if (!event.inner)
            return std::nullopt;
        return agent::ProgressNested{std::string(event.id), *event.inner};
    case BatchEventKind::TodoChanged:
        if (!event.todo)
            return std::nullopt;
        return agent::ProgressTodo{*event.todo};
    case BatchEventKind::NoteCard:
        if (!event.note_card)
            return std::nullopt;
        return agent::ProgressNoteCard{event.note_card->title, event.note_card->brief, event.note_card->kind,
                                       event.note_card->text, event.note_card->fresh_card};
    case BatchEventKind::CheckerSummary:
        if (!event.usage)
            return std::nullopt;
        return agent::ProgressCheck{*event.usage};
    // Gives no progress on purpose: the sink reports a finished check as a verdict event of its
    // own.
    case BatchEventKind::LeanCheck:
        return std::nullopt;
    }
    return std::nullopt;
}

std::unique_ptr<CallRunner> dispatch_call_runner(std::shared_ptr<tools::ToolContext> context)
{
    return std::make_unique<DispatchRunner>(std::move(context));
}

std::unique_ptr<PermitStep> mode_only_permit_step(std::shared_ptr<state::PermissionModeCell> mode)
{
    return std::make_unique<ModeOnlyPermit>(std::move(mode));
}

std::shared_ptr<agent::ToolBatchRunner> tool_batch_runner_make(ToolBatchSetup setup)
{
    return std::make_shared<ToolBatch>(std::move(setup));
}

// Connects the person's answers to the question tool and makes sure the model is offered it.
// Returns false, with the agent unchanged, when its runner is not the batch runner made here.
bool agent_set_question_asker(agent::AgentState& agent, std::shared_ptr<QuestionAsker> asker)
{
    agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
    auto* batch = dynamic_cast<ToolBatch*>(scratch.tool_runner.get());
    if (!batch)
        return false;
    batch->question_asker_set(std::move(asker));
    scratch.question_asker = true;
    std::vector<ai::OfferedToolRow>& offered = scratch.assembly.tools.offered_tools;
    // Keeps the tool from being listed twice when an asker is set again. If the catalogue has no
    // such row nothing is added, and the function still returns true.
    const bool listed = std::any_of(offered.begin(), offered.end(), [](const ai::OfferedToolRow& row) { return row.name == "question"; });
    if (!listed)
        if (const tools::CatalogueRow* row = tools::tool_catalogue_row("question"))
            offered.push_back({std::string(row->name), std::string(row->description), std::string(row->schema)});
    return true;
}

// Adds catalogue rows by name to what the model is offered. A name already listed is skipped,
// which also covers one given twice, since the first pass has listed it by then; a name the
// catalogue does not know is passed over silently.
void agent_offer_catalogue_tools(agent::AgentState& agent, std::initializer_list<std::string_view> names)
{
    std::vector<ai::OfferedToolRow>& offered = agent::agent_turn_scratch(agent).assembly.tools.offered_tools;
    for (const std::string_view name : names) {
        const bool listed =
            std::any_of(offered.begin(), offered.end(), [&](const ai::OfferedToolRow& row) { return row.name == name; });
        if (!listed)
            if (const tools::CatalogueRow* row = tools::tool_catalogue_row(name))
                offered.push_back({std::string(row->name), std::string(row->description), std::string(row->schema)});
    }
}

// Shares ownership with the caller. Null means the agent has no runner or one of another type, and
// also a batch runner set up without a tool context.
std::shared_ptr<tools::ToolContext> agent_tool_context(agent::AgentState& agent)
{
    if (auto* batch = dynamic_cast<ToolBatch*>(agent::agent_turn_scratch(agent).tool_runner.get()))
        return batch->tool_context();
    return nullptr;
}

// Puts the same flag in both places that watch for a stop, the tool context and the agent, so one
// signal reaches both. The tools get their copy first, because the flag is then moved into the
// agent.
void agent_set_interrupt_flag(agent::AgentState& agent, ai::http::SharedFlag flag)
{
    if (auto* batch = dynamic_cast<ToolBatch*>(agent::agent_turn_scratch(agent).tool_runner.get()))
        batch->interrupt_flag_set(flag);
    agent.stop = std::move(flag);
}

} // namespace quarnel::turn
