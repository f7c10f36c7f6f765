// ai/connect_headers.cpp: Connect headers, Devin metadata and the Devin answer readers.
#include "ai/connect_headers.h"

#include <chrono>

#include "ai/protobuf.h"
#include "text/utf8.h"

namespace quarnel::ai {

namespace {

constexpr std::string_view CLIENT_NAME = "zevudo";
constexpr std::string_view CLIENT_VERSION = "3000.11.205";
constexpr std::string_view CLIENT_LOCALE = "en";
constexpr std::string_view CLIENT_OS = "linux";

std::string utf8_or_empty(std::string_view bytes)
{
    return text::utf8_is_valid(bytes) ? std::string(bytes) : std::string();
}

} // namespace

ConnectHeaders connect_request_headers(std::string_view content_type, std::string_view bearer_token)
{
    ConnectHeaders headers = {
        {"content-type", std::string(content_type)},
        {"connect-protocol-version", "1"},
        {"accept-encoding", "identity"},
        {"connect-accept-encoding", "identity"},
    };
    if (!bearer_token.empty()) {
        headers.emplace_back("authorization", "Bearer " + std::string(bearer_token));
        headers.emplace_back("x-cursor-client-type", "cli");
    }
    return headers;
}

uint64_t devin_now_millis()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return millis > 0 ? static_cast<uint64_t>(millis) : 0;
}

void devin_metadata_write(std::string& buffer, std::string_view api_key, std::string_view session_id,
                          std::string_view request_id, uint64_t time_millis,
                          std::optional<std::string_view> session_token)
{
    protobuf_write_bytes_field(buffer, 1, CLIENT_NAME);
    protobuf_write_bytes_field(buffer, 2, CLIENT_VERSION);
    protobuf_write_bytes_field(buffer, 3, api_key);
    protobuf_write_bytes_field(buffer, 4, CLIENT_LOCALE);
    protobuf_write_bytes_field(buffer, 5, CLIENT_OS);
    protobuf_write_bytes_field(buffer, 7, CLIENT_VERSION);
    protobuf_write_key(buffer, 9, ProtoFieldKind::Varint);
    protobuf_write_varint(buffer, time_millis);
    protobuf_write_bytes_field(buffer, 10, session_id);
    protobuf_write_bytes_field(buffer, 12, CLIENT_NAME);
    // The timestamp carries both fields even when they are 0.
    const size_t stamp = protobuf_begin_message(buffer, 16);
    protobuf_write_key(buffer, 1, ProtoFieldKind::Varint);
    protobuf_write_varint(buffer, time_millis / 1000);
    protobuf_write_key(buffer, 2, ProtoFieldKind::Varint);
    protobuf_write_varint(buffer, (time_millis % 1000) * 1000000);
    protobuf_end_message(buffer, stamp);
    protobuf_write_bytes_field(buffer, 25, request_id);
    if (session_token)
        protobuf_write_bytes_field(buffer, 31, *session_token);
    protobuf_write_bytes_field(buffer, 28, CLIENT_NAME);
}

std::string devin_metadata_request(std::string_view api_key, std::string_view session_id,
                                   std::string_view request_id, uint64_t time_millis)
{
    std::string request;
    const size_t start = protobuf_begin_message(request, 1);
    devin_metadata_write(request, api_key, session_id, request_id, time_millis);
    protobuf_end_message(request, start);
    request.shrink_to_fit();
    return request;
}

std::optional<std::pair<std::string, std::string>> proto_first_text_pair_read(std::string_view bytes)
{
    size_t position = 0;
    // Each turn moves past one field or ends.
    while (true) {
        const ProtoField field = protobuf_skip_field(bytes, position);
        if (field.kind == ProtoFieldKind::None)
            return std::nullopt;
        if (field.number != 1 || field.kind != ProtoFieldKind::Bytes)
            continue;
        std::optional<std::string> first, second;
        size_t inner = 0;
        while (true) {
            const ProtoField part = protobuf_skip_field(field.bytes, inner);
            if (part.kind == ProtoFieldKind::None)
                break;
            if (part.kind != ProtoFieldKind::Bytes)
                continue;
            if (part.number == 1 && !first)
                first = utf8_or_empty(part.bytes);
            if (part.number == 2 && !second)
                second = utf8_or_empty(part.bytes);
        }
        return std::pair(first.value_or(""), second.value_or(""));
    }
}

ProtoTextList proto_text_list_read(std::string_view bytes)
{
    ProtoTextList out;
    size_t position = 0;
    while (true) {
        const ProtoField field = protobuf_skip_field(bytes, position);
        if (field.kind == ProtoFieldKind::None)
            return out;
        if (field.kind != ProtoFieldKind::Bytes)
            continue;
        if (field.number == 7 && text::utf8_is_valid(field.bytes))
            out.texts.emplace_back(field.bytes);
        if (field.number == 26)
            out.text = utf8_or_empty(field.bytes);
    }
}

} // namespace quarnel::ai
