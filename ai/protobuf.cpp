#include "ai/protobuf.h"

#include "platform/error.h"

namespace quarnel::ai {

namespace {

constexpr size_t VARINT_MAX_BYTES = 10;

enum class VarintEnd { Ok, Short, Overflow };

// Shared by both readers; they differ in what a tenth byte may hold and how they report.
VarintEnd read_varint(std::string_view bytes, size_t& position, uint64_t& value, bool strict)
{
    value = 0;
    for (size_t i = 0; i < VARINT_MAX_BYTES; ++i) {
        if (position >= bytes.size())
            return VarintEnd::Short;
        auto byte = static_cast<unsigned char>(bytes[position++]);
        if (i == VARINT_MAX_BYTES - 1) {
            if (byte & 0x80)
                return VarintEnd::Overflow;
            if (strict && byte > 1)
                return VarintEnd::Overflow;
            value |= uint64_t(byte & 1) << 63;
            return VarintEnd::Ok;
        }
        value |= uint64_t(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80))
            return VarintEnd::Ok;
    }
    return VarintEnd::Overflow;
}

uint64_t read_little_endian(std::string_view bytes, size_t position, size_t count)
{
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value |= uint64_t(static_cast<unsigned char>(bytes[position + i])) << (8 * i);
    return value;
}

// Wire types 0, 1, 2 and 5; groups and the unused types give None.
ProtoFieldKind kind_of_wire_type(uint64_t key)
{
    switch (key & 7) {
    case 0: return ProtoFieldKind::Varint;
    case 1: return ProtoFieldKind::Fixed64;
    case 2: return ProtoFieldKind::Bytes;
    case 5: return ProtoFieldKind::Fixed32;
    default: return ProtoFieldKind::None;
    }
}

unsigned wire_type_of_kind(ProtoFieldKind kind)
{
    switch (kind) {
    case ProtoFieldKind::Varint: return 0;
    case ProtoFieldKind::Fixed64: return 1;
    case ProtoFieldKind::Bytes: return 2;
    case ProtoFieldKind::Fixed32: return 5;
    case ProtoFieldKind::None: break;
    }
    fatal("protobuf_write_key: a field has a kind");
}

ProtoError error_of(ProtoErrorKind kind, uint64_t needed = 0)
{
    return ProtoError{.kind = kind, .needed = needed};
}

} // namespace

std::string_view proto_error_text(ProtoErrorKind kind)
{
    switch (kind) {
    case ProtoErrorKind::Truncated: return "truncated protobuf message";
    case ProtoErrorKind::VarintOverflow: return "protobuf varint overflow";
    case ProtoErrorKind::MalformedTag: return "malformed protobuf tag";
    case ProtoErrorKind::UnknownField: return "unknown protobuf field";
    case ProtoErrorKind::WrongWireType: return "protobuf field has the wrong wire type";
    case ProtoErrorKind::OutOfRange: return "protobuf field value is out of range";
    case ProtoErrorKind::OneofNotSingle: return "protobuf oneof has no single case";
    case ProtoErrorKind::MessageTooLarge: return "protobuf message exceeds the 1 MiB cap";
    case ProtoErrorKind::TooDeep: return "protobuf value nests too deeply";
    }
    return "malformed protobuf tag";
}

ProtoField protobuf_skip_field(std::string_view bytes, size_t& position)
{
    ProtoField none;
    size_t at = position;
    uint64_t key = 0;
    if (read_varint(bytes, at, key, false) != VarintEnd::Ok)
        return none;
    ProtoField field{.number = static_cast<uint32_t>(key >> 3), .kind = kind_of_wire_type(key)};
    if (field.number == 0 || field.kind == ProtoFieldKind::None)
        return none;
    switch (field.kind) {
    case ProtoFieldKind::Varint:
        if (read_varint(bytes, at, field.value, false) != VarintEnd::Ok)
            return none;
        break;
    case ProtoFieldKind::Fixed64:
    case ProtoFieldKind::Fixed32: {
        size_t width = field.kind == ProtoFieldKind::Fixed64 ? 8 : 4;
        if (bytes.size() - at < width)
            return none;
        field.value = read_little_endian(bytes, at, width);
        at += width;
        break;
    }
    case ProtoFieldKind::Bytes: {
        uint64_t length = 0;
        if (read_varint(bytes, at, length, false) != VarintEnd::Ok || length > bytes.size() - at)
            return none;
        field.bytes = bytes.substr(at, length);
        at += length;
        break;
    }
    case ProtoFieldKind::None: return none;
    }
    position = at;
    return field;
}

ProtoResult<ProtoField> proto_reader_next(ProtoReader& reader)
{
    std::string_view bytes = reader.bytes;
    size_t& at = reader.position;
    if (at >= bytes.size())
        return ProtoField{};

    auto varint = [&](uint64_t& value) -> ProtoResult<void> {
        switch (read_varint(bytes, at, value, true)) {
        case VarintEnd::Ok: return {};
        case VarintEnd::Short: return std::unexpected(error_of(ProtoErrorKind::Truncated, 1));
        case VarintEnd::Overflow: return std::unexpected(error_of(ProtoErrorKind::VarintOverflow));
        }
        return std::unexpected(error_of(ProtoErrorKind::VarintOverflow));
    };

    uint64_t key = 0;
    QUARNEL_TRY(varint(key));
    ProtoField field{.number = static_cast<uint32_t>(key >> 3), .kind = kind_of_wire_type(key)};
    if (key >> 3 == 0 || key >= (uint64_t(1) << 32) || field.kind == ProtoFieldKind::None)
        return std::unexpected(error_of(ProtoErrorKind::MalformedTag));

    switch (field.kind) {
    case ProtoFieldKind::Varint: QUARNEL_TRY(varint(field.value)); break;
    case ProtoFieldKind::Fixed64:
    case ProtoFieldKind::Fixed32: {
        size_t width = field.kind == ProtoFieldKind::Fixed64 ? 8 : 4;
        if (bytes.size() - at < width)
            return std::unexpected(error_of(ProtoErrorKind::Truncated, width));
        field.value = read_little_endian(bytes, at, width);
        at += width;
        break;
    }
    case ProtoFieldKind::Bytes: {
        uint64_t length = 0;
        QUARNEL_TRY(varint(length));
        if (length > bytes.size() - at)
            return std::unexpected(error_of(ProtoErrorKind::Truncated, length));
        field.bytes = bytes.substr(at, length);
        at += length;
        break;
    }
    case ProtoFieldKind::None: break;
    }
    return field;
}

void protobuf_write_varint(std::string& out, uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void protobuf_write_key(std::string& out, uint32_t number, ProtoFieldKind kind)
{
    protobuf_write_varint(out, uint64_t(number) << 3 | wire_type_of_kind(kind));
}

void protobuf_write_bytes_field(std::string& out, uint32_t number, std::string_view bytes)
{
    protobuf_write_key(out, number, ProtoFieldKind::Bytes);
    protobuf_write_varint(out, bytes.size());
    out.append(bytes);
}

size_t protobuf_begin_message(std::string& out, uint32_t number)
{
    protobuf_write_key(out, number, ProtoFieldKind::Bytes);
    return out.size();
}

void protobuf_end_message(std::string& out, size_t contents_start)
{
    std::string length;
    protobuf_write_varint(length, out.size() - contents_start);
    out.insert(contents_start, length);
}

} // namespace quarnel::ai
