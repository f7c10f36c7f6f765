#include "agent/planning/side_request.h"

#include "ai/stream/side_request.h"
#include "ai/stream_blocks.h"
#include "agent/dialect_turn.h"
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


bool stopped(const ai::http::SharedFlag& stop) { return stop && stop->load(); }

void ignore_delta(void*, const ai::TurnDelta&) {}

std::string translated(std::string_view english) { return std::string(state::translate_message(state::lang_translates_now(), english)); }

// What the finished stream answers, in the order the failures are told apart.
SideResult side_answer_read(ai::TurnStreamState& state, const ai::SideTextCounter& counter,
                            const ai::http::SharedFlag& stop, bool delegated)
{
    if (counter.over_cap)
        return std::unexpected(std::string(TEXT_SIDE_OVER_CAP));
    if (stopped(stop))
        return std::unexpected(std::string(TEXT_SIDE_CANCELLED));
    const ai::Usage usage = state.usage;
    const uint8_t reason = state.stop_reason;
    const bool stream_error = state.error.has_value();
    const ai::ChatMessage message = ai::turn_stream_into_blocks(state);
    SideAnswer answer;
    answer.usage = usage;
    answer.stop_reason = reason;
    for (const ai::ContentBlock& block : message.blocks) {
        if (std::holds_alternative<ai::ToolUseBlock>(block) || std::holds_alternative<ai::RawJsonBlock>(block)) {
            if (delegated)
                continue;
            return std::unexpected(std::string(TEXT_SIDE_TOOL_BLOCK));
        }
        if (const auto* text = std::get_if<ai::TextBlock>(&block))
            answer.text += text->text;
    }
    if (stream_error || reason == ai::STOP_REASON_NONE)
        return std::unexpected(std::string(TEXT_SIDE_UNFINISHED));
    switch (static_cast<ai::StopReason>(reason)) {
    case ai::StopReason::EndTurn:
    case ai::StopReason::StopSequence:
        return answer;
    case ai::StopReason::MaxTokens:
        if (answer.text.empty())
            return std::unexpected(translated(TEXT_SIDE_MAX_TOKENS));
        return answer;
    case ai::StopReason::ToolUse:
        return std::unexpected(std::string(TEXT_SIDE_TOOL_BLOCK));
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

} // namespace

std::optional<std::string> side_request_body_write(const RequestParts& parts, ai::WireDialect dialect)
{
    if (dialect == ai::WireDialect::OptionPicker || dialect > ai::WireDialect::DevinConnect)
        return std::nullopt;
    std::optional<WrittenBody> written = request_body_write(parts, dialect);
    if (!written)
        return std::nullopt;
    return std::move(written->body);
}

SideResult side_request_run(SideRequestProvider& provider, const TurnModel& settings, std::string_view account,
                            std::span<const ai::ChatMessage> history, const ai::http::SharedFlag& stop,
                            const SideRequestExtras* extras, bool delegated)
{
    if (stopped(stop))
        return std::unexpected(std::string(TEXT_SIDE_CANCELLED));
    const ai::WireDialect dialect = provider.wire_dialect();
    if (dialect == ai::WireDialect::OptionPicker)
        return std::unexpected(std::string(TEXT_SIDE_NO_TEXT));
    if (stop)
        provider.set_cancel_flag(stop);
    if (auto failure = provider.preflight())
        return std::unexpected(stopped(stop) ? std::string(TEXT_SIDE_CANCELLED) : std::move(*failure));

    const uint32_t configured = settings.output_limit != 0 ? settings.output_limit : settings.default_output_limit;
    ai::RequestControls controls;
    controls.max_tokens = std::clamp<uint32_t>(configured == 0 ? SIDE_REQUEST_MAX_OUTPUT : configured, 1,
                                               SIDE_REQUEST_MAX_OUTPUT);
    RequestParts parts;
    parts.controls = &controls;
    parts.model = state::model_ref_split(settings.name).name;
    parts.provider = account_provider(account);
    // The answer is no final answer of a turn: it is not asked for the follow-ups block.
    std::string system_prompt = settings.system_prompt;
    for (size_t at = system_prompt.find(FOLLOW_UPS_INSTRUCTION); at != std::string::npos;
         at = system_prompt.find(FOLLOW_UPS_INSTRUCTION, at))
        system_prompt.erase(at, FOLLOW_UPS_INSTRUCTION.size());
    parts.system_prompt = system_prompt;
    parts.history = history;
    parts.temperature = settings.temperature;
    parts.top_p = settings.top_p;
    if (extras) {
        parts.tools = extras->tools;
        parts.context_clearing = extras->context_clearing ? &*extras->context_clearing : nullptr;
        parts.server_search_on = extras->server_search_on;
        parts.foreign_thinking = extras->foreign_thinking;
        controls.verbosity = extras->verbosity;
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
    ai::SideRequestSink sink{counter, state, ai::TurnListener{nullptr, ignore_delta}, wire};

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
    const ChunkSink chunks = [&](std::string_view chunk) {
        if (!stopped(stop))
            ai::side_request_stream_sink(sink, ai::stream_chunk_raw(decode, chunk));
    };
    if (auto failure = provider.send_request(*body, chunks))
        return std::unexpected(stopped(stop) ? std::string(TEXT_SIDE_CANCELLED) : std::move(*failure));
    return side_answer_read(state, counter, stop, delegated);
}

} // namespace quarnel::agent
