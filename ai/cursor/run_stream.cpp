// ai/cursor/run_stream.cpp: the envelope reader over the Run's HTTP/2 stream, the strict decoder
// of the service's messages, and the replies.
#include "ai/cursor/run_stream.h"

#include <algorithm>

#include "ai/cursor/run_request.h"
#include "ai/gzip.h"
#include "ai/h2/connection.h"
#include "ai/protobuf_value.h"
#include "ai/usage.h"
#include "json/reader.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/hex.h"
#include "text/percent_encode.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::ai::cursor {

namespace {

using http::TransportError;
using provider::CursorRunState;
using provider::CursorSessionState;

constexpr size_t FAILED_BODY_KEEP = 4096;
constexpr size_t ENVELOPE_PREFIX = 5;
constexpr size_t BUFFER_SLACK = ENVELOPE_PREFIX + 16384;

// Faults of the Run's own protocol are bad answers: the agent loop does not repeat them.
std::unexpected<TransportError> stream_fail(std::string text) { return std::unexpected(TransportError::bad_answer(std::move(text))); }

std::unexpected<ProtoError> stream_proto_fail(ProtoErrorKind kind, uint32_t field = 0)
{
    return std::unexpected(ProtoError{.kind = kind, .field = field});
}

json::JsonRawStr stream_raw(std::string_view text) { return {text, false}; }

// ---- strict field checks ----------------------------------------------------------------

ProtoResult<void> want(const ProtoField& field, ProtoFieldKind kind)
{
    if (field.kind != kind)
        return stream_proto_fail(ProtoErrorKind::WrongWireType, field.number);
    return {};
}

ProtoResult<std::string_view> want_string(const ProtoField& field)
{
    QUARNEL_TRY(want(field, ProtoFieldKind::Bytes));
    if (!text::utf8_is_valid(field.bytes))
        return stream_proto_fail(ProtoErrorKind::OutOfRange, field.number);
    return field.bytes;
}

ProtoResult<uint32_t> want_u32(const ProtoField& field)
{
    QUARNEL_TRY(want(field, ProtoFieldKind::Varint));
    if (field.value > UINT32_MAX)
        return stream_proto_fail(ProtoErrorKind::OutOfRange, field.number);
    return static_cast<uint32_t>(field.value);
}

ProtoResult<bool> want_bool(const ProtoField& field)
{
    QUARNEL_TRY(want(field, ProtoFieldKind::Varint));
    if (field.value > 1)
        return stream_proto_fail(ProtoErrorKind::OutOfRange, field.number);
    return field.value == 1;
}

ProtoResult<void> want_message(const ProtoField& field)
{
    QUARNEL_TRY(want(field, ProtoFieldKind::Bytes));
    if (field.bytes.size() > PROTO_MESSAGE_CAP)
        return stream_proto_fail(ProtoErrorKind::MessageTooLarge, field.number);
    return {};
}

// Walks every field of a message through `visit`, which answers false for an unknown field.
template <class Visit>
ProtoResult<void> each_field(std::string_view bytes, Visit&& visit)
{
    ProtoReader reader{.bytes = bytes};
    while (true) {
        const ProtoField field = QUARNEL_TRY(proto_reader_next(reader));
        if (field.kind == ProtoFieldKind::None)
            return {};
        const bool known = QUARNEL_TRY(visit(field));
        if (!known)
            return stream_proto_fail(ProtoErrorKind::UnknownField, field.number);
    }
}

// The one case of a oneof message.
struct OneCase {
    uint32_t count = 0;
    uint32_t number = 0;
    std::string_view bytes;

    void add(const ProtoField& field)
    {
        ++count;
        number = field.number;
        bytes = field.bytes;
    }
    ProtoResult<void> single() const
    {
        if (count != 1)
            return stream_proto_fail(ProtoErrorKind::OneofNotSingle);
        return {};
    }
};

bool listed(uint32_t number, std::initializer_list<std::pair<uint32_t, uint32_t>> ranges)
{
    return std::ranges::any_of(ranges, [&](const auto& r) { return number >= r.first && number <= r.second; });
}

// ---- the answer's blocks -----------------------------------------------------------------

void emit_delta(CursorBlockTracker& blocks, const CursorEventSink& sink, StreamBlockKind kind, std::string_view text)
{
    cursor_answer_start(blocks, sink);
    if (blocks.open_index && blocks.open_kind != kind)
        cursor_block_close(blocks, sink);
    if (!blocks.open_index) {
        blocks.open_index = blocks.opened++;
        blocks.open_kind = kind;
        sink.events(stream_event_block_start(kind, *blocks.open_index));
    }
    const StreamEventType type = kind == StreamBlockKind::Text ? StreamEventType::TextDelta : StreamEventType::ThinkingDelta;
    if (kind == StreamBlockKind::Text && !text.empty())
        blocks.text_shown = true;
    sink.events(stream_event_text(type, *blocks.open_index, stream_raw(text)));
}

http::HttpResult<void> send_reply(CursorSessionState& state, CursorRunState& run, const CursorClientMessage& message)
{
    if (auto encoded = cursor_message_encode(message, state.reply); !encoded)
        return std::unexpected(cursor_encode_failure(encoded.error()));
    return h2::h2_send_message(run.stream, state.reply);
}

// ---- the server's messages ---------------------------------------------------------------

ProtoResult<std::string_view> text_delta_read(std::string_view bytes, bool thinking)
{
    std::string_view text;
    QUARNEL_TRY(each_field(bytes, [&](const ProtoField& f) -> ProtoResult<bool> {
        if (f.number == 1) {
            text = QUARNEL_TRY(want_string(f));
            return true;
        }
        if (f.number == 2) {
            if (thinking)
                QUARNEL_TRY(want(f, ProtoFieldKind::Varint));
            else
                QUARNEL_TRY(want_bool(f));
            return true;
        }
        return false;
    }));
    return text;
}

ProtoResult<void> tool_call_started_check(std::string_view bytes)
{
    return each_field(bytes, [](const ProtoField& f) -> ProtoResult<bool> {
        if (f.number == 1 || f.number == 3) {
            QUARNEL_TRY(want_string(f));
            return true;
        }
        if (f.number == 2) {
            QUARNEL_TRY(want_message(f));
            return true;
        }
        return false;
    });
}

ProtoResult<void> token_delta_check(std::string_view bytes)
{
    return each_field(bytes, [](const ProtoField& f) -> ProtoResult<bool> {
        if (f.number != 1)
            return false;
        QUARNEL_TRY(want(f, ProtoFieldKind::Varint));
        const auto value = static_cast<int64_t>(f.value);
        if (value < INT32_MIN || value > INT32_MAX)
            return stream_proto_fail(ProtoErrorKind::OutOfRange, f.number);
        return true;
    });
}

ProtoResult<void> cost_check(std::string_view bytes)
{
    return each_field(bytes, [](const ProtoField& f) -> ProtoResult<bool> {
        if (f.number == 1 || f.number == 2) {
            QUARNEL_TRY(want(f, ProtoFieldKind::Fixed64));
            return true;
        }
        if (f.number == 3) {
            QUARNEL_TRY(want_u32(f));
            return true;
        }
        return false;
    });
}

ProtoResult<Usage> turn_ended_read(std::string_view bytes)
{
    uint64_t counters[7] = {};
    QUARNEL_TRY(each_field(bytes, [&](const ProtoField& f) -> ProtoResult<bool> {
        if (f.number >= 1 && f.number <= 6) {
            QUARNEL_TRY(want(f, ProtoFieldKind::Varint));
            counters[f.number] = f.value;
            return true;
        }
        if (f.number == 7) {
            QUARNEL_TRY(want_message(f));
            QUARNEL_TRY(cost_check(f.bytes));
            return true;
        }
        return false;
    }));
    // A counter that reads as a negative number counts as none.
    const auto positive = [](uint64_t v) { return static_cast<int64_t>(v) > 0 ? v : 0; };
    Usage usage;
    usage.input = positive(counters[1]);
    usage.output = positive(counters[2]);
    usage.reasoning = positive(counters[5]);
    usage.cache_read = positive(counters[3]);
    usage.cache_write = positive(counters[4]);
    return usage;
}

ProtoResult<void> empty_check(std::string_view bytes)
{
    return each_field(bytes, [](const ProtoField&) -> ProtoResult<bool> { return false; });
}

struct McpCall {
    std::string_view name;
    std::string_view tool_name;
    std::string_view call_id;
    std::string arguments;
};

ProtoResult<McpCall> mcp_args_read(std::string_view bytes)
{
    McpCall call;
    call.arguments = "{";
    bool first = true;
    QUARNEL_TRY(each_field(bytes, [&](const ProtoField& f) -> ProtoResult<bool> {
        switch (f.number) {
        case 1: call.name = QUARNEL_TRY(want_string(f)); return true;
        case 3: call.call_id = QUARNEL_TRY(want_string(f)); return true;
        case 5: call.tool_name = QUARNEL_TRY(want_string(f)); return true;
        case 4:
        case 9: QUARNEL_TRY(want_string(f)); return true;
        case 6:
        case 10: QUARNEL_TRY(want_message(f)); return true;
        case 7:
        case 8:
        case 11:
        case 12: QUARNEL_TRY(want_bool(f)); return true;
        case 2: {
            QUARNEL_TRY(want_message(f));
            const ProtoMapEntry entry = QUARNEL_TRY(proto_map_entry_read(f.bytes));
            QUARNEL_TRY(proto_value_check(entry.value, 0));
            if (!first)
                call.arguments += ",";
            first = false;
            json_text_append_string(call.arguments, entry.key);
            call.arguments += ":";
            QUARNEL_TRY(proto_value_to_json(entry.value, call.arguments, 0));
            return true;
        }
        default: return false;
        }
    }));
    call.arguments += "}";
    return call;
}

// The rejection fields of each execution request: result field R, its rejection X, reason Y.
struct Rejection {
    uint32_t request, result, error, text;
};
constexpr Rejection REJECTIONS[] = {
    {2, 2, 4, 3},    {3, 3, 6, 2},    {4, 4, 6, 2},    {5, 5, 2, 1},    {7, 7, 3, 2},    {8, 8, 3, 2},
    {9, 9, 3, 2},    {14, 14, 5, 3},  {16, 16, 2, 3},  {17, 17, 3, 1},  {18, 18, 3, 2},  {20, 20, 2, 2},
    {21, 21, 4, 1},  {22, 22, 2, 1},  {23, 23, 2, 1},  {28, 28, 2, 2},  {29, 29, 3, 2},  {36, 36, 3, 1},
    {37, 37, 4, 2},  {38, 38, 2, 1},  {40, 40, 2, 2},  {52, 55, 4, 3},  {53, 53, 2, 1},  {54, 54, 2, 1},
};

bool is_exec_request(uint32_t number)
{
    return number == 11 || listed(number, {{2, 5}, {7, 10}, {14, 14}, {16, 18}, {20, 23}, {27, 31}, {36, 38},
                                           {40, 44}, {52, 54}, {60, 60}});
}

struct ExecMessage {
    uint32_t exec_id = 0;
    std::string_view echo;
    OneCase request;
};

ProtoResult<ExecMessage> exec_read(std::string_view bytes)
{
    ExecMessage exec;
    QUARNEL_TRY(each_field(bytes, [&](const ProtoField& f) -> ProtoResult<bool> {
        if (f.number == 1) {
            exec.exec_id = QUARNEL_TRY(want_u32(f));
            return true;
        }
        if (f.number == 15) {
            exec.echo = QUARNEL_TRY(want_string(f));
            return true;
        }
        if (f.number == 57) {
            QUARNEL_TRY(want_string(f));
            return true;
        }
        if (f.number == 55 || f.number == 58 || f.number == 59) {
            QUARNEL_TRY(want_bool(f));
            return true;
        }
        if (f.number == 19) {
            QUARNEL_TRY(want_message(f));
            return true;
        }
        if (is_exec_request(f.number)) {
            QUARNEL_TRY(want_message(f));
            exec.request.add(f);
            return true;
        }
        return false;
    }));
    QUARNEL_TRY(exec.request.single());
    return exec;
}

// An error of either layer: the decoder's fault or the transport's.
using Step = std::expected<void, std::variant<ProtoError, TransportError>>;

Step proto_step(const ProtoResult<void>& result)
{
    if (!result)
        return std::unexpected(result.error());
    return {};
}

Step transport_step(const http::HttpResult<void>& result)
{
    if (!result)
        return std::unexpected(result.error());
    return {};
}

#define CURSOR_STEP(expr)                                                                                   \
    do {                                                                                                    \
        if (auto step_ = (expr); !step_)                                                                    \
            return std::unexpected(std::move(step_).error());                                               \
    } while (0)

Step exec_handle(CursorSessionState& state, CursorRunState& run, std::string_view bytes, CursorBlockTracker& blocks,
                 const CursorEventSink& sink, bool& tool_emitted)
{
    auto read = exec_read(bytes);
    if (!read)
        return std::unexpected(read.error());
    const ExecMessage& exec = *read;
    const std::optional<std::string_view> echo =
        exec.echo.empty() ? std::nullopt : std::optional<std::string_view>(exec.echo);
    const uint32_t request = exec.request.number;
    if (request == 11) {
        auto call = mcp_args_read(exec.request.bytes);
        if (!call)
            return std::unexpected(call.error());
        const std::string_view name = call->tool_name.empty() ? call->name : call->tool_name;
        run.pending_calls.push_back(
            {.exec_id = std::string(exec.echo), .tool_call_id = std::string(call->call_id), .request_number = exec.exec_id});
        cursor_answer_start(blocks, sink);
        cursor_block_close(blocks, sink);
        const uint32_t index = blocks.opened++;
        sink.events(stream_event_block_start(StreamBlockKind::ToolUse, index, stream_raw(call->call_id), stream_raw(name)));
        sink.events(stream_event_text(StreamEventType::InputJsonDelta, index, stream_raw(call->arguments)));
        sink.events(stream_event_block_stop(index));
        tool_emitted = true;
        return {};
    }
    if (request == 10) {
        const provider::CursorFacts& f = run.facts;
        const auto opt = [](const std::string& t) { return std::optional<std::string_view>(t); };
        CursorClientFacts facts{.request_number = exec.exec_id,
                                .facts = {opt(f.os), opt(f.workspace), opt(f.shell), opt(f.time_zone)},
                                .trailing_id = echo};
        return transport_step(send_reply(state, run, facts));
    }
    if (request >= 41 && request <= 43)
        return transport_step(send_reply(
            state, run, CursorExecRejection{.request_number = exec.exec_id, .result_field = request, .exec_id = echo}));
    for (const Rejection& r : REJECTIONS)
        if (r.request == request)
            return transport_step(send_reply(state, run,
                                             CursorExecRejection{.request_number = exec.exec_id,
                                                                 .result_field = r.result,
                                                                 .error_field = r.error,
                                                                 .text_field = r.text,
                                                                 .text = CURSOR_CONTROL_REJECTION_TEXT,
                                                                 .exec_id = echo}));
    // 27, 30, 31, 44 and 60: executions this client has no answer form for.
    return transport_step(send_reply(
        state, run, CursorControlRejection{.request_number = exec.exec_id, .text = CURSOR_CONTROL_REJECTION_TEXT}));
}

Step kv_handle(CursorSessionState& state, CursorRunState& run, std::string_view bytes)
{
    uint32_t request_id = 0;
    OneCase which;
    Step parsed = proto_step(each_field(bytes, [&](const ProtoField& f) -> ProtoResult<bool> {
        if (f.number == 1) {
            request_id = QUARNEL_TRY(want_u32(f));
            return true;
        }
        if (f.number == 2 || f.number == 3) {
            QUARNEL_TRY(want_message(f));
            which.add(f);
            return true;
        }
        if (f.number == 4) {
            QUARNEL_TRY(want_message(f));
            return true;
        }
        return false;
    }));
    CURSOR_STEP(parsed);
    CURSOR_STEP(proto_step(which.single()));
    std::string_view id;
    std::string_view data;
    CURSOR_STEP(proto_step(each_field(which.bytes, [&](const ProtoField& f) -> ProtoResult<bool> {
        if (f.number == 1) {
            QUARNEL_TRY(want(f, ProtoFieldKind::Bytes));
            id = f.bytes;
            return true;
        }
        if (f.number == 2 && which.number == 3) {
            QUARNEL_TRY(want(f, ProtoFieldKind::Bytes));
            data = f.bytes;
            return true;
        }
        return false;
    })));
    auto& entries = state.blobs.entries;
    const auto found = std::ranges::find(entries, id, [](const auto& e) { return std::string_view(e.first); });
    if (which.number == 2) {
        std::optional<std::string_view> blob;
        if (found != entries.end())
            blob = found->second;
        return transport_step(send_reply(state, run, CursorBlobReply{.request_number = request_id, .blob = blob}));
    }
    size_t total = state.blobs.total;
    if (found != entries.end())
        total -= found->first.size() + found->second.size();
    total += id.size() + data.size();
    if (total > provider::CURSOR_BLOB_STORE_CAP)
        return transport_step(send_reply(state, run, CursorBlobWriteReply{.request_number = request_id, .full = true}));
    if (found != entries.end()) {
        *found = std::move(entries.back());
        entries.pop_back();
    }
    entries.emplace_back(std::string(id), std::string(data));
    state.blobs.total = total;
    return transport_step(send_reply(state, run, CursorBlobWriteReply{.request_number = request_id}));
}

ProtoResult<void> abort_handle(CursorRunState& run, std::string_view bytes)
{
    OneCase which;
    QUARNEL_TRY(each_field(bytes, [&](const ProtoField& f) -> ProtoResult<bool> {
        if (f.number != 1)
            return false;
        QUARNEL_TRY(want_message(f));
        which.add(f);
        return true;
    }));
    QUARNEL_TRY(which.single());
    uint32_t exec_id = 0;
    QUARNEL_TRY(each_field(which.bytes, [&](const ProtoField& f) -> ProtoResult<bool> {
        if (f.number != 1)
            return false;
        exec_id = QUARNEL_TRY(want_u32(f));
        return true;
    }));
    std::erase_if(run.pending_calls, [&](const CursorPendingExec& call) { return call.request_number == exec_id; });
    return {};
}

// What one InteractionUpdate asks for.
struct UpdateAction {
    enum Kind : uint8_t { Nothing, Text, Thinking, Heartbeat, Ended } kind = Nothing;
    std::string_view text;
    Usage usage;
};

ProtoResult<UpdateAction> update_read(std::string_view bytes)
{
    OneCase which;
    QUARNEL_TRY(each_field(bytes, [&](const ProtoField& f) -> ProtoResult<bool> {
        if (f.number == 25) {
            QUARNEL_TRY(want(f, ProtoFieldKind::Varint));
            return true;
        }
        const bool handled = f.number == 1 || f.number == 2 || f.number == 4 || f.number == 8 || f.number == 13 ||
                             f.number == 14;
        const bool ignored = listed(f.number, {{3, 3}, {5, 7}, {9, 12}, {15, 17}, {19, 24}, {26, 28}, {30, 31}});
        if (!handled && !ignored)
            return false;
        QUARNEL_TRY(want_message(f));
        which.add(f);
        return true;
    }));
    QUARNEL_TRY(which.single());
    UpdateAction action;
    switch (which.number) {
    case 1:
        action.kind = UpdateAction::Text;
        action.text = QUARNEL_TRY(text_delta_read(which.bytes, false));
        break;
    case 4:
        action.kind = UpdateAction::Thinking;
        action.text = QUARNEL_TRY(text_delta_read(which.bytes, true));
        break;
    case 2: QUARNEL_TRY(tool_call_started_check(which.bytes)); break;
    case 8: QUARNEL_TRY(token_delta_check(which.bytes)); break;
    case 13:
        QUARNEL_TRY(empty_check(which.bytes));
        action.kind = UpdateAction::Heartbeat;
        break;
    case 14:
        action.kind = UpdateAction::Ended;
        action.usage = QUARNEL_TRY(turn_ended_read(which.bytes));
        break;
    default: break;
    }
    return action;
}

using Handled = std::expected<std::optional<CursorStreamOutcome>, std::variant<ProtoError, TransportError>>;

Handled server_message(CursorSessionState& state, CursorRunState& run, std::string_view message,
                       CursorBlockTracker& blocks, const CursorEventSink& sink, bool& tool_emitted)
{
    OneCase which;
    auto top = each_field(message, [&](const ProtoField& f) -> ProtoResult<bool> {
        if (f.number == 8) {
            QUARNEL_TRY(want_message(f));
            return true;
        }
        if (!(f.number >= 1 && f.number <= 5) && f.number != 7)
            return false;
        QUARNEL_TRY(want_message(f));
        which.add(f);
        return true;
    });
    if (!top)
        return std::unexpected(top.error());
    if (auto single = which.single(); !single)
        return std::unexpected(single.error());
    switch (which.number) {
    case 1: {
        auto update = update_read(which.bytes);
        if (!update)
            return std::unexpected(update.error());
        switch (update->kind) {
        case UpdateAction::Text: emit_delta(blocks, sink, StreamBlockKind::Text, update->text); break;
        case UpdateAction::Thinking: emit_delta(blocks, sink, StreamBlockKind::Thinking, update->text); break;
        case UpdateAction::Heartbeat: {
            auto sent = send_reply(state, run, CursorEmptyReply{});
            if (!sent)
                return std::unexpected(sent.error());
            break;
        }
        case UpdateAction::Ended:
            cursor_answer_start(blocks, sink);
            cursor_block_close(blocks, sink);
            sink.events(stream_event_message_delta(static_cast<uint8_t>(StopReason::EndTurn), update->usage));
            return CursorStreamOutcome::TurnEnded;
        case UpdateAction::Nothing: break;
        }
        return std::nullopt;
    }
    case 2: {
        auto done = exec_handle(state, run, which.bytes, blocks, sink, tool_emitted);
        if (!done)
            return std::unexpected(done.error());
        return std::nullopt;
    }
    case 4: {
        auto done = kv_handle(state, run, which.bytes);
        if (!done)
            return std::unexpected(done.error());
        return std::nullopt;
    }
    case 5: {
        auto done = abort_handle(run, which.bytes);
        if (!done)
            return std::unexpected(done.error());
        return std::nullopt;
    }
    default: return std::nullopt; // 3 and 7: messages this client ignores
    }
}

TransportError step_error(std::variant<ProtoError, TransportError> error)
{
    if (auto* proto = std::get_if<ProtoError>(&error))
        return cursor_decode_failure(*proto);
    return std::get<TransportError>(std::move(error));
}

// ---- the end of the stream ---------------------------------------------------------------

struct EndError {
    uint8_t code = CONNECT_CODE_UNKNOWN;
    std::string message;
};

std::expected<std::optional<EndError>, TransportError> end_stream_json(std::string_view payload)
{
    const auto malformed = [] { return std::unexpected(TransportError::bad_answer("Connect end-of-stream JSON is malformed")); };
    json::JsonReader reader(payload);
    if (!json::json_begin_object(reader))
        return malformed();
    std::optional<EndError> error;
    while (true) {
        auto key = json::json_next_key(reader);
        if (!key)
            return malformed();
        if (!*key)
            break;
        if (json::json_key_equals(**key, "metadata")) {
            if (reader.peek() != '{' || !json::json_skip_value(reader))
                return malformed();
        } else if (json::json_key_equals(**key, "error")) {
            if (!json::json_begin_object(reader))
                return malformed();
            EndError found;
            while (true) {
                auto inner = json::json_next_key(reader);
                if (!inner)
                    return malformed();
                if (!*inner)
                    break;
                if (json::json_key_equals(**inner, "code") || json::json_key_equals(**inner, "message")) {
                    const bool is_code = json::json_key_equals(**inner, "code");
                    auto value = json::json_read_string(reader);
                    if (!value)
                        return malformed();
                    std::string text;
                    if (value->has_backslash ? !json::json_unescape_into(value->bytes, text)
                                             : (text.assign(value->bytes), false))
                        return malformed();
                    if (is_code)
                        found.code = connect_code_of(text).value_or(CONNECT_CODE_UNKNOWN);
                    else
                        found.message = std::move(text);
                } else if (json::json_key_equals(**inner, "details")) {
                    if (reader.peek() != '[' || !json::json_skip_value(reader))
                        return malformed();
                } else {
                    return malformed();
                }
            }
            error = std::move(found);
        } else {
            return malformed();
        }
    }
    reader.skip_whitespace();
    if (!reader.at_end())
        return malformed();
    return error;
}


// A failing grpc-status in the trailers, as a Connect code and message.
std::optional<EndError> trailer_error(const h2::HeaderList& headers)
{
    std::optional<std::string_view> status;
    std::string_view message;
    for (size_t i = 0; i < headers.size(); ++i) {
        const h2::HeaderField field = headers.field(i);
        if (field.name == "grpc-status")
            status = field.value;
        else if (field.name == "grpc-message")
            message = field.value;
    }
    if (!status || status->empty() || status->size() > 2 ||
        !std::ranges::all_of(*status, text::is_ascii_digit))
        return std::nullopt;
    const int code = std::stoi(std::string(*status));
    if (code == 0)
        return std::nullopt;
    EndError error;
    error.code = code >= 1 && code <= 16 ? static_cast<uint8_t>(code - 1) : CONNECT_CODE_UNKNOWN;
    error.message = text::url_percent_decode_lenient(message);
    return error;
}

std::expected<bool, TransportError> response_gzip(const h2::HeaderList& headers)
{
    for (size_t i = 0; i < headers.size(); ++i) {
        const h2::HeaderField field = headers.field(i);
        if (field.name != "connect-content-encoding")
            continue;
        const std::string value = text::ascii_lower(text::trim_ascii_white_space(field.value));
        if (value == "gzip")
            return true;
        if (value == "identity")
            return false;
        return std::unexpected(TransportError::bad_answer("unsupported connect-content-encoding"));
    }
    return false;
}

// One complete envelope at the buffer's front: its outcome, none to read on, or a failure.
// `consumed` is set when an envelope was taken.
std::expected<std::optional<CursorStreamOutcome>, TransportError>
envelope_take(CursorSessionState& state, CursorRunState& run, CursorBlockTracker& blocks, const CursorEventSink& sink,
              bool& tool_emitted, bool& consumed)
{
    consumed = false;
    std::string& buffer = run.envelope_buffer;
    if (buffer.empty())
        return std::nullopt;
    if (run.ended)
        return stream_fail("bytes after the Connect end-of-stream envelope");
    const uint8_t flags = static_cast<uint8_t>(buffer[0]);
    if (flags >= 4)
        return stream_fail("Connect envelope has unknown flags");
    if (buffer.size() < ENVELOPE_PREFIX)
        return std::nullopt;
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(buffer[i])); };
    const size_t length = (b(1) << 24) | (b(2) << 16) | (b(3) << 8) | b(4);
    if (length > CURSOR_WIRE_CAP)
        return stream_fail("Connect envelope exceeds its cap");
    if (buffer.size() < ENVELOPE_PREFIX + length)
        return std::nullopt;
    consumed = true;
    std::string envelope = buffer.substr(ENVELOPE_PREFIX, length);
    buffer.erase(0, ENVELOPE_PREFIX + length);
    std::string inflated;
    std::string_view payload = envelope;
    if (flags & 1) {
        if (!run.gzip)
            return stream_fail("compressed Connect envelope without a negotiated encoding");
        if (auto read = gzip_member_read(envelope, inflated, CURSOR_MESSAGE_CAP); !read)
            return stream_fail(std::string(read.error()));
        payload = inflated;
    } else if (payload.size() > CURSOR_MESSAGE_CAP) {
        return stream_fail("Connect envelope exceeds its cap");
    }
    if (flags & 2) {
        run.ended = true;
        if (!buffer.empty())
            return stream_fail("bytes after the Connect end-of-stream envelope");
        auto error = end_stream_json(payload);
        if (!error)
            return std::unexpected(std::move(error).error());
        if (!*error)
            return stream_fail("Cursor ended the run before the turn ended");
        return cursor_end_stream_error((*error)->code, (*error)->message, run.prompt_in_field_8, run.retry_signal,
                                       blocks, sink);
    }
    auto handled = server_message(state, run, payload, blocks, sink, tool_emitted);
    if (!handled)
        return std::unexpected(step_error(std::move(handled).error()));
    return *handled;
}

CursorErrorResult stream_read(CursorSessionState& state, CursorRunState& run, CursorBlockTracker& blocks,
                              const CursorEventSink& sink, const CursorCancel& cancel)
{
    bool tool_emitted = false;
    while (true) {
        if (http::flag_is_set(cancel.turn) || http::flag_is_set(cancel.step)) {
            cursor_finish_cancelled(blocks, sink);
            return CursorStreamOutcome::Cancelled;
        }
        bool consumed = true;
        while (consumed) {
            auto outcome = QUARNEL_TRY(envelope_take(state, run, blocks, sink, tool_emitted, consumed));
            if (outcome)
                return *outcome;
        }
        if (tool_emitted) {
            cursor_block_close(blocks, sink);
            cursor_answer_start(blocks, sink);
            sink.events(stream_event_message_delta(static_cast<uint8_t>(StopReason::ToolUse), Usage{}));
            return CursorStreamOutcome::PausedForTools;
        }
        const h2::H2Event event = QUARNEL_TRY(h2::h2_receive(run.stream));
        switch (event.kind) {
        case h2::H2EventKind::Cancelled:
            cursor_finish_cancelled(blocks, sink);
            return CursorStreamOutcome::Cancelled;
        case h2::H2EventKind::Headers:
            if (!run.status) {
                run.status = h2::h2_response_status(run.stream);
                if (!run.status)
                    return stream_fail("initial HEADERS has no valid :status");
                if (*run.status == 200)
                    run.gzip = QUARNEL_TRY(response_gzip(run.stream.hpack.headers));
            } else if (auto error = trailer_error(run.stream.hpack.headers); error && *run.status == 200) {
                return cursor_end_stream_error(error->code, error->message, run.prompt_in_field_8, run.retry_signal,
                                               blocks, sink);
            }
            break;
        case h2::H2EventKind::Data:
            if (!run.status)
                return stream_fail("Cursor sent data before the response headers");
            if (*run.status != 200) {
                const size_t room = FAILED_BODY_KEEP - std::min(FAILED_BODY_KEEP, run.failed_body.size());
                run.failed_body.append(event.data.substr(0, room));
                break;
            }
            if (run.envelope_buffer.size() + event.data.size() > CURSOR_WIRE_CAP + BUFFER_SLACK)
                return stream_fail("buffered Connect envelopes exceed their cap");
            run.envelope_buffer.append(event.data);
            break;
        case h2::H2EventKind::Ended:
            if (!run.status)
                return stream_fail("Cursor closed the run before the turn ended");
            if (*run.status != 200)
                return std::unexpected(TransportError::http_status(*run.status, run.failed_body));
            if (!run.envelope_buffer.empty())
                return stream_fail("Connect stream ended inside an envelope");
            return stream_fail("Connect stream ended without its end-of-stream envelope");
        }
    }
}

} // namespace

TransportError cursor_decode_failure(const ProtoError& error)
{
    return TransportError::bad_answer("Cursor: " + std::string(proto_error_text(error.kind)));
}

CursorErrorResult cursor_run_stream(CursorSessionState& state, CursorRunState& run, const CursorEventSink& sink,
                                    const CursorCancel& cancel)
{
    CursorBlockTracker blocks;
    // The stream may outlive a send (a pause for tool results): each read watches its own send.
    run.stream.watch.stop = cancel.step;
    auto read = stream_read(state, run, blocks, sink, cancel);
    if (!read && cancel.set()) {
        cursor_finish_cancelled(blocks, sink);
        return CursorStreamOutcome::Cancelled;
    }
    return read;
}

} // namespace quarnel::ai::cursor
