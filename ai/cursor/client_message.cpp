// ai/cursor/client_message.cpp: the client messages field by field, nested lengths inserted
// after their contents.
#include "ai/cursor/client_message.h"

#include <algorithm>

#include "json/writer.h"
#include "platform/error.h"

namespace quarnel::ai::cursor {

namespace {

constexpr std::string_view TRANSCRIPT_HEAD = "Previous conversation transcript (JSON):\n";
constexpr std::string_view TRANSCRIPT_TAIL = "\n\nCurrent user message:\n";

void write_varint_field(std::string& out, uint32_t number, uint64_t value)
{
    if (value == 0)
        return;
    protobuf_write_key(out, number, ProtoFieldKind::Varint);
    protobuf_write_varint(out, value);
}

void write_text_unless_empty(std::string& out, uint32_t number, std::string_view text)
{
    if (!text.empty())
        protobuf_write_bytes_field(out, number, text);
}

void write_optional_text(std::string& out, uint32_t number, std::optional<std::string_view> text)
{
    if (text)
        write_text_unless_empty(out, number, *text);
}

// Field 15 of the answers to execution requests.
constexpr uint32_t EXEC_ID_FIELD = 15;

void write_transcript(json::JsonWriter& w, const std::vector<CursorHistoryEntry>& history)
{
    jsonw_begin_array(w);
    for (const CursorHistoryEntry& entry : history) {
        jsonw_begin_object(w);
        if (entry.role == CURSOR_ROLE_USER) {
            jsonw_key(w, "role");
            jsonw_string(w, "user");
            jsonw_key(w, "text");
            jsonw_string(w, entry.text);
        } else if (entry.role == CURSOR_ROLE_ASSISTANT) {
            jsonw_key(w, "role");
            jsonw_string(w, "assistant");
            jsonw_key(w, "content");
            jsonw_begin_array(w);
            for (const CursorContentItem& item : entry.content) {
                jsonw_begin_object(w);
                if (const auto* call = std::get_if<CursorToolCall>(&item)) {
                    jsonw_key(w, "type");
                    jsonw_string(w, "tool_call");
                    jsonw_key(w, "id");
                    jsonw_string(w, call->id);
                    jsonw_key(w, "name");
                    jsonw_string(w, call->name);
                    jsonw_key(w, "args");
                    // A call streamed without arguments still leaves the transcript valid JSON.
                    jsonw_raw(w, call->arguments.empty() ? std::string_view("{}") : call->arguments);
                } else {
                    jsonw_key(w, "type");
                    jsonw_string(w, "text");
                    jsonw_key(w, "text");
                    jsonw_string(w, std::get<CursorText>(item).text);
                }
                jsonw_end_object(w);
            }
            jsonw_end_array(w);
        } else {
            jsonw_key(w, "role");
            jsonw_string(w, "tool");
            jsonw_key(w, "tool_call_id");
            jsonw_string(w, entry.tool_call_id);
            jsonw_key(w, "name");
            jsonw_string(w, entry.tool_name);
            jsonw_key(w, "result");
            jsonw_string(w, entry.result);
            jsonw_key(w, "is_error");
            jsonw_bool(w, entry.is_error);
        }
        jsonw_end_object(w);
    }
    jsonw_end_array(w);
}

void write_tool(std::string& out, const CursorToolEntry& tool)
{
    const size_t start = protobuf_begin_message(out, 1);
    write_text_unless_empty(out, 1, tool.name);
    write_text_unless_empty(out, 2, tool.description);
    write_text_unless_empty(out, 4, tool.server_name);
    write_text_unless_empty(out, 5, tool.name);
    write_optional_text(out, 6, tool.schema);
    protobuf_end_message(out, start);
}

void write(std::string& out, const CursorRunRequest& request)
{
    const size_t outer = protobuf_begin_message(out, 1);
    protobuf_end_message(out, protobuf_begin_message(out, 1));

    const size_t a = protobuf_begin_message(out, 2);
    const size_t b = protobuf_begin_message(out, 1);
    const size_t c = protobuf_begin_message(out, 1);
    if (request.history.empty())
        write_text_unless_empty(out, 1, request.message_text);
    else
        write_text_unless_empty(out, 1, cursor_prompt_text(request));
    write_text_unless_empty(out, 2, request.message_id);
    write_varint_field(out, 4, request.mode);
    protobuf_end_message(out, c);
    protobuf_end_message(out, b);
    protobuf_end_message(out, a);

    // The model and the tools are always written, the tools with length 0 when none is offered.
    const size_t model = protobuf_begin_message(out, 9);
    if (request.model)
        write_text_unless_empty(out, 1, *request.model);
    protobuf_end_message(out, model);
    const size_t tools = protobuf_begin_message(out, 4);
    for (const CursorToolEntry& tool : request.tools)
        write_tool(out, tool);
    protobuf_end_message(out, tools);
    switch (request.placement) {
    case CursorSystemPromptPlacement::InField8:
        protobuf_write_bytes_field(out, 8, request.system_prompt);
        break;
    case CursorSystemPromptPlacement::InField29: {
        const size_t system = protobuf_begin_message(out, 29);
        write_text_unless_empty(out, 2, request.system_prompt);
        protobuf_end_message(out, system);
        break;
    }
    case CursorSystemPromptPlacement::None: break;
    }
    protobuf_end_message(out, outer);
}

void write(std::string& out, const CursorToolResult& result)
{
    const size_t outer = protobuf_begin_message(out, 2);
    write_varint_field(out, 1, result.request_number);
    const size_t a = protobuf_begin_message(out, 11);
    const size_t b = protobuf_begin_message(out, 1);
    const size_t c = protobuf_begin_message(out, 1);
    const size_t d = protobuf_begin_message(out, 1);
    write_text_unless_empty(out, 1, result.result);
    protobuf_end_message(out, d);
    protobuf_end_message(out, c);
    write_varint_field(out, 2, result.is_error ? 1 : 0);
    protobuf_end_message(out, b);
    protobuf_end_message(out, a);
    write_optional_text(out, EXEC_ID_FIELD, result.exec_id);
    protobuf_end_message(out, outer);
}

void write(std::string& out, const CursorBlobReply& reply)
{
    const size_t outer = protobuf_begin_message(out, 3);
    write_varint_field(out, 1, reply.request_number);
    const size_t blob = protobuf_begin_message(out, 2);
    if (reply.blob)
        protobuf_write_bytes_field(out, 1, *reply.blob);
    protobuf_end_message(out, blob);
    protobuf_end_message(out, outer);
}

void write(std::string& out, const CursorBlobWriteReply& reply)
{
    const size_t outer = protobuf_begin_message(out, 3);
    write_varint_field(out, 1, reply.request_number);
    const size_t result = protobuf_begin_message(out, 3);
    if (reply.full) {
        const size_t error = protobuf_begin_message(out, 1);
        protobuf_write_bytes_field(out, 1, CURSOR_BLOB_STORE_FULL_TEXT);
        protobuf_end_message(out, error);
    }
    protobuf_end_message(out, result);
    protobuf_end_message(out, outer);
}

void write(std::string& out, const CursorControlRejection& rejection)
{
    const size_t outer = protobuf_begin_message(out, 5);
    const size_t inner = protobuf_begin_message(out, 2);
    write_varint_field(out, 1, rejection.request_number);
    write_text_unless_empty(out, 2, rejection.text);
    protobuf_end_message(out, inner);
    protobuf_end_message(out, outer);
}

void write(std::string& out, const CursorEmptyReply&)
{
    protobuf_end_message(out, protobuf_begin_message(out, 7));
}

void write(std::string& out, const CursorClientFacts& facts)
{
    const size_t outer = protobuf_begin_message(out, 2);
    write_varint_field(out, 1, facts.request_number);
    const size_t a = protobuf_begin_message(out, 10);
    const size_t b = protobuf_begin_message(out, 1);
    const size_t c = protobuf_begin_message(out, 1);
    const size_t d = protobuf_begin_message(out, 4);
    write_optional_text(out, 1, facts.facts[0]);
    write_optional_text(out, 2, facts.facts[1]);
    write_optional_text(out, 3, facts.facts[2]);
    write_optional_text(out, 10, facts.facts[3]);
    write_optional_text(out, 11, facts.facts[1]);
    write_optional_text(out, 21, facts.facts[1]);
    protobuf_end_message(out, d);
    protobuf_end_message(out, c);
    protobuf_end_message(out, b);
    protobuf_end_message(out, a);
    write_optional_text(out, EXEC_ID_FIELD, facts.trailing_id);
    protobuf_end_message(out, outer);
}

void write(std::string& out, const CursorExecRejection& rejection)
{
    const size_t outer = protobuf_begin_message(out, 2);
    write_varint_field(out, 1, rejection.request_number);
    const size_t result = protobuf_begin_message(out, rejection.result_field);
    if (rejection.error_field != 0) {
        const size_t error = protobuf_begin_message(out, rejection.error_field);
        // Field 0 does not exist on the wire: a table without a text field sends no text.
        if (rejection.text_field != 0)
            write_text_unless_empty(out, rejection.text_field, rejection.text);
        protobuf_end_message(out, error);
    }
    protobuf_end_message(out, result);
    write_optional_text(out, EXEC_ID_FIELD, rejection.exec_id);
    protobuf_end_message(out, outer);
}

} // namespace

std::string cursor_prompt_text(const CursorRunRequest& request)
{
    if (request.history.empty())
        return std::string(request.message_text);
    json::JsonWriter w;
    w.buffer.reserve(json::JSONW_FIRST_RESERVE);
    w.buffer += TRANSCRIPT_HEAD;
    write_transcript(w, request.history);
    w.buffer += TRANSCRIPT_TAIL;
    w.buffer += request.message_text;
    return std::move(w.buffer);
}

ProtoResult<void> cursor_message_encode(const CursorClientMessage& message, std::string& out)
{
    out.clear();
    std::visit([&out](const auto& variant) { write(out, variant); }, message);
    if (out.size() > PROTO_MESSAGE_CAP)
        return std::unexpected(ProtoError{.kind = ProtoErrorKind::MessageTooLarge});
    return {};
}

ProtoResult<CursorPendingMatch> cursor_tool_result_encode(std::vector<CursorPendingExec>& pending,
                                                          std::string_view tool_call_id,
                                                          const ToolResultBlock& result, std::string& out)
{
    const auto found = std::ranges::find(pending, tool_call_id, &CursorPendingExec::tool_call_id);
    if (found == pending.end())
        return CursorPendingMatch::NotFound;
    const CursorToolResult message{
        .request_number = found->request_number,
        .exec_id = std::string_view(found->exec_id),
        .result = result.content,
        .is_error = result.is_error,
    };
    QUARNEL_TRY(cursor_message_encode(message, out));
    pending.erase(found);
    return CursorPendingMatch::Found;
}

} // namespace quarnel::ai::cursor
