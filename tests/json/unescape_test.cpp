/*
 * Checks the decoding of JSON string bodies, the bytes between the quotes, against fixed tables, a
 * plain loop that decodes one escape at a time, and Python. Both whole-body decoders append to the
 * caller's string. json_unescape_into is lenient: it turns a lone surrogate into U+FFFD and
 * reports a bad escape with its offset. json_unescape_strict_into refuses a lone surrogate and
 * reports the error's kind alone. json_decode_escape is checked by itself and also serves as the
 * reference for the sweeps over block positions, while json_key_equals compares an undecoded key
 * with a decoded one by the lenient rules.
 */
#include "json/reader.h"
#include "tests/json/python_peer.h"
#include "text/utf8.h"

#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>

namespace quarnel::json {
namespace {

using test::python_lines;

using enum JsonErrorKind;

JsonError err(JsonErrorKind kind, size_t offset) { return {kind, offset}; }

// Decodes behind a five-byte prefix and cuts that prefix off again, so the result is right only if
// the decoder appends and leaves earlier bytes alone.
JsonResult<std::string> lenient(std::string_view body)
{
    std::string out = "kept:";
    if (auto done = json_unescape_into(body, out); !done)
        return std::unexpected(done.error());
    return out.substr(5);
}

std::expected<std::string, JsonErrorKind> strict(std::string_view body)
{
    std::string out;
    if (auto done = json_unescape_strict_into(body, out); !done)
        return std::unexpected(done.error());
    return out;
}

// The body decoded into a text already holding bytes, against decoding one escape at a time: the
// same text, error, and bytes kept before a bad escape.
void expect_decoded_as_one_at_a_time(std::string_view body)
{
    std::string want;
    std::optional<JsonError> want_error;
    // The header has no increment because the two branches advance differently: a plain byte moves
    // the index by one, an escape moves it to escape->next, which is 12 bytes on for a surrogate
    // pair.
    for (size_t i = 0; i < body.size();) {
        if (body[i] != '\\') {
            want.push_back(body[i++]);
            continue;
        }
        const JsonResult<DecodedEscape> escape = json_decode_escape(body, i, EscapeMode::Lenient);
        if (!escape) {
            // The text gathered so far stays in want, because the decoder under test must also
            // keep what it wrote before the bad escape.
            want_error = escape.error();
            break;
        }
        text::utf8_push(want, escape->code_point);
        i = escape->next;
    }
    std::string out = "kept:";
    const JsonResult<void> done = json_unescape_into(body, out);
    // This has to be fatal: if decoding failed where the loop found no error, want_error would be
    // empty when it is dereferenced below.
    ASSERT_EQ(done.has_value(), !want_error) << body;
    if (!done) {
        EXPECT_EQ(done.error(), *want_error) << body;
    }
    EXPECT_EQ(out, "kept:" + want) << body;
}

TEST(JsonUnescape, EscapesAndSurrogatesLenientAndStrict)
{
    const std::string padding(40, 'p'); // long bodies take the word-wide search
    struct Case {
        std::string body;
        JsonResult<std::string> lenient;
        std::expected<std::string, JsonErrorKind> strict;
    };
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t", "\"\\/\b\f\n\r\t"},
        {R"(\u0041\u00e9\u20AC)", "A\xC3\xA9\xE2\x82\xAC", "A\xC3\xA9\xE2\x82\xAC"},
        {R"(\u0000)", std::string(1, '\0'), std::string(1, '\0')},
        {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {R"(\ud83d\ude00!)", "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
        {R"(\uD83D)", "\xEF\xBF\xBD", std::unexpected(InvalidEscape)},
        {R"(\uD83Dx)", "\xEF\xBF\xBDx", std::unexpected(InvalidEscape)},
        {R"(\uDE00)", "\xEF\xBF\xBD", std::unexpected(InvalidEscape)},
        {R"(\uD83D\u0041)", "\xEF\xBF\xBD" "A", std::unexpected(InvalidEscape)},
        {R"(\uD83D\uD83D\uDE00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80", std::unexpected(InvalidEscape)},
        {R"(\uD83D\n)", "\xEF\xBF\xBD\n", std::unexpected(InvalidEscape)},
        {R"(ab\x)", std::unexpected(err(InvalidEscape, 2)), std::unexpected(InvalidEscape)},
        {R"(\u12G4)", std::unexpected(err(InvalidEscape, 2)), std::unexpected(InvalidEscape)},
        {R"(\u12)", std::unexpected(err(InvalidEscape, 2)), std::unexpected(InvalidEscape)},
        {R"(\uD83D\u12)", std::unexpected(err(InvalidEscape, 8)), std::unexpected(InvalidEscape)},
        {R"(trailing\)", std::unexpected(err(InvalidEscape, 8)), std::unexpected(InvalidEscape)},
        {"raw \xFF\x01 bytes", "raw \xFF\x01 bytes", "raw \xFF\x01 bytes"}, // not checked here
        {padding + R"(\n)" + padding, padding + "\n" + padding, padding + "\n" + padding},
        {padding + R"(\q)", std::unexpected(err(InvalidEscape, 40)), std::unexpected(InvalidEscape)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lenient(c.body), c.lenient) << c.body;
        EXPECT_EQ(strict(c.body), c.strict) << c.body;
    }
}

TEST(JsonUnescape, OneEscapeAtATime)
{
    struct Case {
        std::string_view body;
        size_t offset;
        EscapeMode mode;
        JsonResult<DecodedEscape> want;
    };
    // The next index counts from the start of the body, not from the escape: the tab at offset 1
    // ends at 3. The pair gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600 and takes 12 bytes. A
    // lone surrogate takes its own six bytes when lenient, and when strict fails at its backslash.
    // The letter u must be lower case.
    const Case cases[] = {
        {R"(a\tb)", 1, EscapeMode::Strict, DecodedEscape{'\t', 3}},
        {R"(\u00E9)", 0, EscapeMode::Strict, DecodedEscape{0xE9, 6}},
        {R"(\uD83D\uDE00)", 0, EscapeMode::Strict, DecodedEscape{0x1F600, 12}},
        {R"(\uD83Dz)", 0, EscapeMode::Lenient, DecodedEscape{0xFFFD, 6}},
        {R"(\uD83Dz)", 0, EscapeMode::Strict, std::unexpected(err(InvalidEscape, 0))},
        {R"(xx\)", 2, EscapeMode::Lenient, std::unexpected(err(InvalidEscape, 2))},
        {R"(\U0041)", 0, EscapeMode::Lenient, std::unexpected(err(InvalidEscape, 0))},
    };
    for (const auto& c : cases) {
        auto got = json_decode_escape(c.body, c.offset, c.mode);
        // The branches below read either the value or the error of both results, so the two must
        // agree on which they hold.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.body;
        if (got) {
            EXPECT_EQ(got->code_point, c.want->code_point) << c.body;
            EXPECT_EQ(got->next, c.want->next) << c.body;
        } else {
            EXPECT_EQ(got.error(), c.want.error()) << c.body;
        }
    }
    // The four digits are read from the given offset, in either letter case.
    EXPECT_EQ(json_parse_hex4("x00fF", 1), 0x00FF);
    EXPECT_EQ(json_parse_hex4("abc", 0), std::unexpected(err(InvalidEscape, 0)));
    // The error names the offset where the digits start, not the digit that is wrong: g is at 2,
    // yet 0 is reported.
    EXPECT_EQ(json_parse_hex4("12g4", 0), std::unexpected(err(InvalidEscape, 0)));
    // An offset past the end of the text is an error like any other, reported as given.
    EXPECT_EQ(json_parse_hex4("1234", 5), std::unexpected(err(InvalidEscape, 5)));
}

// Escapes one after another and apart, at each place of the 16-byte blocks the backslash search
// reads and across a block's edge, in bodies shorter and longer than a block: the text decoded,
// the error and what was kept before a bad escape are those of decoding one escape at a time.
TEST(JsonUnescape, EscapesAtEveryPlaceOfABlockDecodeAsOneAtATime)
{
    const std::string_view pieces[] = {R"(\n)", R"(\")", R"(\\)", R"(\\\\)", R"(\u00e9)", R"(\uD83D\uDE00)",
                                       R"(\uD83Dz)", R"(\n\t\r)", R"(\q)", R"(\u12)"};
    for (const std::string_view piece : pieces) {
        for (size_t lead = 0; lead <= 40; ++lead) {
            for (const size_t gap : {0, 1, 13, 16, 30}) {
                std::string body(lead, 'a');
                body.append(piece);
                body.append(gap, 'b');
                // A last escape after the gap shows whether decoding picks up again at the right
                // byte once the piece is done.
                body.append(R"(\n)");
                body.append(3, 'c');
                expect_decoded_as_one_at_a_time(body);
            }
        }
    }
}

// Escapes packed together, several to a block and up to a block's end and the body's: each run of
// escapes stands at every place of the blocks, the body ending right after it or a little or a
// block later, then plainly or on a bad escape, an escaped backslash or a cut-off one.
TEST(JsonUnescape, EscapesPackedIntoABlockDecodeAsOneAtATime)
{
    const std::string_view cycle[] = {R"(\n)", R"(\")", R"(\\)", R"(\t)", R"(\/)", R"(\u00e9)", R"(\b)"};
    for (size_t lead = 0; lead <= 33; ++lead) {
        for (size_t count = 1; count <= 20; ++count) {
            // The lengths 15, 16 and 17 put the ending just short of, exactly at and just past one
            // block after the run.
            for (const size_t trail : {0, 1, 2, 15, 16, 17}) {
                for (const std::string_view last : {"", R"(\q)", R"(\\)", R"(\u12)", R"(\)"}) {
                    std::string body(lead, 'a');
                    // Adding lead shifts where the cycle starts, so different escapes meet the
                    // block's edge: a lead of 16 starts at entry 2, the escaped backslash. The
                    // entries are two or six bytes long, so the places of later escapes vary too.
                    for (size_t k = 0; k < count; ++k)
                        body.append(cycle[(k + lead) % std::size(cycle)]);
                    body.append(trail, 'z');
                    body.append(last);
                    expect_decoded_as_one_at_a_time(body);
                }
            }
        }
    }
}

TEST(JsonUnescape, KeysCompareDecodedWithoutDecodingFirst)
{
    struct Case {
        // The second value is true in the rows whose bytes hold a backslash and false in the plain
        // ones.
        JsonRawStr raw;
        std::string_view key;
        bool equal;
    };
    const Case cases[] = {
        {{R"(na\u006de)", true}, "name", true},
        {{"name", false}, "name", true},
        {{"nam", false}, "name", false},
        {{"names", false}, "name", false},
        {{R"(na\u006d)", true}, "name", false},
        {{R"(na\u006dex)", true}, "name", false},
        {{R"(na\u006d\u0065)", true}, "name", true},
        {{R"(na\q)", true}, "na\\q", false}, // a broken escape is a mismatch
        {{R"(na\u00)", true}, "na", false},
        {{R"(caf\u00e9)", true}, "caf\xC3\xA9", true},
        {{R"(caf\u00e9)", true}, "caf\xC3", false},
        {{R"(\uD83D\uDE00)", true}, "\xF0\x9F\x98\x80", true},
        {{R"(\uD83D)", true}, "\xEF\xBF\xBD", true}, // lenient decoding
        {{R"(a\"b)", true}, "a\"b", true},
        {{R"(the quick brown fox jumps over the \"lazy\" dog)", true}, "the quick brown fox jumps over the \"lazy\" dog", true},
        {{R"(the quick brown fox jumps over the \"lazy\" dog)", true}, "the quick brown fox jumps over the \"lazy\" cat", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_key_equals(c.raw, c.key), c.equal) << c.raw.bytes << " vs " << c.key;
}

// Random bodies full of escapes, decoded by us and by Python's json module.
TEST(JsonUnescape, DecodingMatchesPython)
{
    std::mt19937 random(42);
    // Surrogates appear here in pairs alone. Python would keep a lone one in its string and then
    // fail to encode it as UTF-8, and strict decoding would refuse it, so neither comparison below
    // would hold.
    const char* pieces[] = {"a",       "Z",       " ",       "\\\"",    "\\\\",    "\\/",     "\\b",  "\\f",
                            "\\n",     "\\r",     "\\t",     "\\u0041", "\\u00e9", "\\u20AC", "\\uFFFF",
                            "\\u0000", "\\ud83d\\ude00",     "\\uDBFF\\uDFFF", "\xC3\xA9", "\xE2\x82\xAC"};
    std::vector<std::string> bodies;
    for (int i = 0; i < 2000; ++i) {
        std::string body;
        size_t count = random() % 30;
        for (size_t k = 0; k < count; ++k)
            body += pieces[random() % std::size(pieces)];
        bodies.push_back(body);
    }
    // No piece contains a raw newline, so one quoted body per line splits back correctly.
    std::string input;
    for (const auto& body : bodies)
        input += "\"" + body + "\"\n";
    // The answers come back as hex because decoded text may hold newlines and zero bytes, which
    // would break the pairing of lines with bodies.
    auto lines = python_lines("import sys, json\n"
                              "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                              "    print(json.loads(line).encode('utf-8').hex())\n",
                              input);
    ASSERT_EQ(lines.size(), bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
        // Both strings are made anew for each body, since the decoders append.
        std::string ours, ours_strict;
        ASSERT_TRUE(json_unescape_into(bodies[i], ours)) << bodies[i];
        ASSERT_TRUE(json_unescape_strict_into(bodies[i], ours_strict)) << bodies[i];
        EXPECT_EQ(quarnel::test::to_hex(ours), lines[i]) << bodies[i];
        EXPECT_EQ(ours_strict, ours) << bodies[i];
        // The flag is true even for bodies that happen to hold no escape, and the comparison must
        // still succeed for them.
        EXPECT_TRUE(json_key_equals({bodies[i], true}, quarnel::test::from_hex(lines[i]))) << bodies[i];
    }
}

} // namespace
} // namespace quarnel::json
