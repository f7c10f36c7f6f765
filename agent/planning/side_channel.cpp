// agent/planning/side_channel.cpp: the side-channel request runner.
#include "agent/planning/side_channel.h"

#include <chrono>
#include <variant>
#include <vector>

#include "agent/exchange/request_controls.h"
#include "agent/model_resolve.h"
#include "agent/planning/side_request.h"
#include "agent/request_body.h"
#include "agent/request_parts.h"
#include "ai/stream/side_request.h"
#include "ai/stream_blocks.h"
#include "state/lang/lang.h"

namespace quarnel::agent {

namespace {

// The listener needs a callback, but a side request shows no progress; the answer is read from the
// stream state at the end.
void side_channel_ignore_delta(void*, const ai::TurnDelta&) {}

std::expected<ai::RequestControls, std::string> side_channel_controls(SessionProvider& provider,
                                                                      const SuggestContext& context,
                                                                      const SideChannelLimits& limits, ai::WireDialect dialect)
{
    const std::optional<ConnectionCapabilities> route = provider.model_capabilities(context.model);
    // A route that thinks regardless of the chosen effort also needs the thinking token limit, so
    // effort Off alone does not select the plain one.
    const bool thinks = context.effort != ai::EffortLevel::Off || side_route_always_thinks(route);
    return side_request_controls(route, dialect, context.model, context.effort,
                                 thinks ? limits.thinking_max_tokens : limits.plain_max_tokens);
}

// The answer's text blocks joined; a stream that ended in an error is the error's text.
std::expected<std::string, std::string> side_channel_text(ai::TurnStreamState& state)
{
    // Checked before the blocks are joined, so text that came in ahead of the error is dropped
    // rather than returned as a full answer.
    if (state.error)
        return std::unexpected(state.error->first + ": " + state.error->second);
    std::string text;
    const ai::ChatMessage message = ai::turn_stream_into_blocks(state);
    for (const ai::ContentBlock& block : message.blocks) {
        if (const auto* piece = std::get_if<ai::TextBlock>(&block))
            text += piece->text;
        else if (const auto* item = std::get_if<ai::RawJsonBlock>(&block))
            text += item->display_text; // an OpenAI Responses message arrives as its item
    }
    return text;
}

} // namespace

// Sends one prompt as a conversation of a single user message and returns the joined text. The
// refusals for provider, preflight, dialect, controls and body come before the send, and each
// failure returns as an error text.
std::expected<std::string, std::string> side_channel_request(SessionProvider& provider, const SuggestContext& context,
                                                             std::string_view system_prompt, std::string prompt,
                                                             const SideChannelLimits& limits,
                                                             std::optional<std::string_view> prefill)
{
    // The prompt is moved into the request's one message at once, so it is released on every way out.
    std::vector<ai::ChatMessage> messages(1);
    messages[0].role = ai::Role::User;
    messages[0].blocks.push_back(ai::TextBlock{std::move(prompt)});

    // The part before the first slash, or the whole name when there is none, as `find` then gives
    // npos.
    const std::string_view provider_name = std::string_view(context.provider).substr(0, context.provider.find('/'));
    if (provider_name == "agy-cli")
        return std::unexpected(std::string(state::translate_message(state::lang_translates_now(), TEXT_SIDE_CHANNEL_AGY)));
    if (std::optional<std::string> failure = provider.preflight())
        return std::unexpected(std::move(*failure));
    const ai::WireDialect dialect = provider.wire_dialect();
    // The upper bound depends on the order of the enumerators: a dialect added after the last one
    // named here is refused until the bound is moved.
    if (dialect == ai::WireDialect::OptionPicker || dialect > ai::WireDialect::DevinConnect)
        return std::unexpected(std::string(TEXT_SIDE_CHANNEL_CHOICE));

    auto resolved = side_channel_controls(provider, context, limits, dialect);
    if (!resolved)
        return std::unexpected(std::move(resolved.error()));
    // Kept as a named local because `parts` holds a pointer to it; it must outlive the writing of
    // the body.
    const ai::RequestControls controls = std::move(*resolved);
    RequestParts parts;
    parts.controls = &controls;
    parts.model = context.model;
    parts.provider = context.provider;
    parts.system_prompt = system_prompt;
    parts.history = messages;
    parts.temperature = 0.0;
    parts.prompt_caching = true;
    parts.prefill = prefill;
    const std::optional<std::string> body = side_request_body_write(parts, dialect);
    if (!body)
        return std::unexpected(std::string(TEXT_SIDE_CHANNEL_CHOICE));
    // Takes the same controls that shaped the body, so the provider's options and the request
    // agree.
    provider.apply_request_options(controls);

    ai::TurnStreamState state;
    state.repetition_check = false;
    ai::SideTextCounter counter;
    ai::StreamDecodeState decode;
    ai::SideRequestSink sink{counter, state, ai::TurnListener{nullptr, side_channel_ignore_delta}, dialect};
    // Captures locals by reference: the decoder and stream state carry over from chunk to chunk,
    // and the sink must not be called after this function returns.
    const ChunkSink chunks = [&](std::string_view chunk) {
        ai::side_request_stream_sink(sink, ai::stream_chunk_raw(decode, chunk));
    };
    const TimeLimit limit = std::chrono::seconds(limits.timeout_s);
    provider.set_response_head_limit(limit);
    std::optional<std::string> failure = provider.send_request(*body, limit, chunks);
    // The limit was set on the provider, not on the request, so it is cleared before the failure
    // check; otherwise a failed send would leave it in force for later requests.
    provider.set_response_head_limit(std::nullopt);
    if (failure)
        return std::unexpected(std::move(*failure));
    // A send that succeeded can still carry an error inside the stream, which comes back from here
    // as the error text.
    return side_channel_text(state);
}

} // namespace quarnel::agent
