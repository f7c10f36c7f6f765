// Connect request headers, the Devin metadata message (read back with protoc) and the two
// lenient readers of Devin answers.
#include <gtest/gtest.h>

#include "ai/connect_headers.h"
#include "ai/protobuf.h"
#include "tests/ai/codec_peer.h"

namespace quarnel::ai {
namespace {

TEST(ConnectHeaders, FixedFourAndTheBearerPairOnlyWithAToken)
{
    const ConnectHeaders without = connect_request_headers("application/proto", "");
    EXPECT_EQ(without, (ConnectHeaders{{"content-type", "application/proto"},
                                       {"connect-protocol-version", "1"},
                                       {"accept-encoding", "identity"},
                                       {"connect-accept-encoding", "identity"}}));
    const ConnectHeaders with = connect_request_headers("application/connect+proto", "abc");
    ASSERT_EQ(with.size(), 6u);
    EXPECT_EQ(with[0].second, "application/connect+proto");
    EXPECT_EQ(with[4], (std::pair<std::string, std::string>{"authorization", "Bearer abc"}));
    EXPECT_EQ(with[5], (std::pair<std::string, std::string>{"x-cursor-client-type", "cli"}));
}

// Every field of a message as "number:value" (varints in decimal, bytes as they are).
std::vector<std::string> connect_fields_of(std::string_view bytes)
{
    std::vector<std::string> out;
    size_t position = 0;
    for (ProtoField f = protobuf_skip_field(bytes, position); f.kind != ProtoFieldKind::None;
         f = protobuf_skip_field(bytes, position))
        out.push_back(std::to_string(f.number) + ":"
                      + (f.kind == ProtoFieldKind::Varint ? std::to_string(f.value) : std::string(f.bytes)));
    return out;
}

TEST(DevinMetadata, FieldsInOrderWithTheTimeTwice)
{
    struct Case {
        uint64_t millis;
        std::optional<std::string_view> token;
        std::string stamp; // field 16's contents
    };
    const Case cases[] = {
        {1500, std::nullopt, std::string("\x08\x01\x10\x80\xca\xb5\xee\x01", 8)},
        {2000, "tok", std::string("\x08\x02\x10\x00", 4)},
        {0, "", std::string("\x08\x00\x10\x00", 4)},
    };
    for (const Case& c : cases) {
        std::string buffer;
        devin_metadata_write(buffer, "key-1", "session-1", "", c.millis, c.token);
        std::vector<std::string> expected = {"1:zevudo", "2:3000.11.205", "3:key-1", "4:en", "5:linux", "7:3000.11.205",
                                             "9:" + std::to_string(c.millis), "10:session-1", "12:zevudo",
                                             "16:" + c.stamp, "25:"};
        if (c.token)
            expected.push_back("31:" + std::string(*c.token));
        expected.push_back("28:zevudo");
        EXPECT_EQ(connect_fields_of(buffer), expected) << c.millis;
    }
}

TEST(DevinMetadata, RequestWrapsTheMetadataAsFieldOneAndProtocReadsIt)
{
    const std::string request = devin_metadata_request("k", "s", "r", 1500);
    std::string inner;
    devin_metadata_write(inner, "k", "s", "r", 1500);
    EXPECT_EQ(connect_fields_of(request), (std::vector<std::string>{"1:" + inner}));
    const std::string decoded = test::program_output("protoc", {"--decode_raw"}, request);
    EXPECT_NE(decoded.find("  5: \"linux\"\n"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("  9: 1500\n"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("  16 {\n    1: 1\n    2: 500000000\n  }"), std::string::npos) << decoded;
}

TEST(DevinAnswers, FirstTextPairReader)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::pair<std::string, std::string>> want;
    };
    std::string nested;
    protobuf_write_bytes_field(nested, 2, "second");
    protobuf_write_bytes_field(nested, 1, "first");
    protobuf_write_bytes_field(nested, 1, "later first");
    std::string both;
    protobuf_write_key(both, 3, ProtoFieldKind::Varint);
    protobuf_write_varint(both, 9);
    protobuf_write_bytes_field(both, 1, nested);
    protobuf_write_bytes_field(both, 1, "\x0a\x01x");
    std::string only_second;
    protobuf_write_bytes_field(only_second, 1, "\x12\x02yz");
    std::string varint_one;
    protobuf_write_key(varint_one, 1, ProtoFieldKind::Varint);
    protobuf_write_varint(varint_one, 5);
    std::string bad_utf8;
    protobuf_write_bytes_field(bad_utf8, 1, "\x0a\x02\xc3\x28\x12\x01z");
    const Case cases[] = {
        {"first field 1 wins, inner firsts win", both, std::pair<std::string, std::string>{"first", "second"}},
        {"field 2 without field 1", only_second, std::pair<std::string, std::string>{"", "yz"}},
        {"field 1 is a varint", varint_one, std::nullopt},
        {"empty answer", "", std::nullopt},
        {"bad UTF-8 gives an empty text", bad_utf8, std::pair<std::string, std::string>{"", "z"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proto_first_text_pair_read(c.bytes), c.want) << c.name;
}

TEST(DevinAnswers, TextListKeepsOrderDropsBadUtf8AndTheLastSingleTextWins)
{
    std::string bytes;
    protobuf_write_bytes_field(bytes, 7, "model-a");
    protobuf_write_bytes_field(bytes, 26, "old");
    protobuf_write_bytes_field(bytes, 7, "\xff\xfe");
    protobuf_write_key(bytes, 7, ProtoFieldKind::Varint);
    protobuf_write_varint(bytes, 3);
    protobuf_write_bytes_field(bytes, 8, "other");
    protobuf_write_bytes_field(bytes, 7, "model-b");
    protobuf_write_bytes_field(bytes, 26, "default");
    const ProtoTextList read = proto_text_list_read(bytes);
    EXPECT_EQ(read.texts, (std::vector<std::string>{"model-a", "model-b"}));
    EXPECT_EQ(read.text, "default");

    std::string bad_single;
    protobuf_write_bytes_field(bad_single, 26, "good");
    protobuf_write_bytes_field(bad_single, 26, "\xc3");
    EXPECT_EQ(proto_text_list_read(bad_single).text, "");
}

} // namespace
} // namespace quarnel::ai
