// ai/devin/prepare.cpp: the Devin preparation of an exchange: model assignment, request
// metadata and the Connect envelope.
#include "ai/devin/session.h"

#include <algorithm>
#include <chrono>

#include "ai/connect_headers.h"
#include "ai/devin/request.h"
#include "ai/http/uuid.h"
#include "ai/protobuf.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::ai::devin {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view ASSIGN_MODEL_PATH = "/exa.api_server_pb.ApiServerService/AssignModel";
constexpr uint64_t ASSIGN_MODEL_BODY_LIMIT = 1048576;
constexpr std::chrono::nanoseconds ASSIGN_MODEL_TIMEOUT = 30s;
constexpr std::string_view TEXT_NO_ASSIGNMENT = "Devin AssignModel returned no model or assignment JWT";

// What the preparation reads back from the written request.
struct RequestFacts {
    bool assigned = false; // the model is "fusion" or "adaptive"
    bool fusion = false;
    std::string_view context_id;
    std::string_view last_user_text;
    uint64_t user_turns = 0;
};

std::string_view utf8_or_empty(std::string_view bytes)
{
    return text::utf8_is_valid(bytes) ? bytes : std::string_view();
}

// The first field of the number and kind, from the message's start.
std::optional<ProtoField> first_field(std::string_view message, uint32_t number, ProtoFieldKind kind)
{
    size_t position = 0;
    for (;;) {
        const ProtoField field = protobuf_skip_field(message, position);
        if (field.kind == ProtoFieldKind::None)
            return std::nullopt;
        if (field.number == number && field.kind == kind)
            return field;
    }
}

RequestFacts request_facts_read(std::string_view message)
{
    RequestFacts facts;
    const auto model = first_field(message, REQUEST_FIELD_MODEL, ProtoFieldKind::Bytes);
    if (!model || (model->bytes != MODEL_FUSION && model->bytes != MODEL_ADAPTIVE))
        return facts;
    facts.assigned = true;
    facts.fusion = model->bytes == MODEL_FUSION;
    if (const auto context = first_field(message, REQUEST_FIELD_CONTEXT_ID, ProtoFieldKind::Bytes))
        facts.context_id = utf8_or_empty(context->bytes);
    size_t position = 0;
    for (;;) {
        const ProtoField field = protobuf_skip_field(message, position);
        if (field.kind == ProtoFieldKind::None)
            break;
        if (field.number != REQUEST_FIELD_MESSAGE || field.kind != ProtoFieldKind::Bytes)
            continue;
        const auto role = first_field(field.bytes, 2, ProtoFieldKind::Varint);
        if (!role || role->value != ROLE_USER)
            continue;
        ++facts.user_turns;
        const auto text = first_field(field.bytes, 3, ProtoFieldKind::Bytes);
        facts.last_user_text = text ? utf8_or_empty(text->bytes) : std::string_view();
    }
    return facts;
}

bool assignment_answers(const DevinAssignment& assignment, const RequestFacts& facts)
{
    return assignment.fusion == facts.fusion && assignment.context_id == facts.context_id &&
           assignment.last_user_text == facts.last_user_text && assignment.user_turns == facts.user_turns;
}

std::string new_request_id()
{
    auto id = http::uuid_v4_string();
    return id ? std::move(*id) : std::string();
}

// The AssignModel client: the connection's origin with the AssignModel path, no connection,
// no time-outs or stop flag of its own.
http::HttpClient assign_client_make(const http::HttpClient& connection_client)
{
    http::HttpClient client;
    client.origin = connection_client.origin;
    client.origin.path = std::string(ASSIGN_MODEL_PATH);
    client.pinned_addresses = connection_client.pinned_addresses;
    client.last_peer = connection_client.last_peer;
    return client;
}

std::string assign_model_body(const DevinSession& session, const RequestFacts& facts)
{
    std::string body;
    const size_t metadata = protobuf_begin_message(body, 1);
    devin_metadata_write(body, session.api_key, session.session_id, new_request_id(), devin_now_millis());
    protobuf_end_message(body, metadata);
    protobuf_write_bytes_field(body, 2, facts.fusion ? MODEL_FUSION : MODEL_ADAPTIVE);
    protobuf_write_bytes_field(body, 3, facts.context_id);
    const size_t turn = protobuf_begin_message(body, 5);
    protobuf_write_key(body, 2, ProtoFieldKind::Varint);
    protobuf_write_varint(body, 1);
    protobuf_write_bytes_field(body, 3, facts.last_user_text);
    protobuf_end_message(body, turn);
    return body;
}

std::chrono::nanoseconds assign_model_timeout(const http::HttpClient& connection_client)
{
    const auto idle = connection_client.stream_idle_timeout;
    return idle && *idle <= ASSIGN_MODEL_TIMEOUT ? *idle : ASSIGN_MODEL_TIMEOUT;
}

http::HttpResult<void> assign_model_call(DevinSession& session, const http::HttpClient& connection_client,
                                         const RequestFacts& facts)
{
    if (!session.assign_client)
        session.assign_client = assign_client_make(connection_client);
    // The connection's cancel flag also ends the assignment call.
    session.assign_client->cancel = connection_client.cancel;
    const std::string body = assign_model_body(session, facts);
    http::HeaderList headers = connect_request_headers("application/proto", "");
    if (!session.api_key.empty())
        headers.emplace_back("authorization", "Basic " + session.api_key + "-" + session.api_key);
    session.retry_hint = {DevinRetryHint::State::None, 0};
    const http::HttpRequest request{"POST", headers, body, ASSIGN_MODEL_BODY_LIMIT};
    auto response = http::http_request(*session.assign_client, request, assign_model_timeout(connection_client));
    if (!response)
        return std::unexpected(std::move(response.error()));
    if (response->status < 200 || response->status > 299) {
        if (const auto after = devin_retry_after_seconds(http::header_find(response->headers, "retry-after")))
            session.retry_hint = {DevinRetryHint::State::Seconds, *after};
        std::string text;
        text::utf8_append_lossy(text, response->body);
        return std::unexpected(http::TransportError::http_status(response->status, std::move(text)));
    }
    auto pair = proto_first_text_pair_read(response->body);
    if (!pair || text::trim_unicode_white_space(pair->first).empty() ||
        text::trim_unicode_white_space(pair->second).empty())
        return std::unexpected(http::TransportError::bad_answer(std::string(TEXT_NO_ASSIGNMENT)));
    session.retry_hint = {};
    session.assignment = DevinAssignment{std::string(facts.context_id), std::string(facts.last_user_text),
                                         std::move(pair->first), std::move(pair->second), facts.user_turns,
                                         facts.fusion};
    return {};
}

// Field 1 (metadata), then the writer's message, with an assignment in place of its model.
void request_message_write(DevinSession& session, std::string_view writer_message)
{
    session.metadata_buffer.clear();
    devin_metadata_write(session.metadata_buffer, session.api_key, session.session_id, new_request_id(),
                         devin_now_millis(), std::string_view(session.session_token));
    std::string& message = session.message_buffer;
    message.clear();
    protobuf_write_bytes_field(message, 1, session.metadata_buffer);
    if (!session.assignment) {
        message += writer_message;
        return;
    }
    size_t position = 0;
    for (;;) {
        const size_t start = position;
        const ProtoField field = protobuf_skip_field(writer_message, position);
        if (field.kind == ProtoFieldKind::None)
            break;
        if (field.number != REQUEST_FIELD_MODEL && field.number != REQUEST_FIELD_ASSIGNMENT)
            message += writer_message.substr(start, position - start); // key and value as they were
    }
    protobuf_write_bytes_field(message, REQUEST_FIELD_MODEL, session.assignment->assigned_model);
    protobuf_write_bytes_field(message, REQUEST_FIELD_ASSIGNMENT, session.assignment->assignment_jwt);
}

} // namespace

std::optional<uint32_t> devin_retry_after_seconds(std::optional<std::string_view> header)
{
    if (!header)
        return std::nullopt;
    const auto value = text::parse_u64(text::trim_unicode_white_space(*header), text::LeadingPlus::allowed);
    if (!value || *value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

void connect_envelope_write(std::string& out, std::string_view message)
{
    const auto length = static_cast<uint32_t>(message.size());
    out.push_back('\0');
    out.push_back(static_cast<char>(length >> 24));
    out.push_back(static_cast<char>(length >> 16));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length));
    out += message;
}

http::HttpResult<std::string_view> devin_prepare(DevinSession& session, const http::HttpClient& connection_client,
                                                 std::string_view writer_message)
{
    session.retry_hint = {};
    const RequestFacts facts = request_facts_read(writer_message);
    if (!facts.assigned) {
        devin_assignment_drop(session);
    } else if (!session.assignment || !assignment_answers(*session.assignment, facts)) {
        devin_assignment_drop(session);
        if (auto called = assign_model_call(session, connection_client, facts); !called)
            return std::unexpected(std::move(called.error()));
    }
    request_message_write(session, writer_message);
    session.envelope_buffer.clear();
    connect_envelope_write(session.envelope_buffer, session.message_buffer);
    return std::string_view(session.envelope_buffer);
}

} // namespace quarnel::ai::devin
