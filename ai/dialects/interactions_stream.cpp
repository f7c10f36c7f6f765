/*
 * Turns each payload of a streamed answer into borrowed views, picks a handler by its event type,
 * and lets that handler check the shared state before it sends events to the sink. The creation
 * event must come first, steps then start in rising index order, take deltas and stop, and
 * completion requires every step to be stopped. Text and thinking pass straight through, while
 * function call arguments gather in the state and are sent only at completion, once all calls have
 * been checked. Any outcome other than Ok is reported as one error, after which the state ignores
 * further payloads.
 */
#include "ai/dialects/interactions_stream.h"

#include "json/reader.h"
#include "json/text.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace quarnel::ai {

namespace {

using json::JsonRawStr;
using json::JsonReader;
using json::JsonResult;

// Ok lets the stream go on and the other three end it. Invalid covers unreadable or out-of-order
// input, Unsupported a type or status word the decoder does not handle, and Failed an end without
// success that the provider itself reported. failure_message turns them into the error text.
enum class Outcome : uint8_t {
    Ok,
    Invalid,
    Unsupported,
    Failed,
};

// The members of one payload that the decoder looks at; a later duplicate replaces an earlier one.
struct Payload {
    std::optional<JsonRawStr> event_type;
    // Empty when the member is missing or does not fit 32 bits; the step events then count as
    // Invalid.
    std::optional<uint32_t> index;
    // The nested members stay raw JSON text borrowed from the payload. Only the handler that needs
    // one parses it, so they must not outlive the payload.
    std::optional<std::string_view> step;
    std::optional<std::string_view> delta;
    std::optional<std::string_view> usage;
    std::optional<std::string_view> interaction;
};

// The status stays optional and raw because only completion looks at it, while the id is needed by
// both creation and completion.
struct InteractionFields {
    std::optional<JsonRawStr> id;
    std::optional<JsonRawStr> model;
    std::optional<JsonRawStr> status;
    std::optional<std::string_view> usage;
};

// The members of a step or of a delta.
struct StepFields {
    std::optional<JsonRawStr> type;
    std::optional<JsonRawStr> id;
    std::optional<JsonRawStr> name;
    // Not optional, unlike the members above: a missing text or signature reads the same as an
    // empty one.
    JsonRawStr text;
    JsonRawStr signature;
    std::optional<std::string_view> content;
    std::optional<std::string_view> summary;
    // Raw JSON of either shape: an object when a function call step starts, a quoted string
    // holding a piece of JSON text in an arguments delta.
    std::optional<std::string_view> arguments;
};

// A text-typed content item: its "type" and "text".
struct TextItem {
    std::optional<JsonRawStr> type;
    JsonRawStr text;
};

// Marks text as free of JSON escapes. Call arguments go through here too: a backslash in
// {"a":"x\ny"} belongs to the JSON text itself and must not be decoded again on the way out.
JsonRawStr interactions_plain(std::string_view text) { return {text, false}; }

bool is_blank(char c) { return json::json_is_whitespace(c); }

std::string_view trim_blanks(std::string_view text) { return text::trim_bytes_if(text, is_blank); }

// Exactly one JSON object, blanks around it allowed.
bool is_one_object(std::string_view text)
{
    const std::string_view inner = trim_blanks(text);
    // Validity of the whole text rules out anything after the object, and the first character
    // rules out other JSON values: [1] is valid JSON but is refused, and so is {} {}.
    return !inner.empty() && inner.front() == '{' && json::json_text_is_valid(text);
}

// "{}" with blanks allowed inside and around.
bool is_empty_object(std::string_view text)
{
    std::string_view inner = trim_blanks(text);
    // The length test comes first, so front and back are never called on an empty view.
    if (inner.size() < 2 || inner.front() != '{' || inner.back() != '}')
        return false;
    // For "{ }" the part between the braces is one blank, which trims to nothing, so the object
    // counts as empty. No full JSON check is needed for that.
    return trim_blanks(inner.substr(1, inner.size() - 2)).empty();
}

// A string decoded strictly that is valid UTF-8 and not empty.
std::optional<std::string> strict_text(const std::optional<JsonRawStr>& raw)
{
    // Missing and empty are treated alike, so a caller that gets a value can rely on it being
    // usable as an id or name.
    if (!raw || raw->bytes.empty())
        return std::nullopt;
    std::string out;
    if (!raw->has_backslash)
        out.assign(raw->bytes);
    else if (!json::json_unescape_strict_into(raw->bytes, out))
        return std::nullopt;
    // Checked after decoding, because the rules hold for the decoded text whether or not it had
    // escapes.
    if (out.empty() || !text::utf8_is_valid(out))
        return std::nullopt;
    return out;
}

// Keeps the value as unparsed text that still points into the reader's input. A read error is
// passed up and makes object_read fail for the whole object.
JsonResult<void> raw_member(JsonReader& reader, std::optional<std::string_view>& into)
{
    auto raw = json::json_read_raw_value(reader);
    if (!raw)
        return std::unexpected(raw.error());
    into = *raw;
    return {};
}

JsonResult<void> string_member(JsonReader& reader, std::optional<JsonRawStr>& into)
{
    auto text = json::json_read_string(reader);
    if (!text)
        return std::unexpected(text.error());
    into = *text;
    return {};
}

// The overload for members where missing and empty mean the same; the one above keeps the two
// apart.
JsonResult<void> string_member(JsonReader& reader, JsonRawStr& into)
{
    auto text = json::json_read_string(reader);
    if (!text)
        return std::unexpected(text.error());
    into = *text;
    return {};
}

// The whole text is one object read member by member, with nothing but blanks after it.
template <class Visit>
bool object_read(std::string_view text, Visit&& visit)
{
    // Visit is called with the reader placed at the member's value and must consume that value, by
    // reading or skipping it, before the next key can be read. An error it returns ends the loop
    // and makes the result false. Members visited before the failure have already been stored, so
    // callers drop their half-filled struct.
    JsonReader reader(text);
    if (reader.peek() != '{')
        return false;
    if (!json::json_each_member(reader, [&](const JsonRawStr& key) { return visit(reader, key); }))
        return false;
    // Without this check {"a":1} followed by other text would pass as one object.
    reader.skip_whitespace();
    return reader.at_end();
}

std::optional<Payload> payload_read(std::string_view text)
{
    Payload p;
    const bool ok = object_read(text, [&](JsonReader& reader, const JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "event_type"))
            return string_member(reader, p.event_type);
        if (json::json_key_equals(key, "index")) {
            auto value = json::json_read_i64(reader);
            if (!value)
                return std::unexpected(value.error());
            // Tested as a 64-bit value before the cast, so 4294967296 is refused instead of
            // wrapping round to step 0.
            if (*value >= 0 && *value <= int64_t{UINT32_MAX})
                p.index = static_cast<uint32_t>(*value);
            else
                p.index.reset();
            return {};
        }
        if (json::json_key_equals(key, "step"))
            return raw_member(reader, p.step);
        if (json::json_key_equals(key, "delta"))
            return raw_member(reader, p.delta);
        if (json::json_key_equals(key, "usage"))
            return raw_member(reader, p.usage);
        if (json::json_key_equals(key, "interaction"))
            return raw_member(reader, p.interaction);
        // Unknown members are skipped, so extra fields from the provider do not end the stream.
        return json::json_skip_value(reader);
    });
    if (!ok)
        return std::nullopt;
    return p;
}

std::optional<InteractionFields> interactions_interaction_read(const std::optional<std::string_view>& raw)
{
    // A missing interaction gives the same empty result as a malformed one; both callers answer
    // with Invalid.
    if (!raw)
        return std::nullopt;
    InteractionFields f;
    const bool ok = object_read(*raw, [&](JsonReader& reader, const JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "id"))
            return string_member(reader, f.id);
        if (json::json_key_equals(key, "model"))
            return string_member(reader, f.model);
        if (json::json_key_equals(key, "status"))
            return string_member(reader, f.status);
        if (json::json_key_equals(key, "usage"))
            return raw_member(reader, f.usage);
        return json::json_skip_value(reader);
    });
    if (!ok)
        return std::nullopt;
    return f;
}

// A counter of a usage report: an integer, a negative one counting 0.
JsonResult<uint64_t> counter_read(JsonReader& reader)
{
    auto value = json::json_read_i64(reader);
    if (!value)
        return std::unexpected(value.error());
    // The sign is tested before the cast, since -1 would otherwise become the largest 64-bit
    // count.
    return *value < 0 ? uint64_t{0} : static_cast<uint64_t>(*value);
}

std::optional<Usage> interactions_usage_read(std::string_view raw)
{
    // A counter that the report leaves out stays 0. As the result replaces the former usage as a
    // whole, no older count survives in its place.
    uint64_t input = 0, output = 0, thought = 0, cached = 0;
    const std::pair<std::string_view, uint64_t*> counters[] = {{"total_input_tokens", &input},
                                                               {"total_output_tokens", &output},
                                                               {"total_thought_tokens", &thought},
                                                               {"total_cached_tokens", &cached}};
    const bool ok = object_read(raw, [&](JsonReader& reader, const JsonRawStr& key) -> JsonResult<void> {
        // Each name is paired with a pointer to its local counter, so a new counter needs one more
        // row and one more variable. Once a name matches, the value is consumed and the visit
        // ends.
        for (auto [name, into] : counters) {
            if (!json::json_key_equals(key, name))
                continue;
            auto value = counter_read(reader);
            if (!value)
                return std::unexpected(value.error());
            *into = *value;
            return {};
        }
        return json::json_skip_value(reader);
    });
    if (!ok)
        return std::nullopt;
    Usage usage;
    usage.input = input;
    // Thought tokens arrive apart from the output tokens but are counted as output too: output 120
    // and thought 80 give an output of 200, with 80 of it shown again as reasoning.
    usage.output = saturating_add(output, thought);
    usage.reasoning = thought;
    usage.cache_read = cached;
    return usage;
}

// A usage member that is present replaces the state's usage; a malformed one is Invalid.
Outcome usage_take(InteractionsStreamState& state, const std::optional<std::string_view>& raw)
{
    // No report keeps the former usage. A member that is present but null is not an object, so it
    // ends as Invalid.
    if (!raw)
        return Outcome::Ok;
    auto usage = interactions_usage_read(*raw);
    if (!usage)
        return Outcome::Invalid;
    state.usage = *usage;
    return Outcome::Ok;
}

std::optional<StepFields> interactions_step_read(const std::optional<std::string_view>& raw)
{
    if (!raw)
        return std::nullopt;
    // One reader serves both steps and deltas. It does not check which members belong to which
    // type; the handlers read only the fields that fit the type word.
    StepFields f;
    const bool ok = object_read(*raw, [&](JsonReader& reader, const JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "type"))
            return string_member(reader, f.type);
        if (json::json_key_equals(key, "id"))
            return string_member(reader, f.id);
        if (json::json_key_equals(key, "name"))
            return string_member(reader, f.name);
        if (json::json_key_equals(key, "text"))
            return string_member(reader, f.text);
        if (json::json_key_equals(key, "signature"))
            return string_member(reader, f.signature);
        if (json::json_key_equals(key, "content"))
            return raw_member(reader, f.content);
        if (json::json_key_equals(key, "summary"))
            return raw_member(reader, f.summary);
        if (json::json_key_equals(key, "arguments"))
            return raw_member(reader, f.arguments);
        return json::json_skip_value(reader);
    });
    if (!ok)
        return std::nullopt;
    return f;
}

// Shared by the list form and the single object form of a text item, so both accept the same
// members.
JsonResult<void> text_item_member(JsonReader& reader, const JsonRawStr& key, TextItem& item)
{
    if (json::json_key_equals(key, "type"))
        return string_member(reader, item.type);
    if (json::json_key_equals(key, "text"))
        return string_member(reader, item.text);
    return json::json_skip_value(reader);
}

bool is_word(const std::optional<JsonRawStr>& raw, std::string_view word)
{
    // A missing member matches no word, so callers need no separate check for it.
    return raw && json::json_key_equals(*raw, word);
}

// The "content" or "summary" list of a step: one delta per text item.
Outcome interactions_content_items_emit(const std::optional<std::string_view>& list, StreamEventType type,
                                        uint32_t index, StreamEventSink sink)
{
    // The list is optional at a step's start: the text may come entirely through later deltas.
    if (!list)
        return Outcome::Ok;
    JsonReader reader(*list);
    if (!json::json_begin_array(reader))
        return Outcome::Invalid;
    for (;;) {
        auto more = json::json_array_has_next(reader);
        if (!more)
            return Outcome::Invalid;
        if (!*more)
            return Outcome::Ok;
        // An item must be an object; a bare string in the list is refused as Invalid.
        if (reader.peek() != '{')
            return Outcome::Invalid;
        TextItem item;
        if (!json::json_each_member(reader,
                                    [&](const JsonRawStr& key) { return text_item_member(reader, key, item); }))
            return Outcome::Invalid;
        // Decided after all members are read, since "type" may come after "text" in the item.
        if (!is_word(item.type, "text"))
            return Outcome::Unsupported;
        // Items go out as they are read. When a later item fails, the earlier ones have already
        // reached the sink and the error event follows them.
        sink(stream_event_text(type, index, item.text));
    }
}

// The "content" object of a thought summary delta.
Outcome interactions_summary_text_read(const std::optional<std::string_view>& content, JsonRawStr& text)
{
    // Unlike the lists at a step's start, a summary delta must carry its content, because the
    // content is all it has to say.
    if (!content)
        return Outcome::Invalid;
    TextItem item;
    if (!object_read(*content, [&](JsonReader& reader, const JsonRawStr& key) {
            return text_item_member(reader, key, item);
        }))
        return Outcome::Invalid;
    if (!is_word(item.type, "text"))
        return Outcome::Unsupported;
    text = item.text;
    return Outcome::Ok;
}

std::optional<InteractionsCall> interactions_call_build(const StepFields& step)
{
    auto id = strict_text(step.id);
    auto name = strict_text(step.name);
    // A call without arguments starts as {}, which can stand as its final input or be replaced by
    // pieces.
    const std::string_view arguments = step.arguments ? *step.arguments : std::string_view("{}");
    // The arguments given at the start must already be a whole object; partial text is accepted
    // only through deltas.
    if (!id || !name || !is_one_object(arguments))
        return std::nullopt;
    return InteractionsCall{std::move(*id), std::move(*name), std::string(arguments), true};
}

// Steps are kept in increasing index order, so a long answer's deltas find theirs quickly.
InteractionsStep* step_find(InteractionsStreamState& state, uint32_t index)
{
    // Binary search, which holds only while the indexes rise strictly. The pointer it returns goes
    // into the vector, so it must not be kept across a push_back; the delta and stop handlers add
    // no steps.
    auto it = std::lower_bound(state.steps.begin(), state.steps.end(), index,
                               [](const InteractionsStep& step, uint32_t wanted) { return step.index < wanted; });
    return it != state.steps.end() && it->index == index ? &*it : nullptr;
}

Outcome interactions_created_apply(InteractionsStreamState& state, const Payload& p, StreamEventSink sink)
{
    auto interaction = interactions_interaction_read(p.interaction);
    // A second creation event is refused here: a non-empty id in the state marks the interaction
    // as created.
    if (!interaction || !state.interaction_id.empty())
        return Outcome::Invalid;
    auto id = strict_text(interaction->id);
    if (!id)
        return Outcome::Invalid;
    // Taken before the message start goes out, so that event already carries the counts the
    // creation reported.
    if (const Outcome usage = usage_take(state, interaction->usage); usage != Outcome::Ok)
        return usage;
    state.interaction_id = std::move(*id);
    sink(stream_event_message_start(interaction->model.value_or(JsonRawStr{}), state.usage));
    return Outcome::Ok;
}

Outcome interactions_step_start_apply(InteractionsStreamState& state, uint32_t index, const Payload& p,
                                      StreamEventSink sink)
{
    // The new index must be greater than the last one. After steps 0 and 2, an index of 3 is
    // accepted while 1 and 2 are Invalid; gaps are allowed, and the earlier step need not have
    // stopped. This also keeps the order that step_find searches by.
    if (state.interaction_id.empty() || (!state.steps.empty() && state.steps.back().index >= index))
        return Outcome::Invalid;
    auto step = interactions_step_read(p.step);
    if (!step)
        return Outcome::Invalid;
    InteractionsStep started;
    started.index = index;
    if (is_word(step->type, "thought")) {
        started.kind = InteractionsStepKind::Thought;
        // The block is opened before any of its deltas, and the text given at the start precedes
        // the signature.
        sink(stream_event_block_start(StreamBlockKind::Thinking, index));
        if (const Outcome items = interactions_content_items_emit(step->summary, StreamEventType::ThinkingDelta,
                                                                  index, sink);
            items != Outcome::Ok)
            return items;
        if (!step->signature.bytes.empty()) {
            sink(stream_event_text(StreamEventType::SignatureDelta, index, step->signature));
            // Remembered so that a later signature delta for this step is refused: a step delivers
            // one signature at most.
            started.signature_seen = true;
        }
    } else if (is_word(step->type, "model_output")) {
        started.kind = InteractionsStepKind::ModelOutput;
        sink(stream_event_block_start(StreamBlockKind::Text, index));
        if (const Outcome items =
                interactions_content_items_emit(step->content, StreamEventType::TextDelta, index, sink);
            items != Outcome::Ok)
            return items;
    } else if (is_word(step->type, "function_call")) {
        auto call = interactions_call_build(*step);
        if (!call)
            return Outcome::Invalid;
        started.kind = InteractionsStepKind::FunctionCall;
        // Must run before the move below, because the event borrows the id and name from the call.
        // Only the opening of the block is shown here; the arguments are held back.
        sink(stream_event_block_start(StreamBlockKind::ToolUse, index,
                                      interactions_plain(call->id), interactions_plain(call->name)));
        // Set together with the FunctionCall kind, which is why the delta handler may dereference
        // the call of such a step without a test.
        started.call = std::move(*call);
    } else {
        return Outcome::Unsupported;
    }
    // The step is recorded only once its start has fully succeeded.
    state.steps.push_back(std::move(started));
    return Outcome::Ok;
}

Outcome interactions_arguments_append(InteractionsStreamState& state, InteractionsCall& call, const StepFields& delta)
{
    // A piece must be a JSON string. The opening quote identifies it, and the length test leaves
    // room for both quotes that are cut off below.
    if (!delta.arguments || delta.arguments->size() < 2 || delta.arguments->front() != '"')
        return Outcome::Invalid;
    // The first piece replaces the arguments from the start, which must then be empty: {} followed
    // by the pieces {"a": and 1} becomes {"a":1}. A start of {"a":1} followed by any piece is
    // Invalid, since the two could not be joined into one object.
    if (call.initial_arguments) {
        if (!is_empty_object(call.arguments))
            return Outcome::Invalid;
        call.arguments.clear();
        call.initial_arguments = false;
    }
    // Decoding goes through the scratch buffer, so a piece that fails to decode leaves the
    // collected arguments as they were. Pieces need not be valid JSON on their own; the joined
    // text is checked at completion.
    state.scratch.clear();
    const std::string_view body = delta.arguments->substr(1, delta.arguments->size() - 2);
    if (!json::json_unescape_strict_into(body, state.scratch))
        return Outcome::Invalid;
    call.arguments += state.scratch;
    return Outcome::Ok;
}

Outcome interactions_step_delta_apply(InteractionsStreamState& state, uint32_t index, const Payload& p,
                                      StreamEventSink sink)
{
    InteractionsStep* step = step_find(state, index);
    // A delta for an index that never started or has already stopped breaks the order.
    if (!step || step->stopped)
        return Outcome::Invalid;
    auto delta = interactions_step_read(p.delta);
    if (!delta)
        return Outcome::Invalid;
    switch (step->kind) {
    case InteractionsStepKind::ModelOutput:
        // Each kind of step accepts only its own delta types, so a text delta on a thought is
        // Unsupported even though the word is known elsewhere.
        if (!is_word(delta->type, "text"))
            return Outcome::Unsupported;
        sink(stream_event_text(StreamEventType::TextDelta, index, delta->text));
        return Outcome::Ok;
    case InteractionsStepKind::Thought:
        if (is_word(delta->type, "thought_summary")) {
            JsonRawStr text;
            if (const Outcome read = interactions_summary_text_read(delta->content, text); read != Outcome::Ok)
                return read;
            sink(stream_event_text(StreamEventType::ThinkingDelta, index, text));
            return Outcome::Ok;
        }
        if (is_word(delta->type, "thought_signature")) {
            // Refuses a second signature, including one that follows a signature given at the
            // step's start, and an empty one.
            if (step->signature_seen || delta->signature.bytes.empty())
                return Outcome::Invalid;
            step->signature_seen = true;
            sink(stream_event_text(StreamEventType::SignatureDelta, index, delta->signature));
            return Outcome::Ok;
        }
        return Outcome::Unsupported;
    case InteractionsStepKind::FunctionCall:
        if (!is_word(delta->type, "arguments_delta"))
            return Outcome::Unsupported;
        return interactions_arguments_append(state, *step->call, *delta);
    }
    return Outcome::Unsupported;
}

Outcome interactions_step_stop_apply(InteractionsStreamState& state, uint32_t index, const Payload& p,
                                     StreamEventSink sink)
{
    InteractionsStep* step = step_find(state, index);
    if (!step || step->stopped)
        return Outcome::Invalid;
    step->stopped = true;
    if (const Outcome usage = usage_take(state, p.usage); usage != Outcome::Ok)
        return usage;
    // A call's block stays open here, because its arguments are still to come: completion sends
    // them and then closes the block.
    if (step->kind != InteractionsStepKind::FunctionCall)
        sink(stream_event_block_stop(index));
    return Outcome::Ok;
}

Outcome interactions_calls_check(const InteractionsStreamState& state)
{
    // A set, so an answer of many calls is checked in time linear in their number.
    std::unordered_set<std::string_view> ids;
    for (const auto& step : state.steps) {
        if (!step.call)
            continue;
        // Besides the duplicate ids, this catches pieces that do not add up to one object, such as
        // arguments cut off at {"a":.
        if (!is_one_object(step.call->arguments) || !ids.insert(step.call->id).second)
            return Outcome::Invalid;
    }
    return Outcome::Ok;
}

Outcome interactions_completed_apply(InteractionsStreamState& state, const Payload& p, StreamEventSink sink)
{
    auto interaction = interactions_interaction_read(p.interaction);
    // The completed interaction must be the one that was created; its raw id is compared with the
    // decoded id in the state.
    if (!interaction || state.interaction_id.empty() || !interaction->id
        || !json::json_key_equals(*interaction->id, state.interaction_id))
        return Outcome::Invalid;
    bool with_calls = false;
    for (const auto& step : state.steps) {
        // One step left open makes the whole answer Invalid, so no call is sent with arguments
        // that might still grow.
        if (!step.stopped)
            return Outcome::Invalid;
        with_calls = with_calls || step.call.has_value();
    }
    StopReason reason = StopReason::EndTurn;
    const auto& status = interaction->status;
    if (is_word(status, "completed")) {
        // Status and steps must agree: "completed" allows no function calls, and "requires_action"
        // needs at least one.
        if (with_calls)
            return Outcome::Invalid;
        reason = StopReason::EndTurn;
    } else if (is_word(status, "requires_action")) {
        if (!with_calls)
            return Outcome::Invalid;
        reason = StopReason::ToolUse;
    } else if (is_word(status, "failed") || is_word(status, "cancelled") || is_word(status, "incomplete")) {
        return Outcome::Failed;
    } else {
        return Outcome::Unsupported;
    }
    if (const Outcome usage = usage_take(state, interaction->usage); usage != Outcome::Ok)
        return usage;
    // All calls are checked before the first one is sent, so a bad second call does not let the
    // first one's arguments out.
    if (const Outcome calls = interactions_calls_check(state); calls != Outcome::Ok)
        return calls;
    // Sends the held-back input in index order, each call's arguments as a single delta followed
    // by the stop of its block.
    for (const auto& step : state.steps) {
        if (!step.call)
            continue;
        sink(stream_event_text(StreamEventType::InputJsonDelta, step.index, interactions_plain(step.call->arguments)));
        sink(stream_event_block_stop(step.index));
    }
    // Also marks the state as complete, after which payload_apply refuses any further event.
    state.stop_reason = static_cast<uint8_t>(reason);
    sink(stream_event_message_delta(state.stop_reason, state.usage));
    return Outcome::Ok;
}

Outcome payload_apply(InteractionsStreamState& state, std::string_view payload, StreamEventSink sink)
{
    if (payload.empty())
        return Outcome::Invalid;
    const auto p = payload_read(payload);
    // Checked before the type is looked at, so after completion even a status update, otherwise
    // ignored, is Invalid.
    if (!p || state.stop_reason != STOP_REASON_NONE)
        return Outcome::Invalid;
    const auto& type = p->event_type;
    if (is_word(type, "interaction.created"))
        return interactions_created_apply(state, *p, sink);
    if (is_word(type, "step.start"))
        return p->index ? interactions_step_start_apply(state, *p->index, *p, sink) : Outcome::Invalid;
    if (is_word(type, "step.delta"))
        return p->index ? interactions_step_delta_apply(state, *p->index, *p, sink) : Outcome::Invalid;
    if (is_word(type, "step.stop"))
        return p->index ? interactions_step_stop_apply(state, *p->index, *p, sink) : Outcome::Invalid;
    if (is_word(type, "interaction.completed"))
        return interactions_completed_apply(state, *p, sink);
    if (is_word(type, "interaction.status_update"))
        return Outcome::Ok;
    if (is_word(type, "error"))
        return Outcome::Failed;
    // Also reached when the event type is missing, since a missing member matches none of the
    // words above.
    return Outcome::Unsupported;
}

std::string_view failure_message(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ok:
    case Outcome::Invalid:
        break;
    case Outcome::Unsupported:
        return INTERACTIONS_UNSUPPORTED;
    case Outcome::Failed:
        return INTERACTIONS_FAILED;
    }
    return INTERACTIONS_INVALID;
}

} // namespace

void gemini_interactions_event_decode(InteractionsStreamState& state, std::string_view payload, StreamEventSink sink)
{
    // The end marker is not JSON, so it has to be caught before parsing; this also lets it follow
    // a completed interaction without making it fail.
    if (state.failed || payload == "[DONE]")
        return;
    const Outcome outcome = payload_apply(state, payload, sink);
    if (outcome == Outcome::Ok)
        return;
    // Guarantees a single error event for each state, however many payloads follow.
    state.failed = true;
    sink(stream_event_error(interactions_plain(INTERACTIONS_ERROR_TYPE), interactions_plain(failure_message(outcome))));
}

std::optional<std::string> interactions_completed_id(const InteractionsStreamState& state)
{
    // A stop reason alone is not enough: an event that arrives after completion sets the failure
    // flag and withdraws the id.
    if (state.stop_reason == STOP_REASON_NONE || state.failed || !text::utf8_is_valid(state.interaction_id))
        return std::nullopt;
    return state.interaction_id;
}

} // namespace quarnel::ai
