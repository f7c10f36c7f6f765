/*
 * Checks the HPACK integer coding, block decoder, dynamic table and field encoder against fixed
 * bytes, without a peer process. Decoded lists and tables are copied into plain pairs, and results
 * are reduced to a text, so one comparison covers both content and failure. The standard's
 * examples run block after block on one decoder, because later blocks refer to table entries left
 * by earlier ones. Malformed input is matched by its exact error text, which ties these tests to
 * the wording in the codec. Sizes in the cap tests are chosen to land on or just past a limit.
 */
#include "ai/h2/hpack.h"
#include "tests/ai/codec_peer.h"

#include <gtest/gtest.h>

namespace quarnel::ai::h2 {
namespace {

using quarnel::ai::test::from_hex;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Copies the list in order, so repeated fields and their positions take part in the comparison.
Fields fields_of(const HeaderList& list)
{
    Fields out;
    for (size_t i = 0; i < list.size(); ++i)
        out.emplace_back(list.field(i).name, list.field(i).value);
    return out;
}

// Lists the dynamic table from entry 0, the newest, to the oldest; the expected tables below are
// written in that order.
Fields table_of(const HpackTable& table)
{
    Fields out;
    for (size_t i = 0; i < table.count(); ++i)
        out.emplace_back(table.entry(i).name, table.entry(i).value);
    return out;
}

// Maps success to "ok" and failure to its text, so that a failed EXPECT_EQ prints the actual error
// instead of a bare false.
std::string error_of(const http::HttpResult<void>& result)
{
    return result ? "ok" : result.error().text;
}

// The header block examples of the compression standard's appendix, decoded in sequence on
// one table, with the list and the table after each block.
struct ExampleBlock {
    const char* hex;
    Fields list;
    // Newest entry first, as it stands after this block and the ones before it.
    Fields table;
    // The size as HPACK counts it: name plus value plus 32 per entry. For REQUEST_TABLE_1 that is
    // 10 + 15 + 32 = 57.
    uint32_t table_size;
};

const Fields REQUEST_1 = {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}};
const Fields REQUEST_2 = {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"},
                          {"cache-control", "no-cache"}};
// In the third request :authority comes from byte bf, index 63. It was index 62 (be) in the second
// request and moved back one place when cache-control was inserted.
const Fields REQUEST_3 = {{":method", "GET"}, {":scheme", "https"}, {":path", "/index.html"},
                          {":authority", "www.example.com"}, {"custom-key", "custom-value"}};
const Fields REQUEST_TABLE_1 = {{":authority", "www.example.com"}};
const Fields REQUEST_TABLE_2 = {{"cache-control", "no-cache"}, {":authority", "www.example.com"}};
// Nothing is evicted here: 57 + 53 + 54 = 164.
const Fields REQUEST_TABLE_3 = {{"custom-key", "custom-value"}, {"cache-control", "no-cache"},
                                {":authority", "www.example.com"}};

const char* const DATE_21 = "Mon, 21 Oct 2013 20:13:21 GMT";
const char* const DATE_22 = "Mon, 21 Oct 2013 20:13:22 GMT";
const char* const LOCATION = "https://www.example.com";
const char* const COOKIE = "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1";
const Fields RESPONSE_1 = {{":status", "302"}, {"cache-control", "private"}, {"date", DATE_21}, {"location", LOCATION}};
const Fields RESPONSE_2 = {{":status", "307"}, {"cache-control", "private"}, {"date", DATE_21}, {"location", LOCATION}};
const Fields RESPONSE_3 = {{":status", "200"},      {"cache-control", "private"}, {"date", DATE_22},
                           {"location", LOCATION}, {"content-encoding", "gzip"}, {"set-cookie", COOKIE}};
const Fields RESPONSE_TABLE_1 = {{"location", LOCATION}, {"date", DATE_21}, {"cache-control", "private"}, {":status", "302"}};
// Adding the 42-byte :status 307 to 222 gives 264, more than 256, so the oldest entry, :status
// 302, leaves and the size is 222 again.
const Fields RESPONSE_TABLE_2 = {{":status", "307"}, {"location", LOCATION}, {"date", DATE_21}, {"cache-control", "private"}};
// Three insertions evict four entries. The new date (65) drives out cache-control,
// content-encoding (52) drives out the old date, and set-cookie (98) drives out location and
// :status 307, leaving 98 + 52 + 65 = 215.
const Fields RESPONSE_TABLE_3 = {{"set-cookie", COOKIE}, {"content-encoding", "gzip"}, {"date", DATE_22}};

struct ExampleSequence {
    const char* what;
    std::vector<ExampleBlock> blocks;
    // Selects the path through hpack_block_feed. The requests cannot take it, since feeding
    // refuses a first block that has no valid :status.
    bool responses;
};

// The examples with and without Huffman share their expected lists and tables, because table sizes
// count the decoded bytes. The size update 3fe101 reads as 31 + 97 + 1 * 128 = 256.
const ExampleSequence EXAMPLES[] = {
    {"literal with indexing",
     {{"400a637573746f6d2d6b65790d637573746f6d2d686561646572", {{"custom-key", "custom-header"}},
       {{"custom-key", "custom-header"}}, 55}},
     false},
    {"literal without indexing", {{"040c2f73616d706c652f70617468", {{":path", "/sample/path"}}, {}, 0}}, false},
    {"literal never indexed", {{"100870617373776f726406736563726574", {{"password", "secret"}}, {}, 0}}, false},
    {"indexed field", {{"82", {{":method", "GET"}}, {}, 0}}, false},
    {"requests without Huffman",
     {{"828684410f7777772e6578616d706c652e636f6d", REQUEST_1, REQUEST_TABLE_1, 57},
      {"828684be58086e6f2d6361636865", REQUEST_2, REQUEST_TABLE_2, 110},
      {"828785bf400a637573746f6d2d6b65790c637573746f6d2d76616c7565", REQUEST_3, REQUEST_TABLE_3, 164}},
     false},
    {"requests with Huffman",
     {{"828684418cf1e3c2e5f23a6ba0ab90f4ff", REQUEST_1, REQUEST_TABLE_1, 57},
      {"828684be5886a8eb10649cbf", REQUEST_2, REQUEST_TABLE_2, 110},
      {"828785bf408825a849e95ba97d7f8925a849e95bb8e8b4bf", REQUEST_3, REQUEST_TABLE_3, 164}},
     false},
    // The responses assume a 256-byte table; the size update (3fe101) says so in the first block.
    {"responses without Huffman",
     {{"3fe1014803333032580770726976617465611d4d6f6e2c203231204f637420323031332032303a31333a323120474d546e1768747470"
       "733a2f2f7777772e6578616d706c652e636f6d",
       RESPONSE_1, RESPONSE_TABLE_1, 222},
      {"4803333037c1c0bf", RESPONSE_2, RESPONSE_TABLE_2, 222},
      {"88c1611d4d6f6e2c203231204f637420323031332032303a31333a323220474d54c05a04677a69707738666f6f3d4153444a4b48514b"
       "425a584f5157454f50495541585157454f49553b206d61782d6167653d333630303b2076657273696f6e3d31",
       RESPONSE_3, RESPONSE_TABLE_3, 215}},
     true},
    {"responses with Huffman",
     {{"3fe101488264025885aec3771a4b6196d07abe941054d444a8200595040b8166e082a62d1bff6e919d29ad171863c78f0b97c8e9ae82"
       "ae43d3",
       RESPONSE_1, RESPONSE_TABLE_1, 222},
      {"4883640effc1c0bf", RESPONSE_2, RESPONSE_TABLE_2, 222},
      {"88c16196d07abe941054d444a8200595040b8166e084a62d1bffc05a839bd9ab77ad94e7821dd7f2e6c7b335dfdfcd5b3960d5af2708"
       "7f3672c1ab270fb5291f9587316065c003ed4ee5b1063d5007",
       RESPONSE_3, RESPONSE_TABLE_3, 215}},
     true},
};

TEST(HpackExamples, StandardExamplesDecodeWithTheirTables)
{
    for (const auto& sequence : EXAMPLES) {
        SCOPED_TRACE(sequence.what);
        // One decoder per sequence: the table has to survive from block to block but must not leak
        // into the next sequence.
        HpackDecoder decoder;
        for (const auto& block : sequence.blocks) {
            SCOPED_TRACE(block.hex);
            std::string bytes = from_hex(block.hex);
            if (sequence.responses) {
                // Split over a HEADERS fragment and a CONTINUATION.
                ASSERT_EQ(error_of(hpack_block_feed(decoder, bytes.substr(0, 3), false)), "ok");
                // Between fragments the decoder holds the bytes in block and waits. The last
                // fragment must clear both, or the next header block would be appended to this
                // one.
                EXPECT_TRUE(decoder.expecting_continuation);
                ASSERT_EQ(error_of(hpack_block_feed(decoder, bytes.substr(3), true)), "ok");
                EXPECT_FALSE(decoder.expecting_continuation);
                EXPECT_TRUE(decoder.block.empty());
            } else {
                ASSERT_EQ(error_of(hpack_block_decode(decoder.table, bytes, decoder.headers)), "ok");
            }
            // The list is replaced by each block, while the table below accumulates.
            EXPECT_EQ(fields_of(decoder.headers), block.list);
            EXPECT_EQ(table_of(decoder.table), block.table);
            EXPECT_EQ(decoder.table.size(), block.table_size);
        }
    }
}

TEST(HpackIntegers, ExamplesEncodeAndDecodeWithTheirPrefixes)
{
    struct IntegerCase {
        uint32_t value;
        unsigned prefix;
        std::string bytes;
    };
    // A value below 2^prefix - 1 fits the prefix; otherwise the prefix is filled with ones and the
    // rest follows in 7-bit groups, lowest first. For 1337 the rest is 1306 = 10 * 128 + 26,
    // giving 1f 9a 0a. 31 just fills the prefix and needs a zero byte after it. The last case is
    // the largest value that four continuation bytes can hold.
    const IntegerCase cases[] = {
        {10, 5, "\x0a"},
        {1337, 5, "\x1f\x9a\x0a"},
        {42, 8, "\x2a"},
        {30, 5, "\x1e"},
        {31, 5, std::string("\x1f\x00", 2)},
        {127 + (1u << 28) - 1, 7, "\x7f\xff\xff\xff\x7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string block;
        ASSERT_TRUE(hpack_integer_encode(block, 0, c.prefix, c.value).has_value());
        EXPECT_EQ(block, c.bytes);
        // Passed by reference: the decoder starts there and leaves it behind the integer, which is
        // how the caller finds the next element.
        size_t position = 0;
        auto decoded = hpack_integer_decode(c.bytes, position, c.prefix);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, c.value);
        EXPECT_EQ(position, c.bytes.size());
    }
    // The pattern bits above the prefix are kept on encoding and ignored on decoding.
    std::string block;
    // 0x20 with five one-bits is 0x3f, the first byte of a table size update.
    ASSERT_TRUE(hpack_integer_encode(block, 0x20, 5, 1337).has_value());
    EXPECT_EQ(block, "\x3f\x9a\x0a");
}

TEST(HpackIntegers, LongAndCutIntegersAreRefused)
{
    // At most four continuation bytes are taken. Four that all announce another one count as
    // truncated, and a fifth is an overflow even when its bits add nothing, as in the case ending
    // in 00.
    const std::pair<std::string, std::string_view> cases[] = {
        {"", "truncated HPACK integer"},
        {"\x7f", "truncated HPACK integer continuation"},
        {"\x7f\x80\x80", "truncated HPACK integer continuation"},
        {"\x7f\x80\x80\x80\x80", "truncated HPACK integer continuation"},
        {std::string("\x7f\x80\x80\x80\x80\x00", 6), "HPACK integer overflow"},
        {"\x7f\xff\xff\xff\xff\x01", "HPACK integer overflow"},
    };
    for (const auto& [bytes, text] : cases) {
        size_t position = 0;
        auto decoded = hpack_integer_decode(bytes, position, 7);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().text, text);
    }
    // One byte is left, but 1000 with a 4-bit prefix takes three: 0f d9 07.
    std::string full(HPACK_BLOCK_CAP - 1, 'x');
    auto too_long = hpack_integer_encode(full, 0, 4, 1000);
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().text, "HPACK integer is too long");
}

// A raw literal field without indexing and a new name.
std::string literal(std::string_view name, std::string_view value, uint8_t kind = 0x00)
{
    // The kind byte carries name index 0, so the name follows as text. Lengths get pattern 0,
    // which leaves the Huffman bit clear: name "a" and value "v" give 00 01 61 01 76. The checks
    // are EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string block(1, static_cast<char>(kind));
    EXPECT_TRUE(hpack_integer_encode(block, 0, 7, static_cast<uint32_t>(name.size())).has_value());
    block.append(name);
    EXPECT_TRUE(hpack_integer_encode(block, 0, 7, static_cast<uint32_t>(value.size())).has_value());
    block.append(value);
    return block;
}

TEST(HpackDecoding, MalformedBlocksFailWithTheirTexts)
{
    // 65 copies of an indexed field of 10 bytes make only 650 bytes, so it is the number of fields
    // that breaks the cap here.
    std::string sixty_five;
    for (int i = 0; i < 65; ++i)
        sixty_five += "\x82";
    // 0xbe is index 62, the first dynamic entry, which an empty table does not have. The bytes 3f
    // e2 1f ask for 31 + 98 + 31 * 128 = 4097 bytes, one too many. A resize is refused after a
    // field and also as the third in a row. Four ff bytes contain the 30 one-bits of the EOS code.
    const std::pair<std::string, std::string_view> cases[] = {
        {"\x80", "HPACK index zero is invalid"},
        {"\xbe", "HPACK dynamic index is out of range"},
        {"\x40\x05", "truncated HPACK string payload"},
        {"\x3f\xe2\x1f", "HPACK dynamic table exceeds 4096 bytes"},
        {"\x82\x20", "misplaced or repeated HPACK table resize"},
        {"\x20\x20\x20", "misplaced or repeated HPACK table resize"},
        {"\x41\x81\xff", "invalid HPACK Huffman padding"},         // eight 1-bits left over
        {std::string("\x41\x81\x00", 3), "invalid HPACK Huffman padding"}, // '0' (00000) then three 0-bits
        {"\x41\x84\xff\xff\xff\xff", "HPACK Huffman EOS in a header string"},
        {sixty_five, "decoded header list exceeds its cap"},
        {std::string("\x00", 1), "truncated HPACK integer"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(quarnel::ai::test::to_hex(bytes));
        HpackTable table;
        HeaderList list;
        EXPECT_EQ(error_of(hpack_block_decode(table, bytes, list)), text);
    }

    // "Huffman header output exceeds 16 KiB": a full list store gets no more decoded bytes.
    HpackTable table;
    HeaderList list;
    // The two raw fields add up to 16001 + 383 = 16384 bytes, exactly the cap, so the single
    // Huffman character of the third name has no room. The encoded block is itself longer than 16
    // KiB, which works because hpack_block_decode is called without the feed's block cap.
    std::string big = literal("a", std::string(16000, 'v')) + literal("b", std::string(382, 'v')) +
                      std::string("\x00\x81\x07\x00", 4);
    EXPECT_EQ(error_of(hpack_block_decode(table, big, list)), "Huffman header output exceeds 16 KiB");
    // 16001 + 401 = 16402 bytes go over the cap through raw strings, which have an error text of
    // their own.
    std::string raw_over = literal("a", std::string(16000, 'v')) + literal("b", std::string(400, 'v'));
    EXPECT_EQ(error_of(hpack_block_decode(table, raw_over, list)), "decoded header list exceeds 16 KiB");
    // Copies from the tables count against the same cap.
    HpackTable full_table;
    HeaderList scratch;
    // Replacing the leading 00 by 40 turns the literal into one with indexing. Its entry takes 1 +
    // 4000 + 32 = 4033 bytes and so fits the table.
    ASSERT_EQ(error_of(hpack_block_decode(full_table, "\x40" + literal("k", std::string(4000, 'x')).substr(1), scratch)),
              "ok");
    // Each be copies 4001 bytes from the table: four make 16004, the fifth would make 20005.
    // Without this count a few bytes could unfold into a very large list.
    EXPECT_EQ(error_of(hpack_block_decode(full_table, "\xbe\xbe\xbe\xbe\xbe", scratch)),
              "decoded header list exceeds its cap");
}

TEST(HpackDecoding, HuffmanEndingInThreeOneBitsIsAccepted)
{
    // '0' is 00000; three 1-bits of padding fill the byte.
    HpackTable table;
    HeaderList list;
    ASSERT_EQ(error_of(hpack_block_decode(table, "\x41\x81\x07", list)), "ok");
    EXPECT_EQ(fields_of(list), (Fields{{":authority", "0"}}));
}

TEST(HpackDecoding, TwoSizeUpdatesOpeningABlockAreAllowed)
{
    HpackTable table;
    HeaderList list;
    ASSERT_EQ(error_of(hpack_block_decode(table, "\x20\x3f\xe1\x01\x82", list)), "ok");
    // The first update (20) sets the size to 0 and the second to 256; the last one stands.
    EXPECT_EQ(table.max_size(), 256u);
    EXPECT_EQ(fields_of(list), (Fields{{":method", "GET"}}));
}

TEST(HpackTableEviction, OldEntriesMakeRoomAndOversizedEntriesEmptyTheTable)
{
    HpackTable table;
    table.insert("a", std::string(67, 'x')); // 100 bytes
    table.insert("b", std::string(4032, 'y')); // 4065 bytes: 100 + 4065 > 4096
    EXPECT_EQ(table.count(), 1u);
    EXPECT_EQ(table.entry(0).name, "b");
    EXPECT_EQ(table.size(), 4065u);
    // An entry larger than the whole table is not an error: it evicts what is there and is not
    // stored itself.
    table.insert("c", std::string(4064, 'z')); // 4097 bytes
    EXPECT_EQ(table.count(), 0u);
    EXPECT_EQ(table.size(), 0u);

    // Empty entries are the smallest (32 bytes): 128 of them fill the table exactly.
    for (int i = 0; i < 129; ++i)
        table.insert("", "");
    EXPECT_EQ(table.count(), HPACK_TABLE_MAX_ENTRIES);
    EXPECT_EQ(table.size(), 4096u);
    // 4096 + 33 is 33 bytes too many. Evicting one 32-byte entry still leaves one byte over, so
    // two go and 126 + 1 remain.
    table.insert("", "x");
    EXPECT_EQ(table.count(), 127u);
    EXPECT_EQ(table.entry(0).value, "x");

    // Room for the 33-byte entry and two empty ones. Shrinking evicts from the old end, so "x"
    // stays at position 0.
    table.set_max_size(33 + 32 * 2);
    EXPECT_EQ(table.count(), 3u);
    EXPECT_EQ(table.entry(0).value, "x");
    table.set_max_size(0);
    EXPECT_EQ(table.count(), 0u);
    EXPECT_EQ(table.size(), 0u);
}

TEST(HpackBlockAssembly, FirstBlockNeedsAStatusAndBlocksAreCapped)
{
    // A status of two digits is not valid, and the refused block must not count as the response
    // head.
    HpackDecoder no_status;
    EXPECT_EQ(error_of(hpack_block_feed(no_status, literal(":status", "20"), true)), "initial HEADERS has no valid :status");
    EXPECT_FALSE(no_status.response_head_received);

    HpackDecoder decoder;
    // The last :status decides.
    EXPECT_EQ(error_of(hpack_block_feed(decoder, "\x88" + literal(":status", "2x0"), true)),
              "initial HEADERS has no valid :status");
    // The same decoder goes on after the refusal and still treats this as the first block. 0x8d is
    // static entry 13, :status 404, and overrides the "abc" before it.
    ASSERT_EQ(error_of(hpack_block_feed(decoder, literal(":status", "abc") + "\x8d", true)), "ok");
    EXPECT_TRUE(decoder.response_head_received);
    EXPECT_EQ(header_list_status(decoder.headers), 404);
    // Trailers need no :status and replace the list.
    ASSERT_EQ(error_of(hpack_block_feed(decoder, literal("grpc-status", "0"), true)), "ok");
    EXPECT_EQ(fields_of(decoder.headers), (Fields{{"grpc-status", "0"}}));

    HpackDecoder big;
    // 10000 indexed fields would break the list cap if they were decoded now; accepting them shows
    // that fragments are only collected until the last one arrives. The second call is refused on
    // the total of 17000 bytes.
    ASSERT_EQ(error_of(hpack_block_feed(big, std::string(10000, '\x82'), false)), "ok");
    EXPECT_EQ(error_of(hpack_block_feed(big, std::string(7000, '\x82'), true)), "HPACK header block exceeds 16 KiB");
}

TEST(HpackEncoding, FieldsAreRawLiteralsWithoutIndexing)
{
    std::string block;
    ASSERT_TRUE(hpack_encode_field(block, 4, ":path", "/agent.v1.AgentService/Run").has_value());
    ASSERT_TRUE(hpack_encode_field(block, 0, "connect-protocol-version", "1").has_value());
    ASSERT_TRUE(hpack_encode_field(block, 0, "x-long", std::string(200, 'v')).has_value());
    // 04 names static entry 4 (:path) and 1a is the length 26; a name index of 0 is followed by
    // the name. The value of 200 bytes has length bytes 7f 49, as 127 + 73 = 200. The literal
    // before "1" is split because the digit would otherwise be read as part of the \x01 escape.
    std::string expected = "\x04\x1a/agent.v1.AgentService/Run";
    expected += std::string("\x00\x18", 2) + "connect-protocol-version\x01" "1";
    expected += std::string("\x00\x06", 2) + "x-long\x7f\x49" + std::string(200, 'v');
    EXPECT_EQ(block, expected);

    HpackTable table;
    HeaderList list;
    ASSERT_EQ(error_of(hpack_block_decode(table, block, list)), "ok");
    EXPECT_EQ(fields_of(list), (Fields{{":path", "/agent.v1.AgentService/Run"},
                                       {"connect-protocol-version", "1"},
                                       {"x-long", std::string(200, 'v')}}));
    // Literals without indexing leave no entry in the decoder's table.
    EXPECT_EQ(table.count(), 0u);
}

TEST(HpackEncoding, BlocksStayWithinOneFrame)
{
    std::string block;
    // The block takes 1 + 2 + 3 + 16367 = 16373 bytes. One more value byte is already refused,
    // although 16374 would still be under 16384, so the encoder's limit sits slightly below the
    // real cap.
    ASSERT_TRUE(hpack_encode_field(block, 0, "a", std::string(16367, 'v')).has_value());
    EXPECT_LE(block.size(), HPACK_BLOCK_CAP);
    std::string over;
    auto refused = hpack_encode_field(over, 0, "a", std::string(16368, 'v'));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "request header block exceeds 16 KiB");
}

} // namespace
} // namespace quarnel::ai::h2
