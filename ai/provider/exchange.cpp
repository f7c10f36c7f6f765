#include "ai/provider/exchange.h"
#include "text/white_space.h"

#include <utility>

#include "ai/code_assist/events.h"
#include "ai/code_assist/gzip_choice.h"
#include "ai/code_assist/prepare.h"
#include "ai/dialects/chat_stream.h"

namespace quarnel::ai::provider {
namespace {

using http::StreamOutcome;
using Kind = http::StreamOutcome::Kind;

bool stopped(const http::HttpClient& client) { return http::flag_is_set(client.cancel) || http::flag_is_set(client.stop); }

http::HttpResult<void> result_of(StreamOutcome outcome)
{
    if (outcome.kind == Kind::Completed && !outcome.error)
        return {};
    if (outcome.error)
        return std::unexpected(std::move(*outcome.error));
    return std::unexpected(http::TransportError::network("the stream failed"));
}

// Posts once, and once more on a fresh connection when the kept one proved stale.
StreamOutcome post_with_stale_resend(http::HttpClient& client, const http::HeaderList& headers, std::string_view body,
                                     const http::StreamChunkSink& sink)
{
    const bool reused = client.connection.has_value();
    StreamOutcome outcome = http::http_post_streaming(client, headers, body, reused, sink);
    if (outcome.kind == Kind::Stale && reused) {
        client.connection.reset();
        client.idle_since.reset();
        outcome = http::http_post_streaming(client, headers, body, false, sink);
    }
    return outcome;
}

void forget_kept_header(http::HttpClient& client)
{
    if (client.kept_header_name)
        client.kept_header_value.reset();
}

bool headers_have(const http::HeaderList& headers, std::string_view name)
{
    return http::header_find(headers, name).has_value();
}

http::HttpResult<void> sse_road(RequestConfig& config, std::string_view body, const ChunkConsumer& consumer)
{
    SseSinkState state{config.sse, config.exchange_facts, consumer, config.client.stop};
    state.code_assist_mode = config.code_assist.has_value();
    code_assist::CodeAssistStreamFacts facts;
    std::string scratch;
    if (state.code_assist_mode)
        state.unwrap = [&](std::string_view data) { code_assist::code_assist_unwrap_event(data, facts, scratch, consumer); };

    // Large Code Assist bodies go out compressed where the host takes it; a host that refuses
    // is remembered and gets the plain body once more.
    std::optional<code_assist::GzipBody> gzip;
    if (state.code_assist_mode)
        gzip = code_assist::code_assist_gzip_choice(config.client.origin.host, config.headers, body);
    SseExchangeOutcome sent = gzip ? sse_exchange(config.client, state, gzip->headers, gzip->body)
                                   : sse_exchange(config.client, state, config.headers, body);
    if (gzip && sent.outcome.error && code_assist::code_assist_is_gzip_refusal(*sent.outcome.error, sent.event_seen)) {
        code_assist::gzip_refusing_hosts_add(config.client.origin.host);
        config.sse = SseReader{};
        sent = sse_exchange(config.client, state, config.headers, body);
    }
    if (config.code_assist)
        code_assist::code_assist_store_facts(*config.code_assist, std::move(facts));

    http::HttpResult<void> result = result_of(std::move(sent.outcome));
    if (result && config.provider_quirk && !state.done_seen && !stopped(config.client))
        result = std::unexpected(http::TransportError::network(TEXT_STREAM_DROPPED));

    if (config.sse.overflow()) {
        forget_kept_header(config.client);
        config.sse = SseReader{};
        return std::unexpected(http::TransportError::bad_answer("an SSE event exceeds " +
                                                                std::to_string(SSE_EVENT_LIMIT_MIB) + " MiB"));
    }

    // An event that never got its closing blank line. A gateway that answers a Chat Completions
    // request with a bare error object and no data line is still heard: the decoder reports it.
    const std::string_view left = text::trim_ascii_white_space(config.sse.unconsumed());
    if (config.wire_family == WireDialect::ChatCompletions && left.size() >= 8 && left.starts_with("{\"error\""))
        consumer(left);
    config.sse.reset();

    if (result) {
        if (config.turn_state_header && !headers_have(config.headers, *config.turn_state_header) &&
            config.client.kept_header_value && !config.client.kept_header_value->empty())
            config.headers.emplace_back(std::string(*config.turn_state_header), *config.client.kept_header_value);
        return result;
    }
    forget_kept_header(config.client);
    if (config.code_assist && result.error().kind == http::TransportErrorKind::HttpStatus)
        return std::unexpected(code_assist::code_assist_status_error(std::move(result).error(), config.client));
    return result;
}

http::HttpResult<void> raw_road(RequestConfig& config, std::string_view body, const ChunkConsumer& consumer)
{
    const StreamOutcome outcome = post_with_stale_resend(
        config.client, config.headers, body, [&](std::string_view bytes) { return sink_forward_raw(consumer, bytes); });
    http::HttpResult<void> result = result_of(outcome);
    if (!result && config.devin_session)
        devin::devin_assignment_drop(*config.devin_session);
    return result;
}

} // namespace


void warmup_adopt(RequestConfig& config)
{
    WarmupSlotHandle slot = std::exchange(config.warmup, nullptr);
    if (!slot)
        return;
    std::optional<http::HttpClient> warmed = warmup_slot_take(*slot);
    warmup_slot_release(std::move(slot));
    if (warmed)
        http::http_client_adopt_connection(config.client, std::move(*warmed));
}

bool sse_event_sink(SseSinkState& state, std::string_view bytes)
{
    sse_feed(state.sse, bytes);
    while (const std::optional<SseEvent> event = sse_parse_events(state.sse)) {
        const std::string_view data = event->data;
        if (data.empty())
            continue;
        if (data == "[DONE]") {
            state.done_seen = true;
            continue;
        }
        state.event_seen = true;
        if (RateLimitSnapshot limits = subscription_usage_read(data); !limits.empty())
            state.exchange_facts = limits;
        if (state.code_assist_mode && state.unwrap)
            state.unwrap(data);
        else
            state.consumer(data);
        if (http::flag_is_set(state.stop))
            return false;
    }
    return !state.sse.overflow();
}

bool sink_forward_raw(const ChunkConsumer& consumer, std::string_view bytes)
{
    consumer(bytes);
    return true;
}

SseExchangeOutcome sse_exchange(http::HttpClient& client, SseSinkState& state, const http::HeaderList& headers,
                                std::string_view body)
{
    StreamOutcome outcome = post_with_stale_resend(client, headers, body,
                                                   [&](std::string_view bytes) { return sse_event_sink(state, bytes); });
    return {std::move(outcome), state.event_seen};
}

http::HttpResult<void> provider_exchange(RequestConfig& config, std::string_view body, const ChunkConsumer& consumer)
{
    warmup_adopt(config);
    http_client_close_if_idle(config.client, 55);
    config.exchange_facts = {};

    std::string_view to_send = body;
    std::string enveloped;
    if (config.code_assist) {
        enveloped = code_assist::code_assist_prepare(*config.code_assist, body);
        to_send = enveloped;
    }
    if (config.devin_session) {
        auto prepared = devin::devin_prepare(*config.devin_session, config.client, body);
        if (!prepared)
            return std::unexpected(std::move(prepared).error());
        to_send = *prepared;
    }

    if (static_cast<uint8_t>(config.wire_family) < static_cast<uint8_t>(WireDialect::OptionPicker))
        return sse_road(config, to_send, consumer);
    return raw_road(config, to_send, consumer);
}

} // namespace quarnel::ai::provider
