#include "ai/protobuf_value.h"

#include "platform/error.h"
#include "text/hex.h"
#include "text/utf8.h"

#include <charconv>
#include <cmath>

namespace quarnel::ai {

namespace {

constexpr std::string_view VALUE = "google.protobuf.Value";
constexpr std::string_view STRUCT = "google.protobuf.Struct";
constexpr std::string_view LIST = "google.protobuf.ListValue";
constexpr std::string_view MAP_ENTRY = "MapEntry";

std::unexpected<ProtoError> fail(ProtoErrorKind kind, uint32_t field, std::string_view message)
{
    return std::unexpected(ProtoError{.kind = kind, .field = field, .message = message});
}

std::unexpected<ProtoError> fail(ProtoErrorKind kind)
{
    return std::unexpected(ProtoError{.kind = kind});
}

void append(std::string* out, std::string_view text)
{
    if (out)
        out->append(text);
}

ProtoResult<void> convert_value(std::string_view bytes, std::string* out, unsigned depth);

// Struct and ListValue: a run of field 1 messages, entries or Values, between brackets.
ProtoResult<void> convert_container(std::string_view bytes, std::string* out, unsigned depth, std::string_view name)
{
    if (bytes.size() > PROTO_MESSAGE_CAP)
        return fail(ProtoErrorKind::MessageTooLarge);
    bool is_struct = name == STRUCT;
    append(out, is_struct ? "{" : "[");
    ProtoReader reader{.bytes = bytes, .message_name = name};
    for (bool first = true;; first = false) {
        ProtoField field = QUARNEL_TRY(proto_reader_next(reader));
        if (field.kind == ProtoFieldKind::None)
            break;
        if (field.number != 1)
            return fail(ProtoErrorKind::UnknownField, field.number, name);
        if (field.kind != ProtoFieldKind::Bytes)
            return fail(ProtoErrorKind::WrongWireType, 1, name);
        if (!first)
            append(out, ",");
        std::string_view value = field.bytes;
        if (is_struct) {
            ProtoMapEntry entry = QUARNEL_TRY(proto_map_entry_read(field.bytes));
            if (out) {
                json_text_append_string(*out, entry.key);
                out->push_back(':');
            }
            value = entry.value;
        }
        QUARNEL_TRY(convert_value(value, out, depth + 1));
    }
    append(out, is_struct ? "}" : "]");
    return {};
}

ProtoResult<void> convert_value(std::string_view bytes, std::string* out, unsigned depth)
{
    if (depth > PROTO_VALUE_MAX_DEPTH)
        return fail(ProtoErrorKind::TooDeep);
    if (bytes.size() > PROTO_MESSAGE_CAP)
        return fail(ProtoErrorKind::MessageTooLarge);
    ProtoReader reader{.bytes = bytes, .message_name = VALUE};
    ProtoField field = QUARNEL_TRY(proto_reader_next(reader));
    if (field.kind == ProtoFieldKind::None)
        return fail(ProtoErrorKind::OneofNotSingle, 0, VALUE);
    auto expect_kind = [&](ProtoFieldKind kind) -> ProtoResult<void> {
        if (field.kind != kind)
            return fail(ProtoErrorKind::WrongWireType, field.number, VALUE);
        return {};
    };
    switch (field.number) {
    case 1:
        QUARNEL_TRY(expect_kind(ProtoFieldKind::Varint));
        append(out, "null");
        break;
    case 2: {
        QUARNEL_TRY(expect_kind(ProtoFieldKind::Fixed64));
        double number = field.as_double();
        if (!std::isfinite(number))
            return fail(ProtoErrorKind::OutOfRange, 2, VALUE);
        if (out)
            json_text_append_number(*out, number);
        break;
    }
    case 3:
        QUARNEL_TRY(expect_kind(ProtoFieldKind::Bytes));
        if (!text::utf8_is_valid(field.bytes))
            return fail(ProtoErrorKind::OutOfRange, 3, VALUE);
        if (out)
            json_text_append_string(*out, field.bytes);
        break;
    case 4:
        QUARNEL_TRY(expect_kind(ProtoFieldKind::Varint));
        if (field.value > 1)
            return fail(ProtoErrorKind::OutOfRange, 4, VALUE);
        append(out, field.value ? "true" : "false");
        break;
    case 5:
        QUARNEL_TRY(expect_kind(ProtoFieldKind::Bytes));
        QUARNEL_TRY(convert_container(field.bytes, out, depth, STRUCT));
        break;
    case 6:
        QUARNEL_TRY(expect_kind(ProtoFieldKind::Bytes));
        QUARNEL_TRY(convert_container(field.bytes, out, depth, LIST));
        break;
    default: return fail(ProtoErrorKind::UnknownField, field.number, VALUE);
    }
    ProtoField after = QUARNEL_TRY(proto_reader_next(reader));
    if (after.kind != ProtoFieldKind::None)
        return fail(ProtoErrorKind::OneofNotSingle, 0, VALUE);
    return {};
}

} // namespace

ProtoResult<ProtoMapEntry> proto_map_entry_read(std::string_view bytes)
{
    if (bytes.size() > PROTO_MESSAGE_CAP)
        return fail(ProtoErrorKind::MessageTooLarge);
    ProtoMapEntry entry;
    ProtoReader reader{.bytes = bytes, .message_name = MAP_ENTRY};
    for (;;) {
        ProtoField field = QUARNEL_TRY(proto_reader_next(reader));
        if (field.kind == ProtoFieldKind::None)
            return entry;
        if (field.number != 1 && field.number != 2)
            return fail(ProtoErrorKind::UnknownField, field.number, MAP_ENTRY);
        if (field.kind != ProtoFieldKind::Bytes)
            return fail(ProtoErrorKind::WrongWireType, field.number, MAP_ENTRY);
        if (field.number == 1) {
            if (!text::utf8_is_valid(field.bytes))
                return fail(ProtoErrorKind::OutOfRange, 1, MAP_ENTRY);
            entry.key = field.bytes;
        } else {
            entry.value = field.bytes;
        }
    }
}

ProtoResult<void> proto_value_check(std::string_view bytes, unsigned depth)
{
    return convert_value(bytes, nullptr, depth);
}

ProtoResult<void> proto_value_to_json(std::string_view bytes, std::string& out, unsigned depth)
{
    return convert_value(bytes, &out, depth);
}

void json_text_append_string(std::string& out, std::string_view text)
{
    out.push_back('"');
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                text::hex_push_byte(out, byte);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

void json_text_append_number(std::string& out, double number)
{
    char scratch[64];
    double magnitude = std::fabs(number);
    bool plain = magnitude < 1e16 && (magnitude == 0 || magnitude >= 1e-6);
    auto [end, error] = std::to_chars(scratch, scratch + sizeof scratch, number,
                                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    if (error != std::errc{}) {
        out.push_back('0');
        return;
    }
    std::string_view text(scratch, static_cast<size_t>(end - scratch));
    size_t e = text.find('e');
    if (e == std::string_view::npos) {
        out.append(text);
        return;
    }
    // "1.5e-07" becomes "1.5e-7", "1e+16" becomes "1e16".
    out.append(text.substr(0, e + 1));
    std::string_view exponent = text.substr(e + 1);
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        if (exponent[0] == '-')
            out.push_back('-');
        exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent[0] == '0')
        exponent.remove_prefix(1);
    out.append(exponent);
}

} // namespace quarnel::ai
