// Python's hpack package is the reference peer of header compression: we decode the blocks
// its encoder writes (Huffman, dynamic table, size updates, never-indexed fields) and it
// decodes the blocks our encoder writes.
#include "ai/h2/hpack.h"
#include "ai/h2/hpack_tables.h"
#include "tests/ai/codec_peer.h"

#include <gtest/gtest.h>

namespace quarnel::ai::h2 {
namespace {

using quarnel::ai::test::from_hex;
using test::python_lines;
using test::TestRandom;
using quarnel::ai::test::to_hex;

using PythonFields = std::vector<std::pair<std::string, std::string>>;

// Empty texts travel as "-" so that every line splits into the same number of words.
std::string word(std::string_view bytes) { return bytes.empty() ? "-" : to_hex(bytes); }

// Copies names and values into owned pairs in list order, so a comparison with a block's
// PythonFields also covers the order and repeated names.
PythonFields python_fields_of(const HeaderList& list)
{
    PythonFields out;
    for (size_t i = 0; i < list.size(); ++i)
        out.emplace_back(list.field(i).name, list.field(i).value);
    return out;
}

// Writes the dynamic table as hex name:value pairs joined by commas, newest entry first, since
// entry(0) is the latest insertion. The format has to match the join over dynamic_entries in
// ENCODE_SCRIPT, because the two are compared as plain text. An empty table gives an empty string
// here but "-" there.
std::string table_text(const HpackTable& table)
{
    std::string out;
    for (size_t i = 0; i < table.count(); ++i) {
        if (i)
            out += ",";
        out += to_hex(table.entry(i).name) + ":" + to_hex(table.entry(i).value);
    }
    return out;
}

// One connection's worth of blocks as a Python encoder writes them.
struct Connection {
    bool huffman;
    std::vector<PythonFields> blocks;
    std::vector<std::pair<size_t, uint32_t>> table_sizes; // before block i, the encoder's new size
    // Runs parallel to blocks: never_indexed[b][i] belongs to field i of blocks[b].
    std::vector<std::vector<bool>> never_indexed;
};

// Reads one command per line: C starts a new Encoder and so an empty dynamic table, T sets its
// table size, H queues a field, and E encodes the queued fields and prints one line with the block
// and the table after it. The tests count on exactly one output line per E. A size set by T is
// announced by the encoder at the start of the next block.
const char* const ENCODE_SCRIPT = R"(
import sys
from hpack import Encoder, HeaderTuple, NeverIndexedHeaderTuple
def unhex(w): return b'' if w == '-' else bytes.fromhex(w)
e, huffman, headers = None, True, []
for line in sys.stdin:
    p = line.split()
    if p[0] == 'C': e, huffman = Encoder(), p[1] == '1'
    elif p[0] == 'T': e.header_table_size = int(p[1])
    elif p[0] == 'H': headers.append((NeverIndexedHeaderTuple if p[3] == 'n' else HeaderTuple)(unhex(p[1]), unhex(p[2])))
    elif p[0] == 'E':
        block = e.encode(headers, huffman=huffman)
        headers = []
        table = ','.join(n.hex() + ':' + v.hex() for n, v in e.header_table.dynamic_entries)
        print(block.hex(), table or '-')
)";

std::vector<Connection> random_connections()
{
    TestRandom random(7541);
    static const char* NAMES[] = {"content-type", "date", "server", "x-request-id", "grpc-status", "set-cookie",
                                  "authorization", "cache-control", "x-trace", "content-length", "vary", "etag"};
    // The pool is small and shared by the connections, so values come back and the encoder gets to
    // write dynamic table references. Of the 20 random values the first 15 have 1 to 40 bytes and
    // the last five up to 1500, long enough for a few of them to push older entries out of a
    // 4096-byte table.
    std::vector<std::string> values = {"application/json", "0", "", "gzip", "no-cache", "text/event-stream"};
    for (int i = 0; i < 20; ++i)
        values.push_back(random.bytes(1 + random.below(i < 15 ? 40 : 1500)));
    // A value holding the 256 byte values once takes the Huffman code through its whole byte
    // alphabet.
    std::string every_byte;
    for (int i = 0; i < 256; ++i)
        every_byte.push_back(static_cast<char>(i));
    values.push_back(every_byte);

    std::vector<Connection> connections;
    for (int c = 0; c < 12; ++c) {
        // Huffman is off for connections 2, 5, 8 and 11 and on for the other eight.
        Connection conn{.huffman = c % 3 != 2};
        for (int b = 0; b < 25; ++b) {
            PythonFields fields;
            std::vector<bool> never;
            if (b == 0 || random.below(4) == 0)
                fields.emplace_back(":status", std::to_string(200 + random.below(300)));
            // With a possible :status a block has at most 30 fields, well under the 65 that the
            // decoder refuses. Later blocks may also come out empty.
            size_t count = random.below(b == 0 ? 12 : 30);
            for (size_t i = 0; i < count; ++i) {
                std::string name = random.below(5) ? NAMES[random.below(std::size(NAMES))]
                                                   : "x-" + std::to_string(random.below(40));
                fields.emplace_back(name, values[random.below(values.size())]);
            }
            // Drawn once the list is complete, so that :status gets a flag too and both vectors
            // have the same length.
            for (size_t i = 0; i < fields.size(); ++i)
                never.push_back(random.below(8) == 0);
            // Sizes run from 0 to 4096, the largest the decoder accepts. One in five is forced to
            // 0, which empties the table.
            if (b > 0 && random.below(6) == 0)
                conn.table_sizes.emplace_back(b, static_cast<uint32_t>(random.below(5) == 0 ? 0 : random.below(4097)));
            conn.blocks.push_back(std::move(fields));
            conn.never_indexed.push_back(std::move(never));
        }
        connections.push_back(std::move(conn));
    }
    return connections;
}

TEST(HpackAgainstPython, BlocksPythonEncodesDecodeToTheSameListsAndTables)
{
    auto connections = random_connections();
    std::string input;
    for (const auto& conn : connections) {
        input += std::string("C ") + (conn.huffman ? "1" : "0") + "\n";
        for (size_t b = 0; b < conn.blocks.size(); ++b) {
            // The T line has to precede the E of its block, since the encoder applies the size to
            // its next encode call.
            for (const auto& [at, size] : conn.table_sizes)
                if (at == b)
                    input += "T " + std::to_string(size) + "\n";
            for (size_t i = 0; i < conn.blocks[b].size(); ++i)
                input += "H " + word(conn.blocks[b][i].first) + " " + word(conn.blocks[b][i].second) + " " +
                         (conn.never_indexed[b][i] ? "n" : "i") + "\n";
            input += "E\n";
        }
    }
    auto lines = python_lines(ENCODE_SCRIPT, input);

    size_t line = 0;
    // A separate generator keeps the cuts from depending on how the connections were drawn.
    TestRandom cuts(99);
    for (size_t c = 0; c < connections.size(); ++c) {
        SCOPED_TRACE("connection " + std::to_string(c));
        // New for each connection, as the C command makes a new Encoder, but kept over its blocks,
        // because later blocks refer to entries that earlier ones inserted.
        HpackDecoder decoder;
        for (size_t b = 0; b < connections[c].blocks.size(); ++b, ++line) {
            SCOPED_TRACE("block " + std::to_string(b));
            ASSERT_LT(line, lines.size());
            // An empty block prints nothing in front of the space, so space is 0 and the block
            // comes out empty as well.
            size_t space = lines[line].find(' ');
            std::string block = from_hex(std::string_view(lines[line]).substr(0, space));
            std::string python_table = lines[line].substr(space + 1);
            // A HEADERS fragment and up to two CONTINUATIONs, cut anywhere.
            size_t first = cuts.below(block.size() + 1);
            // In a 10-byte block with first = 4 the second cut lies between 4 and 10. The + 1 lets
            // a cut fall on the end, so a fragment may be empty.
            size_t second = first + cuts.below(block.size() - first + 1);
            ASSERT_TRUE(hpack_block_feed(decoder, std::string_view(block).substr(0, first), false).has_value());
            ASSERT_TRUE(hpack_block_feed(decoder, std::string_view(block).substr(first, second - first), false));
            auto fed = hpack_block_feed(decoder, std::string_view(block).substr(second), true);
            ASSERT_TRUE(fed.has_value()) << fed.error().text;
            EXPECT_TRUE(python_fields_of(decoder.headers) == connections[c].blocks[b]);
            // Comparing the table after each block shows a wrong insertion or eviction where it
            // happens, not blocks later when a reference resolves to the wrong entry.
            EXPECT_EQ(table_text(decoder.table), python_table == "-" ? "" : python_table);
        }
    }
    // Catches surplus output, which the ASSERT_LT above would not notice.
    EXPECT_EQ(line, lines.size());
}

TEST(HpackAgainstPython, PythonDecodesTheBlocksOurEncoderWrites)
{
    TestRandom random(1337);
    std::vector<PythonFields> blocks;
    for (int b = 0; b < 40; ++b) {
        PythonFields fields;
        // Blocks 7, 15, 23, 31 and 39 have up to 6 fields with values of up to 1999 bytes, about
        // 12 KB, which stays under the encoder's 16 KiB cap. The others have up to 20 fields with
        // values of up to 129 bytes, so some lengths reach 127, where the 7-bit prefix needs a
        // second byte.
        size_t count = 1 + random.below(b % 8 == 7 ? 6 : 20);
        for (size_t i = 0; i < count; ++i) {
            std::string name = random.below(2) ? std::string(HPACK_STATIC_TABLE[random.below(61)].name)
                                               : "x-" + std::to_string(random.below(1000));
            fields.emplace_back(name, random.bytes(random.below(b % 8 == 7 ? 2000 : 130)));
        }
        blocks.push_back(std::move(fields));
    }

    std::string input;
    for (const auto& fields : blocks) {
        std::string block;
        for (const auto& [name, value] : fields) {
            // Index 0 means that the name is written out; static entries count from 1, hence i +
            // 1. The search stops at the first match, so :method, which fills entries 2 and 3, is
            // sent as 2.
            uint32_t index = 0;
            for (uint32_t i = 0; i < HPACK_STATIC_TABLE.size(); ++i)
                if (HPACK_STATIC_TABLE[i].name == name) {
                    index = i + 1;
                    break;
                }
            ASSERT_TRUE(hpack_encode_field(block, index, name, value).has_value());
        }
        input += to_hex(block) + "\n";
    }
    // One Decoder reads the 40 blocks in turn and prints its dynamic entry count before the
    // fields. raw=True keeps names and values as bytes, which the random values need, as they may
    // not be valid text.
    auto lines = python_lines("import sys\n"
                              "from hpack import Decoder\n"
                              "d = Decoder()\n"
                              "for line in sys.stdin:\n"
                              "    fields = d.decode(bytes.fromhex(line.strip()), raw=True)\n"
                              "    print(len(d.header_table.dynamic_entries), ' '.join(n.hex() + ':' + v.hex() for n, v in fields))\n",
                              input);
    ASSERT_EQ(lines.size(), blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
        // The count has to stay 0, because our encoder writes literals without indexing and so
        // must leave the peer's table empty.
        std::string expected = "0 ";
        for (size_t i = 0; i < blocks[b].size(); ++i)
            expected += (i ? " " : "") + to_hex(blocks[b][i].first) + ":" + to_hex(blocks[b][i].second);
        EXPECT_EQ(lines[b], expected);
    }
}

// Damaged blocks, each on a fresh table: whatever we accept Python's decoder accepts with
// the same fields, and whatever it accepts we accept too, except where our stricter rules
// speak (a third size update, the list caps).
TEST(HpackAgainstPython, DamagedBlocksAgreeWithPythonsDecoder)
{
    // The field list covers the main representations: static matches, new literals, repeats that
    // become dynamic references (x-id, content-type), a never-indexed field and a 37-byte binary
    // value. It is encoded once with Huffman and once without.
    auto sources = python_lines("from hpack import Encoder, NeverIndexedHeaderTuple\n"
                                "for huffman in (True, False):\n"
                                "    e = Encoder()\n"
                                "    fields = [(b':status', b'200'), (b'content-type', b'application/json'),\n"
                                "              (b'x-id', b'abc123'), (b'x-id', b'abc123'), (b'date', b'Wed, 16 Dec 2026'),\n"
                                "              NeverIndexedHeaderTuple(b'authorization', b'Bearer zzz'),\n"
                                "              (b'content-type', b'application/json'), (b'x-bin', bytes(range(0, 256, 7)))]\n"
                                "    print(e.encode(fields, huffman=huffman).hex())\n",
                                "");
    ASSERT_EQ(sources.size(), 2u);
    TestRandom random(2041);
    std::vector<std::string> damaged;
    for (const auto& hex : sources) {
        std::string block = from_hex(hex);
        for (int i = 0; i < 700; ++i) {
            std::string copy = block;
            size_t at = random.below(copy.size());
            // Flips one bit, overwrites a byte, cuts the block at the position or inserts a byte
            // there. An overwrite can put the same byte back and a cut at 0 leaves an empty block;
            // both are valid input on which the decoders must still agree.
            switch (random.below(4)) {
            case 0: copy[at] = static_cast<char>(copy[at] ^ (1 << random.below(8))); break;
            case 1: copy[at] = static_cast<char>(random.below(256)); break;
            case 2: copy.resize(at); break;
            default: copy.insert(at, 1, static_cast<char>(random.below(256))); break;
            }
            damaged.push_back(copy);
        }
    }
    std::string input;
    for (const auto& d : damaged)
        input += word(d) + "\n";
    // A new Decoder per line matches the new HpackTable per block below. Failures are caught and
    // printed as "error", so the output keeps one line per input.
    auto verdicts = python_lines("import sys\n"
                                 "from hpack import Decoder\n"
                                 "for line in sys.stdin:\n"
                                 "    w = line.strip()\n"
                                 "    try:\n"
                                 "        fields = Decoder().decode(b'' if w == '-' else bytes.fromhex(w), raw=True)\n"
                                 "    except Exception:\n"
                                 "        print('error'); continue\n"
                                 "    print('ok ' + ' '.join(n.hex() + ':' + v.hex() for n, v in fields))\n",
                                 input);
    ASSERT_EQ(verdicts.size(), damaged.size());
    size_t accepted = 0;
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(to_hex(damaged[i]));
        HpackTable table;
        HeaderList list;
        // Calls the block decoder directly, as hpack_block_feed would also demand a :status, a
        // rule that Python's decoder does not have.
        auto ours = hpack_block_decode(table, damaged[i], list);
        if (ours) {
            // An accepted empty list gives "ok " with its trailing space on both sides.
            std::string expected = "ok ";
            for (size_t f = 0; f < list.size(); ++f)
                expected += (f ? " " : "") + to_hex(list.field(f).name) + ":" + to_hex(list.field(f).value);
            EXPECT_EQ(verdicts[i], expected);
            ++accepted;
        } else if (verdicts[i] != "error") {
            // "exceeds" is common to the texts of the size and count caps, so rewording one of
            // those messages in the codec can fail this check.
            const std::string& text = ours.error().text;
            EXPECT_TRUE(text == "misplaced or repeated HPACK table resize" || text.find("exceeds") != std::string::npos)
                << text;
        }
    }
    // At least 141 of the 1400 blocks must be accepted; otherwise a decoder that refused nearly
    // everything could pass the loop.
    EXPECT_GT(accepted, damaged.size() / 10);
}

TEST(HpackAgainstPython, StaticTableMatchesThePeers)
{
    // The peer prints "-" for an empty value, and the loop below words our entries the same way.
    auto lines = python_lines("from hpack.table import HeaderTable\n"
                              "for n, v in HeaderTable.STATIC_TABLE: print(n.decode(), v.decode() or '-')\n",
                              "");
    ASSERT_EQ(lines.size(), HPACK_STATIC_TABLE.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& entry = HPACK_STATIC_TABLE[i];
        EXPECT_EQ(lines[i], std::string(entry.name) + " " + (entry.value.empty() ? "-" : std::string(entry.value)));
    }
}

} // namespace
} // namespace quarnel::ai::h2
