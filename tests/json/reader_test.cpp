#include "json/reader.h"

#include <gtest/gtest.h>
#include <random>
#include <utility>
#include <vector>

namespace quarnel::json {
namespace {

using enum JsonErrorKind;

JsonError err_reader(JsonErrorKind kind, size_t offset) { return {kind, offset}; }

// A small record reader of the kind the program is made of: an object of integer
// members, keys kept as written.
JsonResult<std::vector<std::pair<std::string, int64_t>>> read_int_members(JsonReader& reader)
{
    std::vector<std::pair<std::string, int64_t>> members;
    if (auto begun = json_begin_object(reader); !begun)
        return std::unexpected(begun.error());
    for (;;) {
        auto key = json_next_key(reader);
        if (!key)
            return std::unexpected(key.error());
        if (!*key)
            return members;
        auto value = json_read_i64(reader);
        if (!value)
            return std::unexpected(value.error());
        members.emplace_back(std::string((*key)->bytes), *value);
    }
}

TEST(JsonReader, ObjectMembersNeedNoCommasButNoneMayTrail)
{
    using Members = std::vector<std::pair<std::string, int64_t>>;
    struct Case {
        std::string_view text;
        JsonResult<Members> want;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2})", Members{{"a", 1}, {"b", 2}}},
        {R"({"a":1 "b":2})", Members{{"a", 1}, {"b", 2}}},
        {R"( { , "a" : 1 } )", Members{{"a", 1}}},
        {"{}", Members{}},
        {"\t{\r\n}", Members{}},
        {R"({"a":1,})", std::unexpected(err_reader(UnexpectedByte, 7))},
        {R"({"a" 1})", std::unexpected(err_reader(UnexpectedByte, 5))},
        {R"({"a":1)", std::unexpected(err_reader(UnexpectedEnd, 6))},
        {R"({"a)", std::unexpected(err_reader(UnexpectedEnd, 3))},
        {R"({"a\)", std::unexpected(err_reader(UnexpectedEnd, 4))},
        {R"({a:1})", std::unexpected(err_reader(UnexpectedByte, 1))},
        {"{", std::unexpected(err_reader(UnexpectedEnd, 1))},
        {"", std::unexpected(err_reader(UnexpectedEnd, 0))},
        {"  [", std::unexpected(err_reader(UnexpectedByte, 2))},
        {"\xEF\xBB\xBF{}", std::unexpected(err_reader(UnexpectedByte, 0))}, // a byte-order mark is not white space
        {"\v{}", std::unexpected(err_reader(UnexpectedByte, 0))},
    };
    for (const auto& c : cases) {
        JsonReader reader(c.text);
        EXPECT_EQ(read_int_members(reader), c.want) << c.text;
    }
}

TEST(JsonReader, EscapedKeysAreKeptRawAndFlagged)
{
    JsonReader reader(R"({"na\u006de":1,"plain":2})");
    ASSERT_TRUE(json_begin_object(reader));
    auto first = json_next_key(reader);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, (JsonRawStr{R"(na\u006de)", true}));
    EXPECT_TRUE(json_key_equals(**first, "name"));
    ASSERT_TRUE(json_skip_value(reader));
    auto second = json_next_key(reader);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(**second, (JsonRawStr{"plain", false}));
}

// Walks an array of integers the way record readers do.
JsonResult<std::vector<int64_t>> read_int_array(JsonReader& reader)
{
    std::vector<int64_t> items;
    if (auto begun = json_begin_array(reader); !begun)
        return std::unexpected(begun.error());
    for (;;) {
        auto more = json_array_has_next(reader);
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            return items;
        auto value = json_read_i64(reader);
        if (!value)
            return std::unexpected(value.error());
        items.push_back(*value);
    }
}

TEST(JsonReader, ArrayElementsAndTheirSeparators)
{
    struct Case {
        std::string_view text;
        JsonResult<std::vector<int64_t>> want;
        size_t position_after;
    };
    const Case cases[] = {
        {"[1,2,3]", std::vector<int64_t>{1, 2, 3}, 7},
        {"[1 2]", std::vector<int64_t>{1, 2}, 5},
        {"[ ]", std::vector<int64_t>{}, 3},
        {"[,1]", std::vector<int64_t>{1}, 4},
        // A trailing comma ends the array and leaves its bracket unread.
        {"[1,2, ]", std::vector<int64_t>{1, 2}, 6},
        {"[1,", std::unexpected(err_reader(UnexpectedEnd, 3)), 3},
        {"[1", std::unexpected(err_reader(UnexpectedEnd, 2)), 2},
        {"[1 ", std::unexpected(err_reader(UnexpectedEnd, 3)), 3},
        {"{}", std::unexpected(err_reader(UnexpectedByte, 0)), 0},
    };
    for (const auto& c : cases) {
        JsonReader reader(c.text);
        EXPECT_EQ(read_int_array(reader), c.want) << c.text;
        EXPECT_EQ(reader.position(), c.position_after) << c.text;
    }
}

TEST(JsonReader, TrailingCommaInArrayMakesTheEnclosingRecordFail)
{
    JsonReader reader(R"({"list":[1,],"n":2})");
    ASSERT_TRUE(json_begin_object(reader));
    ASSERT_TRUE(json_next_key(reader).value());
    ASSERT_EQ(read_int_array(reader), (std::vector<int64_t>{1}));
    EXPECT_EQ(json_next_key(reader), std::unexpected(err_reader(UnexpectedByte, 11)));
}

TEST(JsonReader, Literals)
{
    struct Case {
        std::string_view text;
        JsonResult<bool> want;
        size_t position_after;
    };
    const Case cases[] = {
        {" true", true, 5},
        {"false", false, 5},
        {"truex", true, 4}, // the byte after the literal is not examined
        {"tru", std::unexpected(err_reader(UnexpectedByte, 0)), 0},
        {"  fals", std::unexpected(err_reader(UnexpectedByte, 2)), 2},
        {"True", std::unexpected(err_reader(UnexpectedByte, 0)), 0},
        {"null", std::unexpected(err_reader(UnexpectedByte, 0)), 0},
        {"", std::unexpected(err_reader(UnexpectedEnd, 0)), 0},
        {" \n", std::unexpected(err_reader(UnexpectedEnd, 2)), 2},
    };
    for (const auto& c : cases) {
        JsonReader reader(c.text);
        EXPECT_EQ(json_read_bool(reader), c.want) << c.text;
        EXPECT_EQ(reader.position(), c.position_after) << c.text;
    }
    JsonReader null_reader(" nullx");
    EXPECT_TRUE(json_read_null(null_reader));
    EXPECT_EQ(null_reader.position(), 5u);
    for (std::string_view text : {"nul", "Null", "true"}) {
        JsonReader reader(text);
        EXPECT_EQ(json_read_null(reader), std::unexpected(err_reader(UnexpectedByte, 0))) << text;
    }
    JsonReader empty("   ");
    EXPECT_EQ(json_read_null(empty), std::unexpected(err_reader(UnexpectedEnd, 3)));
}

TEST(JsonReader, StringsAreReadRawWithTheirBackslashFlag)
{
    struct Case {
        std::string_view text;
        JsonResult<JsonRawStr> want;
        size_t position_after;
    };
    const Case cases[] = {
        {R"("abc")", JsonRawStr{"abc", false}, 5},
        {R"(  ""x)", JsonRawStr{"", false}, 4},
        {R"("a\"b")", JsonRawStr{R"(a\"b)", true}, 6},
        {R"("a\\")", JsonRawStr{R"(a\\)", true}, 5},
        {"\"tab\there\x01\xFF\"", JsonRawStr{"tab\there\x01\xFF", false}, 12}, // bytes taken as they are
        {R"("a long string that spans several words \" of eight bytes")",
         JsonRawStr{R"(a long string that spans several words \" of eight bytes)", true}, 58},
        {R"("unterminated)", std::unexpected(err_reader(UnexpectedEnd, 13)), 13},
        {R"("ends in a backslash\)", std::unexpected(err_reader(UnexpectedEnd, 21)), 21},
        {R"("\)", std::unexpected(err_reader(UnexpectedEnd, 2)), 2},
        {"", std::unexpected(err_reader(UnexpectedEnd, 0)), 0},
        {" 12", std::unexpected(err_reader(UnexpectedByte, 1)), 1},
        {"'single'", std::unexpected(err_reader(UnexpectedByte, 0)), 0},
    };
    for (const auto& c : cases) {
        JsonReader plain(c.text), fast(c.text);
        EXPECT_EQ(json_read_string(plain), c.want) << c.text;
        EXPECT_EQ(plain.position(), c.position_after) << c.text;
        EXPECT_EQ(json_read_string_fast(fast), c.want) << c.text;
        EXPECT_EQ(fast.position(), c.position_after) << c.text;
    }
}

// The word-wide scan must find the same quote or backslash as the byte-wise one
// wherever it falls within or across words.
TEST(JsonReader, FastStringScanAgreesWithThePlainOneEverywhere)
{
    std::mt19937 random(20261216);
    const char alphabet[] = {'a', '"', '\\', ' ', '\x80', '\xFF', '\x00', static_cast<char>('"' ^ 0x01), static_cast<char>('\\' ^ 0x80)};
    for (int round = 0; round < 20000; ++round) {
        std::string text = "\"";
        size_t length = random() % 40;
        for (size_t i = 0; i < length; ++i)
            text.push_back(random() % 4 ? 'x' : alphabet[random() % sizeof alphabet]);
        JsonReader plain(text), fast(text);
        auto a = json_read_string(plain);
        auto b = json_read_string_fast(fast);
        ASSERT_EQ(a, b) << text;
        ASSERT_EQ(plain.position(), fast.position()) << text;
    }
}

TEST(JsonReader, SkippingChecksTokensNotStructure)
{
    struct Case {
        std::string text;
        JsonResult<void> want;
        size_t position_after;
    };
    const std::string deepest = std::string(128, '[') + std::string(128, ']');
    const std::string too_deep = std::string(129, '[') + std::string(129, ']');
    const Case cases[] = {
        {R"( {"a":[1,{"b":null}],"c":"}"} x)", {}, 29},
        {"[}", {}, 2},                           // the kind of a closing bracket is not matched
        {"{1 2 3]", {}, 7},                      // nor commas and colons checked for place
        {",", {}, 1},                            // a comma at depth 0 counts as the value
        {"12]", {}, 2},
        {"[1,,2]", {}, 6},                       // separators after a value, one or several
        {R"({"a"::"b",})", {}, 11},
        {"[1:", std::unexpected(err_reader(UnexpectedEnd, 3)), 3},
        {"[1,x]", std::unexpected(err_reader(UnexpectedByte, 3)), 3},
        {"-0.5e+3,", {}, 7},
        {"007", {}, 3},                          // leading zeros pass here
        {"truex", {}, 4},
        {deepest, {}, 256},
        {too_deep, std::unexpected(err_reader(DepthLimit, 129)), 129},
        {"]", std::unexpected(err_reader(UnexpectedByte, 1)), 1},
        {" }", std::unexpected(err_reader(UnexpectedByte, 2)), 2},
        {"nul", std::unexpected(err_reader(UnexpectedByte, 0)), 0},
        {"[nul]", std::unexpected(err_reader(UnexpectedByte, 1)), 1},
        {"[1.2.3]", std::unexpected(err_reader(InvalidNumber, 1)), 1},
        {"[-]", std::unexpected(err_reader(InvalidNumber, 1)), 1},
        {"[1e+]", std::unexpected(err_reader(InvalidNumber, 1)), 1},
        {"[\"abc", std::unexpected(err_reader(UnexpectedEnd, 5)), 5},
        {"[1,", std::unexpected(err_reader(UnexpectedEnd, 3)), 3},
        {"", std::unexpected(err_reader(UnexpectedEnd, 0)), 0},
        {"[x]", std::unexpected(err_reader(UnexpectedByte, 1)), 1},
        {"[tru]", std::unexpected(err_reader(UnexpectedByte, 1)), 1},
        {"+1", std::unexpected(err_reader(UnexpectedByte, 0)), 0},
    };
    for (const auto& c : cases) {
        JsonReader reader(c.text);
        EXPECT_EQ(json_skip_value(reader), c.want) << c.text;
        EXPECT_EQ(reader.position(), c.position_after) << c.text;
    }
}

TEST(JsonReader, RawValueIsTheExactTextWithoutSurroundingWhiteSpace)
{
    JsonReader reader(R"({"keep": { "x" : [1, 2] } , "n": -1.5e3 })");
    ASSERT_TRUE(json_begin_object(reader));
    ASSERT_TRUE(json_next_key(reader));
    EXPECT_EQ(json_read_raw_value(reader), R"({ "x" : [1, 2] })");
    ASSERT_TRUE(json_next_key(reader));
    EXPECT_EQ(json_read_raw_value(reader), "-1.5e3");
    auto end = json_next_key(reader);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);

    JsonReader broken(R"(  [1, "x)");
    EXPECT_EQ(json_read_raw_value(broken), std::unexpected(err_reader(UnexpectedEnd, 8)));
}

TEST(JsonReader, ErrorKindsReadAsTheirNames)
{
    EXPECT_EQ(json_error_text(err_reader(UnexpectedEnd, 41)), "UnexpectedEnd at position 41");
    const std::pair<JsonErrorKind, std::string_view> names[] = {
        {UnexpectedByte, "UnexpectedByte"}, {UnexpectedEnd, "UnexpectedEnd"}, {InvalidNumber, "InvalidNumber"},
        {InvalidEscape, "InvalidEscape"},   {DepthLimit, "DepthLimit"},
    };
    for (auto [kind, name] : names)
        EXPECT_EQ(json_error_kind_name(kind), name);
}

} // namespace
} // namespace quarnel::json
