// ai/protobuf.h: Protocol Buffers wire format read and written by hand, field by field; pure functions, any thread.
//
// No schema and no generated code: decoders walk the fields they know and step over the
// rest. Reading never copies: Bytes fields are views into the buffer being read, which
// must outlive them. Writers append to a caller's byte buffer and never fail.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::ai {

// Every message read or written by the value codec and the Cursor encoder stays within this.
inline constexpr size_t PROTO_MESSAGE_CAP = 1048576;

enum class ProtoFieldKind : uint8_t {
    Varint,
    Bytes,
    Fixed32,
    Fixed64,
    // No further field could be read (the lenient reader's end, or the strict reader's end
    // of the message).
    None,
};

struct ProtoField {
    uint32_t number = 0;
    ProtoFieldKind kind = ProtoFieldKind::None;
    // Varint: the value; Fixed64: the 8 bytes; Fixed32: the 4 bytes, zero-extended.
    uint64_t value = 0;
    // Bytes: a view into the message being read.
    std::string_view bytes;

    float as_float() const { return std::bit_cast<float>(static_cast<uint32_t>(value)); }
    double as_double() const { return std::bit_cast<double>(value); }
};

enum class ProtoErrorKind : uint8_t {
    Truncated,
    VarintOverflow,
    MalformedTag,
    UnknownField,
    WrongWireType,
    OutOfRange,
    OneofNotSingle,
    MessageTooLarge,
    TooDeep,
};

// The error of the strict reader and the value codec. `field` and `message` are set where
// the kind has them (message names are static texts); `needed` is the byte count a
// Truncated read wanted.
struct ProtoError {
    ProtoErrorKind kind;
    uint32_t field = 0;
    std::string_view message;
    uint64_t needed = 0;

    bool operator==(const ProtoError&) const = default;
};

// "truncated protobuf message", "protobuf varint overflow", ...: the text shown for the kind.
std::string_view proto_error_text(ProtoErrorKind kind);

template <class T>
using ProtoResult = std::expected<T, ProtoError>;


// The lenient reader: the next field, moving `position` past it, or a field of kind None
// when the data ends, the key or value is cut short, the field number is 0, or the wire
// type is a group or unknown. It cannot tell the end from damage: callers loop until None
// and keep what they found.
ProtoField protobuf_skip_field(std::string_view bytes, size_t& position);

// The strict reader's state; `message_name` names the message in errors.
struct ProtoReader {
    std::string_view bytes;
    std::string_view message_name;
    size_t position = 0;
};

// The next field, a field of kind None exactly at the end of the message, or Truncated,
// VarintOverflow or MalformedTag.
ProtoResult<ProtoField> proto_reader_next(ProtoReader& reader);

void protobuf_write_varint(std::string& out, uint64_t value);
// The key of a field: number times 8 plus the wire type.
void protobuf_write_key(std::string& out, uint32_t number, ProtoFieldKind kind);
// Key, length and bytes; written even when the bytes are empty.
void protobuf_write_bytes_field(std::string& out, uint32_t number, std::string_view bytes);

// A nested message is written in place: begin appends the key and remembers where the
// contents start; the caller appends the contents; end inserts their length before them.
// Lengths are never computed ahead.
size_t protobuf_begin_message(std::string& out, uint32_t number);
void protobuf_end_message(std::string& out, size_t contents_start);

} // namespace quarnel::ai
