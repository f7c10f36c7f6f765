/*
 * Encodes Value messages by hand and checks what they turn into as JSON, or with which error they
 * are refused. The small builders return finished message bytes, so the result of one can be
 * passed to another to nest structs and lists. Most cases go through expect_conversion, which runs
 * the check and the conversion on the same bytes and wants the same verdict from both. The later
 * tests probe the limits on depth and size, the reader of single map entries, and the text form of
 * numbers.
 */
#include "ai/protobuf_value.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace quarnel::ai {
namespace {

// google.protobuf.Value messages written field by field, as the Cursor service sends them.
std::string value_null() { return std::string("\x08\x00", 2); }

// Writes the bit pattern of the double, low byte first, so negative zero, NaN and infinity reach
// the wire unchanged.
std::string value_number(double number)
{
    std::string out;
    protobuf_write_key(out, 2, ProtoFieldKind::Fixed64);
    uint64_t bits = std::bit_cast<uint64_t>(number);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(bits >> (8 * i)));
    return out;
}

// Does not look at the text, which lets the malformed cases pass in broken UTF-8.
std::string value_string(std::string_view text)
{
    std::string out;
    protobuf_write_bytes_field(out, 3, text);
    return out;
}

// Takes an integer rather than a bool so that the tests can also encode 2 or 7, which must be
// refused.
std::string value_bool(uint64_t flag)
{
    std::string out;
    protobuf_write_key(out, 4, ProtoFieldKind::Varint);
    protobuf_write_varint(out, flag);
    return out;
}

// The value is an already encoded Value. The result is the body of the entry without key or length
// of its own, so two bodies can be joined into one entry with repeated fields.
std::string map_entry(std::string_view key, std::string_view value)
{
    std::string out;
    protobuf_write_bytes_field(out, 1, key);
    protobuf_write_bytes_field(out, 2, value);
    return out;
}

// Takes a list of pairs rather than a map, so that order and duplicate keys arrive on the wire as
// the test wrote them.
std::string value_struct(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string fields;
    // A map is encoded as a repeated message: one field 1 for each entry, each holding a key and a
    // value.
    for (const auto& [key, value] : entries)
        protobuf_write_bytes_field(fields, 1, map_entry(key, value));
    std::string out;
    protobuf_write_bytes_field(out, 5, fields);
    return out;
}

// With no values this still writes field 6 with length 0. That is a Value whose case is an empty
// list, and not the same as an empty Value, which has no case at all.
std::string value_list(const std::vector<std::string>& values)
{
    std::string items;
    for (const auto& value : values)
        protobuf_write_bytes_field(items, 1, value);
    std::string out;
    protobuf_write_bytes_field(out, 6, items);
    return out;
}

// Leaves needed at its default, so a case of truncated input has to build its ProtoError itself.
ProtoError error(ProtoErrorKind kind, uint32_t field = 0, std::string_view message = {})
{
    return {.kind = kind, .field = field, .message = message};
}

// The expected result is either the exact JSON text or the complete error, with kind, field number
// and message name.
struct ValueCase {
    const char* what;
    std::string bytes;
    ProtoResult<std::string> expected;
};

// Runs both functions from the given depth. The text is compared only on success; after a refusal
// nothing is claimed about what out holds.
void expect_conversion(const ValueCase& c, unsigned depth = 0)
{
    SCOPED_TRACE(c.what);
    auto checked = proto_value_check(c.bytes, depth);
    std::string out;
    auto converted = proto_value_to_json(c.bytes, out, depth);
    // These two must stop the test on a mismatch, because the branches below read a value or an
    // error that would not be there.
    ASSERT_EQ(checked.has_value(), c.expected.has_value());
    ASSERT_EQ(converted.has_value(), c.expected.has_value());
    if (c.expected) {
        EXPECT_EQ(out, *c.expected);
    } else {
        EXPECT_EQ(checked.error(), c.expected.error());
        EXPECT_EQ(converted.error(), c.expected.error());
    }
}

TEST(ProtoValue, EveryCaseConvertsToCompactJson)
{
    // The expected texts are compared byte for byte, without spaces. Control characters below 0x20
    // are escaped, but 0x7f and UTF-8 sequences pass through as they are, which JSON permits.
    const ValueCase cases[] = {
        {"null", value_null(), "null"},
        {"integral number", value_number(1.0), "1"},
        {"fraction", value_number(0.25), "0.25"},
        {"negative zero", value_number(-0.0), "-0"},
        {"1e16 in exponent form", value_number(1e16), "1e16"},
        {"1e-7 in exponent form", value_number(1e-7), "1e-7"},
        {"string", value_string("h\xc3\xa9llo"), "\"h\xc3\xa9llo\""},
        {"false", value_bool(0), "false"},
        {"true", value_bool(1), "true"},
        {"empty struct", value_struct({}), "{}"},
        {"empty list", value_list({}), "[]"},
        {"struct in wire order with duplicates",
         value_struct({{"b", value_number(2)}, {"a", value_list({value_null(), value_bool(1)})}, {"b", value_string("x")}}),
         "{\"b\":2,\"a\":[null,true],\"b\":\"x\"}"},
        {"escapes in keys and strings", value_struct({{"q\"k", value_string("a\\b\t\n\r\x01\x1f\x7f")}}),
         "{\"q\\\"k\":\"a\\\\b\\t\\n\\r\\u0001\\u001f\x7f\"}"},
        {"map entry without key or value is refused by the empty Value",
         [] {
             // The struct holds one map entry of length 0. Its missing value counts as an empty
             // Value, which has no case set, and so the error names Value and not MapEntry.
             std::string out;
             protobuf_write_bytes_field(out, 5, std::string("\x0a\x00", 2));
             return out;
         }(),
         std::unexpected(error(ProtoErrorKind::OneofNotSingle, 0, "google.protobuf.Value"))},
        {"later key and value replace earlier ones",
         [] {
             // One entry whose fields run key, value, key, value. The last of each wins, so a
             // single member comes out, whereas two separate entries with equal keys would both be
             // kept.
             std::string entry = map_entry("first", value_bool(0)) + map_entry("second", value_bool(1));
             std::string fields;
             protobuf_write_bytes_field(fields, 1, entry);
             std::string out;
             protobuf_write_bytes_field(out, 5, fields);
             return out;
         }(),
         "{\"second\":true}"},
    };
    for (const auto& c : cases)
        expect_conversion(c);
}

// The error names the innermost message in which the fault was met, such as MapEntry, even though
// the reading began at the outer Value.
TEST(ProtoValue, MalformedValuesAreRefusedWithKindFieldAndMessage)
{
    std::string map_entry_field3;
    protobuf_write_bytes_field(map_entry_field3, 3, "x");
    std::string struct_field2;
    protobuf_write_bytes_field(struct_field2, 2, map_entry("k", value_null()));
    // Field 1 as a varint, where a Struct expects the length-delimited bytes of a map entry.
    std::string struct_wrong_type = std::string("\x08\x01", 2);
    std::string list_field3;
    protobuf_write_bytes_field(list_field3, 3, value_null());
    // Puts any bytes into a field without judging them. For example, wrap(5, wrap(1, x)) is a
    // Value holding a struct whose single entry has the body x.
    auto wrap = [](uint32_t field, const std::string& inner) {
        std::string out;
        protobuf_write_bytes_field(out, field, inner);
        return out;
    };

    // Two different cases in one Value are an error here, although protobuf parsers commonly let
    // the last one win. In the truncated struct the outer length promises 5 bytes and only 2
    // follow, so needed is 5 and the inner length of 9 is never reached.
    const ValueCase cases[] = {
        {"empty Value", "", std::unexpected(error(ProtoErrorKind::OneofNotSingle, 0, "google.protobuf.Value"))},
        {"two cases", value_string("a") + value_bool(1),
         std::unexpected(error(ProtoErrorKind::OneofNotSingle, 0, "google.protobuf.Value"))},
        {"bool 2", value_bool(2), std::unexpected(error(ProtoErrorKind::OutOfRange, 4, "google.protobuf.Value"))},
        {"NaN", value_number(std::numeric_limits<double>::quiet_NaN()),
         std::unexpected(error(ProtoErrorKind::OutOfRange, 2, "google.protobuf.Value"))},
        {"infinity", value_number(-std::numeric_limits<double>::infinity()),
         std::unexpected(error(ProtoErrorKind::OutOfRange, 2, "google.protobuf.Value"))},
        {"string of invalid UTF-8", value_string("\xc3("),
         std::unexpected(error(ProtoErrorKind::OutOfRange, 3, "google.protobuf.Value"))},
        {"null as bytes", wrap(1, ""), std::unexpected(error(ProtoErrorKind::WrongWireType, 1, "google.protobuf.Value"))},
        {"number as varint", std::string("\x10\x01", 2),
         std::unexpected(error(ProtoErrorKind::WrongWireType, 2, "google.protobuf.Value"))},
        {"string as varint", std::string("\x18\x01", 2),
         std::unexpected(error(ProtoErrorKind::WrongWireType, 3, "google.protobuf.Value"))},
        {"struct as varint", std::string("\x28\x01", 2),
         std::unexpected(error(ProtoErrorKind::WrongWireType, 5, "google.protobuf.Value"))},
        {"field 7", std::string("\x38\x01", 2),
         std::unexpected(error(ProtoErrorKind::UnknownField, 7, "google.protobuf.Value"))},
        {"struct with field 2", wrap(5, struct_field2),
         std::unexpected(error(ProtoErrorKind::UnknownField, 2, "google.protobuf.Struct"))},
        {"struct entry as varint", wrap(5, struct_wrong_type),
         std::unexpected(error(ProtoErrorKind::WrongWireType, 1, "google.protobuf.Struct"))},
        {"list with field 3", wrap(6, list_field3),
         std::unexpected(error(ProtoErrorKind::UnknownField, 3, "google.protobuf.ListValue"))},
        {"map entry with field 3", wrap(5, wrap(1, map_entry_field3)),
         std::unexpected(error(ProtoErrorKind::UnknownField, 3, "MapEntry"))},
        {"map key of invalid UTF-8", wrap(5, wrap(1, map_entry("\xff", value_null()))),
         std::unexpected(error(ProtoErrorKind::OutOfRange, 1, "MapEntry"))},
        {"map value as varint", wrap(5, wrap(1, std::string("\x10\x01", 2))),
         std::unexpected(error(ProtoErrorKind::WrongWireType, 2, "MapEntry"))},
        {"error inside a list item is handed up", value_list({value_null(), value_bool(7)}),
         std::unexpected(error(ProtoErrorKind::OutOfRange, 4, "google.protobuf.Value"))},
        {"truncated nested struct", std::string("\x2a\x05\x0a\x09", 4),
         std::unexpected(ProtoError{.kind = ProtoErrorKind::Truncated, .needed = 5})},
    };
    for (const auto& c : cases)
        expect_conversion(c);
}

TEST(ProtoValue, ThirtyThreeLevelsConvertAndTheThirtyFourthIsTooDeep)
{
    // nest(1) is the bare number, and each further level puts one list around it.
    auto nest = [](int levels) {
        std::string value = value_number(7);
        for (int i = 1; i < levels; ++i)
            value = value_list({value});
        return value;
    };
    // At 33 levels there are 32 lists around the number. Counting from depth 0, the number itself
    // sits at depth 32, the last one accepted.
    std::string expected = std::string(32, '[') + "7" + std::string(32, ']');
    expect_conversion({"33 levels", nest(33), expected});
    expect_conversion({"34 levels", nest(34), std::unexpected(error(ProtoErrorKind::TooDeep))});
    // The depth is the caller's: starting deeper leaves fewer levels.
    expect_conversion({"one level at depth 32", value_null(), "null"}, 32);
    // Depth 33 is refused even for a null, which contains nothing further.
    expect_conversion({"one level at depth 33", value_null(), std::unexpected(error(ProtoErrorKind::TooDeep))}, 33);
}

TEST(ProtoValue, MessagesOverOneMebibyteAreRefusedAtEveryLevel)
{
    // The text alone fills the cap, so its key and length bytes carry the message over it.
    std::string big_string = value_string(std::string(PROTO_MESSAGE_CAP, 'a'));
    expect_conversion({"Value over the cap", big_string, std::unexpected(error(ProtoErrorKind::MessageTooLarge))});
    // The 4 bytes left free are one for the key and three for the length, as a length of this size
    // needs three varint bytes. The message is then exactly as large as the cap, which is still
    // accepted.
    std::string at_cap = value_string(std::string(PROTO_MESSAGE_CAP - 4, 'a'));
    ASSERT_EQ(at_cap.size(), PROTO_MESSAGE_CAP);
    EXPECT_TRUE(proto_value_check(at_cap, 0).has_value());

    // The entry reader applies the cap by itself, without a Value around the entry. The run of x
    // is no encoded Value, but the error concerns the size alone.
    std::string entry = map_entry("k", std::string(PROTO_MESSAGE_CAP, 'x'));
    auto read = proto_map_entry_read(entry);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), error(ProtoErrorKind::MessageTooLarge));
}

TEST(ProtoValue, MapEntryGivesKeyAndValueViews)
{
    std::string bytes = map_entry("path", value_string("/tmp"));
    auto entry = proto_map_entry_read(bytes);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->key, "path");
    EXPECT_EQ(entry->value, value_string("/tmp"));
    // An entry without fields is read successfully, with both parts empty. The refusal seen in the
    // conversion test comes only when that empty value is taken as a Value.
    auto empty = proto_map_entry_read("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->key, "");
    EXPECT_EQ(empty->value, "");
}

TEST(JsonTextNumber, PlainBetweenOneMillionthAndTenToTheSixteenthExponentOutside)
{
    // The cases sit on both sides of each limit: 1e-6 is still plain, and 9999999999999998 is the
    // last double below 1e16, where the exponent form begins. Positive exponents carry no plus
    // sign.
    const std::pair<double, std::string_view> cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {3.0, "3"},
        {0.25, "0.25"},
        {-1.5, "-1.5"},
        {1e-6, "0.000001"},
        {9.999999999999998e15, "9999999999999998"},
        {1e16, "1e16"},
        {1.5e-7, "1.5e-7"},
        {1e-7, "1e-7"},
        {0.1, "0.1"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {-2.5e100, "-2.5e100"},
    };
    for (const auto& [number, text] : cases) {
        // The text already there shows that the function appends and does not replace.
        std::string out = "x";
        json_text_append_number(out, number);
        EXPECT_EQ(out, "x" + std::string(text));
    }
}

} // namespace
} // namespace quarnel::ai
