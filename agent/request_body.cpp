#include "agent/request_body.h"

#include "agent/turn_event.h"
#include "ai/devin/request.h"
#include "ai/dialects/anthropic_request.h"
#include "ai/dialects/chat_request.h"
#include "ai/dialects/gemini_request.h"
#include "ai/dialects/interactions_request.h"
#include "ai/dialects/responses_request.h"
#include "ai/http/uuid.h"
#include "ai/prompt_split.h"
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/cache_report_items.h"
#include "agent/context/history_size.h"
#include "agent/history_scans.h"
#include "agent/exchange/request_controls.h"
#include "agent/output_limit.h"
#include "agent/request_buffer.h"
#include "agent/tool_families.h"
#include "json/writer.h"
#include "platform/large_pages.h"
#include "state/models/model_ref.h"
#include "state/lang/lang.h"

#include <algorithm>
#include <string>
#include <utility>
#include <limits>
#include <type_traits>
#include <variant>

namespace quarnel::agent {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

std::string thousands_up(uint64_t value) { return std::to_string(value / 1000 + (value % 1000 != 0 ? 1 : 0)); }

bool build_time_fold_dialect(ai::WireDialect dialect)
{
    using enum ai::WireDialect;
    return dialect == AnthropicMessages || dialect == ChatCompletions || dialect == GeminiGenerateContent
        || dialect == OpenAiResponses;
}

std::optional<nanoseconds> cache_age(const PromptCacheClock& clock, std::chrono::system_clock::time_point now)
{
    if (!clock.last_request_at)
        return std::nullopt;
    nanoseconds since = std::chrono::duration_cast<nanoseconds>(now - *clock.last_request_at);
    if (since.count() < 0)
        since = nanoseconds(0);
    if (clock.carried_cache_age.count() > std::numeric_limits<int64_t>::max() - since.count())
        fatal("overflow when adding durations");
    return since + clock.carried_cache_age;
}

// Thinking that the provider would not take back is thinned from the folded part.
void thinking_thin(std::vector<ai::ChatMessage>& history, std::string_view provider, size_t old_keep, size_t new_keep)
{
    if (provider == "claude-code") {
        const std::vector<std::string> ids = tool_result_ids_except(history, task_call_ids(history));
        if (ids.size() < 3)
            return;
        const std::string& third_last = ids[ids.size() - 3];
        size_t at = 0;
        for (size_t m = 0; m < history.size() && at == 0; ++m)
            for (const ai::ContentBlock& block : history[m].blocks)
                if (const auto* call = std::get_if<ai::ToolUseBlock>(&block); call && call->id == third_last) {
                    at = m;
                    break;
                }
        if (old_keep < at)
            thinking_strip_range(history, "claude-code", old_keep, at, false);
    } else if (provider == "google" || provider == "antigravity") {
        if (old_keep < new_keep)
            thinking_strip_range(history, provider, old_keep, new_keep, true);
    }
}

// Room for the whole body, from the sizes of what it carries, so that its buffer is sized once: a
// long history's body runs to megabytes, and every doubling on the way copies all of it into fresh
// pages. Escapes and each dialect's own words come on top, hence the margin.
size_t body_size_estimate(const ai::ProviderRequest& request, size_t message_bytes)
{
    size_t bytes = request.system.size() + message_bytes;
    for (const ai::OfferedToolRow& tool : request.tools)
        bytes += 128 + tool.name.size() + tool.description.size() + tool.schema.size();
    return body_size_estimate_of(bytes);
}

// The history as it goes out: without blank text blocks. A message left with nothing is skipped by
// the writers. Copies only when there is something to drop. The same reading of the blocks sizes
// them for the estimate (a blank block's few bytes count too: the room is an estimate).
std::span<const ai::ChatMessage> history_without_blank_texts(std::span<const ai::ChatMessage> history,
                                                             const std::optional<HistoryBodyReading>& read,
                                                             std::vector<ai::ChatMessage>& cleaned,
                                                             size_t& message_bytes)
{
    // A kept reading that found no blank text answers without a pass over a long history.
    if (read && read->blank_texts == 0) {
        message_bytes = read->bytes;
        return history;
    }
    bool blank = false;
    size_t bytes = 0;
    for (const ai::ChatMessage& message : history) {
        bytes += message_body_bytes(message);
        blank = blank || blank_texts_in(message.blocks) != 0;
    }
    message_bytes = bytes;
    if (!blank)
        return history;
    cleaned.assign(history.begin(), history.end());
    for (ai::ChatMessage& message : cleaned)
        std::erase_if(message.blocks, blank_text_block);
    return cleaned;
}

// The request's inputs besides the messages that a message's bytes may depend on, each with its
// length: two requests with the same ones write an untouched message alike at the same place.
// Every control is taken, as a new control may reach the messages' writers.
struct ContextWriter {
    std::string& out;

    void number(uint64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }
    void text(std::string_view bytes)
    {
        number(bytes.size());
        out.append(bytes);
    }
    template <class T>
    void maybe(const std::optional<T>& value)
    {
        number(value ? 1 : 0);
        if (value) {
            if constexpr (std::is_arithmetic_v<T>)
                number(static_cast<uint64_t>(*value));
            else
                text(*value);
        }
    }
};

static_assert(sizeof(ai::RequestControls) == 488 || sizeof(void*) != 8,
              "a control was added: message_context_write takes it too");

void message_context_write(std::string& out, const RequestParts& parts, ai::WireDialect dialect)
{
    out.clear();
    ContextWriter w{out};
    w.number(static_cast<uint64_t>(dialect));
    w.text(parts.model);
    w.text(parts.provider);
    w.text(parts.system_prompt);
    w.maybe(parts.system_split);
    w.number(parts.server_search_on ? 1 : 0);
    w.number(parts.prompt_caching ? 1 : 0);
    w.maybe(parts.prefill);
    if (!parts.controls) {
        w.number(0);
        return;
    }
    const ai::RequestControls& c = *parts.controls;
    w.number(1);
    w.maybe(c.thinking_budget);
    w.maybe(c.max_tokens);
    w.maybe(c.reasoning_effort);
    w.number(c.thinking_mode ? 1 + static_cast<uint64_t>(c.thinking_mode->kind) : 0);
    if (c.thinking_mode)
        w.text(c.thinking_mode->custom);
    w.number(uint64_t{c.temperature_allowed} | uint64_t{c.prompt_cache_key_allowed} << 1
             | uint64_t{c.cache_control_allowed} << 2 | uint64_t{c.model_at_prefix} << 3
             | uint64_t{c.prefill_partial} << 4 | uint64_t{c.thinking_summaries_alone} << 5
             | uint64_t{c.summary_without_effort} << 6 | uint64_t{c.mid_conversation_output_config} << 7
             | uint64_t{c.fast_mode} << 8 | uint64_t{c.context_management} << 9);
    w.maybe(c.thinking_summaries);
    w.maybe(c.function_response_key);
    w.maybe(c.reasoning_summary);
    w.maybe(c.verbosity);
    w.maybe(c.prompt_cache_retention);
    w.maybe(c.service_tier);
    w.maybe(c.reasoning_effort_update);
    w.maybe(c.thinking_display);
    w.maybe(c.start_effort);
    w.number(c.effort_changes.size());
    for (const ai::EffortChange& change : c.effort_changes) {
        w.number(change.message_index);
        w.maybe(change.effort);
    }
}

// A message the chat completions writer counts as content for its cache mark, read as conservatively
// as the writer could see it once blank texts are dropped: a non-blank text or a result with content.
bool chat_message_has_content(const ai::ChatMessage& message)
{
    for (const ai::ContentBlock& block : message.blocks) {
        if (const auto* text = std::get_if<ai::TextBlock>(&block); text && !blank_text_block(block))
            return true;
        if (const auto* result = std::get_if<ai::ToolResultBlock>(&block); result && !result->content.empty())
            return true;
    }
    return false;
}

// The proof that the body's bytes from its messages' start to the previous prefix's end are the
// previous body's: the messages the previous body held are untouched since it was written, the
// messages begin at the same place and the request's other inputs are the same. Each writer puts
// a message's bytes as a function of that message, the ones before it and those inputs; the bytes
// up to the previous prefix's end never depend on a later message once the previous body's prefix
// ended before its last message (the chat writer marks the last message with content for the
// cache: that is its last one only when it has content).
std::optional<PrefixProof> prefix_proof(const PrefixWitness& previous, const ConversationHistory& history,
                                        size_t messages_start, std::string_view context)
{
    if (!previous.valid || previous.head_end != messages_start || previous.context != context)
        return std::nullopt;
    if (history.changed_from(previous.mark) < previous.messages)
        return std::nullopt;
    return PrefixProof{messages_start, previous.prefix_end};
}

// What the next check may take as known of this body (its context already written).
void prefix_witness_take(PrefixWitness& witness, ConversationHistory& history, const BodyMarks& marks,
                         size_t body_size, ai::WireDialect dialect)
{
    witness.mark = history.mark();
    witness.messages = history.size();
    witness.head_end = marks.head_end;
    witness.prefix_end = marks.cache_point;
    witness.valid = !history.empty() && marks.cache_point > marks.head_end && marks.cache_point <= body_size
                    && (dialect != ai::WireDialect::ChatCompletions || chat_message_has_content(std::as_const(history).back()));
}

} // namespace

size_t body_size_estimate_of(size_t bytes) { return bytes + 4096 + (bytes + 4096) / 8; }

FoldBasis fold_minimum_basis(std::optional<nanoseconds> age, const PromptCacheProfile& profile,
                             std::string_view provider, uint64_t threshold, bool cache_cold_anyway)
{
    const bool claude_code = provider == "claude-code";
    FoldBasis basis{0, claude_code ? profile.write_cost_long_percent : profile.write_cost_percent};
    const nanoseconds longest = std::max<nanoseconds>(profile.ttl_long, seconds(3600));
    if (!age || cache_cold_anyway || *age > longest)
        return {0, 125};
    if (*age <= profile.ttl || (claude_code && *age < profile.ttl_long))
        basis.basis = threshold / 3;
    else
        basis.basis = threshold / 6;
    return basis;
}

namespace {

// The size a build-time fold reads and the size it starts at; none when the request folds nothing.
struct FoldSizes {
    uint64_t input = 0;
    uint64_t threshold = 0;
};

FoldSizes fold_sizes(const RequestAssemblyState& state, std::span<const ai::ChatMessage> history,
                     const BuildFoldInputs& in)
{
    // The whole history is estimated only when the provider has not reported the last size.
    return {state.last_input_tokens ? *state.last_input_tokens : history_token_estimate(history),
            fold_threshold_tokens(state.fold_setting, in.window_known, in.window, in.provider)};
}

// The same for the conversation, whose estimate is kept (only the messages since the last one read),
// with its count of tool results brought up to date.
FoldSizes fold_sizes(RequestAssemblyState& state, ConversationHistory& history, const BuildFoldInputs& in)
{
    const uint64_t tokens = history_tokens_refresh(history, state.size_scan);
    return {state.last_input_tokens ? *state.last_input_tokens : tokens,
            fold_threshold_tokens(state.fold_setting, in.window_known, in.window, in.provider)};
}

// The inputs of the fold for a history whose sizes were read.
FoldInputs fold_inputs_at_sizes(const RequestAssemblyState& state, const BuildFoldInputs& in, FoldSizes sizes)
{
    const auto [input, threshold] = sizes;
    const std::optional<nanoseconds> age = cache_age(state.cache, in.now);
    const PromptCacheProfile profile =
        prompt_cache_profile_for_request(in.provider, in.dialect, in.model, in.retention_24h);
    const FoldBasis basis = fold_minimum_basis(age, profile, in.provider, threshold,
                                               state.cache.prefix_changed || state.cache_invalidated);
    return {.estimate_tokens = input, .threshold = threshold, .basis = basis.basis, .start = state.fold.keep_index,
            .write_percent = basis.write_percent};
}

// The fold of a plan computed with `inputs`, carried out on the history, with its bookkeeping.
HistoryFoldOutcome fold_plan_carry(RequestAssemblyState& state, std::vector<ai::ChatMessage>& history,
                                   const BuildFoldInputs& in, std::vector<std::string>& notices,
                                   const FoldInputs& inputs, const FoldPlan& plan)
{
    RequestFoldBook& book = state.fold;
    const size_t old_keep = book.keep_index;
    const uint64_t threshold = inputs.threshold;
    // The calls a fold may clear are copied first: the cache report names what it cleared.
    const std::vector<ClearableCall> clearable = clearable_calls_take(history, old_keep);
    const HistoryFoldOutcome outcome = fold_history_for_request(history, inputs, &plan);
    // What the tool growers read of the history may have been cut or folded into a note.
    if (state.tools.growers && (outcome.cleared_results != 0 || outcome.saved_tokens != 0 || outcome.calls_touched != 0))
        state.tools.growers->history_rewritten();
    if (outcome.cleared_results == 0 && outcome.saved_tokens == 0)
        return outcome;

    state.cache.history_rewritten_b = true; // the history was folded
    if (outcome.cleared_results > 0 && book.running_cleared == 0)
        notices.push_back(state::translate_filled(TEXT_RESULTS_CLEARED, {std::to_string(outcome.cleared_results),
                                                                         thousands_up(outcome.saved_tokens),
                                                                         std::to_string(threshold / 1000)}));
    const size_t new_keep = std::max(old_keep, outcome.keep_index);
    thinking_thin(history, in.provider, old_keep, new_keep);
    if (outcome.keep_index > old_keep && old_keep != 0)
        book.previous_keep = old_keep;
    book.keep_index = new_keep;
    if (new_keep != 0 && (book.marks.empty() || book.marks.back() != new_keep))
        book.marks.push_back(new_keep);
    book.running_cleared += outcome.cleared_results;
    book.running_saved += outcome.saved_tokens;
    book.session_cleared += outcome.cleared_results;
    book.session_saved += outcome.saved_tokens;
    book.session_touched += outcome.calls_touched;
    if (outcome.cleared_results > 0) {
        book.history_changed = true;
        history_cleared_note(state, cleared_items_after_fold(history, clearable));
    }
    return outcome;
}

} // namespace

HistoryFoldOutcome request_build_time_fold(RequestAssemblyState& state, ConversationHistory& history,
                                           const BuildFoldInputs& in, std::vector<std::string>& notices)
{
    if (!build_time_fold_dialect(in.dialect) || in.anthropic_native)
        return {0, 0, 0, state.fold.keep_index};
    const FoldSizes sizes = fold_sizes(state, history, in);
    // Below the threshold no fold plan is made (`fold_plan_compute`), nothing is cut or cleared;
    // nor in a history without a tool result, where a plan finds nothing to clear or shorten.
    if (sizes.threshold == 0 || sizes.input < sizes.threshold || state.size_scan.results == 0)
        return {0, 0, 0, state.fold.keep_index};
    // The sizes just read stand for the same messages: a long history is not estimated twice.
    const FoldInputs inputs = fold_inputs_at_sizes(state, in, sizes);
    const std::optional<FoldPlan> plan = fold_plan_compute(history, inputs);
    if (!plan)
        return {0, 0, 0, state.fold.keep_index};
    // Only a fold carried out changes the messages: the scans kept on the others stand.
    return fold_plan_carry(state, history.edit_all(), in, notices, inputs, *plan);
}

HistoryFoldOutcome request_build_time_fold(RequestAssemblyState& state, std::vector<ai::ChatMessage>& history,
                                           const BuildFoldInputs& in, std::vector<std::string>& notices)
{
    if (!build_time_fold_dialect(in.dialect) || in.anthropic_native)
        return {0, 0, 0, state.fold.keep_index};
    const FoldInputs inputs = fold_inputs_at_sizes(state, in, fold_sizes(state, history, in));
    const std::optional<FoldPlan> plan = fold_plan_compute(history, inputs);
    if (!plan)
        return {0, 0, 0, state.fold.keep_index};
    return fold_plan_carry(state, history, in, notices, inputs, *plan);
}

bool request_body_write_into(json::JsonWriter& w, const RequestParts& parts, ai::WireDialect dialect,
                             DevinSessionRecord* devin, std::string* spare)
{
    json::jsonw_reset(w);
    ai::ProviderRequest request;
    request.controls = parts.controls;
    request.model = parts.model;
    request.provider = parts.provider;
    request.system = parts.system_prompt;
    std::vector<ai::ChatMessage> cleaned;
    size_t message_bytes = 0;
    request.messages = history_without_blank_texts(parts.history, parts.history_read, cleaned, message_bytes);
    request.tools = parts.tools;
    request.temperature = parts.temperature;
    request.context_clearing = parts.context_clearing;
    request.prompt_cache_key = parts.prompt_cache_key;
    request.web_search_enabled = parts.server_search_on;
    request.cache_enabled = parts.prompt_caching ? 1 : 0;
    request.cache_last_content_message = parts.prompt_caching;
    request.prefill = parts.prefill;
    const size_t room = body_size_estimate(request, message_bytes);
    // A spare too small for this body, or far larger (the history was cut), goes back first.
    if (spare && (spare->capacity() < room || spare->capacity() / 2 > room))
        *spare = std::string();
    if (room > json::JSONW_TRIM_TO) {
        if (room > w.buffer.capacity() && spare && spare->capacity() >= room) {
            w.buffer = std::exchange(*spare, std::string());
            w.buffer.clear();
        } else if (room > w.buffer.capacity()) {
            // Taken with room for the history to grow a while, so that the next bodies fit in it
            // when it comes back as the spare; pages not written are not faulted in.
            w.buffer.reserve(spare ? room + room / 8 : room);
            // A long history's body is megabytes, written whole.
            platform::large_pages_advise(w.buffer.data(), w.buffer.capacity());
        }
    }
    switch (dialect) {
    case ai::WireDialect::AnthropicMessages:
        ai::request_write_anthropic_messages(w, request);
        break;
    case ai::WireDialect::ChatCompletions:
        ai::request_write_chat_completions(w, request);
        break;
    case ai::WireDialect::GeminiGenerateContent:
        ai::request_write_gemini(w, request);
        break;
    case ai::WireDialect::GeminiInteractions:
        // A one-off request: the provider keeps no interaction, so the whole history goes out.
        ai::request_write_gemini_interactions(w, request, ai::InteractionsStore::No, std::nullopt);
        break;
    case ai::WireDialect::OpenAiResponses: {
        // The stable head goes out as the instructions and the session-specific tail after it,
        // so that the tail's changes leave the cached head alone. The writer keeps only a tail
        // that opens with a blank line; any other split sends the prompt whole.
        const std::string_view system = parts.system_prompt;
        const std::optional<size_t> split = parts.system_split;
        if (split && *split < system.size() && system.substr(*split).starts_with("\n\n")) {
            ai::request_write_responses_at_split(w, request, *split);
        } else {
            // No head reported by the prompt's composer: the prompt's own volatile sections
            // (an absolute path heading, the skills, the <env> block) mark where it ends.
            const ai::PromptSplit cut = ai::system_prompt_split(system, request.provider);
            ai::request_write_responses(w, request, cut.head, cut.tail);
        }
        break;
    }
    case ai::WireDialect::DevinConnect: {
        // The agent's conversation keeps its two context identifiers from its first request on;
        // a one-off request makes its own.
        DevinSessionRecord one_off;
        DevinSessionRecord& record = devin ? *devin : one_off;
        if (record.first_context_id.empty() || record.second_context_id.empty()) {
            auto first = ai::http::uuid_v4_string();
            auto second = ai::http::uuid_v4_string();
            if (!first || !second)
                return false;
            record.first_context_id = std::move(*first);
            record.second_context_id = std::move(*second);
        }
        ai::devin::request_write_devin(w.buffer, record.message_scratch, record.part_scratch, request,
                                       record.first_context_id, record.second_context_id);
        return true;
    }
    default:
        return false;
    }
    return true;
}

std::optional<WrittenBody> request_body_write(const RequestParts& parts, ai::WireDialect dialect,
                                              DevinSessionRecord* devin)
{
    json::JsonWriter w;
    if (!request_body_write_into(w, parts, dialect, devin))
        return std::nullopt;
    WrittenBody written;
    written.marks = {w.messages_start, w.messages_end, w.last_message_start};
    written.body = std::move(w.buffer);
    return written;
}

RequestPrepareInputs request_prepare_inputs(AgentState& agent, ai::WireDialect dialect,
                                            std::chrono::system_clock::time_point now)
{
    const RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    RequestPrepareInputs in;
    in.account = agent.account_text;
    in.history = agent.history;
    if (dialect <= ai::WireDialect::DevinConnect)
        in.dialect = dialect;
    in.now = now;
    in.output_limit_with_learned_cap = output_limit_with_learned_cap(agent);
    in.catalog_output_cap = agent.catalog_output_cap;
    in.catalog_cap_set_aside = agent.catalog_cap_set_aside;
    in.default_output_limit = agent_default_output_limit(agent);
    in.fold_threshold = fold_threshold_tokens(assembly.fold_setting, agent.context_gate.window_known,
                                              agent.context_gate.window, account_provider(agent.account_text));
    if (agent.observations.request) {
        in.controls_present = true;
        in.controls_output_limit = agent.observations.request->controls.effective.output_cap;
    }
    return in;
}

std::optional<BuiltRequest> request_body_build(AgentState& agent, ai::WireDialect dialect, bool preview,
                                               bool tracking_off)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    RequestAssemblyState& assembly = scratch.assembly;
    if (agent.model_record.name.empty())
        agent.model_record.name = agent.model;
    const auto now = std::chrono::system_clock::now();
    // The families offered on demand read this agent's history unless the session installed its own.
    if (HistoryToolFamilyGrowers* own = history_growers_of(assembly.tools, &agent.history.messages()))
        own->turn_running = scratch.run.turn_started_at.has_value();
    const RequestPrepareInputs in = request_prepare_inputs(agent, dialect, now);
    // The exchange's lowered output limit holds until the model changes.
    std::optional<uint32_t> lowered_cap = agent.observations.output_limit_override;
    const std::optional<uint64_t> fingerprint_before = assembly.request_fingerprint;
    const PreparedRequest prepared = request_prepare(assembly, agent.model_record, in, lowered_cap);
    if (tracking_off)
        assembly.request_fingerprint = fingerprint_before;

    if (!preview) {
        const std::string_view provider = account_provider(agent.account_text);
        const BuildFoldInputs fold{
            .provider = provider,
            .dialect = dialect,
            .anthropic_native = turn_provider_is_anthropic_native(assembly.not_anthropic_native, agent.account_text,
                                                                  assembly.identity_has_anthropic_native_rows),
            .model = state::model_ref_split(agent.model_record.name).name,
            .retention_24h = request_retention_24h(agent),
            .window_known = agent.context_gate.window_known,
            .window = agent.context_gate.window,
            .now = now};
        goal_trail_capture(assembly.goal_trail, agent.history);
        const HistoryFoldOutcome folded =
            request_build_time_fold(assembly, agent.history, fold, scratch.run.pending_notices);
        if (folded.cleared_results != 0 || folded.saved_tokens != 0) {
            memory_recall_prune(scratch.run.recalled, assembly.memory_notes, agent.history, *memory_recall_hooks());
            agent_agy_history_folded(agent);
        }
    }

    BuiltRequest built;
    built.controls =
        request_controls_build(agent, dialect, prepared.output_limit, prepared.context_clearing.has_value());
    RequestParts parts =
        request_parts_of(prepared, agent.model_record, agent.account_text, agent.history, &built.controls);
    // The conversation's thread id is its prompt cache key: the provider routes its requests to
    // the cache that holds their prefix.
    parts.prompt_cache_key = agent.thread_id;
    parts.prompt_caching = true;
    if (dialect == ai::WireDialect::DevinConnect && !assembly.devin_session)
        assembly.devin_session.emplace();
    json::JsonWriter& writer = assembly.body_writer;
    parts.history_read = history_body_refresh(agent.history, assembly.body_scan);
    body_writer_keep_prefix(assembly);
    body_room_ahead_take(assembly);
    if (!request_body_write_into(writer, parts, dialect,
                                 assembly.devin_session ? &*assembly.devin_session : nullptr, &assembly.body_spare))
        return std::nullopt;
    if (lowered_cap && !preview)
        agent.observations.output_limit_override = lowered_cap;
    if (!tracking_off && !preview && cache_break_tracked(dialect)) {
        CacheBreakTracking& tracking = assembly.cache_break;
        const BodyMarks marks{writer.messages_start, writer.messages_end, writer.last_message_start};
        // The messages the previous body held, untouched since, need not be compared again.
        message_context_write(tracking.current_witness.context, parts, dialect);
        const std::optional<PrefixProof> proof = prefix_proof(tracking.previous_witness, agent.history,
                                                              writer.messages_start, tracking.current_witness.context);
        // A long body's prefix bytes are read in the writer, where the body stands, until it changes.
        cache_break_detect_in_place(tracking, writer.buffer, marks, json::JSONW_TRIM_ABOVE, &assembly.body_spare,
                                    proof);
        prefix_witness_take(tracking.current_witness, agent.history, marks, writer.buffer.size(), dialect);
        cache_break_report_hold(assembly.cache_break, assembly.pending_cache_report);
    }
    built.body = writer.buffer;
    return built;
}

void server_clearing_report(RequestAssemblyState& state, uint64_t cleared_results, uint64_t cleared_tokens,
                            std::vector<std::string>& notices)
{
    RequestFoldBook& book = state.fold;
    if (cleared_results != 0 && book.server_cleared == 0)
        notices.push_back(state::translate_filled(TEXT_SERVER_CLEARED,
                                                  {std::to_string(cleared_results), thousands_up(cleared_tokens)}));
    book.session_cleared = std::max(book.session_cleared, book.running_cleared + cleared_results);
    book.session_saved = std::max(book.session_saved, book.running_saved + cleared_tokens);
    book.server_cleared = cleared_results;
    book.server_cleared_tokens = cleared_tokens;
}

CacheReport exchange_cache_report(RequestAssemblyState& state, const PromptCacheProfile& profile,
                                  uint64_t server_cleared_a, uint64_t server_cleared_b,
                                  std::chrono::system_clock::time_point now)
{
    PromptCacheClock& clock = state.cache;
    CacheReport report;
    std::optional<nanoseconds> since;
    if (clock.last_request_at) {
        since = std::chrono::duration_cast<nanoseconds>(now - *clock.last_request_at);
        if (since->count() < 0)
            since = nanoseconds(0);
        report.elapsed_ms = static_cast<uint64_t>(since->count() / 1'000'000);
    }
    const bool folded = clock.history_rewritten_b;
    const bool cleared = state.history_cleared || server_cleared_a != 0 || server_cleared_b != 0;
    const bool prefix = state.request_fingerprint && state.previous_fingerprint
                        && *state.request_fingerprint != *state.previous_fingerprint;
    // A resumed session has no block of the previous exchange to compare with.
    const bool env_changed = since && clock.compared_env_block && clock.compared_env_block != state.env_block;
    const bool switched =
        clock.prefix_changed || state.cache_invalidated || clock.history_rewritten_a || prefix || env_changed;
    if (folded)
        report.marks |= CACHE_MARK_FOLDED;
    if (state.history_cleared)
        report.marks |= CACHE_MARK_CLEARED;
    if (server_cleared_a != 0 || server_cleared_b != 0)
        report.marks |= CACHE_MARK_SERVER_CLEARED;
    if (!since)
        report.marks |= CACHE_MARK_FIRST;
    else if (*since > profile.ttl)
        report.marks |= CACHE_MARK_OUTLIVED;
    if (clock.prefix_changed || state.cache_invalidated || clock.history_rewritten_a)
        report.marks |= CACHE_MARK_INVALIDATED;
    if (prefix)
        report.marks |= CACHE_MARK_PREFIX;
    if (env_changed)
        report.marks |= CACHE_MARK_ENV_CHANGED;

    if (folded)
        report.reason = CacheReason::Fold;
    else if (cleared)
        report.reason = CacheReason::Clear;
    else if (!since)
        report.reason = CacheReason::First;
    else if (*since > profile.ttl)
        report.reason = CacheReason::Cold;
    else if (switched)
        report.reason = CacheReason::Switch;

    if (state.history_cleared && !state.cleared_items.empty())
        report.cleared_items = std::move(state.cleared_items);
    report.pending = std::exchange(state.pending_cache_report, std::nullopt);
    clock.counters.exchanges = ai::saturating_add(clock.counters.exchanges, 1);
    if (report.reason)
        clock.counters.cold = ai::saturating_add(clock.counters.cold, 1);
    report.counters = clock.counters;
    report.cache_state = clock.cache_state;

    state.previous_fingerprint = state.request_fingerprint;
    state.history_cleared = false;
    state.cleared_items.clear();
    clock.history_rewritten_a = false;
    clock.history_rewritten_b = false;
    clock.prefix_changed = false;
    state.cache_invalidated = false;
    clock.carried_cache_age = nanoseconds(0);
    clock.last_request_at = now;
    clock.compared_env_block = state.env_block;
    return report;
}

void exchange_cache_events(const CacheReport& report, TurnListener& listener)
{
    CachePayload payload;
    if (report.reason)
        payload.reason = static_cast<uint8_t>(*report.reason);
    payload.elapsed_ms = report.elapsed_ms;
    payload.marks = report.marks;
    payload.counters = report.counters;
    payload.cache_state = report.cache_state;
    if (payload.reason)
        listener.on_event(TurnEvent{TurnEventKind::CacheReason, payload});
    if (!report.cleared_items.empty())
        listener.on_event(TurnEvent{TurnEventKind::ClearedItems, ClearedItemsPayload{report.cleared_items}});
    if (report.pending)
        listener.on_event(TurnEvent{TurnEventKind::PendingCacheReport, PendingCacheReportPayload{*report.pending}});
    listener.on_event(TurnEvent{TurnEventKind::CacheStats, payload});
}

} // namespace quarnel::agent
