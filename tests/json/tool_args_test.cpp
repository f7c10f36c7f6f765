/*
 * Checks how the text of a JSON object becomes a flat list of named fields, and how those fields
 * are looked up afterwards. tool_args_parse_text takes a whole text, while tool_args_parse_flat
 * and tool_args_parse_object_array work from a JsonReader and leave it just past what they took. A
 * field holds a string, a number, a boolean or a list of further field lists, so arrays of objects
 * nest. Failures arrive as text that names the error's kind and its byte position.
 */
#include "json/tool_args.h"

#include <gtest/gtest.h>
#include <limits>

namespace quarnel::json {
namespace {

ToolArgField field(std::string key, std::variant<std::string, int64_t, bool, std::vector<ToolArgs>> value)
{
    return {std::move(key), std::move(value)};
}

TEST(ToolArgs, FlatFieldsInTextOrderWithoutNullsOrObjects)
{
    struct Case {
        std::string_view text;
        std::expected<ToolArgs, std::string> want;
    };
    const int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
    // Fractions are cut toward zero and numbers out of range clamp to the int64_t limits: -2.9
    // gives -2 and 1e30 gives the maximum. Repeated names are all kept, and text after the closing
    // brace is ignored. An array keeps its objects alone, so 7, "s", null and the inner array
    // vanish from items; an array with no elements still yields a field with an empty list.
    const Case cases[] = {
        {R"({"path":"a/b.txt","count":3,"flag":true,"none":null,"nested":{"x":[1,{"y":2}]}})",
         ToolArgs{field("path", "a/b.txt"), field("count", int64_t{3}), field("flag", true)}},
        {R"({"a":2.9,"b":-2.9,"c":1e30,"d":-1e30,"e":0.5e1,"f":9223372036854775807})",
         ToolArgs{field("a", int64_t{2}), field("b", int64_t{-2}), field("c", max), field("d", min),
                  field("e", int64_t{5}), field("f", max)}},
        {R"( {"k\u00e9y":"tab\there \ud83d\ude00","dup":1,"dup":"two"} trailing)",
         ToolArgs{field("k\xC3\xA9y", "tab\there \xF0\x9F\x98\x80"), field("dup", int64_t{1}), field("dup", "two")}},
        {"{\"bad\xFF\":\"x\xC3\"}", ToolArgs{field("bad\xEF\xBF\xBD", "x\xEF\xBF\xBD")}},
        {R"({"lone":"\ud83d"})", ToolArgs{field("lone", "\xEF\xBF\xBD")}},
        {R"({"items":[{"a":"x"},7,{"b":false},"s",null,[{"deep":1}]]})",
         ToolArgs{field("items", std::vector<ToolArgs>{{field("a", "x")}, {field("b", false)}})}},
        {R"({"empty":[],"none":{}})", ToolArgs{field("empty", std::vector<ToolArgs>{})}},
        {"{}", ToolArgs{}},
        {R"({"a":1,})", std::unexpected("UnexpectedByte at position 7")},
        {R"({"items":[{"a":1},]})", std::unexpected("UnexpectedByte at position 18")},
        {R"({"path":"x")", std::unexpected("UnexpectedEnd at position 11")},
        {R"({"path":"x)", std::unexpected("UnexpectedEnd at position 10")},
        {R"({"items":[{"a":1})", std::unexpected("UnexpectedEnd at position 17")},
        {R"(  ["path"])", std::unexpected("UnexpectedByte at position 2")},
        {"", std::unexpected("UnexpectedEnd at position 0")},
        {R"({"n":1.2.3})", std::unexpected("InvalidNumber at position 5")},
        {R"({"t":tru})", std::unexpected("UnexpectedByte at position 5")},
        {R"({"x":nul})", std::unexpected("UnexpectedByte at position 5")},
        {R"({"x":})", std::unexpected("UnexpectedByte at position 6")},
        {R"({"s":"a\qb"})", std::unexpected("InvalidEscape at position 7")},
        {R"({"k\x":1})", std::unexpected("InvalidEscape at position 3")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_args_parse_text(c.text), c.want) << c.text;
}

TEST(ToolArgs, ReaderStopsJustPastTheClosingBrace)
{
    JsonReader reader(R"({"a":[{"b":1}]} {"next":2})");
    ASSERT_TRUE(tool_args_parse_flat(reader));
    // The first object's closing brace is byte 14, so the reader stops at 15 with the second
    // object unread.
    EXPECT_EQ(reader.position(), 15u);

    JsonReader array(R"( [{"a":1}, 2, {"b":"c"}] tail)");
    auto objects = tool_args_parse_object_array(array);
    ASSERT_TRUE(objects);
    EXPECT_EQ(*objects, (std::vector<ToolArgs>{{field("a", int64_t{1})}, {field("b", "c")}}));
    // The closing bracket is byte 23; the number 2 between the objects is passed over without an
    // error.
    EXPECT_EQ(array.position(), 24u);

    JsonReader not_array(R"({"a":1})");
    EXPECT_EQ(tool_args_parse_object_array(not_array), std::unexpected("UnexpectedByte at position 0"));
}

// Arguments come from a model: deep nesting is refused before it can exhaust the stack.
TEST(ToolArgs, NestingOfObjectArraysIsBounded)
{
    // Builds objects that each hold one array named a: two levels give {"a":[{"a":[]}]}.
    auto nested = [](size_t levels) {
        std::string text;
        for (size_t i = 0; i < levels; ++i)
            text += i == 0 ? "{\"a\":[" : "{\"a\":[";
        for (size_t i = 0; i < levels; ++i)
            text += "]}";
        return text;
    };
    // Each level is six bytes: {"a":[ ; the refused brace is the first past the bound.
    auto within = tool_args_parse_text(nested(TOOL_ARGS_MAX_DEPTH));
    ASSERT_TRUE(within) << within.error();
    size_t depth = 0;
    // Follows the first object of each list inwards. The innermost list is empty and breaks the
    // loop before the count is raised, so the count ends one below the number of levels.
    for (const ToolArgs* level = &*within; !level->empty(); ++depth) {
        const auto* objects = tool_arg_objects(*level, "a");
        ASSERT_NE(objects, nullptr);
        if (objects->empty())
            break;
        level = &objects->front();
    }
    EXPECT_EQ(depth, TOOL_ARGS_MAX_DEPTH - 1);
    // The brace that opens level n + 1 is byte 6n, and the reported position is one past it.
    EXPECT_EQ(tool_args_parse_text(nested(TOOL_ARGS_MAX_DEPTH + 1)),
              std::unexpected("DepthLimit at position " + std::to_string(TOOL_ARGS_MAX_DEPTH * 6 + 1)));
    // Far deeper text fails at the same byte, so parsing stops at the bound instead of descending
    // first.
    EXPECT_EQ(tool_args_parse_text(nested(200000)),
              std::unexpected("DepthLimit at position " + std::to_string(TOOL_ARGS_MAX_DEPTH * 6 + 1)));
    // Skipped values are bounded by the skipper's own limit.
    std::string deep_skipped = R"({"x":)" + std::string(129, '{') + std::string(129, '}') + "}";
    // The opening {"x": takes five bytes, so the 129th brace after it is byte 133 and the position
    // past it is 134. The outer object does not count toward the skipper's 128 levels.
    EXPECT_EQ(tool_args_parse_text(deep_skipped), std::unexpected("DepthLimit at position 134"));
}

TEST(ToolArgs, LookupsTakeTheFirstFieldOfTheName)
{
    auto args = tool_args_parse_text(R"({"path":"p","n":4,"f":false,"list":[{"x":"y"}],"path":"later","s":5,"s":"text"})");
    ASSERT_TRUE(args);
    EXPECT_EQ(tool_arg_string(*args, "path"), "p");
    EXPECT_EQ(tool_arg_number(*args, "n"), 4);
    EXPECT_EQ(tool_arg_bool(*args, "f"), false);
    ASSERT_NE(tool_arg_objects(*args, "list"), nullptr);
    EXPECT_EQ(tool_arg_objects(*args, "list")->size(), 1u);
    EXPECT_EQ(tool_arg_string(*args, "s"), std::nullopt); // the first "s" is a number
    // A field of another kind and a missing field give the same empty answer; tool_arg_find, which
    // returns the field whatever its kind, tells them apart.
    EXPECT_EQ(tool_arg_number(*args, "path"), std::nullopt);
    EXPECT_EQ(tool_arg_string(*args, "missing"), std::nullopt);
    EXPECT_EQ(tool_arg_objects(*args, "n"), nullptr);
    ASSERT_NE(tool_arg_find(*args, "s"), nullptr);
    EXPECT_EQ(tool_arg_find(*args, "s")->kind(), ToolArgKind::Number);
}

} // namespace
} // namespace quarnel::json
