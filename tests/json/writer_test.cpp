/*
 * Drives a JsonWriter through its free functions and compares the text gathered in its buffer with
 * literals, with escaping done one byte at a time, or with what Python reads and writes. Between
 * calls the writer carries the buffer and a flag for a pending comma, so the order of calls
 * decides where commas land. Numbers, escapes, UTF-8 repair and base64 are checked on top of that,
 * and the last test covers how the buffer's capacity grows and is trimmed on reset.
 */
#include "json/writer.h"
#include "tests/json/python_peer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quarnel::json {
namespace {

using test::python_lines;

// Runs the calls on a fresh writer, so no comma or text carries over from one case to the next.
std::string written(const std::function<void(JsonWriter&)>& write)
{
    JsonWriter w;
    write(w);
    return w.buffer;
}

TEST(JsonWriter, CommasGoBetweenValuesOnly)
{
    struct Case {
        std::function<void(JsonWriter&)> write;
        std::string_view want;
    };
    const Case cases[] = {
        {[](JsonWriter& w) {
             // After the 1 a comma is pending, and the key "b" writes it. A key and an opening
             // bracket leave none pending, so the array follows its colon directly and "x" follows
             // the bracket. A closed array counts as a finished value, which is why "c" gets a
             // comma.
             jsonw_begin_object(w);
             jsonw_key(w, "a");
             jsonw_i64(w, 1);
             jsonw_key(w, "b");
             jsonw_begin_array(w);
             jsonw_string(w, "x");
             jsonw_bool(w, false);
             jsonw_null(w);
             jsonw_end_array(w);
             jsonw_key(w, "c");
             jsonw_begin_object(w);
             jsonw_end_object(w);
             jsonw_end_object(w);
         },
         R"({"a":1,"b":["x",false,null],"c":{}})"},
        {[](JsonWriter& w) {
             jsonw_begin_array(w);
             jsonw_begin_array(w);
             jsonw_end_array(w);
             jsonw_begin_object(w);
             jsonw_end_object(w);
             // Raw text goes in unescaped but counts as one value, with a comma before it and
             // another before the 7.
             jsonw_raw(w, R"({"pre":"encoded"})");
             jsonw_u64(w, 7);
             jsonw_end_array(w);
         },
         R"([[],{},{"pre":"encoded"},7])"},
        {[](JsonWriter& w) {
             // A caller appending its own token keeps the flag itself.
             jsonw_begin_array(w);
             jsonw_i64(w, 1);
             jsonw_comma_if_pending(w);
             w.buffer += "2";
             w.comma_pending = true;
             // The call writes a comma when the flag is set but does not clear the flag, so
             // calling it twice gives the two commas in "2,,3". A caller makes one call per token.
             jsonw_comma_if_pending(w);
             jsonw_comma_if_pending(w);
             w.buffer += "3";
             w.comma_pending = true;
             jsonw_end_array(w);
         },
         "[1,2,,3]"},
        {[](JsonWriter& w) {
             // The comma depends on the flag alone and not on nesting, so two values outside an
             // array are separated too.
             jsonw_string(w, "one");
             jsonw_string(w, "two");
         },
         R"("one","two")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(written(c.write), c.want);
}

TEST(JsonWriter, Integers)
{
    // The lowest int64_t has no positive counterpart in its type, so taking its digits after a
    // plain negation would overflow.
    EXPECT_EQ(written([](JsonWriter& w) { jsonw_i64(w, std::numeric_limits<int64_t>::min()); }),
              "-9223372036854775808");
    EXPECT_EQ(written([](JsonWriter& w) { jsonw_i64(w, std::numeric_limits<int64_t>::max()); }),
              "9223372036854775807");
    // This value lies above the int64_t range; passed through the signed form it would come out as
    // -1.
    EXPECT_EQ(written([](JsonWriter& w) { jsonw_u64(w, std::numeric_limits<uint64_t>::max()); }),
              "18446744073709551615");
    EXPECT_EQ(written([](JsonWriter& w) { jsonw_i64(w, 0); }), "0");
}

TEST(JsonWriter, DoublesArePositionalShortestOrNull)
{
    struct Case {
        double value;
        std::string want;
    };
    // No exponent is ever expected: 1.5e-7 becomes the digits 15 after six zeros, and 5e-324 needs
    // 323 zeros before its 5. Negative zero loses its sign, and NaN and the infinities, which JSON
    // cannot spell, become null.
    const Case cases[] = {
        {3.0, "3"},
        {-0.0, "0"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1.5e-7, "0.00000015"},
        {9007199254740991.0, "9007199254740991"},
        {-9007199254740991.0, "-9007199254740991"},
        {9007199254740992.0, "9007199254740992"},
        {29183237624430592.0, "29183237624430590"}, // shortest digits, then zeros
        {1e21, "1" + std::string(21, '0')},
        {1e300, "1" + std::string(300, '0')},
        {-1.25e-5, "-0.0000125"},
        {123.456, "123.456"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(written([&](JsonWriter& w) { jsonw_f64(w, c.value); }), c.want) << c.value;
}

// Random doubles of every magnitude: Python reads back the same double, and the
// digits are as short as Python's own shortest form.
TEST(JsonWriter, DoublesReadBackExactlyInPython)
{
    std::mt19937_64 random(3);
    JsonWriter w;
    std::vector<double> values;
    for (int i = 0; i < 3000; ++i) {
        // The 64 random bits are taken as the double itself, which spreads the exponents over the
        // whole range. NaN and infinities are skipped because they are written as null, which the
        // script could not turn into a float.
        double value = std::bit_cast<double>(random());
        if (!std::isfinite(value))
            continue;
        values.push_back(value);
        // A whole number below 100,000 scaled by 2^-40 up to 2^39 adds values of ordinary size,
        // which raw bits seldom give.
        values.push_back(std::ldexp(static_cast<double>(random() % 100000), static_cast<int>(random() % 80) - 40));
    }
    std::string input;
    for (double value : values) {
        // Without the reset the buffer would still hold the previous number and a comma would
        // precede this one.
        jsonw_reset(w);
        jsonw_f64(w, value);
        // The bits travel as an integer, so Python rebuilds the very same double without depending
        // on the decimal text under test.
        input += std::to_string(std::bit_cast<uint64_t>(value)) + " " + w.buffer + "\n";
    }
    // Decimal compares by value, so a long positional number equals the exponent form that repr
    // gives. One digit more or less than the shortest form makes them differ.
    auto lines = python_lines(
        "import sys, json, struct\n"
        "from decimal import Decimal\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    bits, text = line.split(' ')\n"
        "    want = struct.unpack('<d', struct.pack('<Q', int(bits)))[0]\n"
        "    got = float(json.loads(text))\n"
        "    shortest = Decimal(text) == Decimal(repr(want))\n"
        "    plain = 'e' not in text and 'E' not in text\n"
        "    print('ok' if got == want and shortest and plain else 'bad ' + text + ' ' + repr(want))\n",
        input);
    ASSERT_EQ(lines.size(), values.size());
    for (const auto& line : lines)
        EXPECT_EQ(line, "ok");
}

TEST(JsonWriter, OnlyQuotesBackslashesAndControlBytesAreEscaped)
{
    std::string out;
    jsonw_escape_str(out, "\t\"\\\x01/\x7F\xC3\xA9");
    EXPECT_EQ(out, "\\t\\\"\\\\\\u0001/\x7F\xC3\xA9");
    out.clear();
    jsonw_escape_str(out, std::string("\x08\x0C\x0A\x0D\x00\x1B\x1F", 7));
    EXPECT_EQ(out, "\\b\\f\\n\\r\\u0000\\u001b\\u001f");
    out.clear();
    // U+2028 and U+2029 are line separators that JSON allows unescaped inside strings.
    jsonw_escape_str(out, "\xE2\x80\xA8 and \xE2\x80\xA9 pass as they are, as does a long run of text");
    EXPECT_EQ(out, "\xE2\x80\xA8 and \xE2\x80\xA9 pass as they are, as does a long run of text");
    out.clear();
    jsonw_escape_char(out, 0x1B);
    jsonw_escape_char(out, 'x');
    EXPECT_EQ(out, "\\u001bx");
}

// Every byte that needs an escape, and the bytes on both sides of the ones that do not (0x1F and
// 0x20, 0x7F and 0x80, 0xFF), at each place of the 16-byte blocks the search reads, in texts
// shorter and longer than a block: the same bytes as escaping byte by byte.
TEST(JsonWriter, EscapesAtEveryPlaceOfABlockMatchTheByteByByteForm)
{
    std::vector<unsigned char> bytes = {'"', '\\', 0x20, 0x7F, 0x80, 0xFF, 'a'};
    for (unsigned c = 0; c < 0x20; ++c)
        bytes.push_back(static_cast<unsigned char>(c));
    for (const unsigned char byte : bytes) {
        // Fifty bytes make three full blocks and a rest of two. With 39 byte values this comes to
        // 49,725 texts.
        for (size_t length = 1; length <= 50; ++length) {
            for (size_t at = 0; at < length; ++at) {
                std::string text(length, 'x');
                text[at] = static_cast<char>(byte);
                // Near a block's end the second quote falls into the next one: with the byte at 14
                // it lands at 17. Texts too short for it keep a single special byte.
                if (at + 3 < length)
                    text[at + 3] = '"'; // a second escape in the same block
                std::string want;
                for (const char c : text)
                    jsonw_escape_char(want, static_cast<unsigned char>(c));
                // The prefix shows that escaping appends and leaves earlier text alone.
                std::string out = "kept";
                jsonw_escape_str(out, text);
                ASSERT_EQ(out, "kept" + want) << int(byte) << " length " << length << " at " << at;
            }
        }
    }
}

// Bytes to escape packed several to a block and running over a block's end and the text's, and
// long texts written a piece at a time (pieces of 1,024 bytes, every byte at its longest
// spelling among them): the same bytes as escaping byte by byte.
TEST(JsonWriter, PackedEscapesAndLongTextsMatchTheByteByByteForm)
{
    const auto byte_by_byte = [](std::string_view text) {
        std::string want = "kept";
        for (const char c : text)
            jsonw_escape_char(want, static_cast<unsigned char>(c));
        return want;
    };
    // The length is given because the last byte is NUL. 0x7F needs no escape, so a packed run also
    // has a plain byte inside it.
    const std::string_view cycle = std::string_view("\"\\\n\x01\t\x1F\x7F\x00", 8);
    // Leads of 0 to 33 move the start of the run across two whole blocks and just beyond.
    for (size_t lead = 0; lead <= 33; ++lead) {
        for (size_t count = 1; count <= 20; ++count) {
            for (const size_t trail : {0, 1, 2, 15, 16, 17}) {
                std::string text(lead, 'a');
                // The lead shifts the cycle as well, so the byte at the start of the run varies: a
                // lead of 3 begins with 0x01.
                for (size_t k = 0; k < count; ++k)
                    text.push_back(cycle[(k + lead) % cycle.size()]);
                text.append(trail, 'z');
                std::string out = "kept";
                jsonw_escape_str(out, text);
                ASSERT_EQ(out, byte_by_byte(text)) << "lead " << lead << " count " << count << " trail " << trail;
            }
        }
    }
    std::mt19937 random(7);
    // Lengths one below, at and one above 1,024, and around 2,048, put the end of the text on both
    // sides of a piece's border.
    for (const size_t length : {1023, 1024, 1025, 2047, 2048, 3000, 5000}) {
        for (const unsigned every : {0u, 1u, 3u, 50u}) { // none, all, a third, a fiftieth to escape
            std::string text;
            for (size_t i = 0; i < length; ++i)
                text.push_back(every != 0 && random() % every == 0 ? static_cast<char>(random() % 0x20)
                                                                   : static_cast<char>('a' + random() % 26));
            std::string out = "kept";
            jsonw_escape_str(out, text);
            ASSERT_EQ(out, byte_by_byte(text)) << "length " << length << " every " << every;
        }
    }
}

// Keys and strings shorter than a block are written in one step: with the comma before them only
// when one is pending, every byte to escape at every place, the same bytes as the long form.
TEST(JsonWriter, ShortKeysAndStringsMatchTheByteByByteForm)
{
    std::vector<unsigned char> bytes = {'"', '\\', 0x00, 0x01, 0x08, 0x0A, 0x1F, 0x20, 0x7F, 0xC3, 'a'};
    for (const unsigned char byte : bytes) {
        // Lengths up to 18 cross the 16-byte block, so the short path and the longer one are both
        // compared.
        for (size_t length = 0; length <= 18; ++length) {
            // An empty text has no place for the byte, yet the body must run once for it; a plain
            // bound of length would skip the empty key and string.
            for (size_t at = 0; at < std::max<size_t>(length, 1); ++at) {
                std::string text(length, 'k');
                if (length > 0)
                    text[at] = static_cast<char>(byte);
                std::string escaped;
                for (const char c : text)
                    jsonw_escape_char(escaped, static_cast<unsigned char>(c));
                const std::string quoted = "\"" + escaped + "\"";
                // Three comma states in one object: none after the brace, none after a colon, and
                // one before the second key. The repeated key also shows that the writer does not
                // reject duplicate names.
                EXPECT_EQ(written([&](JsonWriter& w) {
                              jsonw_begin_object(w);
                              jsonw_key(w, text);
                              jsonw_string(w, text);
                              jsonw_key(w, text);
                              jsonw_i64(w, 1);
                              jsonw_end_object(w);
                          }),
                          "{" + quoted + ":" + quoted + "," + quoted + ":1}")
                    << int(byte) << " length " << length << " at " << at;
                EXPECT_EQ(written([&](JsonWriter& w) {
                              jsonw_string(w, text);
                              jsonw_string(w, text);
                          }),
                          quoted + "," + quoted)
                    << int(byte) << " length " << length << " at " << at;
            }
        }
    }
}

// Python writes the same bytes for valid UTF-8 (json.dumps without ASCII escaping),
// and for invalid bytes after its own "replace" decoding: U+FFFD per maximal subpart.
TEST(JsonWriter, StringsMatchPythonsDumps)
{
    std::mt19937 random(5);
    // Valid and malformed pieces are mixed, and neighbours can join into something new: C3
    // followed by 80 makes a valid two-byte character.
    const char* pieces[] = {"a", "b", " ", "\"", "\\", "/", "\x7F", "\x01", "\x1F", "\t", "\n", "\r", "\x08", "\x0C",
                            "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80",
                            "\xF4\x90\x80\x80", "\xC0\xAF", "\x80", "\xF0\x9F\x98", "NUL"};
    std::vector<std::string> texts;
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        size_t count = random() % 50;
        for (size_t k = 0; k < count; ++k) {
            size_t pick = random() % std::size(pieces);
            // The last entry only marks a NUL. A string built from a char pointer stops at the
            // first NUL, so that byte is made by count instead.
            text += pick == std::size(pieces) - 1 ? std::string(1, '\0') : std::string(pieces[pick]);
        }
        texts.push_back(text);
    }
    std::string input;
    std::vector<std::string> ours;
    for (const auto& text : texts) {
        // A new writer for each text keeps a pending comma out of the compared bytes.
        JsonWriter w;
        jsonw_string_bytes(w, text);
        ours.push_back(w.buffer);
        input += quarnel::test::to_hex(text) + "\n";
    }
    auto lines = python_lines("import sys, json\n"
                              "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                              "    s = bytes.fromhex(line).decode('utf-8', 'replace')\n"
                              "    print(json.dumps(s, ensure_ascii=False).encode('utf-8').hex())\n",
                              input);
    ASSERT_EQ(lines.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(ours[i], quarnel::test::from_hex(lines[i])) << quarnel::test::to_hex(texts[i]);
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacters)
{
    // The literal is split after \xFF because a hex escape takes in all hex digits that follow,
    // and the b would be one of them.
    EXPECT_EQ(written([](JsonWriter& w) { jsonw_string_bytes(w, "a\xFF" "b"); }), "\"a\xEF\xBF\xBD" "b\"");
    EXPECT_EQ(written([](JsonWriter& w) { jsonw_string_bytes(w, "ok \xC3\xA9"); }), "\"ok \xC3\xA9\"");
}

TEST(JsonWriter, Base64IsQuotedAndDataUrlsCarryTheMediaType)
{
    // One leftover byte gives two padding signs, two give one, and a multiple of three gives none.
    // FF FE FD splits into the values 63, 63, 59 and 61, spelled "//79", which fixes the standard
    // alphabet with its slash.
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFD", "//79"},
    };
    for (auto [bytes, want] : vectors)
        EXPECT_EQ(written([&](JsonWriter& w) { jsonw_base64(w, bytes); }), "\"" + std::string(want) + "\"");
    EXPECT_EQ(written([](JsonWriter& w) { jsonw_data_url(w, "image/png", ""); }), R"("data:image/png;base64,")");
    EXPECT_EQ(written([](JsonWriter& w) {
                  // The media type is escaped like other string text, so its quotes get
                  // backslashes. The comma after "base64" belongs to the URL, while the one
                  // between the two URLs comes from the pending flag.
                  jsonw_begin_array(w);
                  jsonw_data_url(w, "text/\"x\"", "foob");
                  jsonw_data_url(w, "a/b", "f");
                  jsonw_end_array(w);
              }),
              R"(["data:text/\"x\";base64,Zm9vYg==","data:a/b;base64,Zg=="])");
}

TEST(JsonWriter, FirstBracketReservesAndResetTrimsOnlyPastOneMebibyte)
{
    JsonWriter fresh;
    // Read before the first write, this is the capacity of an empty string, and the last block
    // compares against it.
    const size_t inline_capacity = fresh.buffer.capacity();
    jsonw_begin_object(fresh);
    EXPECT_EQ(fresh.buffer.capacity(), JSONW_FIRST_RESERVE);

    JsonWriter big;
    // One byte past the limit, so the reset has to shrink the buffer and not just empty it.
    big.buffer.reserve(JSONW_TRIM_ABOVE + 1);
    jsonw_begin_array(big);
    jsonw_string(big, "x");
    big.comma_pending = true;
    big.messages_start = 1;
    big.last_message_start = 2;
    big.messages_end = 3;
    jsonw_reset(big);
    EXPECT_EQ(big.buffer, "");
    EXPECT_EQ(big.buffer.capacity(), JSONW_TRIM_TO);
    EXPECT_FALSE(big.comma_pending);
    // One sum covers all three offsets: they were set to 1, 2 and 3, so one left uncleared would
    // keep it from being zero.
    EXPECT_EQ(big.messages_start + big.last_message_start + big.messages_end, 0u);

    JsonWriter exact;
    // A capacity at the limit is not above it, so the reset empties this buffer but keeps its
    // memory for the next use.
    exact.buffer.reserve(JSONW_TRIM_ABOVE);
    const size_t kept = exact.buffer.capacity();
    jsonw_i64(exact, 5);
    jsonw_reset(exact);
    EXPECT_EQ(exact.buffer.capacity(), kept);
    jsonw_i64(exact, 6);
    EXPECT_EQ(exact.buffer, "6"); // no comma carried over the reset

    // Resetting a writer that never wrote leaves its capacity as it was, so it does not grow to
    // the trim size.
    JsonWriter untouched;
    jsonw_reset(untouched);
    EXPECT_EQ(untouched.buffer.capacity(), inline_capacity);
}

} // namespace
} // namespace quarnel::json
