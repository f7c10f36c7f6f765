/*
 * Turns events of the agent loop into `session.progress` notification lines and sends them to the
 * output. A turn event is either written directly by `rpc_progress_event_write` or first converted
 * to a progress item and passed to `rpc_progress_item_write`, so that both sources share one wire
 * form. A line is built between `begin`, which empties the writer, and `end`. A result of false
 * means that no line was built. `RpcProgressSink` keeps one writer for its lines, holds its lock
 * over both building and sending, and stops writing once a write has failed.
 */
#include "json/members.h"
#include "agent/turn_event.h"
#include "rpc/serve/progress.h"

#include "agent/journal/signature.h"
#include "agent/todo_json.h"
#include "rpc/serve/protocol.h"
#include "session/oneshot/progress_json.h"

namespace quarnel::rpc {

namespace {

using namespace agent;

// The view points into the argument's own string, so the optional must outlive the use of the
// result. An absent text and an empty one both come out as an empty view.
std::string_view or_empty(const std::optional<std::string>& text)
{
    return text ? std::string_view(*text) : std::string_view();
}

// Opens the notification line and its params object with `kind`; the caller writes the members and
// calls `end`.
void begin(json::JsonWriter& w, std::string_view kind)
{
    // Dropping the previous line here lets one writer serve many notifications without the callers
    // clearing it.
    json::jsonw_reset(w);
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "jsonrpc", "2.0");
    json::jsonw_member_string(w, "method", "session.progress");
    json::jsonw_key(w, "params");
    json::jsonw_begin_object(w);
    // An empty kind leaves the member out, and `params` then holds just what the caller adds.
    if (!kind.empty())
        json::jsonw_member_string(w, "kind", kind);
}

// Closes `params` and then the line's own object, the two that `begin` left open, so nested
// objects must be closed before this call.
void end(json::JsonWriter& w)
{
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);
}

// The payload carries the stop reason as a bare number. Just the numbers below `STOP_REASON_NONE`
// reach the cast; the rest give an empty word.
std::string_view stop_word(uint8_t stop)
{
    if (stop == ai::STOP_REASON_NONE || stop > ai::STOP_REASON_NONE)
        return {};
    return ai::stop_reason_word(static_cast<ai::StopReason>(stop));
}

// Builds the complete line, `end` included, so callers must not close it again. `stop` is written
// even when it is empty.
void write_step_end(json::JsonWriter& w, const ai::Usage& usage, std::string_view stop)
{
    begin(w, "step_end");
    json::jsonw_member_string(w, "stop", stop);
    json::jsonw_key(w, "usage");
    rpc_usage_write(w, usage);
    end(w);
}

// A subagent's events are looked into as deep as they go; only a fold's statistics surface.
const ProgressEvent* innermost(const ProgressEvent& event)
{
    // Follows `inner` one wrapper per round. The 64 rounds bound the walk: an event inside 63
    // wrappers is still found in the last round, while one inside 64 gives null and so no
    // notification.
    const ProgressEvent* at = &event;
    for (size_t depth = 0; depth < 64; ++depth) {
        const auto* nested = at->as<ProgressNested>();
        if (!nested)
            return at;
        // A wrapper without an event has nothing to report.
        if (!nested->inner)
            return nullptr;
        at = nested->inner.get();
    }
    return nullptr;
}

bool write_fold(json::JsonWriter& w, const TurnSignature& totals)
{
    // The check comes before `begin`, so a signature of another subject leaves the writer as it
    // was.
    if (totals.subject != SignatureSubject::Fold)
        return false;
    begin(w, "fold");
    json::jsonw_key(w, "signature");
    json::jsonw_begin_object(w);
    write_usage_json(totals, w);
    json::jsonw_end_object(w);
    end(w);
    return true;
}

} // namespace

// Writes a bare object without a key, so inside another object the caller writes the key first, as
// `write_step_end` does with `usage`.
void rpc_usage_write(json::JsonWriter& w, const ai::Usage& usage)
{
    json::jsonw_begin_object(w);
    json::jsonw_member_u64(w, "input", usage.input);
    json::jsonw_member_u64(w, "output", usage.output);
    json::jsonw_member_u64(w, "cache_read", usage.cache_read);
    json::jsonw_member_u64(w, "cache_write", usage.cache_write);
    // A zero count is left out, but the cost below is an optional: a known cost of 0 is still
    // written as `"cost":0`, and just an unknown one is missing.
    if (usage.web_search_requests != 0)
        json::jsonw_member_u64(w, "web_search_requests", usage.web_search_requests);
    if (usage.cost)
        json::jsonw_member_u64(w, "cost", *usage.cost);
    // The member appears just with the value true; its absence stands for false.
    if (ai::usage_cost_partial(usage)) {
        json::jsonw_key(w, "cost_partial");
        json::jsonw_bool(w, true);
    }
    json::jsonw_end_object(w);
}

// Picks the branch by the type held in the variant. Most branches open a line and write its
// members, then share the `end` at the bottom; those that return early have either written nothing
// or handed the whole line to a helper that closes it. When the result is false, the writer has
// not been touched.
bool rpc_progress_item_write(json::JsonWriter& w, const ProgressEvent& event)
{
    return std::visit(
        [&](const auto& e) -> bool {
            using T = std::decay_t<decltype(e)>;
            // These types have no notification. The chain has no final else: a new alternative
            // without a branch of its own would still compile and reach `end` with no `begin`
            // before it.
            if constexpr (std::is_same_v<T, ProgressInternal> || std::is_same_v<T, ProgressOutcome> ||
                          std::is_same_v<T, ProgressNoteCard>) {
                return false;
            } else if constexpr (std::is_same_v<T, ProgressText>) {
                begin(w, "text");
                json::jsonw_member_string(w, "text", e.text);
            } else if constexpr (std::is_same_v<T, ProgressThinking>) {
                begin(w, "thinking");
                json::jsonw_member_string(w, "text", e.text);
            } else if constexpr (std::is_same_v<T, ProgressToolStart>) {
                begin(w, "tool_start");
                json::jsonw_member_string(w, "id", or_empty(e.id));
                json::jsonw_member_string(w, "name", or_empty(e.name));
                session::tool_args_write_member(w, or_empty(e.args));
            } else if constexpr (std::is_same_v<T, ProgressToolDone>) {
                begin(w, "tool_done");
                json::jsonw_member_string(w, "id", or_empty(e.id));
                json::jsonw_member_string(w, "name", or_empty(e.name));
                json::jsonw_key(w, "is_error");
                json::jsonw_bool(w, e.is_error);
                if (e.cost)
                    json::jsonw_member_u64(w, "cost", *e.cost);
                if (e.cost_partial) {
                    json::jsonw_key(w, "cost_partial");
                    json::jsonw_bool(w, true);
                }
                if (e.reason)
                    json::jsonw_member_string(w, "reason", *e.reason);
            } else if constexpr (std::is_same_v<T, ProgressStepEnd>) {
                // The helper has already closed the line, so returning here skips the shared
                // `end`. A step without a stop reason gets an empty `stop`.
                write_step_end(w, e.usage, e.stop ? ai::stop_reason_word(*e.stop) : std::string_view());
                return true;
            } else if constexpr (std::is_same_v<T, ProgressBudget>) {
                begin(w, "budget");
                // Each of these limits is written when it is set, zero included:
                // `"requests_left":0` tells the client that none are left, while a missing member
                // tells it that the number is unknown.
                if (e.requests_left)
                    json::jsonw_member_u64(w, "requests_left", *e.requests_left);
                if (e.requests_limit)
                    json::jsonw_member_u64(w, "requests_limit", *e.requests_limit);
                if (e.tokens_left)
                    json::jsonw_member_u64(w, "tokens_left", *e.tokens_left);
                if (e.tokens_limit)
                    json::jsonw_member_u64(w, "tokens_limit", *e.tokens_limit);
                // At most one of the two members is written, and none when `reset` holds neither
                // form. A negative time becomes 0, since the conversion to unsigned would turn -1
                // into 18446744073709551615.
                if (const auto* in = std::get_if<BudgetResetIn>(&e.reset))
                    json::jsonw_member_u64(w, "reset_in", in->seconds);
                else if (const auto* at = std::get_if<BudgetResetAt>(&e.reset))
                    json::jsonw_member_u64(w, "reset_at", at->time < 0 ? 0 : uint64_t(at->time));
            } else if constexpr (std::is_same_v<T, ProgressNested>) {
                // Looks through all wrappers at once, so text or tool calls of a subagent give no
                // line of their own and just a fold signature gets through.
                const ProgressEvent* inner = innermost(event);
                const auto* signature = inner ? inner->as<ProgressSignature>() : nullptr;
                return signature && write_fold(w, signature->totals);
            } else if constexpr (std::is_same_v<T, ProgressPermission>) {
                begin(w, "permission");
                json::jsonw_member_string(w, "id", or_empty(e.id));
                json::jsonw_member_string(w, "name", or_empty(e.name));
                json::jsonw_member_string(w, "summary", or_empty(e.summary));
                json::jsonw_member_string(w, "decision", e.allowed ? "allow" : "deny");
                json::jsonw_member_string(w, "by", or_empty(e.by));
                // A duration of 0 and an absent checker are left out, whereas the other absent
                // texts of this kind are written as empty strings, so a client finds those members
                // in every permission line.
                if (e.took_ms != 0)
                    json::jsonw_member_u64(w, "took_ms", e.took_ms);
                json::jsonw_member_string(w, "reason", or_empty(e.reason));
                if (e.checker)
                    json::jsonw_member_string(w, "checker", *e.checker);
            } else if constexpr (std::is_same_v<T, ProgressCheck>) {
                begin(w, "check");
                json::jsonw_key(w, "usage");
                rpc_usage_write(w, e.usage);
            } else if constexpr (std::is_same_v<T, ProgressSteered>) {
                begin(w, "steered");
                json::jsonw_member_string(w, "text", e.text);
            } else if constexpr (std::is_same_v<T, ProgressRetry>) {
                begin(w, "retry");
                // Missing numbers are written as 0, so the three members are present in each retry
                // line.
                json::jsonw_member_u64(w, "attempt", uint32_t(e.attempt.value_or(0)));
                json::jsonw_member_u64(w, "of", uint32_t(e.of.value_or(0)));
                json::jsonw_member_u64(w, "wait_ms", uint32_t(e.wait_ms.value_or(0)));
                json::jsonw_member_string(w, "why", or_empty(e.why));
            } else if constexpr (std::is_same_v<T, ProgressTodo>) {
                begin(w, "todo");
                json::jsonw_key(w, "items");
                todo_items_write_json(e.steps, w);
            } else if constexpr (std::is_same_v<T, ProgressHarness>) {
                begin(w, "harness");
                json::jsonw_member_string(w, "text", e.text);
            } else if constexpr (std::is_same_v<T, ProgressSignature>) {
                return write_fold(w, e.totals);
            } else if constexpr (std::is_same_v<T, ProgressLean>) {
                begin(w, {});
            } else if constexpr (std::is_same_v<T, ProgressAgyStep>) {
                begin(w, "harness");
                // Sent under the same kind as a plain harness message, with a summary in `text`,
                // so a client that reads just `text` can show it; the step's own data follows
                // after it.
                std::string summary;
                session::agy_step_summary_text(e.step, summary);
                json::jsonw_member_string(w, "text", summary);
                session::agy_step_write_member(w, e.step);
            }
            end(w);
            return true;
        },
        event.value);
}

// When the result is false, the writer still holds whatever line was built before, so the caller
// must check the result before sending its text.
bool rpc_progress_event_write(json::JsonWriter& w, const TurnEvent& event)
{
    switch (event.kind) {
    case TurnEventKind::Text:
        begin(w, "text");
        json::jsonw_member_string(w, "text", event.text_view());
        end(w);
        return true;
    case TurnEventKind::Thinking:
        begin(w, "thinking");
        json::jsonw_member_string(w, "text", event.text_view());
        end(w);
        return true;
    // Both kinds give the same line; a cost shows up through the usage object when it is set.
    case TurnEventKind::StepEnd:
    case TurnEventKind::StepEndCosted:
        // The kind and the payload are separate fields, so the payload's type is checked here and
        // in the cases below. A mismatch gives no notification instead of an exception.
        if (const auto* step = std::get_if<StepEndPayload>(&event.payload)) {
            write_step_end(w, step->usage, stop_word(step->stop_reason));
            return true;
        }
        return false;
    case TurnEventKind::Retry:
        // Converted to the progress item so that a retry of the turn and one reported through a
        // tool are written by the same branch.
        if (const auto* retry = std::get_if<RetryPayload>(&event.payload))
            return rpc_progress_item_write(w, ProgressRetry{retry->attempt, retry->max_attempts, retry->wait_ms,
                                                            retry->message});
        return false;
    case TurnEventKind::ToolProgress:
        // The event pointer may be null, so it is tested before it is followed.
        if (const auto* progress = std::get_if<ToolProgressPayload>(&event.payload); progress && progress->event)
            return rpc_progress_item_write(w, *progress->event);
        return false;
    case TurnEventKind::Status:
        return rpc_progress_item_write(w, ProgressHarness{std::string(event.text_view())});
    case TurnEventKind::AgyPayload:
        if (const auto* step = std::get_if<accounts::AgyStep>(&event.payload))
            return rpc_progress_item_write(w, ProgressAgyStep{*step});
        return false;
    case TurnEventKind::LeanVerdict:
        begin(w, {});
        end(w);
        return true;
    case TurnEventKind::SummaryReport:
        // A report whose subject is not a fold is turned down by `write_fold` and gives no line.
        if (const auto* summary = std::get_if<SummaryReportPayload>(&event.payload); summary && summary->report)
            return write_fold(w, *summary->report);
        return false;
    case TurnEventKind::RateLimits:
        if (const auto* limits = std::get_if<ai::RateLimitSnapshot>(&event.payload))
            return rpc_progress_item_write(w, progress_budget_of(*limits));
        return false;
    // The silent kinds are listed without a `default`, so a compiler that warns about unhandled
    // enumerators can point out a newly added kind.
    case TurnEventKind::MessageStarted:
    case TurnEventKind::RateWindow:
    case TurnEventKind::History:
    case TurnEventKind::CompactAttempt:
    case TurnEventKind::CompactUsage:
    case TurnEventKind::CacheReason:
    case TurnEventKind::CacheStats:
    case TurnEventKind::ClearedItems:
    case TurnEventKind::PendingCacheReport:
    case TurnEventKind::PeerLetter:
    case TurnEventKind::PersonMessage:
        return false;
    }
    return false;
}

void rpc_note_write(json::JsonWriter& w, std::string_view text)
{
    begin(w, "note");
    json::jsonw_member_string(w, "text", text);
    end(w);
}

// `fill` runs while `params` is open. It must write whole members and close what it opens, or the
// two closings in `end` would hit the wrong objects.
void rpc_goal_event_write(json::JsonWriter& w, const std::function<void(json::JsonWriter&)>& fill)
{
    begin(w, "goal");
    fill(w);
    end(w);
}

// The caller must hold `m_lock` and have found `m_failure` empty; that is what keeps the first
// error from being replaced by a later one.
void RpcProgressSink::send_locked()
{
    if (Result<void> written = rpc_write_line(*m_output, m_writer.text()); !written)
        m_failure = written.error();
}

void RpcProgressSink::on_event(const TurnEvent& event)
{
    const std::lock_guard guard(m_lock);
    // The failure is tested first, so after a failed write no further line is even built.
    if (m_failure || !rpc_progress_event_write(m_writer, event))
        return;
    send_locked();
}

void RpcProgressSink::note(std::string_view text)
{
    // The lock covers building as well as sending, because both use the shared `m_writer`.
    const std::lock_guard guard(m_lock);
    if (m_failure)
        return;
    rpc_note_write(m_writer, text);
    send_locked();
}

void RpcProgressSink::write_line(const std::function<void(json::JsonWriter&)>& fill)
{
    const std::lock_guard guard(m_lock);
    if (m_failure)
        return;
    // The writer is passed as the last line left it, so `fill` must empty it and write a complete
    // line, as `rpc_goal_event_write` does. It runs under the lock, which is not recursive:
    // calling this sink from `fill` would deadlock.
    fill(m_writer);
    send_locked();
}

// Returns a copy taken under the lock, so it may be called while other threads are still sending
// events.
std::optional<Error> RpcProgressSink::failure() const
{
    const std::lock_guard guard(m_lock);
    return m_failure;
}

} // namespace quarnel::rpc
