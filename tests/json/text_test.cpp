/*
 * Checks the JSON helpers that work straight on text: reading a leading string, looking up
 * top-level members of an object, copying strings out with their escapes undone, keeping members
 * as raw text, and judging strict validity. Several tests run a table of texts with the expected
 * answer, where std::nullopt stands for refusal. Two tests drive a JsonReader by hand, and there
 * the order of calls matters: a container is begun, then asked for its next element or key, and
 * that value is read or skipped before the next is asked for. The last test takes its expected
 * answers from a Python process.
 */
#include "json/text.h"
#include "tests/json/python_peer.h"

#include <gtest/gtest.h>
#include <random>

namespace quarnel::json {
namespace {

using test::python_lines;

using enum JsonErrorKind;

TEST(JsonText, StringDocuments)
{
    struct Case {
        std::string_view text;
        std::optional<std::string> want;
    };
    // Text after the closing quote is ignored, but an empty string gives no value, the same answer
    // as malformed input. A lone surrogate escape becomes U+FFFD, while a raw byte that is not
    // UTF-8 refuses the whole string. Vertical tab is not JSON whitespace, so the text that opens
    // with it fails.
    const Case cases[] = {
        {" \n\t\"hello\" and more", "hello"},
        {R"("caf\u00e9 \ud83d\ude00")", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {R"("a\"b")", "a\"b"},
        {R"("")", std::nullopt},
        {R"("unterminated)", std::nullopt},
        {R"("bad \x")", std::nullopt},
        {"\"\xFF\"", std::nullopt},
        {"\"\\ud83d\"", "\xEF\xBF\xBD"},
        {"42", std::nullopt},
        {"\v\"x\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_parse_string_document(c.text), c.want) << c.text;
}

TEST(JsonText, TopLevelMembersByRawKey)
{
    const std::string_view text =
        R"({"nested":{"flag":true,"name":"inner"},"flag":false,"on":true,"name":"outer","n":1,"n":"late",)"
        R"("esc\u0061ped":true,"e":"","x":"\ud83d"})";
    EXPECT_TRUE(json_object_get_bool(text, "on"));
    EXPECT_FALSE(json_object_get_bool(text, "flag")); // top-level only
    EXPECT_FALSE(json_object_get_bool(text, "name")); // not a boolean
    EXPECT_FALSE(json_object_get_bool(text, "escaped"));
    EXPECT_FALSE(json_object_get_bool(text, "missing"));
    EXPECT_EQ(json_object_get_string(text, "name"), "outer");
    EXPECT_EQ(json_object_get_string(text, "n"), std::nullopt); // the first "n" holds a number
    // An empty string counts as a value here, unlike in json_parse_string_document, which gives
    // none for it.
    EXPECT_EQ(json_object_get_string(text, "e"), "");
    EXPECT_EQ(json_object_get_string(text, "x"), "\xEF\xBF\xBD");
    EXPECT_EQ(json_object_get_string(text, "missing"), std::nullopt);

    EXPECT_FALSE(json_object_get_bool(R"(["on",true])", "on"));
    EXPECT_FALSE(json_object_get_bool(R"({"a":nul,"on":true})", "on")); // a broken value ends the search
    EXPECT_EQ(json_object_get_string(R"({"s":"bad\x"})", "s"), std::nullopt);
    // The raw byte 0xC3 opens a two-byte UTF-8 sequence that the quote cuts short; it refuses the
    // value instead of being replaced.
    EXPECT_EQ(json_object_get_string("{\"s\":\"\xC3\"}", "s"), std::nullopt);
    EXPECT_EQ(json_object_get_string(R"({"s":"open)", "s"), std::nullopt);
    EXPECT_EQ(json_object_get_string(R"(  {"s" : "spaced"})", "s"), "spaced");
}

TEST(JsonText, StringBodiesToOwnedText)
{
    // The argument is the body between the quotes. Invalid raw bytes and lone surrogates turn into
    // U+FFFD, a bad escape gives std::nullopt, and the empty body gives an empty text.
    EXPECT_EQ(json_string_to_owned(R"(line\nnext)"), "line\nnext");
    EXPECT_EQ(json_string_to_owned("raw \xFF"), "raw \xEF\xBF\xBD");
    EXPECT_EQ(json_string_to_owned(R"(\uDE00)"), "\xEF\xBF\xBD");
    EXPECT_EQ(json_string_to_owned(R"(\z)"), std::nullopt);
    EXPECT_EQ(json_string_to_owned(""), "");
}

// The reader's string value as an owned text: escapes undone, invalid UTF-8 (raw or made by an
// escape) replaced, the reader left after the closing quote; a bad escape fails at its place in
// the whole text, and a value that is no string fails.
TEST(JsonText, OwnedStringsReadAtTheReader)
{
    struct Case {
        std::string_view text;
        std::optional<std::string> want;
        // Zero means the place of the error is not checked, as in the rows that fail because the
        // value is no string.
        size_t error_offset = 0;
    };
    const Case cases[] = {
        {R"(  "plain",)", "plain"},
        {R"("tab\there \ud800 end")", "tab\there \xef\xbf\xbd end"},
        {"\"raw \xFF byte\"", "raw \xEF\xBF\xBD byte"},
        {"\"esc \\n and \xC3\"", "esc \n and \xEF\xBF\xBD"},
        {R"("")", ""},
        {R"(["x", "a\zb"])", std::nullopt, 8},
        {"12", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case& c : cases) {
        JsonReader reader(c.text);
        // The array row first reads "x", so the bad escape stands in a later value. Its backslash
        // is byte 8 counted from the opening bracket, not from the string's own quote.
        if (c.text.starts_with('[')) {
            ASSERT_TRUE(json_begin_array(reader));
            ASSERT_TRUE(json_array_has_next(reader));
            ASSERT_EQ(json_read_owned_string(reader), "x");
            ASSERT_TRUE(json_array_has_next(reader));
        }
        const JsonResult<std::string> read = json_read_owned_string(reader);
        if (c.want) {
            ASSERT_TRUE(read) << c.text;
            EXPECT_EQ(*read, *c.want) << c.text;
            // Once the closing quote is consumed, no quote is left in the rest of the text; for
            // the first row that rest is a lone comma.
            EXPECT_EQ(c.text.substr(reader.position()).find('"'), std::string_view::npos) << "after the string: " << c.text;
        } else {
            EXPECT_FALSE(read) << c.text;
            if (c.error_offset != 0 && !read) {
                EXPECT_EQ(read.error().kind, InvalidEscape) << c.text;
                EXPECT_EQ(read.error().offset, c.error_offset) << c.text;
            }
        }
    }
}

TEST(JsonText, UnknownMembersAreKeptAsRawText)
{
    JsonReader reader(R"({"known":1,"x\"y": [1, {"z":null}] ,"other":"s"})");
    std::string members;
    ASSERT_TRUE(json_begin_object(reader));
    for (;;) {
        // The outer result reports a malformed object, and the inner optional is empty at the
        // closing brace, so both are tested before the key is used.
        auto key = json_next_key(reader);
        ASSERT_TRUE(key);
        if (!*key)
            break;
        // Either branch must consume the value, since the reader has to stand past it before the
        // next key is asked for.
        if (json_key_equals(**key, "known"))
            ASSERT_TRUE(json_skip_value(reader));
        else
            ASSERT_TRUE(json_append_raw_value(members, (*key)->bytes, reader));
    }
    // The key keeps its backslash as written, so it needs no new escaping. Spaces around a value
    // are dropped, those inside it stay, and a comma joins the second member to the first.
    EXPECT_EQ(members, R"("x\"y":[1, {"z":null}],"other":"s")");
    EXPECT_TRUE(json_text_is_valid("{" + members + "}"));

    std::string untouched = "kept";
    JsonReader broken(R"( [1, )");
    // The text is five bytes long, so the array that runs out fails at offset 5.
    EXPECT_EQ(json_append_raw_value(untouched, "k", broken), std::unexpected(JsonError{UnexpectedEnd, 5}));
    EXPECT_EQ(untouched, "kept");
}

TEST(JsonText, StrictValidity)
{
    struct Case {
        std::string text;
        bool valid;
    };
    // Nesting may go 128 deep; 129 is refused. A lone surrogate escape passes because its four hex
    // digits satisfy the grammar, while a raw tab inside a string, a raw byte 0xFF and a leading
    // byte order mark do not pass.
    const Case cases[] = {
        {R"({"a":[1,2,{"b":null}],"c":"d"})", true},
        {" \t\r\n[] \n", true},
        {"0", true},
        {"-0.5e-3", true},
        {R"("\u00e9\ud83d")", true},
        {"{}", true},
        {std::string(128, '[') + std::string(128, ']'), true},
        {std::string(129, '[') + std::string(129, ']'), false},
        {"", false},
        {"  ", false},
        {R"({"a":1,})", false},
        {"[1,]", false},
        {"[,1]", false},
        {R"({"a" 1})", false},
        {R"({"a":1 "b":2})", false},
        {"[1 2]", false},
        {"[1}", false},
        {R"({"a":1])", false},
        {"{1:2}", false},
        {"[01]", false},
        {"[1.]", false},
        {"[.5]", false},
        {"[+1]", false},
        {"[1e]", false},
        {"[NaN]", false},
        {"[tru]", false},
        {"[truex]", false},
        {"\"a\tb\"", false},
        {R"("\x")", false},
        {R"("\u12")", false},
        {"\"\xFF\"", false},
        {"\"unterminated", false},
        {"{} {}", false},
        {"[1] x", false},
        {"\xEF\xBB\xBF{}", false},
        {"[", false},
        {"{\"a\":", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_text_is_valid(c.text), c.valid) << c.text;
}

// Single-byte edits of valid documents, judged by us and by Python's strict parser.
TEST(JsonText, StrictValidityAgreesWithPython)
{
    const std::string seeds[] = {
        R"({"command":"ls -la","timeout":30,"env":{"A":"b"},"list":[1,-2.5e3,true,false,null,"x\"y"]})",
        R"([{"a":[]},{"b":{}},"\u00e9\n",0.25,-0,1E+2])",
        R"({"path": "src/main.cpp", "edits": [ {"old": "a", "new": "b"} ] })",
    };
    const char inserts[] = {',', ':', '[', ']', '{', '}', '"', '\\', '0', '1', '-', '.', 'e', ' ', 'a', 'n', 't', '\x01'};
    std::mt19937 random(77);
    std::vector<std::string> texts;
    for (const auto& seed : seeds) {
        texts.push_back(seed);
        // The index runs one past the last byte so that an insertion at the end is tried too;
        // deleting and replacing need a byte there. A seed of n bytes yields 3n + 2 texts: itself,
        // n deletions, n + 1 insertions and n replacements.
        for (size_t i = 0; i <= seed.size(); ++i) {
            if (i < seed.size())
                texts.push_back(seed.substr(0, i) + seed.substr(i + 1));
            texts.push_back(seed.substr(0, i) + inserts[random() % sizeof inserts] + seed.substr(i));
            if (i < seed.size())
                texts.push_back(seed.substr(0, i) + inserts[random() % sizeof inserts] + seed.substr(i + 1));
        }
    }
    // Hex carries control bytes unchanged to Python, one text to a line.
    std::string input;
    for (const auto& text : texts)
        input += quarnel::test::to_hex(text) + "\n";
    // Python's json accepts NaN and Infinity unless parse_constant raises, so the hook makes them
    // invalid. The final newline leaves an empty last piece after the split, which the slice
    // drops.
    auto lines = python_lines(
        "import sys, json\n"
        "def refuse(name):\n"
        "    raise ValueError(name)\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    try:\n"
        "        json.loads(bytes.fromhex(line).decode('utf-8'), parse_constant=refuse)\n"
        "        print('valid')\n"
        "    except (ValueError, UnicodeDecodeError):\n"
        "        print('invalid')\n",
        input);
    // Answers are paired with texts by index, so a differing count would misalign them or run off
    // the end.
    ASSERT_EQ(lines.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(json_text_is_valid(texts[i]) ? "valid" : "invalid", lines[i]) << texts[i];
}

} // namespace
} // namespace quarnel::json
