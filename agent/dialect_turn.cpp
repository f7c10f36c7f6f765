// agent/dialect_turn.cpp: write, send and decode one request; check the finished stream.
#include "agent/dialect_turn.h"
#include "agent/tool_families.h"
#include "agent/provider_connection.h"
#include "agent/turn_event.h"
#include "agent/answer_tail.h"

#include "ai/devin/request.h"
#include "ai/dialects/anthropic_request.h"
#include "ai/dialects/chat_request.h"
#include "ai/dialects/gemini_request.h"
#include "ai/dialects/responses_request.h"
#include "ai/stream/decode.h"
#include "ai/stream/repetition.h"
#include "ai/stream_blocks.h"
#include "ai/http/uuid.h"
#include "agent/exchange_helpers.h"
#include "agent/agent_session.h"
#include "agent/cache_report_items.h"
#include "agent/exchange/answer_extras.h"
#include "agent/exchange/exchange_corrections.h"
#include "agent/exchange/gemini_continuation.h"
#include "agent/exchange/held_text.h"
#include "agent/exchange/interactions_turn.h"
#include "agent/exchange/request_controls.h"
#include "agent/exchange/side_turn.h"
#include "agent/exchange/transient_failure.h"
#include "agent/exchange_retry.h"
#include "agent/model_resolve.h"
#include "agent/output_limit.h"
#include "agent/run/loop_opening.h"
#include "agent/run/turn_services.h"
#include "agent/stream_sink.h"
#include "state/lang/lang.h"
#include "agent/permissions/context.h"
#include "agent/request_body.h"
#include "agent/request_buffer.h"
#include "agent/history_install.h"
#include "json/writer.h"
#include "state/models/model_ref.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <variant>

namespace quarnel::agent {

namespace {

// The stream's end: the follow-ups block leaves the answer's last text block and its prompts are
// kept; a block left empty goes with it.
std::optional<std::vector<std::string>> follow_ups_take_from(std::vector<ai::ContentBlock>& content, uint8_t stop)
{
    auto last = content.end();
    for (auto it = content.begin(); it != content.end(); ++it)
        if (std::holds_alternative<ai::TextBlock>(*it))
            last = it;
    if (last == content.end())
        return std::nullopt;
    FollowUpsTake take;
    take.options = FollowUpsOptions{};
    take.ended_normally = stop == static_cast<uint8_t>(ai::StopReason::EndTurn);
    std::string& text = std::get<ai::TextBlock>(*last).text;
    if (!answer_follow_ups_take(take, text))
        return std::nullopt;
    if (text.empty())
        content.erase(last);
    return std::move(take.prompts);
}


using Clock = std::chrono::steady_clock;

struct ChunkTiming {
    uint64_t count = 0;
    std::optional<Clock::duration> first;
    Clock::time_point start;
    Clock::time_point last;
    Clock::duration longest_gap{};
};

// The record of the chunk's arrival: the time to the first chunk, else the gap since the last.
void chunk_timing_update(ChunkTiming& timing)
{
    const Clock::time_point now = Clock::now();
    if (!timing.first)
        timing.first = now - timing.start;
    else if (now - timing.last > timing.longest_gap)
        timing.longest_gap = now - timing.last;
    timing.last = now;
    ++timing.count;
}

// One send's flag, lent to the connection and to the person's steering queue (whose "send them
// now" raises it) until the turn takes it back (on every way out).
class SendFlagLoan {
public:
    SendFlagLoan(ProviderConnection& connection, PersonMessageQueue* steering, ai::http::SharedFlag flag)
        : m_connection(connection), m_steering(steering)
    {
        connection_send_flag_set(connection, flag);
        if (m_steering)
            steer_step_flag_lend(*m_steering, std::move(flag));
    }
    ~SendFlagLoan() { take_back(); }
    SendFlagLoan(const SendFlagLoan&) = delete;
    SendFlagLoan& operator=(const SendFlagLoan&) = delete;

    void take_back()
    {
        if (!m_lent)
            return;
        m_lent = false;
        connection_send_flag_set(m_connection, nullptr);
        if (m_steering)
            steer_step_flag_lend(*m_steering, nullptr);
    }

private:
    ProviderConnection& m_connection;
    PersonMessageQueue* m_steering;
    bool m_lent = true;
};

uint64_t to_ms(Clock::duration d)
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Cuts every text and thinking block at the start of its repetition.
void degenerate_blocks_cut(ai::TurnStreamState& state)
{
    for (ai::StreamBlock& block : state.blocks) {
        if (block.kind != ai::StreamBlockKind::Text && block.kind != ai::StreamBlockKind::Thinking)
            continue;
        const ai::RepetitionLoop loop = ai::stream_detect_repetition_loop(block.text);
        if (loop.found)
            block.text.resize(loop.start);
        block.raw_json.clear();
    }
}

bool block_has_content(const ai::StreamBlock& block)
{
    switch (block.kind) {
    case ai::StreamBlockKind::Text:
    case ai::StreamBlockKind::Raw:
        return !block.text.empty();
    case ai::StreamBlockKind::ToolUse:
        return true;
    default:
        return false;
    }
}

std::string_view model_shown_name(std::string_view model) { return state::model_ref_split(model).name; }

bool turn_stop_raised(const AgentState& agent) { return agent.stop && agent.stop->load(); }

// Sleeps in slices of at most 100 ms; false as soon as the person stops the run.
bool wait_unless_stopped(const AgentState& agent, std::chrono::seconds wait)
{
    const Clock::time_point until = Clock::now() + wait;
    for (;;) {
        if (turn_stop_raised(agent))
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= until)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(100)));
    }
}

// A Gemini answer that broke off is continued from the text received so far: after a send that
// ended cut, or after a passing failure once text had arrived. The outcome of the continuation
// replaces the send's.
ConnResult<void> gemini_answer_continue(ConnResult<void> sent, ai::TurnStreamState& state,
                                        ai::GeminiStreamState& decoder, std::string_view body, const AgentState& agent,
                                        ProviderConnection& connection, ContinuationRepeat& repeat,
                                        const ChunkSink& chunk_sink)
{
    ContinuationContext context;
    context.send = [&](std::string_view continued, bool& arrived) {
        continuation_repeat_reset(repeat, stream_answer_text(state));
        return connection_send_request(connection, continued, [&](std::string_view chunk) {
            if (!state.stopped)
                arrived = true;
            chunk_sink(chunk);
        });
    };
    context.wait = [&](std::chrono::seconds wait) { return wait_unless_stopped(agent, wait); };
    context.stopped = [&] { return turn_stop_raised(agent) || agent_steer_cut_raised(agent); };
    context.retry_after = [&] { return connection_retry_after(connection); };
    if (sent)
        return gemini_continuation_resume(state, decoder, body, context);
    std::string text = stream_answer_text(state);
    if (turn_stop_raised(agent) || agent_steer_cut_raised(agent) || state.stopped || text.empty()
        || !stream_failure_is_transient(connection_error_text(sent.error())))
        return sent;
    gemini_partial_usage_carry(decoder);
    if (turn_blocks_degenerate(state))
        return sent;
    std::string continued = continuation_body(body, text);
    ConnResult<void> outcome = gemini_continuation_send(state, decoder, std::move(continued), std::move(text), context);
    if (outcome)
        outcome = gemini_continuation_resume(state, decoder, body, context);
    return outcome;
}

} // namespace


std::optional<uint16_t> provider_answer_status(std::string_view text)
{
    constexpr std::string_view LEAD = "the provider answered ";
    const size_t at = text.find(LEAD);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = text.substr(at + LEAD.size());
    uint32_t value = 0;
    size_t digits = 0;
    while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9')
        value = value * 10 + static_cast<uint32_t>(rest[digits++] - '0');
    if (digits != 3 || (rest.size() > 3 && rest[3] >= '0' && rest[3] <= '9'))
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::string billing_advice_add(std::string text, std::string_view provider)
{
    if (provider != "subq" && provider != "silkcompute" && provider != "abliteration")
        return text;
    if (provider_answer_status(text) != 402)
        return text;
    const bool plan = provider == "silkcompute" && text.find("plan_limit_reached") != std::string::npos;
    text += "\n";
    text += state::translate_message(state::lang_translates_now(), plan ? TEXT_ADVICE_PLAN_USED : TEXT_ADVICE_OUT_OF_CREDITS);
    return text;
}

void server_search_cost_apply(ai::Usage& usage, std::string_view provider, ai::WireDialect dialect, std::string_view model)
{
    if (usage.web_search_requests == 0 || usage.cost)
        return;
    uint64_t price = 0;
    if (provider == "xai" && dialect == ai::WireDialect::OpenAiResponses)
        price = 5000000000;
    else if (provider == "openai" && dialect == ai::WireDialect::OpenAiResponses)
        price = 10000000000;
    else if (provider == "google" && dialect == ai::WireDialect::GeminiGenerateContent && model.starts_with("gemini-3"))
        price = 14000000000;
    if (price == 0) {
        usage.cost_partial = true;
        return;
    }
    const uint64_t searches = usage.web_search_requests;
    usage.cost = searches > std::numeric_limits<uint64_t>::max() / price ? std::numeric_limits<uint64_t>::max() : searches * price;
}

bool turn_blocks_degenerate(const ai::TurnStreamState& state)
{
    if (state.stopped)
        return true;
    for (const ai::StreamBlock& block : state.blocks)
        if ((block.kind == ai::StreamBlockKind::Text || block.kind == ai::StreamBlockKind::Thinking)
            && ai::stream_detect_repetition_loop(block.text).found)
            return true;
    return false;
}

void dialect_turn_run(ExchangeResult& result, AgentState& agent, ProviderConnection& connection, ai::WireDialect dialect,
                      TurnListener& events)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    const std::string_view provider = account_provider(agent.account_text);
    agent.exchange_stopped = false;
    agent.exchange_cut = false;
    if (agent.hooks)
        if (auto refusal = agent.hooks->check_request(agent.model, agent.history.size())) {
            result = std::unexpected(TurnError::refusal(std::string(TEXT_EXTENSION_FORBIDDEN) + *refusal));
            return;
        }
    if (dialect == ai::WireDialect::OptionPicker) {
        result = std::unexpected(TurnError::refusal(std::string(TEXT_OPTION_PICKER_NO_TURN)));
        return;
    }
    if (agent.stop)
        connection_set_cancel_flag(connection, agent.stop);
    // Delegated back ends ask about their own tool calls through this context.
    shared_permission_context_ensure(agent);
    if (auto ready = connection_preflight(connection); !ready) {
        result = std::unexpected(TurnError::provider_text(connection_error_text(ready.error())));
        return;
    }
    (void)crew_posts_deliver(agent);
    agent_thread_id_ensure(agent);
    if (auto resolved = agent_resolve_model(agent, connection, dialect); !resolved) {
        result = std::unexpected(TurnError::resolution(resolved.error().code, resolved.error().text));
        return;
    }
    // Raised when the answer turns degenerate, so that the connection stops reading at once.
    const ai::http::SharedFlag send_flag = std::make_shared<std::atomic<bool>>(false);
    SendFlagLoan loan(connection, scratch.person_messages.get(), send_flag);
    const std::chrono::nanoseconds running_time = turn_running_time(scratch.clock, Clock::now());
    scratch.last_request_size = 0;
    scratch.timing_present = false;

    if (agent.model_record.name.empty())
        agent.model_record.name = agent.model;
    const RequestPrepareInputs in = request_prepare_inputs(agent, dialect, std::chrono::system_clock::now());
    // The exchange's lowered output limit holds until the model changes.
    std::optional<uint32_t> lowered_cap = agent.observations.output_limit_override;

    ai::TurnStreamState state;
    // With follow-ups on, each text block's tail is held back while it may become the block.
    state.markers_enabled = scratch.assembly.follow_ups_on;
    bool degenerate_stop = false;
    ShownTextListener shown_events(events);
    StreamSink sink{state, shown_events, degenerate_stop};

    if (dialect == ai::WireDialect::CursorAgent) {
        // A side question waiting now would wait for nothing: it gets its answer at once.
        if (scratch.side_slot)
            side_slot_answer_no_wire(*scratch.side_slot);
        const ai::RequestControls controls = request_controls_build(agent, dialect, 0, false);
        scratch.sent_controls = std::make_shared<const ai::RequestControls>(controls);
        history_growers_rebind(agent);
        auto led = delegated_turn_request_run(scratch.assembly, agent.model_record, in, lowered_cap, &controls,
                                              connection, false, agent.thread_id, stream_sink_events(sink));
        if (!led)
            result = std::unexpected(TurnError::provider_text(connection_error_text(led.error())));
        else if (*led == LeadTurnOutcome::NotApplicable)
            result = std::unexpected(TurnError::provider_coded(
                "no_turn", std::string(state::translate_message(state::lang_translates_now(), TEXT_NO_TURN))));
        else {
            TurnAnswer answer;
            answer.usage = state.usage;
            answer.stop_reason = state.stop_reason;
            answer.content = ai::turn_stream_into_blocks(state).blocks;
            result = std::move(answer);
        }
        return;
    }

    // The body stands in the agent's body writer, kept from request to request; the last body,
    // parked for a side question, lends it its memory back first.
    request_buffer_reclaim(scratch);
    json::JsonWriter& writer = scratch.assembly.body_writer;
    std::string_view body;
    std::optional<PreviousInteraction>& previous = scratch.assembly.previous_interaction;
    std::vector<std::string> offered_tools;
    const bool interactions = dialect == ai::WireDialect::GeminiInteractions;
    bool fast_mode_sent = false;
    if (interactions) {
        const ai::InteractionsStore store =
            previous_interaction_take(previous, interactions_connection_identity(agent, connection));
        const ai::RequestControls controls = request_controls_build(agent, dialect, 0, false);
        fast_mode_sent = controls.fast_mode;
        scratch.sent_controls = std::make_shared<const ai::RequestControls>(controls);
        body_writer_keep_prefix(scratch.assembly);
        json::jsonw_reset(writer);
        offered_tools = request_gemini_interactions_build(scratch.assembly, agent.model_record, in, lowered_cap,
                                                          &controls, store, writer.buffer);
        body = writer.buffer;
    } else {
        std::optional<BuiltRequest> built = request_body_build(agent, dialect, false, false);
        if (!built) {
            result = std::unexpected(TurnError::provider_coded(
                "not_available", "requests in this connection's dialect are not available yet"));
            return;
        }
        fast_mode_sent = built->controls.fast_mode;
        // The request's beta values follow its controls.
        connection_apply_request_options(connection, built->controls);
        scratch.last_request_controls = std::make_shared<const ai::RequestControls>(built->controls);
        scratch.sent_controls = scratch.last_request_controls;
        body = built->body;
    }
    if (lowered_cap)
        agent.observations.output_limit_override = lowered_cap;
    // A connection that keeps per-conversation state starts afresh when the session asked for it.
    AgyCli* agy = std::get_if<AgyCli>(&connection.kind);
    if (std::exchange(scratch.assembly.connection_reset_mark, false)) {
        if (auto* http = std::get_if<HttpProvider>(&connection.kind))
            connection_conversation_reset(*http);
        else if (agy && agy->delegate)
            agy->delegate->session_reset(*agy);
    }
    connection_set_thread_id(connection, agent.thread_id);
    const bool agy_provider = provider == "agy-cli";
    // The delegate is offered the conversation the agent state recorded, once it was marked new.
    if (agy_provider && std::exchange(scratch.agy_session_new, false) && agy) {
        agy->session_record = scratch.agy_session;
        agy->session_record_offered = true;
    }
    (void)side_question_run(scratch.side_slot.get(), dialect);

    ai::StreamDecodeState decode;
    ChunkTiming timing;
    timing.start = timing.last = Clock::now();
    const ai::StreamEventSink event_sink = stream_sink_events(sink);
    const ai::WireDialect wire = dialect;
    const ChunkSink chunk_sink = [&](std::string_view chunk) {
        if (state.stopped)
            return;
        chunk_timing_update(timing);
        ai::stream_decode_dispatch(decode, wire, chunk, event_sink);
        // A degenerate answer is not read to its end.
        if (state.stopped)
            send_flag->store(true, std::memory_order_release);
    };
    ConnResult<void> sent;
    if (agy) {
        const AgyStepSink step_sink = [&](const accounts::AgyStep& step) {
            chunk_timing_update(timing);
            events.on_event(TurnEvent::agy_payload(step));
        };
        sent = agy_turn_send(*agy, body, std::nullopt, chunk_sink, step_sink);
    } else {
        sent = connection_send_request(connection, body, chunk_sink);
    }
    if (dialect == ai::WireDialect::GeminiGenerateContent) {
        // A continued answer's chunks go through the repeat filter before the turn's sink.
        ContinuationRepeat repeat;
        auto filtered = [&](const ai::StreamEvent& event) { continuation_repeat_event(repeat, event, event_sink); };
        const ai::StreamEventSink continued_sink = ai::stream_event_sink(filtered);
        const ChunkSink continued_chunks = [&](std::string_view chunk) {
            if (state.stopped)
                return;
            chunk_timing_update(timing);
            ai::stream_decode_dispatch(decode, wire, chunk, continued_sink);
            if (state.stopped)
                send_flag->store(true, std::memory_order_release);
        };
        sent = gemini_answer_continue(std::move(sent), state, decode.gemini, body, agent, connection, repeat,
                                      continued_chunks);
    }
    server_search_cost_apply(state.usage, provider, dialect, model_shown_name(agent.model));
    // What the connection had to tell during the send reaches the person, one notice at a time.
    if (auto* claude = std::get_if<ClaudeCode>(&connection.kind))
        for (; !claude->notices.empty(); claude->notices.pop_front())
            events.on_event(TurnEvent::status(std::move(claude->notices.front())));
    if (agy)
        if (std::optional<std::string> notice = agy_turn_notice(*agy))
            events.on_event(TurnEvent::status(std::move(*notice)));

    scratch.last_request_size = body.size();
    scratch.timing_present = true;
    // The exchange's cache bookkeeping: this body's cache-break values become the previous
    // request's, the cache clock takes this request's time, and the server's clearing is told.
    if (!interactions && cache_break_tracked(dialect))
        cache_break_request_sent(scratch.assembly.cache_break);
    if (agent_prompt_change_take(agent))
        scratch.assembly.cache.prefix_changed = true;
    exchange_usage_note(scratch.assembly, state.usage);
    exchange_cache_events(exchange_cache_report(scratch.assembly, prompt_cache_profile_for(agent),
                                                state.cleared_tool_uses, state.cleared_input_tokens,
                                                std::chrono::system_clock::now()),
                          events);
    if (dialect == ai::WireDialect::AnthropicMessages)
        server_clearing_report(scratch.assembly, state.cleared_tool_uses, state.cleared_input_tokens,
                               scratch.run.pending_notices);
    scratch.first_byte_ms = to_ms(timing.first.value_or(Clock::now() - timing.start));
    scratch.longest_gap_ms = to_ms(timing.longest_gap);

    const bool person_stopped = agent.stop && agent.stop->load();
    agent.exchange_stopped = person_stopped;
    // Cut short for the person's waiting words: what arrived stands, as after a stop, and the
    // turn goes on with the words (a degenerate answer stopped by itself is not such a cut).
    // Only the cut raises the send's flag besides a degenerate answer; words taken back after it
    // do not make the stream whole again.
    const bool steer_cut = !person_stopped && !state.stopped && send_flag->load(std::memory_order_acquire);
    agent.exchange_cut = steer_cut;
    // A stored interaction is continued only after a stream that confirmed it.
    bool interaction_confirmed = false;
    if (interactions && previous) {
        if (!sent || state.error || person_stopped || steer_cut) {
            previous_interaction_drop(previous);
        } else if (auto failure = interactions_stream_check(state, state.stopped, decode.interactions, offered_tools,
                                                            agent.history)) {
            previous_interaction_drop(previous);
            state.error = {std::string(ai::INTERACTIONS_ERROR_TYPE), std::string(*failure)};
        } else {
            interaction_confirmed = true;
        }
    }
    if (agy_provider)
        scratch.agy_session = agy ? agy->session_record : std::nullopt;
    loan.take_back();

    if (!sent) {
        if (state.usage != ai::Usage{})
            events.on_event(TurnEvent::step_end(state.usage, ai::STOP_REASON_NONE));
        result = std::unexpected(TurnError::provider_text(billing_advice_add(connection_error_text(sent.error()), provider)));
        return;
    }

    const bool degenerate = state.stopped;
    if (degenerate) {
        degenerate_blocks_cut(state);
        events.on_event(TurnEvent::status(
            std::string(state::translate_message(state::lang_translates_now(), ai::REPETITION_STOPPED_TEXT))));
    }
    // What the tail filter still holds at the end, less the follow-ups block, is the answer's.
    if (state.markers_enabled)
        held_text_release(state.blocks, shown_events.shown(), events);
    if (state.stop_reason == ai::STOP_REASON_NONE && !state.error && !person_stopped && !steer_cut && !degenerate) {
        bool content = false;
        for (const ai::StreamBlock& block : state.blocks)
            content = content || block_has_content(block);
        if (state.usage != ai::Usage{})
            events.on_event(TurnEvent::step_end(state.usage, ai::STOP_REASON_NONE));
        if (!content && provider == "antigravity")
            result = std::unexpected(TurnError::provider_coded("empty_answer", std::string(TEXT_ANTIGRAVITY_EMPTY)));
        else
            result = std::unexpected(TurnError::provider_text(std::string(TEXT_STREAM_DROPPED)));
        return;
    }

    TurnAnswer answer;
    answer.usage = state.usage;
    answer.prompt_size = ai::saturating_add(state.usage.input, state.usage.cache_read);
    answer.first_byte_ms = scratch.first_byte_ms;
    answer.total_ms = to_ms(Clock::now() - timing.start);
    TurnServices& services = loop_turn_services(agent);
    // The services the session has not installed answer "not available yet"; the answer stands.
    if (!state.error)
        (void)services.ultra_step_notes(agent, state, running_time, events);
    (void)services.fast_mode_bookkeeping(
        agent, StreamSpeed{state.usage.output, answer.first_byte_ms, answer.total_ms, fast_mode_sent});
    scratch.prompt_size = answer.prompt_size;
    if (answer.prompt_size != 0)
        scratch.assembly.last_input_tokens = answer.prompt_size;
    if (state.error)
        answer.stream_failure = stream_failure_classify(state.error->first, state.error->second, dialect, provider);
    else if (!person_stopped && !steer_cut)
        exchange_observation_push(agent.observations, ObservedStreamValue{answer.prompt_size});
    const uint8_t stream_stop = state.stop_reason;
    answer.content = ai::turn_stream_into_blocks(state).blocks;
    // Only a request that asked for follow-ups reads them: an answer that merely ends in a short
    // JSON list of strings is no list of next prompts.
    if (!degenerate && !person_stopped && !steer_cut && scratch.assembly.follow_ups_on)
        answer.follow_ups = follow_ups_take_from(answer.content, stream_stop);
    (void)services.answer_job_notes_add(agent, answer, stream_stop == static_cast<uint8_t>(ai::StopReason::MaxTokens));
    answer.stop_reason = degenerate ? STOP_REASON_DEGENERATE : stream_stop;
    if (interaction_confirmed)
        if (std::optional<std::string> id = ai::interactions_completed_id(decode.interactions))
            interactions_commit(*previous, std::move(*id), agent.history, {ai::Role::Assistant, answer.content});
    result = std::move(answer);
}

} // namespace quarnel::agent
