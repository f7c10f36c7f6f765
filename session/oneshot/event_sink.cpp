#include "session/oneshot/event_sink.h"

#include "agent/turn_event.h"
#include "accounts/claude/dotted_version.h"
#include "agent/tool_call_summary.h"
#include "agent/turn_records.h"
#include "ai/usage.h"
#include "json/tool_args.h"
#include "session/oneshot/progress_json.h"
#include "state/lang/lang.h"

#include <string>

namespace quarnel::session {

namespace {

// A notice of the claude program about its own version ("claude 2.1.3 → 2.1.4 ...") is always
// shown: it tells the person what runs their turns.
bool claude_version_notice(std::string_view text)
{
    if (!text.starts_with("claude "))
        return false;
    std::string_view version = text.substr(7);
    if (const size_t arrow = version.find(" \u2192 "); arrow != std::string_view::npos)
        version = version.substr(0, arrow);
    return accounts::version_parse_dotted(version).has_value();
}

// A call that ended in an error: a refusal of the permission pass always, as "quarnel: {tool}:
// not allowed: …" on stderr, so that a run that did less than asked says why; with verbose any
// other failure as a note with the call's whole result, what the model was told (a child's
// event read back carries only the reason).
void render_tool_done(OneshotPrinter& output, const agent::ProgressToolDone& done, bool verbose)
{
    if (!done.is_error)
        return;
    const std::string_view reason = done.reason ? std::string_view(*done.reason) : std::string_view();
    const std::string name = done.name.value_or("tool");
    if (reason.size() > 12 && reason.starts_with("not allowed: "))
        oneshot_notice(output, name + ": " + std::string(reason));
    else if (verbose && (!done.output.empty() || !reason.empty()))
        oneshot_write_note_event(output, name + ": " + (done.output.empty() ? std::string(reason) : done.output));
}

std::string_view args_of(const agent::ProgressToolStart& start)
{
    return start.args ? std::string_view(*start.args) : std::string_view();
}

// A web call whose query or address holds a credential (one the person let through a refusal):
// its arguments are never printed, in either mode.
bool web_args_hold_credential(const agent::ProgressToolStart& start)
{
    const std::string_view name = start.name ? std::string_view(*start.name) : std::string_view();
    if (name != "web_fetch" && name != "web_search")
        return false;
    return json::tool_args_parse_text(args_of(start)).has_value() &&
        agent::web_call_credential_guard(name, args_of(start)).has_value();
}

// The call starting, itself or as a subagent's event.
const agent::ProgressToolStart* started_call(const agent::ProgressEvent& event)
{
    if (const auto* start = event.as<agent::ProgressToolStart>())
        return start;
    if (const auto* nested = event.as<agent::ProgressNested>(); nested && nested->inner)
        return nested->inner->as<agent::ProgressToolStart>();
    return nullptr;
}

// A call as it starts, with verbose ("{tool} {summary}", two blanks before a subagent's); a web
// call whose arguments hold a credential by name only, whatever the verbose flag.
void render_tool_start(OneshotPrinter& output, const agent::ProgressToolStart& start, std::string_view indent,
                       bool verbose)
{
    const std::string name = start.name.value_or("tool");
    if (web_args_hold_credential(start)) {
        oneshot_write_note_event(output, std::string(indent) + name + ": credential-containing arguments redacted");
        return;
    }
    if (!verbose)
        return;
    std::string line = std::string(indent) + name + " ";
    (void)agent::tool_call_summary_line(name, args_of(start), line);
    oneshot_write_note_event(output, line);
}

// With verbose: a verdict a checker model gave (or the cache kept of one), as
// "{origin} {approve|deny} [{checker}] {tool}: {reason}"; the rules' own verdicts stay quiet.
void render_permission(OneshotPrinter& output, const agent::ProgressPermission& decision)
{
    const std::string by = decision.by.value_or("");
    if (!decision.checker && by != "judge")
        return;
    oneshot_write_note_event(output, std::string(by == "cache" ? "cached" : "auto") + " " +
                                         (decision.allowed ? "approve" : "deny") + " [" +
                                         decision.checker.value_or("unknown model") + "] " +
                                         decision.name.value_or("tool") + ": " + decision.reason.value_or(""));
}

void render_progress(OneshotPrinter& output, const agent::ProgressEvent& event, bool verbose)
{
    if (const agent::ProgressToolStart* start = started_call(event))
        render_tool_start(output, *start, event.is<agent::ProgressNested>() ? "  " : "", verbose);
    else if (const auto* decision = event.as<agent::ProgressPermission>(); decision && verbose)
        render_permission(output, *decision);
}

void render_text_mode(OneshotPrinter& output, const agent::TurnEvent& event, bool verbose)
{
    switch (event.kind) {
    case agent::TurnEventKind::Text:
        oneshot_write_text(output, event.text_view());
        return;
    case agent::TurnEventKind::ToolProgress:
        // Text after a tool call is the next message; a continuation of a cut answer is not.
        oneshot_message_started(output);
        if (const auto* progress = std::get_if<agent::ToolProgressPayload>(&event.payload); progress && progress->event) {
            if (const auto* done = progress->event->as<agent::ProgressToolDone>())
                render_tool_done(output, *done, verbose);
            // The harness's notices during a batch (a rules file it could not read whole) are
            // shown when they happen, before the calls they concern run.
            else if (const auto* harness = std::get_if<agent::ProgressHarness>(&progress->event->value))
                oneshot_notice(output, harness->text);
            else
                render_progress(output, *progress->event, verbose);
        }
        return;
    case agent::TurnEventKind::Status: {
        const std::string_view text = event.text_view();
        // A harness note before another step (a check asking the model to go on) ends the answer
        // so far; the continuation of an answer cut at the output limit is not a new one.
        if (!output.answer_cut)
            oneshot_message_started(output);
        if (claude_version_notice(text) || (verbose && text.starts_with("[agy] ")))
            oneshot_notice(output, text);
        return;
    }
    case agent::TurnEventKind::AgyPayload:
        if (const auto* step = std::get_if<accounts::AgyStep>(&event.payload); step && verbose) {
            std::string line;
            agy_step_summary_text(*step, line);
            oneshot_notice(output, line);
        }
        return;
    case agent::TurnEventKind::LeanVerdict:
        // A proof that did not check is said whatever the verbose flag: the answer holds it as if
        // it were sound. The note is the summary's first line; the blocks' verdicts stay in the journal.
        if (const auto* lean = std::get_if<agent::LeanVerdictPayload>(&event.payload);
            lean && (verbose || (lean->record && !agent::lean_check_passed(*lean->record)))) {
            const std::string_view summary = lean->summary;
            oneshot_write_note_event(output, std::string(summary.substr(0, summary.find('\n'))));
        }
        return;
    case agent::TurnEventKind::StepEnd:
    case agent::TurnEventKind::StepEndCosted:
        if (const auto* step = std::get_if<agent::StepEndPayload>(&event.payload)) {
            // A step that ended with a stop reason can no longer break off; one that reports
            // its usage without one is a cut stream that may still be asked again.
            if (step->stop_reason != ai::STOP_REASON_NONE)
                oneshot_release_held(output);
            output.answer_cut = step->stop_reason == uint8_t(ai::StopReason::MaxTokens);
            // An answer that ended is whole: what the model says after it (woken by a job that
            // ended) is another message.
            if (step->stop_reason != ai::STOP_REASON_NONE && !output.answer_cut)
                oneshot_message_started(output);
        }
        return;
    case agent::TurnEventKind::MessageStarted:
    case agent::TurnEventKind::Thinking:
    case agent::TurnEventKind::RateLimits:
    case agent::TurnEventKind::RateWindow:
    case agent::TurnEventKind::Retry:
    case agent::TurnEventKind::History:
    case agent::TurnEventKind::CompactAttempt:
    case agent::TurnEventKind::CompactUsage:
    case agent::TurnEventKind::SummaryReport:
    case agent::TurnEventKind::CacheReason:
    case agent::TurnEventKind::CacheStats:
    case agent::TurnEventKind::ClearedItems:
    case agent::TurnEventKind::PendingCacheReport:
    case agent::TurnEventKind::PeerLetter:
    case agent::TurnEventKind::PersonMessage:
        return;
    }
}

void render_json_mode(OneshotPrinter& output, const agent::TurnEvent& event)
{
    switch (event.kind) {
    case agent::TurnEventKind::Status:
        oneshot_write_event(output, agent::ProgressHarness{std::string(event.text_view())});
        return;
    case agent::TurnEventKind::AgyPayload:
        if (const auto* step = std::get_if<accounts::AgyStep>(&event.payload))
            oneshot_write_event(output, agent::ProgressAgyStep{*step});
        return;
    case agent::TurnEventKind::ToolProgress:
        if (const auto* progress = std::get_if<agent::ToolProgressPayload>(&event.payload); progress && progress->event) {
            if (const agent::ProgressToolStart* start = started_call(*progress->event);
                start && web_args_hold_credential(*start))
                return;
            oneshot_write_event(output, *progress->event);
        }
        return;
    case agent::TurnEventKind::Text:
    case agent::TurnEventKind::Thinking:
    case agent::TurnEventKind::StepEnd:
    case agent::TurnEventKind::StepEndCosted:
    case agent::TurnEventKind::Retry:
    case agent::TurnEventKind::MessageStarted:
    case agent::TurnEventKind::RateLimits:
    case agent::TurnEventKind::RateWindow:
    case agent::TurnEventKind::History:
    case agent::TurnEventKind::LeanVerdict:
    case agent::TurnEventKind::CompactAttempt:
    case agent::TurnEventKind::CompactUsage:
    case agent::TurnEventKind::SummaryReport:
    case agent::TurnEventKind::CacheReason:
    case agent::TurnEventKind::CacheStats:
    case agent::TurnEventKind::ClearedItems:
    case agent::TurnEventKind::PendingCacheReport:
    case agent::TurnEventKind::PeerLetter:
    case agent::TurnEventKind::PersonMessage:
        (void)oneshot_output_print(output, event);
        return;
    }
}

} // namespace

namespace {

// What a call or a subagent spent: a call's own price (a web search, a generated image), and
// every exchange and priced call of a subagent at any depth of nesting.
void usage_totals_from_progress(ai::Usage& totals, const agent::ProgressEvent& event)
{
    if (const auto* done = event.as<agent::ProgressToolDone>()) {
        if (done->cost || done->cost_partial)
            ai::usage_add(totals, ai::Usage{.cost = done->cost, .cost_partial = done->cost_partial});
    } else if (const auto* nested = event.as<agent::ProgressNested>()) {
        if (!nested->inner)
            return;
        if (const auto* step = nested->inner->as<agent::ProgressStepEnd>())
            ai::usage_add(totals, step->usage);
        else
            usage_totals_from_progress(totals, *nested->inner);
    }
}

} // namespace

void usage_totals_from_event(ai::Usage& totals, const agent::TurnEvent& event)
{
    if (event.kind == agent::TurnEventKind::StepEnd || event.kind == agent::TurnEventKind::StepEndCosted) {
        if (const auto* step = std::get_if<agent::StepEndPayload>(&event.payload))
            ai::usage_add(totals, step->usage);
        return;
    }
    if (event.kind == agent::TurnEventKind::ToolProgress)
        if (const auto* progress = std::get_if<agent::ToolProgressPayload>(&event.payload); progress && progress->event)
            usage_totals_from_progress(totals, *progress->event);
}

void oneshot_event_render(OneshotPrinter& output, const agent::TurnEvent& event, bool verbose, bool json)
{
    // Words already printed of an answer that broke off are not the answer: the person is told
    // that the one asked for again replaces them.
    // Into a file or a pipe they were held and are dropped, so the answer is written once.
    if (event.kind == agent::TurnEventKind::Retry)
        if (const auto* retry = std::get_if<agent::RetryPayload>(&event.payload); retry && retry->words_dropped) {
            if (!oneshot_drop_held(output)) {
                oneshot_finish_line(output);
                oneshot_notice(output, state::translate_filled(agent::TEXT_ANSWER_BROKE_OFF, {retry->message}));
            }
        }
    if (json)
        render_json_mode(output, event);
    else
        render_text_mode(output, event, verbose);
}

std::unique_ptr<OneshotTurnListener> oneshot_event_sink(OneshotRunState& run, bool verbose)
{
    run.output = [verbose](OneshotPrinter& printer, const agent::TurnEvent& event) {
        oneshot_event_render(printer, event, verbose, printer.json);
        return true;
    };
    return std::make_unique<OneshotTurnListener>(run);
}

} // namespace quarnel::session
