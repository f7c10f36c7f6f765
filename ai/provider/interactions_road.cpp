#include "ai/provider/interactions_road.h"

#include "ai/provider/stream_request.h"
#include "text/white_space.h"

namespace quarnel::ai::provider {
namespace {

using http::TransportError;
using http::TransportErrorKind;

// Whether the reader holds anything but blank and comment lines after its last event.
bool stream_left_incomplete(const SseReader& sse)
{
    if (sse.overflow())
        return true;
    std::string_view rest = sse.unconsumed();
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = text::trim_ascii_white_space(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty() || line.front() == ':')
            continue;
        return true;
    }
    return false;
}

} // namespace

bool interactions_event_sink(InteractionsSinkState& state, std::string_view bytes)
{
    sse_feed(state.sse, bytes);
    while (const std::optional<SseEvent> event = sse_parse_events(state.sse)) {
        if (!event->data.empty())
            state.consumer(event->data);
        if (http::flag_is_set(state.stop))
            return false;
    }
    return !state.sse.overflow();
}

TransportError interactions_error_text(const TransportError& error)
{
    switch (error.kind) {
    case TransportErrorKind::Network: return TransportError::network(TEXT_INTERACTIONS_NETWORK);
    case TransportErrorKind::HttpStatus: return TransportError::http_status(error.status, TEXT_INTERACTIONS_REJECTED);
    case TransportErrorKind::Refused: return TransportError::refused(TEXT_INTERACTIONS_RECONNECT);
    case TransportErrorKind::BadAddress:
    case TransportErrorKind::BadAnswer:
    case TransportErrorKind::KeyRejected:
    case TransportErrorKind::TooLarge: return TransportError::bad_answer(TEXT_INTERACTIONS_INVALID);
    }
    return TransportError::bad_answer(TEXT_INTERACTIONS_INVALID);
}

http::HttpResult<void> interactions_stream_request(RequestConfig& config, std::string_view body,
                                                   const ChunkConsumer& consumer)
{
    if (config.identity_changed || config.refusal)
        return std::unexpected(interactions_error_text(TransportError::refused(TEXT_INTERACTIONS_RECONNECT)));
    http_client_close_if_idle(config.client, 55);

    InteractionsSinkState state{config.sse, consumer, config.client.stop};
    const bool reused = config.client.connection.has_value();
    http::StreamOutcome outcome = http::http_post_streaming(
        config.client, config.headers, body, reused,
        [&](std::string_view bytes) { return interactions_event_sink(state, bytes); });

    const bool incomplete = stream_left_incomplete(config.sse);
    config.sse.reset();

    if (outcome.kind != http::StreamOutcome::Kind::Completed || outcome.error) {
        const TransportError error =
            outcome.error ? *outcome.error : TransportError::bad_answer(TEXT_INTERACTIONS_INVALID);
        return std::unexpected(interactions_error_text(error));
    }
    const bool person_stopped = http::flag_is_set(config.client.cancel) || http::flag_is_set(config.client.stop);
    if (incomplete && !person_stopped)
        return std::unexpected(TransportError::bad_answer(TEXT_INTERACTIONS_INVALID));
    return {};
}

} // namespace quarnel::ai::provider
