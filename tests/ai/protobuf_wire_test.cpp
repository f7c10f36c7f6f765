/*
 * Checks the protobuf wire format at the level of single bytes, with two readers run over the same
 * input. The lenient one, protobuf_skip_field, moves a position kept by the caller and returns
 * kind None both at the end and at damage. The strict one, proto_reader_next, keeps its place in a
 * ProtoReader and reports damage as an error, leaving None for a regular end. The tests show where
 * the two agree and where they part, then compare the output of the writers with exact bytes and
 * each error kind with its text.
 */
#include "ai/protobuf.h"

#include <functional>
#include <gtest/gtest.h>

namespace quarnel::ai {
namespace {

// Takes ints so that values above 127 can be listed without a narrowing error where char is
// signed. Zero bytes are kept too, whereas a string made from a plain literal would stop at the
// first one.
std::string wire_bytes_of(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list)
        out.push_back(static_cast<char>(b));
    return out;
}

// Nine varint bytes that each carry seven one bits and announce another byte: 63 one bits in all.
// A tenth byte has room for only one more bit of a 64-bit value.
const std::string NINE_FF = std::string(9, '\xff');

TEST(ProtobufVarint, LenientAndStrictReadersDifferOnlyWhereTheTenthByteIsConcerned)
{
    struct VarintCase {
        const char* what;
        std::string bytes;
        std::optional<uint64_t> lenient;
        ProtoResult<uint64_t> strict;
    };
    // Wraps the kind in a failed result, so that a case can state either a number or an error in
    // the same column.
    auto strict_error = [](ProtoErrorKind kind, uint64_t needed = 0) {
        return ProtoResult<uint64_t>(std::unexpected(ProtoError{.kind = kind, .needed = needed}));
    };
    // Varint bytes carry seven bits each, lowest first: 0x96 0x01 is 22 + 128 = 150. A tenth byte
    // of 0x02 sets a bit beyond the 64th, which the lenient reader drops, leaving 2^63 - 1. A
    // tenth byte of 0x81 asks for an eleventh, and both readers refuse that.
    const VarintCase cases[] = {
        {"zero", wire_bytes_of({0x00}), 0, 0},
        {"two bytes", wire_bytes_of({0x96, 0x01}), 150, 150},
        {"largest", NINE_FF + "\x01", UINT64_MAX, UINT64_MAX},
        {"tenth byte 0x02", NINE_FF + "\x02", INT64_MAX, strict_error(ProtoErrorKind::VarintOverflow)},
        {"tenth byte 0x81", NINE_FF + "\x81", std::nullopt, strict_error(ProtoErrorKind::VarintOverflow)},
        {"cut after a continuation", wire_bytes_of({0x80}), std::nullopt, strict_error(ProtoErrorKind::Truncated, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both readers read varints as the value of field 1.
        std::string message = "\x08" + c.bytes;
        size_t position = 0;
        const ProtoField lenient = protobuf_skip_field(message, position);
        // The lenient reader has no error to return, so None is its only sign of failure.
        EXPECT_EQ(lenient.kind != ProtoFieldKind::None, c.lenient.has_value());
        if (lenient.kind != ProtoFieldKind::None && c.lenient) {
            EXPECT_EQ(lenient.value, *c.lenient);
            // After a success the position is just behind the field, ready for the next call.
            EXPECT_EQ(position, message.size());
        }
        ProtoReader reader{.bytes = message, .message_name = "Test"};
        auto field = proto_reader_next(reader);
        // Has to stop the test on a mismatch, because the branches below read either the value or
        // the error.
        ASSERT_EQ(field.has_value(), c.strict.has_value());
        if (field)
            EXPECT_EQ(field->value, *c.strict);
        else
            EXPECT_EQ(field.error(), c.strict.error());
    }
    size_t position = 0;
    // A key with no value behind it is damage as well.
    EXPECT_EQ(protobuf_skip_field("\x08", position).kind, ProtoFieldKind::None);
}

// In the strict error, needed is the full number of bytes the failed read asked for, not how many
// were lacking: a fixed64 with seven bytes left reports 8.
TEST(ProtobufFieldReaders, DamagedKeysAndValuesEndTheLenientWalkAndAreErrorsToTheStrictOne)
{
    struct FieldCase {
        const char* what;
        std::string bytes;
        ProtoErrorKind strict;
        uint64_t needed;
    };
    // The key is the field number shifted left by 3 plus the wire type, so 0x0b is field 1 with
    // type 3. In the last case, adding the length to the position would wrap around and seem to
    // fit, so it has to be compared with the bytes that remain.
    const FieldCase cases[] = {
        {"field number 0", wire_bytes_of({0x00, 0x01}), ProtoErrorKind::MalformedTag, 0},
        {"wire type 3", wire_bytes_of({0x0b}), ProtoErrorKind::MalformedTag, 0},
        {"wire type 4", wire_bytes_of({0x0c}), ProtoErrorKind::MalformedTag, 0},
        {"wire type 6", wire_bytes_of({0x0e, 0x00}), ProtoErrorKind::MalformedTag, 0},
        {"wire type 7", wire_bytes_of({0x0f, 0x00}), ProtoErrorKind::MalformedTag, 0},
        {"key cut short", wire_bytes_of({0x88}), ProtoErrorKind::Truncated, 1},
        {"fixed64 cut short", wire_bytes_of({0x09, 1, 2, 3, 4, 5, 6, 7}), ProtoErrorKind::Truncated, 8},
        {"fixed32 cut short", wire_bytes_of({0x0d, 1, 2, 3}), ProtoErrorKind::Truncated, 4},
        {"length past the end", wire_bytes_of({0x0a, 0x03, 'a', 'b'}), ProtoErrorKind::Truncated, 3},
        {"length overflowing the position", wire_bytes_of({0x0a}) + NINE_FF + "\x01",
         ProtoErrorKind::Truncated, UINT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t position = 0;
        EXPECT_EQ(protobuf_skip_field(c.bytes, position).kind, ProtoFieldKind::None);
        // A failed call consumes nothing, not even a key that was readable by itself.
        EXPECT_EQ(position, 0u);
        ProtoReader reader{.bytes = c.bytes, .message_name = "Test"};
        auto field = proto_reader_next(reader);
        ASSERT_FALSE(field.has_value());
        EXPECT_EQ(field.error(), (ProtoError{.kind = c.strict, .needed = c.needed}));
    }
}

TEST(ProtobufFieldReaders, KeysBeyondThirtyTwoBitsAreTruncatedLenientlyAndRefusedStrictly)
{
    // Key 2^35 + 8 + 0: field number 2^32 + 1.
    std::string bytes = wire_bytes_of({0x88, 0x80, 0x80, 0x80, 0x80, 0x01, 0x05});
    size_t position = 0;
    ProtoField field = protobuf_skip_field(bytes, position);
    // The lenient reader cuts the field number 2^32 + 1 down to 32 bits, which leaves 1, and goes
    // on to read the value 5.
    EXPECT_EQ(field.number, 1u);
    EXPECT_EQ(field.value, 5u);
    ProtoReader reader{.bytes = bytes, .message_name = "Test"};
    auto strict = proto_reader_next(reader);
    ASSERT_FALSE(strict.has_value());
    EXPECT_EQ(strict.error().kind, ProtoErrorKind::MalformedTag);
}

// A message written by hand to the wire format: every kind, a large field number, and an
// unknown field after them; both readers see the same fields in order.
TEST(ProtobufFieldReaders, HandWrittenMessageReadsFieldByField)
{
    std::string message = wire_bytes_of({
        0x08, 0x96, 0x01,                               // 1: varint 150
        0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f, // 2: fixed64 1.0
        0x1d, 0x00, 0x00, 0xc0, 0x3f,                   // 3: fixed32 1.5f
        0x22, 0x03, 'a', 'b', 'c',                      // 4: bytes "abc"
        0xfa, 0xff, 0xff, 0xff, 0x0f, 0x00,             // 536870911: empty bytes
        0x2a, 0x02, 0x08, 0x01,                         // 5: a nested message
    });
    // For the fixed kinds, value holds the raw bits, so 1.0 is expected as 0x3ff0000000000000. For
    // bytes fields it is 0.
    struct Expected {
        uint32_t number;
        ProtoFieldKind kind;
        uint64_t value;
        std::string_view bytes;
    };
    const Expected expected[] = {
        {1, ProtoFieldKind::Varint, 150, {}},
        {2, ProtoFieldKind::Fixed64, 0x3ff0000000000000, {}},
        {3, ProtoFieldKind::Fixed32, 0x3fc00000, {}},
        {4, ProtoFieldKind::Bytes, 0, "abc"},
        {536870911, ProtoFieldKind::Bytes, 0, ""},
        {5, ProtoFieldKind::Bytes, 0, "\x08\x01"},
    };
    // The two readers advance side by side: the lenient one through this position, the strict one
    // through its own state.
    size_t position = 0;
    ProtoReader reader{.bytes = message, .message_name = "Test"};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.number);
        ProtoField lenient = protobuf_skip_field(message, position);
        auto strict = proto_reader_next(reader);
        // Stops here on an error, because the loop below dereferences the strict result.
        ASSERT_TRUE(strict.has_value());
        for (const ProtoField& f : {lenient, *strict}) {
            EXPECT_EQ(f.number, e.number);
            EXPECT_EQ(f.kind, e.kind);
            EXPECT_EQ(f.value, e.value);
            EXPECT_EQ(f.bytes, e.bytes);
        }
    }
    EXPECT_EQ(protobuf_skip_field(message, position).kind, ProtoFieldKind::None);
    // At a regular end the position equals the message size. That is how a caller of the lenient
    // reader can tell the end from damage, as None stands for both.
    EXPECT_EQ(position, message.size());
    auto end = proto_reader_next(reader);
    // Reaching the end is a success for the strict reader, marked by kind None, and not an error.
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->kind, ProtoFieldKind::None);

    // A fresh reader, since the first one is used up. It skips the varint and then reads the
    // fixed64 and the fixed32 as floating point numbers.
    ProtoReader floats{.bytes = message, .message_name = "Test"};
    (void)proto_reader_next(floats);
    EXPECT_EQ(proto_reader_next(floats)->as_double(), 1.0);
    EXPECT_EQ(proto_reader_next(floats)->as_float(), 1.5f);
}

TEST(ProtobufFieldReaders, LenientWalkKeepsTheFieldsBeforeDamage)
{
    // Two whole fields of 2 and 3 bytes, then a third that promises 9 bytes and has only 3.
    std::string message = wire_bytes_of({0x08, 0x01, 0x12, 0x01, 'x', 0x1a, 0x09, 'c', 'u', 't'});
    std::vector<uint32_t> numbers;
    size_t position = 0;
    for (ProtoField f = protobuf_skip_field(message, position); f.kind != ProtoFieldKind::None;
         f = protobuf_skip_field(message, position))
        numbers.push_back(f.number);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2}));
    // The position stays at the start of the damaged field: 2 + 3 = 5.
    EXPECT_EQ(position, 5u);
}

TEST(ProtobufWriters, FieldsAndNestedMessagesHaveTheirExactBytes)
{
    struct WriteCase {
        const char* what;
        std::function<void(std::string&)> write;
        std::string expected;
    };
    // The expected bytes follow from the same key rule: field 3 as bytes is 3 * 8 + 2 = 0x1a. The
    // 200 letters need the length c8 01, so the nested message has 1 + 2 + 200 = 203 bytes,
    // written as cb 01.
    const WriteCase cases[] = {
        {"bytes field", [](std::string& b) { protobuf_write_bytes_field(b, 3, "ab"); }, wire_bytes_of({0x1a, 0x02, 'a', 'b'})},
        {"empty bytes field", [](std::string& b) { protobuf_write_bytes_field(b, 3, ""); }, wire_bytes_of({0x1a, 0x00})},
        {"varint and key", [](std::string& b) {
             protobuf_write_key(b, 1, ProtoFieldKind::Varint);
             // 300 is 2 * 128 + 44, so the first byte is 44 with the continuation bit, 0xac, and
             // the second is 2.
             protobuf_write_varint(b, 300);
             // 16 is the first field number whose key no longer fits in one byte: 16 * 8 + 5 =
             // 133, written as 85 01.
             protobuf_write_key(b, 16, ProtoFieldKind::Fixed32);
         },
         wire_bytes_of({0x08, 0xac, 0x02, 0x85, 0x01})},
        {"nested, length inserted after the contents", [](std::string& b) {
             // With text already in the buffer the nested message does not start at 0, so the test
             // would notice an end that miscounts the length or inserts it in the wrong place.
             b = "before";
             size_t start = protobuf_begin_message(b, 4);
             // Long enough that the nested length takes two bytes, so closing the message has to
             // make room for more than a single byte.
             protobuf_write_bytes_field(b, 1, std::string(200, 'z'));
             protobuf_end_message(b, start);
         },
         "before" + wire_bytes_of({0x22, 0xcb, 0x01, 0x0a, 0xc8, 0x01}) + std::string(200, 'z')},
        {"empty nested", [](std::string& b) { protobuf_end_message(b, protobuf_begin_message(b, 7)); },
         wire_bytes_of({0x3a, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        c.write(out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ProtobufErrors, EveryKindHasItsText)
{
    // The 1 MiB is written out in the expected text. Unlike the tests that use PROTO_MESSAGE_CAP,
    // it does not follow a change of that constant.
    const std::pair<ProtoErrorKind, std::string_view> texts[] = {
        {ProtoErrorKind::Truncated, "truncated protobuf message"},
        {ProtoErrorKind::VarintOverflow, "protobuf varint overflow"},
        {ProtoErrorKind::MalformedTag, "malformed protobuf tag"},
        {ProtoErrorKind::UnknownField, "unknown protobuf field"},
        {ProtoErrorKind::WrongWireType, "protobuf field has the wrong wire type"},
        {ProtoErrorKind::OutOfRange, "protobuf field value is out of range"},
        {ProtoErrorKind::OneofNotSingle, "protobuf oneof has no single case"},
        {ProtoErrorKind::MessageTooLarge, "protobuf message exceeds the 1 MiB cap"},
        {ProtoErrorKind::TooDeep, "protobuf value nests too deeply"},
    };
    for (const auto& [kind, text] : texts)
        EXPECT_EQ(proto_error_text(kind), text);
}

} // namespace
} // namespace quarnel::ai
