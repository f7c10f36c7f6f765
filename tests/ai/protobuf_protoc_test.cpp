// protoc is the reference peer of the protobuf codec: it reads what our writers produce
// (--decode_raw), and encodes Values from their schema for our JSON conversion to read.
#include "ai/protobuf.h"
#include "ai/protobuf_value.h"
#include "tests/ai/codec_peer.h"
#include "tests/support/temp_dir.h"
#include "text/hex.h"

#include <bit>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace quarnel::ai {
namespace {

using test::program_output;
using test::python_lines;
using test::TestRandom;

// A field of a message tree; a message is a list of them.
struct Node {
    // Starts at 1 because 0 is not a valid protobuf field number.
    uint32_t number = 1;
    // Bytes for text and nested messages alike, since both have the same wire type. Only non-empty
    // children mark a node as nested.
    ProtoFieldKind kind = ProtoFieldKind::Varint;
    // The number of a varint, or the raw bits of a fixed field. It stays 0 in a Bytes node, which
    // is also what the reader reports for one, so same_tree can compare it whatever the kind.
    uint64_t value = 0;
    std::string text;
    std::vector<Node> children; // a nested message when not empty
};

// Draws one to six fields, never none, because a nested message without children would be taken
// for plain text by the functions below. The nested case is only in the draw while depth is below
// 4, so the recursion ends at depth 4 at the latest.
std::vector<Node> random_message(TestRandom& random, int depth)
{
    std::vector<Node> fields(1 + random.below(6));
    for (auto& f : fields) {
        // The largest field numbers whose keys fit in one, two and three bytes, then the largest
        // that protobuf allows (2^29 - 1, a five-byte key). Choosing the band first makes short
        // keys common; one draw over the whole range would give almost nothing but long ones.
        uint32_t bands[] = {15, 2047, 262143, 536870911};
        f.number = 1 + static_cast<uint32_t>(random.below(bands[random.below(4)]));
        switch (random.below(depth < 4 ? 5 : 4)) {
        case 0:
            f.kind = ProtoFieldKind::Varint;
            // The random shift spreads the values over all bit lengths, so short varints occur as
            // well as ten-byte ones. Unshifted 64-bit draws would nearly all take nine or ten
            // bytes.
            f.value = random.next() >> random.below(64);
            break;
        case 1:
            f.kind = ProtoFieldKind::Fixed64;
            f.value = random.next();
            break;
        case 2:
            f.kind = ProtoFieldKind::Fixed32;
            // Only four bytes are written for this kind, so any higher bits would be lost on the
            // wire and the tree read back would differ.
            f.value = random.next() & 0xffffffff;
            break;
        case 3:
            // A leading 0x07 (wire type 7) keeps protoc from reading the text as a message.
            f.kind = ProtoFieldKind::Bytes;
            // One text in three has 300 random bytes, 301 with the leading one, which pushes its
            // length prefix to two bytes. The others stay within a one-byte length.
            f.text = "\x07" + random.bytes(random.below(3) ? random.below(20) : 300);
            break;
        default:
            f.kind = ProtoFieldKind::Bytes;
            f.children = random_message(random, depth + 1);
            break;
        }
    }
    return fields;
}

// Writes the tree depth first into one buffer. Each nested message is closed before its parent, so
// inserting its length moves only bytes behind the parent's start, and the start kept by the
// parent still holds.
void write_message(std::string& out, const std::vector<Node>& fields)
{
    for (const auto& f : fields) {
        // Must come before the switch: a nested node has kind Bytes too and would otherwise be
        // written as an empty text.
        if (!f.children.empty()) {
            size_t start = protobuf_begin_message(out, f.number);
            write_message(out, f.children);
            protobuf_end_message(out, start);
            continue;
        }
        switch (f.kind) {
        case ProtoFieldKind::Varint:
            protobuf_write_key(out, f.number, f.kind);
            protobuf_write_varint(out, f.value);
            break;
        case ProtoFieldKind::Fixed64:
        case ProtoFieldKind::Fixed32:
            protobuf_write_key(out, f.number, f.kind);
            // Fixed fields go low byte first, eight or four of them, as the wire format demands
            // whatever the byte order of the machine.
            for (int i = 0; i < (f.kind == ProtoFieldKind::Fixed64 ? 8 : 4); ++i)
                out.push_back(static_cast<char>(f.value >> (8 * i)));
            break;
        default: protobuf_write_bytes_field(out, f.number, f.text); break;
        }
    }
}

// The text protoc --decode_raw prints for a message tree.
void describe(std::string& out, const std::vector<Node>& fields, int indent)
{
    for (const auto& f : fields) {
        // Each level of nesting adds two spaces, and the closing brace returns to the indent of
        // its field number.
        out.append(indent, ' ');
        out += std::to_string(f.number);
        if (!f.children.empty()) {
            // A nested message has no colon after its number, unlike the scalar fields below. The
            // comparison is on exact text, so this matters.
            out += " {\n";
            describe(out, f.children, indent + 2);
            out.append(indent, ' ');
            out += "}\n";
            continue;
        }
        out += ": ";
        switch (f.kind) {
        case ProtoFieldKind::Varint: out += std::to_string(f.value); break;
        case ProtoFieldKind::Fixed64:
        case ProtoFieldKind::Fixed32: {
            out += "0x";
            // The width keeps leading zeros, as protoc does: a fixed32 of 1 is printed as
            // 0x00000001.
            out += text::hex_number(f.value, f.kind == ProtoFieldKind::Fixed64 ? 16 : 8);
            break;
        }
        default:
            out.push_back('"');
            // Unsigned, so that bytes from 0x80 up stay positive and the shifts below give the
            // right octal digits.
            for (unsigned char c : f.text) {
                switch (c) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '"': out += "\\\""; break;
                case '\'': out += "\\'"; break;
                case '\\': out += "\\\\"; break;
                default:
                    // Everything outside printable ASCII becomes a backslash and three octal
                    // digits: 0x07 gives \007 and 0xff gives \377. With a fixed three digits, a
                    // digit that follows in the text cannot be taken for part of the escape.
                    if (c < 0x20 || c >= 0x7f) {
                        out.push_back('\\');
                        out.push_back(static_cast<char>('0' + (c >> 6)));
                        out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
                        out.push_back(static_cast<char>('0' + (c & 7)));
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
                }
            }
            out.push_back('"');
        }
        out += "\n";
    }
}

// Reads a message back with the strict reader, recursing where the tree has a nested message.
std::vector<Node> read_back(std::string_view bytes, const std::vector<Node>& shape)
{
    std::vector<Node> fields;
    ProtoReader reader{.bytes = bytes, .message_name = "Test"};
    for (size_t i = 0;; ++i) {
        auto field = proto_reader_next(reader);
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one. The next check leaves the loop instead.
        EXPECT_TRUE(field.has_value());
        if (!field || field->kind == ProtoFieldKind::None)
            break;
        Node node{.number = field->number, .kind = field->kind, .value = field->value};
        // The wire does not tell a nested message from a text, so the shape of the written tree
        // decides. Surplus fields beyond the shape are kept as text and make same_tree fail on the
        // size.
        if (i < shape.size() && !shape[i].children.empty())
            node.children = read_back(field->bytes, shape[i].children);
        else
            node.text = std::string(field->bytes);
        fields.push_back(std::move(node));
    }
    return fields;
}

// Compares in order, since fields must come back in the order written. The size check comes first
// and keeps b[i] within range.
bool same_tree(const std::vector<Node>& a, const std::vector<Node>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].number != b[i].number || a[i].kind != b[i].kind || a[i].value != b[i].value ||
            a[i].text != b[i].text || !same_tree(a[i].children, b[i].children))
            return false;
    return true;
}

TEST(ProtobufAgainstProtoc, ProtocDecodesWhatTheWritersProduce)
{
    // A fixed seed, so a failing round comes back with the same message on the next run.
    TestRandom random(3120);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<Node> message = random_message(random, 0);
        std::string bytes;
        write_message(bytes, message);
        std::string expected;
        describe(expected, message, 0);
        EXPECT_EQ(program_output("protoc", {"--decode_raw"}, bytes), expected);
        // The same bytes also go through our own reader, so writer and reader are checked against
        // each other as well as against protoc.
        EXPECT_TRUE(same_tree(read_back(bytes, message), message));
    }
}

// The well-known Value schema with the same field numbers, for protoc to encode from.
constexpr const char* VALUE_SCHEMA = R"(syntax = "proto3";
package t;
enum NullValue { NULL_VALUE = 0; }
message Value {
  oneof kind {
    NullValue null_value = 1;
    double number_value = 2;
    string string_value = 3;
    bool bool_value = 4;
    Struct struct_value = 5;
    ListValue list_value = 6;
  }
}
message Struct { map<string, Value> fields = 1; }
message ListValue { repeated Value values = 1; }
)";

TEST(ProtoValueAgainstProtoc, ValuesEncodedByProtocConvertToTheSameJson)
{
    struct PeerCase {
        const char* text_format;
        const char* json; // what Python's json module must read our text as
    };
    const PeerCase cases[] = {
        {"null_value: NULL_VALUE", "null"},
        {"number_value: 42", "42"},
        {"number_value: -0.001", "-0.001"},
        {"number_value: 6.02e23", "6.02e23"},
        {"string_value: \"tab\\there \\\"quoted\\\" \\303\\251\"", "\"tab\\there \\\"quoted\\\" \\u00e9\""},
        {"bool_value: true", "true"},
        {"bool_value: false", "false"},
        {"struct_value { }", "{}"},
        {"list_value { }", "[]"},
        {"struct_value { fields { key: \"path\" value { string_value: \"/tmp/x\" } }"
         " fields { key: \"lines\" value { list_value { values { number_value: 1 } values { null_value: NULL_VALUE } } } }"
         " fields { key: \"deep\" value { struct_value { fields { key: \"ok\" value { bool_value: true } } } } } }",
         "{\"path\": \"/tmp/x\", \"lines\": [1, null], \"deep\": {\"ok\": true}}"},
    };
    // Spelled out from quarnel because a plain test:: here means quarnel::ai::test, where the
    // codec peers live.
    quarnel::test::TempDir dir;
    {
        // The inner block closes the stream, so the schema is completely on disk before protoc
        // opens it.
        std::ofstream schema(dir.path() / "value.proto");
        schema << VALUE_SCHEMA;
    }
    std::string comparisons;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text_format);
        std::string bytes = program_output(
            "protoc", {"--proto_path=" + dir.path().string(), "--encode=t.Value", (dir.path() / "value.proto").string()},
            c.text_format);
        std::string json;
        auto converted = proto_value_to_json(bytes, json, 0);
        ASSERT_TRUE(converted.has_value()) << proto_error_text(converted.error().kind);
        ASSERT_TRUE(proto_value_check(bytes, 0).has_value());
        // Hex makes each text a single word. The JSON itself may contain spaces, which would break
        // the split into two parts on the Python side.
        comparisons += quarnel::ai::test::to_hex(json) + " " + quarnel::ai::test::to_hex(c.json) + "\n";
    }
    // Both texts are parsed before they are compared, so spacing, escapes and the order of keys
    // make no difference.
    auto verdicts = python_lines("import sys, json\n"
                                 "for line in sys.stdin:\n"
                                 "    ours, expected = (bytes.fromhex(x).decode() for x in line.split())\n"
                                 "    print('same' if json.loads(ours) == json.loads(expected) else 'differ: ' + ours)\n",
                                 comparisons);
    // Checked first because a script that stopped early would return fewer verdicts, and the loop
    // would pass over those it has.
    ASSERT_EQ(verdicts.size(), std::size(cases));
    for (const auto& verdict : verdicts)
        EXPECT_EQ(verdict, "same");
}

// Python reads our numbers back to the same double, and with as few significant digits as
// its own shortest repr.
TEST(JsonTextNumberAgainstPython, NumbersReadBackExactlyInTheFewestDigits)
{
    TestRandom random(2026);
    std::string input;
    for (int i = 0; i < 3000; ++i) {
        double number;
        switch (i % 3) {
        // Any bit pattern, so exponents from the whole range of double occur, along with NaN and
        // infinity, which are dropped below.
        case 0: number = std::bit_cast<double>(random.next()); break;
        // Dividing by a power of two is exact. The results run from 0 to about 1.8e16, which
        // crosses the point where the text changes to exponent form.
        case 1: number = static_cast<double>(random.next() >> random.below(64)) / 1024.0; break;
        // Both signs, with magnitudes up to about 9.2 million and long decimal fractions.
        default: number = static_cast<double>(static_cast<int64_t>(random.next())) * 1e-12; break;
        }
        // JSON has no notation for NaN or infinity.
        if (!std::isfinite(number))
            continue;
        std::string text;
        json_text_append_number(text, number);
        // The bits travel as an integer, so Python rebuilds the very same double without relying
        // on any decimal text of it.
        input += std::to_string(std::bit_cast<uint64_t>(number)) + " " + text + "\n";
    }
    // The script prints only the numbers that fail. Its digits function drops sign, point,
    // exponent and outer zeros, so 1.5e-7 counts as two digits, and zero, which leaves nothing,
    // counts as one.
    auto lines = python_lines("import sys, struct\n"
                              "def digits(t):\n"
                              "    m = t.lower().split('e')[0].lstrip('-').replace('.', '').strip('0')\n"
                              "    return len(m) or 1\n"
                              "for line in sys.stdin:\n"
                              "    bits, text = line.split()\n"
                              "    x = struct.unpack('<d', int(bits).to_bytes(8, 'little'))[0]\n"
                              "    ok = float(text) == x and str(float(text)).lstrip('-') != 'inf'\n"
                              "    ok = ok and digits(text) <= digits(repr(x))\n"
                              "    if not ok: print(text, repr(x))\n",
                              input);
    EXPECT_TRUE(lines.empty()) << lines.size() << " differ, first: " << (lines.empty() ? "" : lines[0]);
}

} // namespace
} // namespace quarnel::ai
