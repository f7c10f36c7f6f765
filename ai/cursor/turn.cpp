// ai/cursor/turn.cpp: the turn driver over the Run request and the Run stream.
#include "ai/cursor/turn.h"

#include <algorithm>

#include "ai/cursor/run_request.h"
#include "ai/cursor/run_stream.h"
#include "ai/provider/stream_request.h"
#include "platform/wall_clock.h"

namespace quarnel::ai::cursor {

namespace {

using http::HttpResult;
using http::TransportError;
using provider::CursorOpenRun;
using provider::CursorRunState;
using provider::CursorSessionState;
using provider::RequestConfig;

constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
constexpr uint64_t FNV_PRIME = 0x100000001b3ull;
constexpr uint64_t REFRESH_MARGIN_MS = 60'000;
constexpr uint64_t REFRESH_BACKOFF_MS = 60'000;

struct HistoryFnv {
    uint64_t value = FNV_OFFSET;
    void byte(uint8_t b)
    {
        value ^= b;
        value *= FNV_PRIME;
    }
    void text(std::string_view t)
    {
        const uint64_t length = t.size();
        for (int i = 0; i < 8; ++i)
            byte(static_cast<uint8_t>(length >> (8 * i)));
        for (char c : t)
            byte(static_cast<uint8_t>(c));
    }
};

void run_reset(std::unique_ptr<CursorRunState>& run)
{
    if (run)
        h2::h2_reset_stream(run->stream);
    run.reset();
}

bool cursor_asks_sign_in(const TransportError& error)
{
    return error.kind == http::TransportErrorKind::HttpStatus &&
           (error.status == 401 || (error.status == 403 && error.text.find("unauthenticated") != std::string::npos));
}

// Whether the turn only carries the results the paused Run waits for.
bool run_continues(const CursorOpenRun& open, const CursorTurn& turn, std::string_view key)
{
    const CursorRunState& run = *open.run;
    if (run.model != turn.model || run.conversation_key != key || run.pending_calls.empty())
        return false;
    if (turn.messages.size() != open.message_count + 2)
        return false;
    if (cursor_history_hash(turn.messages.first(open.message_count)) != open.history_hash)
        return false;
    const ChatMessage& assistant = turn.messages[open.message_count];
    const ChatMessage& user = turn.messages[open.message_count + 1];
    if (assistant.role != Role::Assistant || user.role != Role::User)
        return false;
    size_t uses = 0;
    for (const ContentBlock& block : assistant.blocks) {
        const auto* use = std::get_if<ToolUseBlock>(&block);
        if (!use)
            continue;
        ++uses;
        const auto results = std::ranges::count_if(user.blocks, [&](const ContentBlock& b) {
            const auto* result = std::get_if<ToolResultBlock>(&b);
            return result && result->tool_use_id == use->id;
        });
        if (results != 1)
            return false;
        if (std::ranges::find(run.pending_calls, use->id, &CursorPendingExec::tool_call_id) == run.pending_calls.end())
            return false;
    }
    return uses == run.pending_calls.size() && user.blocks.size() == run.pending_calls.size();
}

// Hands each stream event on unchanged and notes that one reached the caller, so a failure can
// tell whether the person saw part of the answer.
struct EventSeenSink {
    StreamEventSink inner;
    bool* seen;
    void operator()(const StreamEvent& event) const
    {
        *seen = true;
        inner(event);
    }
};

EventSeenSink event_seen_sink(bool& seen, StreamEventSink inner) { return {inner, &seen}; }

struct Attempt {
    HttpResult<void> result;
    bool events_sent = false;
};

HttpResult<void> results_send(CursorSessionState& state, CursorRunState& run, const ChatMessage& user)
{
    for (const ContentBlock& block : user.blocks) {
        const auto* result = std::get_if<ToolResultBlock>(&block);
        if (!result)
            continue;
        auto match = cursor_tool_result_encode(run.pending_calls, result->tool_use_id, *result, state.reply);
        if (!match)
            return std::unexpected(cursor_encode_failure(match.error()));
        if (*match == CursorPendingMatch::Found)
            QUARNEL_TRY(h2::h2_send_message(run.stream, state.reply));
    }
    return {};
}

Attempt turn_run(RequestConfig& config, const CursorTurn& turn, StreamEventSink events)
{
    CursorSessionState& state = *config.cursor_session->state;
    bool sent = false;
    EventSeenSink seen = event_seen_sink(sent, events);
    const CursorEventSink sink{stream_event_sink(seen), turn.model, turn.russian};
    const CursorCancel cancel{config.client.cancel, state.session_stop, config.client.stop};

    if (!state.facts)
        state.facts = cursor_client_facts_new(state.chosen_shell);
    const std::string token = provider::headers_current_credential(config.headers);
    const CursorTurnRequest request{.model = turn.model,
                                    .conversation_key = state.conversation_key,
                                    .token = token,
                                    .messages = turn.messages,
                                    .tools = turn.tools,
                                    .system = turn.system && !turn.system->empty() ? turn.system : std::nullopt,
                                    .facts = &*state.facts};

    std::unique_ptr<CursorRunState> run;
    if (state.open_run) {
        CursorOpenRun open = std::move(*state.open_run);
        state.open_run.reset();
        if (cancel.set()) {
            run_reset(open.run);
        } else if (run_continues(open, turn, state.conversation_key)) {
            run = std::move(open.run);
        } else {
            run_reset(open.run);
        }
    }
    if (cancel.set()) {
        CursorBlockTracker blocks;
        cursor_finish_cancelled(blocks, sink);
        return {{}, sent};
    }
    if (state.conversation_key != state.last_conversation_key) {
        state.blobs = {};
        state.last_conversation_key = state.conversation_key;
    }

    if (run) {
        if (auto results = results_send(state, *run, turn.messages.back()); !results) {
            run_reset(run);
            return {std::unexpected(std::move(results).error()), sent};
        }
    } else {
        auto opened = cursor_request_build(state, request, config.client.cancel);
        if (!opened)
            return {std::unexpected(std::move(opened).error()), sent};
        run = std::move(*opened);
    }
    CursorErrorResult read = cursor_run_stream(state, *run, sink, cancel);
    if (read && *read == CursorStreamOutcome::RetryWithoutCustomPrompt && !cancel.set()) {
        run_reset(run);
        if (std::ranges::find(state.refused_prompt_keys, state.conversation_key) == state.refused_prompt_keys.end())
            state.refused_prompt_keys.push_back(state.conversation_key);
        auto opened = cursor_request_build(state, request, config.client.cancel);
        if (!opened)
            return {std::unexpected(std::move(opened).error()), sent};
        run = std::move(*opened);
        read = cursor_run_stream(state, *run, sink, cancel);
    }
    if (!read) {
        run_reset(run);
        return {std::unexpected(std::move(read).error()), sent};
    }
    switch (*read) {
    case CursorStreamOutcome::PausedForTools:
        state.open_run = CursorOpenRun{std::move(run), turn.messages.size(), cursor_history_hash(turn.messages)};
        break;
    case CursorStreamOutcome::TurnEnded: run.reset(); break;
    default: run_reset(run); break;
    }
    return {{}, sent};
}

// Ahead of time: only a token that expires within a minute, and not during the back-off.
void refresh_ahead(RequestConfig& config)
{
    if (!config.token_refresher || config.token_expires_ms == 0)
        return;
    const uint64_t now = platform::unix_time_millis();
    if (config.token_expires_ms > now + REFRESH_MARGIN_MS || now < config.next_refresh_check_ms)
        return;
    if (!provider::token_refresh_if_due(config, false))
        config.next_refresh_check_ms = now + REFRESH_BACKOFF_MS;
}

} // namespace

uint64_t cursor_history_hash(std::span<const ChatMessage> messages)
{
    HistoryFnv h;
    for (const ChatMessage& message : messages) {
        h.byte(message.role == Role::User ? 1 : 0);
        for (const ContentBlock& block : message.blocks) {
            if (const auto* text = std::get_if<TextBlock>(&block)) {
                h.byte(1);
                h.text(text->text);
            } else if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
                h.byte(2);
                h.text(thinking->text);
            } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
                h.byte(3);
                h.text(use->id);
                h.text(use->name);
                h.text(use->arguments);
            } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
                h.byte(4);
                h.byte(result->is_error ? 1 : 0);
                h.text(result->tool_use_id);
                h.text(result->content);
            } else {
                h.byte(5);
            }
        }
        h.byte(0xFF);
    }
    return h.value;
}

void cursor_conversation_reset(RequestConfig& config)
{
    if (!config.cursor_session || !config.cursor_session->state)
        return;
    CursorSessionState& state = *config.cursor_session->state;
    if (state.open_run) {
        run_reset(state.open_run->run);
        state.open_run.reset();
    }
    state.blobs = {};
}

HttpResult<CursorTurnOutcome> cursor_turn_with_reauth(RequestConfig& config, const CursorTurn& turn,
                                                      StreamEventSink events)
{
    if (!config.cursor_session)
        return CursorTurnOutcome::NotCursor;
    const auto identity_changed = [] {
        return std::unexpected(TransportError::refused(provider::TEXT_IDENTITY_CHANGED));
    };
    if (config.identity_changed || !config.cursor_session->state)
        return identity_changed();
    if (config.refusal)
        return std::unexpected(TransportError::refused(*config.refusal));
    refresh_ahead(config);

    Attempt attempt = turn_run(config, turn, events);
    if (!attempt.result && cursor_asks_sign_in(attempt.result.error()) && !attempt.events_sent) {
        bool again = false;
        if (config.token_refresher)
            again = provider::token_refresh_if_due(config, true);
        else
            again = provider::credential_reload(config).kind == provider::ReloadOutcomeKind::InstalledResend;
        if (again && !config.identity_changed && config.cursor_session->state) {
            attempt = turn_run(config, turn, events);
            if (!attempt.result && cursor_asks_sign_in(attempt.result.error()) && config.token_refresher)
                config.next_refresh_check_ms = platform::unix_time_millis() + REFRESH_BACKOFF_MS;
        }
    }
    if (config.identity_changed)
        return identity_changed();
    if (!attempt.result) {
        TransportError error = std::move(attempt.result).error();
        if (cursor_asks_sign_in(error) && config.sign_in_hint)
            error.text = *config.sign_in_hint;
        return std::unexpected(std::move(error));
    }
    return CursorTurnOutcome::Done;
}

} // namespace quarnel::ai::cursor
