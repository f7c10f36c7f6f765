/*
 * Runs one model request outside the conversation and turns what streams back into text or a
 * one-line failure. side_request_run checks the stop flag, the dialect and the provider's
 * preflight, settles output limit and effort, and lets side_request_controls map them onto the
 * route's capability record. The answer then comes either from a turn the provider leads itself or
 * from a written body whose chunks are decoded here. Both ways feed one sink, which fills a shared
 * stream state and text counter, and side_answer_read judges these once the stream is over.
 */
#include "agent/planning/side_request.h"

#include "ai/provider_items.h"
#include "ai/stream/side_request.h"
#include "ai/stream_blocks.h"
#include "agent/dialect_turn.h"
#include "agent/exchange/request_controls.h"
#include "agent/exchange_observations.h"
#include "agent/model_resolve.h"
#include "agent/request_assembly.h"
#include "agent/request_body.h"
#include "agent/request_parts.h"
#include "agent/prompt_sections.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"

#include <algorithm>
#include <variant>

namespace quarnel::agent {

namespace {


// An empty flag is allowed and means the run cannot be stopped by its caller.
bool stopped(const ai::http::SharedFlag& stop) { return stop && stop->load(); }

// Stands in when the caller gave no stream, so that the listener still has a function to call.
void ignore_delta(void*, const ai::TurnDelta&) {}

// `stream` is the address of the caller's SideStream; side_request_run picks this function only
// after checking that the pointer is set and that it holds a callable.
void stream_delta(void* stream, const ai::TurnDelta& delta)
{
    (*static_cast<const SideStream*>(stream))(delta);
}

std::string translated(std::string_view english) { return std::string(state::translate_message(state::lang_translates_now(), english)); }

// What the finished stream answers, in the order the failures are told apart.
SideResult side_answer_read(ai::TurnStreamState& state, const ai::SideTextCounter& counter,
                            const ai::http::SharedFlag& stop, bool delegated)
{
    if (counter.over_cap)
        return std::unexpected(std::string(TEXT_SIDE_OVER_CAP));
    // Once the flag is raised the run stops feeding the sink, so the state may hold a cut answer
    // that must not pass as a whole one.
    if (stopped(stop))
        return std::unexpected(std::string(TEXT_SIDE_CANCELLED));
    // Usage, stop reason and error are read out before the state is turned into a message, so
    // nothing below depends on what that conversion leaves in the state.
    const ai::Usage usage = state.usage;
    const uint8_t reason = state.stop_reason;
    const bool stream_error = state.error.has_value();
    const ai::ChatMessage message = ai::turn_stream_into_blocks(state);
    SideAnswer answer;
    answer.usage = usage;
    answer.stop_reason = reason;
    for (const ai::ContentBlock& block : message.blocks) {
        // A provider's item kept whole is text when it is a plain message part (a Responses
        // answer arrives as one), nothing when it is a thought, and a server block otherwise.
        const auto* raw = std::get_if<ai::RawJsonBlock>(&block);
        // An item the check objects to is not skipped: it falls through to the next test, where a
        // set `raw` is enough to make it count as a tool or server block.
        if (raw && !ai::content_item_json_check(raw->json)) {
            if (!ai::content_item_is_thought(raw->json))
                answer.text += raw->display_text;
            continue;
        }
        // Unless the run is delegated, a single such block fails the whole answer, even when text
        // came before it.
        if (std::holds_alternative<ai::ToolUseBlock>(block) || raw) {
            if (delegated)
                continue;
            return std::unexpected(std::string(TEXT_SIDE_TOOL_BLOCK));
        }
        // Texts are joined with nothing in between: blocks "ab" and "cd" give "abcd". Blocks of
        // other kinds add nothing and are no failure.
        if (const auto* text = std::get_if<ai::TextBlock>(&block))
            answer.text += text->text;
    }
    // Without a stop reason the end of the answer was not seen, so the text gathered so far is
    // dropped. The test also has to precede the cast below, since the "none" value stands for no
    // reason at all.
    if (stream_error || reason == ai::STOP_REASON_NONE)
        return std::unexpected(std::string(TEXT_SIDE_UNFINISHED));
    switch (static_cast<ai::StopReason>(reason)) {
    case ai::StopReason::EndTurn:
    case ai::StopReason::StopSequence:
        return answer;
    // An answer cut by the limit is still returned, and its stop_reason lets the caller see the
    // cut; it is a failure only when no text came at all.
    case ai::StopReason::MaxTokens:
        if (answer.text.empty())
            return std::unexpected(translated(TEXT_SIDE_MAX_TOKENS));
        return answer;
    // Holds for delegated runs too: their tool blocks are passed over above, but a turn that ends
    // on a call is still refused.
    case ai::StopReason::ToolUse:
        return std::unexpected(std::string(TEXT_SIDE_TOOL_BLOCK));
    // The reasons are spelled out without a default label, so a compiler can warn when StopReason
    // gains a value that nobody has placed.
    case ai::StopReason::PauseTurn:
    case ai::StopReason::Refusal:
    case ai::StopReason::MalformedToolCall:
    case ai::StopReason::Cancelled:
    case ai::StopReason::Blocked:
    case ai::StopReason::Other:
        break;
    }
    return std::unexpected(translated(TEXT_SIDE_RESPONSE_UNFINISHED));
}

// Which capability protocols a dialect speaks: a record made on another protocol says nothing
// about this request.
bool protocol_fits(ai::WireDialect dialect, ai::capability::ConnectionProtocol protocol)
{
    using P = ai::capability::ConnectionProtocol;
    // OptionPicker fits no protocol, so side_request_controls refuses a record for it. A new
    // dialect needs its own case here, otherwise it ends at the final return and its records are
    // refused as well.
    switch (dialect) {
    case ai::WireDialect::AnthropicMessages:
        return protocol == P::Anthropic || protocol == P::ClaudeCode;
    case ai::WireDialect::ChatCompletions:
        return protocol == P::OpenAiChat;
    case ai::WireDialect::GeminiGenerateContent:
        return protocol == P::Google || protocol == P::Antigravity;
    case ai::WireDialect::GeminiInteractions:
        return protocol == P::Interactions;
    case ai::WireDialect::OpenAiResponses:
        return protocol == P::OpenAiResponses || protocol == P::Muse;
    case ai::WireDialect::OptionPicker:
        return false;
    case ai::WireDialect::DevinConnect:
        return protocol == P::Devin;
    case ai::WireDialect::CursorAgent:
        return protocol == P::Cursor;
    }
    return false;
}

} // namespace

namespace {

// The model's facts on the route's record, as the resolver reads them; none without a record or
// when the resolver refuses the record.
std::optional<ai::capability::NativeFacts> route_facts(const std::optional<ConnectionCapabilities>& route)
{
    if (!route || !route->set.record)
        return std::nullopt;
    // Only the model's facts are wanted, so the resolver runs without an effort word and with
    // default flags.
    ExchangeObservations observations;
    observations.bound = route;
    auto resolution = agent_resolution_run(observations, std::nullopt, RequestControlFlags{});
    // There are two layers to test: the resolver may refuse, or succeed and still hold nothing.
    if (!resolution || !*resolution)
        return std::nullopt;
    return (*resolution)->facts;
}

} // namespace

bool side_route_always_thinks(const std::optional<ConnectionCapabilities>& route)
{
    const std::optional<ai::capability::NativeFacts> facts = route_facts(route);
    // False also covers not knowing: without a record, or with one the resolver refuses, there are
    // no facts to go by.
    return facts && facts->off_value.state == ai::capability::OffValue::State::Unsupported;
}

std::expected<ai::RequestControls, std::string> side_request_controls(const std::optional<ConnectionCapabilities>& route,
                                                                      ai::WireDialect dialect, std::string_view model,
                                                                      std::optional<ai::EffortLevel> effort,
                                                                      uint32_t output_limit)
{
    ai::RequestControls controls;
    // A limit of 0 goes out as 1. It is set before the route's adjustments, which work on these
    // same controls.
    controls.max_tokens = std::max<uint32_t>(output_limit, 1);
    // Adjustments count even when the route has no record, but only for the model they were made
    // for.
    if (route && route->scope.model == model)
        request_adjustments_apply(route->adjustments, controls);
    // With no record there is nothing to map the effort onto, so it is left out. This comes before
    // the model check: a route of another model is refused only if it has a record.
    if (!route || !route->set.record)
        return controls;
    if (route->scope.model != model)
        return std::unexpected(std::string(TEXT_SIDE_OTHER_MODEL));
    if (!protocol_fits(dialect, route->scope.protocol))
        return std::unexpected(std::string(TEXT_SIDE_OTHER_PROTOCOL));
    ExchangeObservations observations;
    observations.bound = route;
    RequestControlFlags flags;
    flags.output = output_limit;
    std::optional<std::string> word;
    if (effort)
        word = std::string(ai::effort_word(*effort));
    // An absent effort does not compare equal to Off, so it skips this block and goes to the
    // resolver without a word.
    if (effort == ai::EffortLevel::Off) {
        // Off goes out as the model's own way of saying it; a model that declares none takes its
        // lowest level, one that cannot stop thinking its default.
        const std::optional<ai::capability::NativeFacts> facts = route_facts(route);
        using State = ai::capability::OffValue::State;
        const State off = facts ? facts->off_value.state : State::Unknown;
        // A state other than these two keeps the word for Off. Unsupported sends no word; Unknown
        // sends "low" if the model names at least one effort, and no word otherwise.
        if (off == State::Unsupported)
            word.reset();
        else if (off == State::Unknown)
            word = facts && !facts->efforts.payload.names.empty() ? std::optional<std::string>("low") : std::nullopt;
    }
    auto resolution = agent_resolution_run(observations, word, flags);
    if (!resolution)
        return std::unexpected(resolution.error().message());
    // The resolver had nothing to say: the controls go out with the limit and the adjustments
    // alone.
    if (!*resolution)
        return controls;
    const accounts::EffectiveControls& effective = (*resolution)->controls.effective;
    controls.reasoning_effort = effective.native_effort;
    request_thinking_apply(effective, controls);
    return controls;
}

std::optional<std::string> side_request_body_write(const RequestParts& parts, ai::WireDialect dialect)
{
    // The comparison leans on the order of the enumerators: whatever stands after DevinConnect
    // counts as having no body of its own.
    if (dialect == ai::WireDialect::OptionPicker || dialect > ai::WireDialect::DevinConnect)
        return std::nullopt;
    std::optional<WrittenBody> written = request_body_write(parts, dialect);
    if (!written)
        return std::nullopt;
    return std::move(written->body);
}

SideResult side_request_run(SideRequestProvider& provider, const TurnModel& settings, std::string_view account,
                            std::span<const ai::ChatMessage> history, const ai::http::SharedFlag& stop,
                            const SideRequestExtras* extras, bool delegated, SideSend send,
                            const SideStream* stream)
{
    if (stopped(stop))
        return std::unexpected(std::string(TEXT_SIDE_CANCELLED));
    const ai::WireDialect dialect = provider.wire_dialect();
    if (dialect == ai::WireDialect::OptionPicker)
        return std::unexpected(std::string(TEXT_SIDE_NO_TEXT));
    // Installed before preflight, so that a stop can reach that call too. Without a flag the
    // provider is left as it was.
    if (stop)
        provider.set_cancel_flag(stop);
    // A stop during preflight can surface as a provider failure; the fixed "cancelled" text takes
    // its place, because callers compare it exactly.
    if (auto failure = provider.preflight())
        return std::unexpected(stopped(stop) ? std::string(TEXT_SIDE_CANCELLED) : std::move(*failure));

    // Zero means "not set" at both levels. A limit of 0 with a default of 8192 gives 8192, which
    // the cap brings down to 4096; 1000 stays 1000; with both at 0 the cap itself is used.
    const uint32_t configured = settings.output_limit != 0 ? settings.output_limit : settings.default_output_limit;
    const uint32_t output = std::min<uint32_t>(configured == 0 ? SIDE_REQUEST_MAX_OUTPUT : configured, SIDE_REQUEST_MAX_OUTPUT);
    const std::string_view model = state::model_ref_split(settings.name).name;
    const std::string_view provider_name = account_provider(account);
    // A side request is small: the session's effort is lowered to Low, except where the caller
    // keeps it or claude-code runs its own agent over Anthropic Messages.
    std::optional<ai::EffortLevel> effort = settings.effort;
    // Only the part before the first '/' is compared. Without a slash, find gives npos and substr
    // takes the whole name.
    const bool keep = (extras && extras->keep_effort)
                   || (provider_name.substr(0, provider_name.find('/')) == "claude-code"
                       && dialect == ai::WireDialect::AnthropicMessages);
    // Off is left alone, since Low would ask for more effort, not less.
    if (effort && !keep && *effort != ai::EffortLevel::Off)
        effort = ai::EffortLevel::Low;
    auto resolved = side_request_controls(provider.model_capabilities(model), dialect, model, effort, output);
    if (!resolved)
        return std::unexpected(std::move(resolved.error()));
    // `parts` keeps a pointer to this local, so it must stay in place until the request is out;
    // the verbosity set further down still reaches the request through it.
    ai::RequestControls controls = std::move(*resolved);
    RequestParts parts;
    parts.controls = &controls;
    parts.model = model;
    parts.provider = provider_name;
    // The answer is no final answer of a turn: it is not asked for the follow-ups block.
    const std::string system_prompt = follow_ups_instruction_cut(settings.system_prompt);
    parts.system_prompt = system_prompt;
    parts.history = history;
    parts.temperature = settings.temperature;
    parts.top_p = settings.top_p;
    if (extras) {
        parts.tools = extras->tools;
        // Points into the caller's extras rather than at a copy, so they have to outlive the
        // request.
        parts.context_clearing = extras->context_clearing ? &*extras->context_clearing : nullptr;
        parts.server_search_on = extras->server_search_on;
        parts.foreign_thinking = extras->foreign_thinking;
        controls.verbosity = extras->verbosity;
        // The split is a position inside the persona prompt, so it is taken over only together
        // with that prompt.
        if (extras->system_prompt) {
            parts.system_prompt = *extras->system_prompt;
            parts.system_split = extras->system_split;
        }
        parts.prompt_caching = extras->prompt_caching;
    }

    ai::TurnStreamState state;
    state.repetition_check = false;
    ai::SideTextCounter counter;
    ai::StreamDecodeState decode;
    const ai::WireDialect wire = dialect <= ai::WireDialect::DevinConnect ? dialect : ai::WireDialect::AnthropicMessages;
    // The const_cast only makes the pointer fit the listener; stream_delta casts it back to const
    // before calling.
    const ai::TurnListener listener = stream && *stream
                                          ? ai::TurnListener{const_cast<SideStream*>(stream), stream_delta}
                                          : ai::TurnListener{nullptr, ignore_delta};
    ai::SideRequestSink sink{counter, state, listener, wire};

    // Here the provider runs the turn itself: it gets the controls beforehand, no body is written,
    // `send` plays no part, and events arrive already decoded.
    if (dialect == ai::WireDialect::CursorAgent) {
        provider.apply_request_options(controls);
        auto forward = [&](const ai::StreamEvent& event) {
            if (!stopped(stop))
                ai::side_request_stream_sink(sink, ai::stream_chunk_event(event));
        };
        const SideLeadTurn led = provider.lead_turn(parts, ai::stream_event_sink(forward));
        switch (led.kind) {
        case SideLeadTurn::Kind::NotApplicable:
            return std::unexpected(std::string(TEXT_SIDE_NO_TEXT));
        case SideLeadTurn::Kind::Failed:
            return std::unexpected(stopped(stop) ? std::string(TEXT_SIDE_CANCELLED) : led.text);
        case SideLeadTurn::Kind::Done:
            break;
        }
        return side_answer_read(state, counter, stop, delegated);
    }

    const std::optional<std::string> body = side_request_body_write(parts, dialect);
    if (!body)
        return std::unexpected(std::string(TEXT_SIDE_NO_TEXT));
    // `decode` lives outside the lambda, so what the decoder knows carries over from one chunk to
    // the next. After a stop, further chunks are dropped undecoded.
    const ChunkSink chunks = [&](std::string_view chunk) {
        if (!stopped(stop))
            ai::side_request_stream_sink(sink, ai::stream_chunk_raw(decode, chunk));
    };
    std::optional<std::string> failure =
        send == SideSend::OneOff ? provider.send_one_off(*body, chunks) : provider.send_request(*body, chunks);
    // This can come after pieces have already reached `stream`, so a listener must be ready for an
    // answer that ends in a failure.
    if (failure)
        return std::unexpected(stopped(stop) ? std::string(TEXT_SIDE_CANCELLED) : std::move(*failure));
    return side_answer_read(state, counter, stop, delegated);
}

} // namespace quarnel::agent
