/*
 * Drives one answer of a claude session. claude_answer_read takes lines one by one: stream events
 * are rewritten into the session's event buffer and passed to the sink, control requests are
 * answered on the way, and rate limits, the version and assistant errors are noted in passing.
 * After message_stop it reads on until a line shows that the turn is over or a request is left
 * pending. Flags in the session carry state between lines and from one answer to the next, so the
 * order of reads matters. A result line that reports an error is turned into a classified failure.
 */
#include "accounts/claude/claude_answer.h"

#include "accounts/claude/dotted_version.h"
#include "accounts/claude/home.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace quarnel::accounts {

namespace {

using C = ClaudeFailureClass;

// These texts are searched for as bytes, without parsing the event, so they match only JSON
// written without spaces and with the members in this order.
constexpr std::string_view THINKING_START = R"("content_block":{"type":"thinking")";
constexpr std::string_view REDACTED_START = R"("content_block":{"type":"redacted_thinking")";
// The opening quote belongs to the pattern, so the prefix is found only at the start of a JSON
// string.
constexpr std::string_view BRIDGE_PREFIX = "\"mcp__c__";
constexpr std::string_view USAGE_OPEN = R"("usage":{)";
// Goes in directly behind the opening brace of `usage`; its closing comma relies on another member
// following.
constexpr std::string_view UNMETERED = R"("output_unmetered":true,)";

std::optional<C> by_api_error(std::string_view api)
{
    if (api == "api_key_auth_disabled" || api == "org_disabled_credential" || api == "invalid_credential_header")
        return C::BadApiKey;
    if (api == "gateway_session_expired" || api == "gateway_signin_required")
        return C::SignInNeeded;
    if (api == "claude_code_version_too_old")
        return C::TooOld;
    return std::nullopt;
}

std::optional<C> by_error(std::string_view error)
{
    if (error == "overloaded" || error == "server_error")
        return C::Transient;
    if (error == "rate_limit" || error == "billing_error")
        return C::UsageLimit;
    if (error == "account_on_hold" || error == "verification_required" || error == "oauth_org_not_allowed")
        return C::AccessRefused;
    if (error == "authentication_failed")
        return C::SignInNeeded;
    if (error == "cloud_credential_error")
        return C::BadApiKey;
    return std::nullopt;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Ends the reading on a cancel: claude is interrupted and what was streamed stands.
ClaudeResult<void> interrupt(ClaudeSession& session)
{
    // `interrupted` is set only once the interrupt has gone through; a failure is returned first
    // and leaves the flag as it was.
    QUARNEL_TRY(claude_turn_interrupt(session, "[]"));
    session.interrupted = true;
    return {};
}

} // namespace

// Weighs the evidence from the most exact to the vaguest: claude's api_error, its error name, the
// HTTP status, then the wording of the message. The first that gives a class wins, except that the
// wording may refine a sign-in verdict.
ClaudeError claude_result_failure(std::string_view result, const std::optional<ClaudeAssistantError>& assistant,
                                  std::optional<uint16_t> status)
{
    std::string message = "claude: ";
    // `result` is raw JSON. A string is unescaped; any other value, or a string that cannot be
    // read, is shown as it stands.
    if (json_raw_kind(result) == '"') {
        json::JsonReader reader(result);
        auto raw = json::json_read_string(reader);
        message += raw ? claude_unescape(raw->bytes) : text::utf8_lossy(result);
    } else {
        message += text::utf8_lossy(result);
    }
    const std::string lowered = text::ascii_lower(message);
    const std::optional<C> by_text = claude_failure_classify(lowered);
    std::optional<C> chosen;
    if (assistant)
        chosen = by_api_error(assistant->api_error);
    if (!chosen && assistant)
        chosen = by_error(assistant->error);
    if (!chosen) {
        // The status noted with the assistant error goes before the one on the result line. A
        // status outside the cases below, such as 400, decides nothing and leaves the choice to
        // the text.
        const std::optional<uint16_t> code = assistant && assistant->status ? assistant->status : status;
        if (code) {
            if (*code == 401)
                chosen = by_text == C::BadApiKey ? C::BadApiKey : C::SignInNeeded;
            else if (*code == 403)
                chosen = contains(lowered, "forbidden") || contains(lowered, "organization") ||
                                 contains(lowered, "on hold") || contains(lowered, "not allowed")
                             ? C::AccessRefused
                             : C::SignInNeeded;
            else if (*code == 408 || (*code >= 500 && *code <= 599))
                chosen = C::Transient;
            else if (*code == 429)
                chosen = by_text == C::UsageLimit ? C::UsageLimit : C::Transient;
        }
    }
    // Sign-in needed is the broadest verdict, so a more exact reading of the text replaces it:
    // "authentication_failed" with a text classed as BadApiKey ends as BadApiKey.
    if (chosen == C::SignInNeeded && by_text && *by_text != C::SignInNeeded)
        chosen = by_text;
    if (!chosen)
        chosen = by_text.value_or(C::Unavailable);
    return {std::move(message), *chosen};
}

// The returned type is a view and not a copy; on the quick path it points into `event`, which must
// outlive it. `out` receives the whole event, changed or not.
std::string_view claude_event_rewrite(ClaudeSession& session, std::string_view event, std::string& out)
{
    std::string_view type;
    // The usual opening {"type":" is nine characters long, so the type starts at index 9 and no
    // JSON lookup is needed. An event with its members in another order takes the lookup below.
    if (event.size() > 8 && event.starts_with(R"({"type":")")) {
        const size_t end = event.find('"', 9);
        type = event.substr(9, end == std::string_view::npos ? std::string_view::npos : end - 9);
    } else if (auto found = json_object_get_string_raw(event, "type")) {
        type = found->body;
    }
    out.assign(event);
    if (type == "content_block_start") {
        if (contains(event, THINKING_START) || contains(event, REDACTED_START))
            session.thinking_seen = true;
        if (const size_t at = out.find(BRIDGE_PREFIX); at != std::string::npos) {
            session.bridge_tool_seen = true;
            // The erase starts behind the quote and is one shorter than the pattern:
            // "mcp__c__read" becomes "read". Only the first match in the event is changed.
            out.erase(at + 1, BRIDGE_PREFIX.size() - 1);
        }
    } else if (type == "message_delta") {
        // After a thinking block, "usage":{"output_tokens":5} becomes
        // "usage":{"output_unmetered":true,"output_tokens":5}.
        if (session.thinking_seen)
            if (const size_t at = out.find(USAGE_OPEN); at != std::string::npos)
                out.insert(at + USAGE_OPEN.size(), UNMETERED);
    } else if (type == "message_start") {
        // The flag covers one message; left set, it would mark the usage of a later message
        // without thinking.
        session.thinking_seen = false;
    }
    return type;
}

void claude_rate_limits_note(ClaudeSession& session, std::string_view raw)
{
    // The model in use now goes first; the session's configured model stands in while none is
    // known.
    const std::string_view model = session.current_model.empty() ? session.model : session.current_model;
    session.rate_limits = claude_rate_limit_event_parse(raw, model, session.account);
}

// Returns at the end of the answer, on a stop, or with the first failure. A session serves several
// calls, and a result line that the previous call left unread is dealt with here.
ClaudeResult<void> claude_answer_read(ClaudeSession& session, const ClaudeEventSink& sink,
                                      const std::function<bool()>& stopped)
{
    // Cleared for each answer, because the end of the answer asks whether this one used a bridge
    // tool.
    session.bridge_tool_seen = false;
    // An empty `stopped` is allowed and means that the answer is never cancelled.
    const auto is_stopped = [&] { return stopped && stopped(); };
    for (;;) {
        QUARNEL_TRY(claude_read_next(session));
        ClaudeLine line = claude_line_parse(session, session.line);
        switch (line.kind) {
        case ClaudeLineKind::StreamEvent: {
            // Asked before the sink, so that an event arriving after a cancel is not shown, and
            // once more after it, as the cancel may come while the sink runs.
            if (is_stopped())
                return interrupt(session);
            // The type is copied because the view it comes from does not own its text.
            const std::string type(claude_event_rewrite(session, line.raw, session.event_buffer));
            sink(session.event_buffer);
            if (type == "message_stop") {
                // A request already pending ends the reading at once: the caller has to act before
                // claude goes on. Otherwise the inner loop looks for the line that closes the turn
                // and passes over the kinds it does not name.
                if (!session.pending.empty())
                    return {};
                for (;;) {
                    QUARNEL_TRY(claude_read_next(session));
                    // A copy, so that what is parsed from the line does not depend on session.line
                    // while a request is answered.
                    const std::string text = session.line;
                    ClaudeLine next = claude_line_parse(session, text);
                    if (next.kind == ClaudeLineKind::ControlRequest) {
                        QUARNEL_TRY(claude_control_request_answer(session, next.request_id, next.raw));
                        if (!session.pending.empty())
                            return {};
                    } else if (next.kind == ClaudeLineKind::RateLimitEvent) {
                        claude_rate_limits_note(session, next.raw);
                        // The result line of this answer is still unread. The flag tells the next
                        // call to skip it, so that an old error is not taken for a failure of the
                        // new answer.
                        session.rate_limit_seen = true;
                        return {};
                    } else if (next.kind == ClaudeLineKind::Result) {
                        // The answer was streamed whole; what the line says after it changes nothing.
                        if (session.bridge_tool_seen)
                            session.seen_messages = 0;
                        return {};
                    }
                }
            }
            if (is_stopped())
                return interrupt(session);
            break;
        }
        case ClaudeLineKind::ControlRequest: {
            // Request and id are copied before the answer is made, so they do not hang on the
            // parsed line.
            const std::string request(line.raw);
            const std::string id = line.request_id;
            QUARNEL_TRY(claude_control_request_answer(session, id, request));
            break;
        }
        case ClaudeLineKind::AssistantError:
            // Only noted here; the result line that follows turns it into the failure and clears
            // it.
            session.last_assistant_error = ClaudeAssistantError{line.error, line.api_error, line.api_error_status};
            break;
        case ClaudeLineKind::SystemInit: {
            const std::string version = line.version;
            if (claude_version_recorded() != version)
                claude_version_record(version);
            const auto seen = version_parse_dotted(version);
            const auto least = version_parse_dotted(CLAUDE_MIN_VERSION);
            // A version that cannot be parsed is let through; only one known to be lower stops the
            // session.
            if (seen && least && *seen < *least)
                return std::unexpected(ClaudeError{"claude " + version + " is older than quarnel needs (" +
                                                       std::string(CLAUDE_MIN_VERSION) + "): `claude update`",
                                                   C::TooOld});
            break;
        }
        case ClaudeLineKind::Result:
            // This result belongs to the answer that ended on a rate-limit event. It is dropped
            // even when it reports an error, and the flag is spent so that the next result counts.
            if (session.rate_limit_seen) {
                session.rate_limit_seen = false;
                break;
            }
            // A result without an error does not end the reading here; the end comes through
            // message_stop.
            if (!line.is_error)
                break;
            return std::unexpected(claude_result_failure(line.result, std::exchange(session.last_assistant_error, std::nullopt),
                                                         line.api_error_status));
        case ClaudeLineKind::RateLimitEvent:
            claude_rate_limits_note(session, line.raw);
            break;
        case ClaudeLineKind::ControlResponse:
        case ClaudeLineKind::Ignored:
        case ClaudeLineKind::Malformed:
            break;
        }
    }
}

} // namespace quarnel::accounts
