// session/worker/turn_event_sink.cpp: agent events to `TurnStream` updates. The tool-call batch
// reports its calls, decisions and subagents as progress events; each progress record maps to the
// stream number of its meaning.
#include "session/worker/turn_event_sink.h"

#include <algorithm>
#include <cstdint>

#include "agent/turn_event.h"
#include "agent/agent_session.h"
#include "agent/capability_wiring.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "session/run/checkout/journal_recorder.h"

namespace quarnel::session {

namespace {

TurnStreamUpdate update_of(uint8_t kind)
{
    TurnStreamUpdate update;
    update.kind = kind;
    return update;
}

// An absent value and a real 0 both come out as 0. Larger values stop at UINT32_MAX, since a plain
// cast would turn 4294967296 into 0.
uint32_t clamp32(std::optional<uint64_t> value)
{
    return value ? uint32_t(std::min<uint64_t>(*value, UINT32_MAX)) : 0;
}

// Tries the record's types one after another. Those with a form of their own are copied into the
// update's plain fields, the others travel whole in `progress`, and a type not named here gives no
// update.
std::optional<TurnStreamUpdate> from_progress(const agent::ProgressEvent& progress)
{
    using namespace agent;
    if (const auto* text = progress.as<ProgressText>()) {
        TurnStreamUpdate update = update_of(TURN_STREAM_TEXT);
        update.text = text->text;
        return update;
    }
    if (const auto* thinking = progress.as<ProgressThinking>()) {
        TurnStreamUpdate update = update_of(TURN_STREAM_THINKING);
        update.text = thinking->text;
        return update;
    }
    if (const auto* start = progress.as<ProgressToolStart>()) {
        TurnStreamUpdate update = update_of(TURN_STREAM_TOOL_START);
        // The stream has no absent strings: a missing id, name or argument text becomes an empty
        // one.
        update.id = start->id.value_or("");
        update.name = start->name.value_or("");
        update.text = start->args.value_or("");
        return update;
    }
    if (const auto* done = progress.as<ProgressToolDone>()) {
        TurnStreamUpdate update = update_of(TURN_STREAM_TOOL_DONE);
        update.id = done->id.value_or("");
        update.name = done->name.value_or("");
        // Must be set before the fallback below, which copies it into the text of a failed call
        // that came without output.
        update.reason = done->reason.value_or("");
        update.text = done->output;
        update.detail = done->detail;
        update.lines = done->lines;
        // A record without its output (read back from a child's line): the error's reason
        // stands for the output of a failed call.
        if (done->is_error && update.text.empty())
            update.text = update.reason;
        update.is_error = done->is_error;
        update.cost = done->cost;
        update.cost_partial = done->cost_partial;
        return update;
    }
    if (const auto* step = progress.as<ProgressStepEnd>()) {
        TurnStreamUpdate update = update_of(TURN_STREAM_STEP_END);
        update.usage = step->usage;
        // A step whose stop reason was not reported gets the explicit none value, so the reader
        // needs no second flag.
        update.stop = step->stop ? uint8_t(*step->stop) : ai::STOP_REASON_NONE;
        return update;
    }
    if (const auto* check = progress.as<ProgressCheck>()) {
        TurnStreamUpdate update = update_of(TURN_STREAM_CHECK);
        update.usage = check->usage;
        return update;
    }
    if (const auto* steered = progress.as<ProgressSteered>()) {
        TurnStreamUpdate update = update_of(TURN_STREAM_STEERED);
        update.text = steered->text;
        return update;
    }
    if (const auto* retry = progress.as<ProgressRetry>()) {
        TurnStreamUpdate update = update_of(TURN_STREAM_RETRY);
        update.text = retry->why.value_or("");
        // The progress record holds optional 64-bit numbers and the stream 32-bit ones, hence the
        // clamp; a missing limit of attempts reads as 0.
        update.attempt = clamp32(retry->attempt);
        update.attempts = clamp32(retry->of);
        update.wait_ms = clamp32(retry->wait_ms);
        return update;
    }
    if (const auto* harness = progress.as<ProgressHarness>()) {
        TurnStreamUpdate update = update_of(TURN_STREAM_HARNESS);
        update.text = harness->text;
        return update;
    }
    // These records are not taken apart: the number says which one it is and the whole record goes
    // along. The 0 is never sent, because the last branch returns first.
    uint8_t kind = 0;
    if (progress.is<ProgressBudget>())
        kind = TURN_STREAM_BUDGET;
    else if (progress.is<ProgressNested>())
        kind = TURN_STREAM_NESTED;
    else if (progress.is<ProgressPermission>())
        kind = TURN_STREAM_PERMISSION;
    else if (progress.is<ProgressTodo>())
        kind = TURN_STREAM_TODO;
    else if (progress.is<ProgressSignature>())
        kind = TURN_STREAM_SIGNATURE;
    else if (progress.is<ProgressOutcome>())
        kind = TURN_STREAM_OUTCOME;
    else if (progress.is<ProgressLean>())
        kind = TURN_STREAM_LEAN;
    else if (progress.is<ProgressAgyStep>())
        kind = TURN_STREAM_AGY_EVENT;
    else if (progress.is<ProgressNoteCard>())
        kind = TURN_STREAM_NOTE_CARD;
    else
        return std::nullopt;
    TurnStreamUpdate update = update_of(kind);
    update.progress = progress;
    return update;
}

// The connection's rate-limit snapshot after an exchange: the provider's figures as the budget
// of the turn.
TurnStreamUpdate budget_of(const ai::RateLimitSnapshot& limits)
{
    // Put in the same form as a budget reported through tool progress, so both sources reach the
    // UI as one kind of update.
    agent::ProgressBudget budget = agent::progress_budget_of(limits);
    TurnStreamUpdate update = update_of(TURN_STREAM_BUDGET);
    update.progress = agent::ProgressEvent(std::move(budget));
    return update;
}

} // namespace

// The kind picks the case, but the payload is checked as well: when the two do not match, the
// result is no update rather than a half-filled one. The rate window is the exception, as it goes
// out even without its payload.
std::optional<TurnStreamUpdate> turn_stream_update_from(const agent::TurnEvent& event)
{
    using agent::TurnEventKind;
    switch (event.kind) {
    case TurnEventKind::MessageStarted:
        return update_of(TURN_STREAM_REQUEST_START);
    case TurnEventKind::Text:
    case TurnEventKind::Thinking: {
        TurnStreamUpdate update = update_of(event.kind == TurnEventKind::Text ? TURN_STREAM_TEXT : TURN_STREAM_THINKING);
        // The view is copied into a string of the update's own, because the update is handed to
        // another thread and can outlive the event.
        update.text = std::string(event.text_view());
        return update;
    }
    case TurnEventKind::StepEnd:
    // Both kinds carry the same payload and look alike in the stream; the posting function treats
    // them alike too when it reports the usage.
    case TurnEventKind::StepEndCosted:
        if (const auto* step = std::get_if<agent::StepEndPayload>(&event.payload)) {
            TurnStreamUpdate update = update_of(TURN_STREAM_STEP_END);
            update.usage = step->usage;
            update.stop = step->stop_reason;
            return update;
        }
        return std::nullopt;
    // Three things can end in no update here: another payload, a payload without an event inside,
    // and a record that `from_progress` does not map.
    case TurnEventKind::ToolProgress:
        if (const auto* progress = std::get_if<agent::ToolProgressPayload>(&event.payload); progress && progress->event)
            return from_progress(*progress->event);
        return std::nullopt;
    case TurnEventKind::Retry:
        if (const auto* retry = std::get_if<agent::RetryPayload>(&event.payload)) {
            // The same stream number as a retry reported as progress, but this payload's numbers
            // are assigned directly, and this path alone fills `words_dropped`.
            TurnStreamUpdate update = update_of(TURN_STREAM_RETRY);
            update.text = retry->message;
            update.attempt = retry->attempt;
            update.attempts = retry->max_attempts;
            update.wait_ms = retry->wait_ms;
            update.words_dropped = retry->words_dropped;
            return update;
        }
        return std::nullopt;
    case TurnEventKind::Status:
        // A note of the loop for the person: shown as a harness note.
        if (const auto* status = std::get_if<agent::StatusPayload>(&event.payload)) {
            TurnStreamUpdate update = update_of(TURN_STREAM_HARNESS);
            update.text = status->text;
            return update;
        }
        return std::nullopt;
    case TurnEventKind::RateWindow: {
        // Built before the payload is looked at, so an event without a window still gives an
        // update, with `usage_window` left at its default.
        TurnStreamUpdate update = update_of(TURN_STREAM_USAGE_WINDOW);
        if (const auto* window = std::get_if<accounts::ClaudePlanWindow>(&event.payload))
            update.usage_window = *window;
        return update;
    }
    case TurnEventKind::PersonMessage:
        // What the person typed into the running turn, shown where it joined the conversation.
        if (const auto* status = std::get_if<agent::StatusPayload>(&event.payload)) {
            // Shares its number with `ProgressSteered`, so a message that joined the turn looks
            // the same whichever way it was reported.
            TurnStreamUpdate update = update_of(TURN_STREAM_STEERED);
            update.text = status->text;
            return update;
        }
        return std::nullopt;
    case TurnEventKind::LeanVerdict:
        if (const auto* lean = std::get_if<agent::LeanVerdictPayload>(&event.payload)) {
            // Here the update carries the summary as text, while a `ProgressLean` record under the
            // same number carries the record in `progress`. A reader of this kind has to handle
            // both.
            TurnStreamUpdate update = update_of(TURN_STREAM_LEAN);
            update.text = lean->summary;
            return update;
        }
        return std::nullopt;
    case TurnEventKind::AgyPayload:
        if (const auto* step = std::get_if<accounts::AgyStep>(&event.payload)) {
            TurnStreamUpdate update = update_of(TURN_STREAM_AGY_EVENT);
            // Wrapped as a progress record so that a step arriving as its own event and one
            // arriving through tool progress have the same shape.
            update.progress = agent::ProgressEvent(agent::ProgressAgyStep{*step});
            return update;
        }
        return std::nullopt;
    case TurnEventKind::RateLimits:
        if (const auto* limits = std::get_if<ai::RateLimitSnapshot>(&event.payload))
            return budget_of(*limits);
        return std::nullopt;
    // Named one by one instead of under a `default`, so a compiler that checks switches over enums
    // can point out a new kind that nobody has placed yet.
    case TurnEventKind::CacheReason:
    case TurnEventKind::PendingCacheReport:
    case TurnEventKind::ClearedItems:
    case TurnEventKind::CacheStats:
    case TurnEventKind::PeerLetter:
    case TurnEventKind::History:
    case TurnEventKind::CompactAttempt:
    case TurnEventKind::CompactUsage:
    case TurnEventKind::SummaryReport:
        return std::nullopt;
    }
    return std::nullopt;
}

void turn_event_sink_record(agent::LiveSession& journal, const agent::AgentState& agent, const agent::TurnEvent& event)
{
    // Shown answer text goes on from the conversation it answers: the prompt is journaled before
    // the first of it.
    if (event.kind == agent::TurnEventKind::Text && journal.anchor < agent.history.size())
        (void)agent::session_record_messages(journal, agent.history);
    // Runs for every kind of event, and after the messages, so that a record about shown text
    // never stands before the prompt it answers.
    journal_record_turn_event(journal, event);
}

// Works in two parts: first what the request itself carried (effort, budget, speed), then what is
// known of the model's levels. The first part is returned even when the second has nothing to add.
// `effort` is 0 when a level went out, with its word beside it, 1 when thinking was off, and
// otherwise keeps its default.
std::optional<TurnStreamRequestSent> turn_request_sent(const agent::AgentState& agent)
{
    // The scratch is checked before its controls are reached. Either one missing means there is no
    // request to report on.
    if (!agent.turn_scratch || !agent.turn_scratch->sent_controls)
        return std::nullopt;
    const ai::RequestControls& controls = *agent.turn_scratch->sent_controls;
    TurnStreamRequestSent sent;
    sent.model = agent.model;
    sent.account = agent.account_text;
    // The order decides which control wins: a named effort comes before the thinking switch, and
    // that before a budget. A request with effort "high" and a budget of 8000 is reported as
    // "high".
    if (controls.reasoning_effort && !controls.reasoning_effort->empty()) {
        sent.effort = 0;
        sent.effort_word = *controls.reasoning_effort;
    } else if (controls.thinking_mode && controls.thinking_mode->kind == ai::ThinkingMode::Kind::Disabled) {
        sent.effort = 1;
    } else if (controls.thinking_budget && *controls.thinking_budget != 0 && !agent.effort_text.empty()) {
        // A thinking budget is the chosen level put in tokens: the level went out.
        sent.effort = 0;
        // The request holds just a number in this case, so the word is taken from the agent's own
        // setting.
        sent.effort_word = agent.effort_text;
    }
    sent.budget = controls.max_tokens;
    // Either sign is enough: a service tier that is not empty, or fast mode.
    sent.faster = (controls.service_tier && !controls.service_tier->empty()) || controls.fast_mode;
    const std::optional<agent::RequestCapability>& request = agent.observations.request;
    // Thinking switched off in the connection's own way (no control at all, or its off word as
    // the effort) is thinking off, whichever word carried it.
    if (request && request->resolved && request->controls.requested.thinking.is_off()) {
        // Overrules what was set above, so it must come after it. If the off word went out as the
        // effort, the branch above stored it as a level; here it becomes 1 and the word is
        // cleared.
        sent.effort = 1;
        sent.effort_word.clear();
    }
    // The record of a model the connection's list does not name tells nothing of its levels.
    const std::optional<agent::ConnectionCapabilities>& bound = agent.observations.bound;
    // Leaves `resolved`, `control` and the levels at their defaults, so the reader can tell that
    // nothing is known of them from a model known to have none.
    if (!request || !request->resolved || (bound && agent::capability_set_names_nothing(bound->set)))
        return sent;
    using ai::capability::ControlState;
    const accounts::ResolvedCapabilities& resolved = *request->resolved;
    const auto& efforts = resolved.facts.efforts;
    sent.resolved = true;
    sent.refused = resolved.refused_efforts;
    switch (efforts.state) {
    case ControlState::Unknown:
        sent.control = SentEffortControl::Unknown;
        // The default word is passed on in this state alone, and only when it is known itself.
        if (resolved.native_default.state == ai::capability::DefaultWord::State::Known)
            sent.default_word = resolved.native_default.value;
        break;
    case ControlState::Unsupported:
        sent.control = SentEffortControl::None;
        break;
    case ControlState::Fixed:
        sent.control = SentEffortControl::Fixed;
        // A fixed effort is given as a list of one: the known default, or else the first name.
        // With names "low" and "high" and no known default the list is just "low"; with neither it
        // stays empty.
        if (efforts.payload.default_effort.state == ai::capability::DefaultWord::State::Known)
            sent.levels.push_back(efforts.payload.default_effort.value);
        else if (!efforts.payload.names.empty())
            sent.levels.push_back(efforts.payload.names.front());
        break;
    case ControlState::Controllable:
        sent.control = SentEffortControl::Levels;
        // The names are passed on in the order in which they were resolved.
        sent.levels = efforts.payload.names;
        break;
    }
    return sent;
}

bool turn_event_sink_post(const AppEventSender& sender, const agent::TurnEvent& event, const agent::AgentState* agent)
{
    // An event without an update returns false as well: the result says whether the UI is gone,
    // not whether something was posted.
    std::optional<TurnStreamUpdate> update = turn_stream_update_from(event);
    if (!update)
        return false;
    // The sent controls are read while the update is still at hand, as the last line moves it
    // away. Without an agent the step's end goes out without them.
    if (agent && update->kind == TURN_STREAM_STEP_END)
        update->sent = turn_request_sent(*agent);
    // Each exchange's usage also feeds the session's spend that `/usage` shows.
    if (update->kind == TURN_STREAM_STEP_END && (event.kind == agent::TurnEventKind::StepEnd ||
                                                 event.kind == agent::TurnEventKind::StepEndCosted))
        (void)app_event_post(sender, AppEventUsageUpdate{update->usage});
    // This post alone decides the result. The usage goes out before it and its failure is dropped;
    // a step end that came in as tool progress posts no usage update at all.
    return app_event_post(sender, AppEventTurnStream{std::move(*update)});
}

} // namespace quarnel::session
