#include "ai/dialects/gemini_schema.h"
#include "tests/ai/content_json_peer.h"

#include <gtest/gtest.h>

namespace quarnel::ai {
namespace {

std::optional<std::string> clean(std::string_view schema)
{
    json::JsonReader reader(schema);
    std::string out;
    if (!json_schema_clean_gemini(reader, out, false))
        return std::nullopt;
    return out;
}

TEST(GeminiSchema, CleaningDropsTranslatesAndCopies)
{
    const struct {
        std::string_view in;
        std::optional<std::string> out;
    } cases[] = {
        {R"({"type":"object","properties":{"not":{"type":"string"}},"required":["not","not"]})",
         R"({"type":"object","properties":{"not":{"type":"string"}},"required":["not"]})"},
        {R"({"type":["string","null"]})", R"({"type":"string","nullable":true})"},
        {R"({"type":["null"]})", R"({"nullable":true})"},
        {R"({"type":["integer","string"]})", R"({"type":"integer"})"},
        {R"({"nullable":false,"type":["string","null"]})", R"({"nullable":false,"type":"string"})"},
        {R"({"type":["string","null"],"nullable":false})", R"({"type":"string","nullable":true})"},
        {R"({"const":"a"})", R"({"enum":["a"]})"},
        {R"({"const":3})", "{}"},
        {R"({"$schema":"x","additionalProperties":false,"type":"object"})", R"({"type":"object"})"},
        {R"({"anyOf":[{"type":"string","default":"x"},{"type":"number"}]})",
         R"({"anyOf":[{"type":"string"},{"type":"number"}]})"},
        {R"({ "items" : { "type" : [ 1, "null", "string" ] }, "required" : [ "a", 1, "a", "b" ] })",
         R"({"items":{"type":"string","nullable":true},"required":["a",1,"b"]})"},
        {R"({"n\u0061me":{"if":1},"i\u0066":2})", R"({"n\u0061me":{}})"},
        {R"({"required":"a","type":"x"})", R"({"required":"a","type":"x"})"},
        {"42", "42"},
        {R"({"type":"object")", std::nullopt},
        {R"({"type":["a")", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean(c.in), c.out) << c.in;
        if (c.out && c.out->starts_with('{'))
            test::python_json_check(*c.out);
    }
}

TEST(GeminiSchema, DeepNestingFailsInsteadOfRecursingWithoutBound)
{
    std::string deep;
    for (int i = 0; i < 100; ++i)
        deep += "{\"items\":";
    deep += "{}";
    deep += std::string(100, '}');
    EXPECT_EQ(clean(deep), std::nullopt);
    // The request keeps the schema unchanged then.
    EXPECT_EQ(gemini_schema_for_request("{\"not\":1," + deep.substr(1)), "{\"not\":1," + deep.substr(1));
    std::string shallow = "{\"items\":{\"items\":{\"default\":1}}}";
    EXPECT_EQ(clean(shallow), "{\"items\":{\"items\":{}}}");
}

TEST(GeminiSchema, OnlySchemasThatMayUseMoreAreCleaned)
{
    const struct {
        std::string_view in;
        std::string out;
    } cases[] = {
        // Nothing beyond the subset: byte for byte, blanks included.
        {R"({ "type": "object", "properties": {"a": {"type": "string", "description": "path"}}, "required": ["a"] })",
         R"({ "type": "object", "properties": {"a": {"type": "string", "description": "path"}}, "required": ["a"] })"},
        // "if" found inside a description.
        {R"({ "type": "string", "description": "if needed" })", R"({"type":"string","description":"if needed"})"},
        {R"({"type" : ["string","null"]})", R"({"type":"string","nullable":true})"},
        {R"({"required" : ["a", "b", "a"]})", R"({"required":["a","b"]})"},
        {R"({"required":["a","b"],"x":"\"const\""})", R"({"required":["a","b"],"x":"\"const\""})"},
        // Cleaning fails or text follows the value: sent unchanged.
        {R"({"not":1)", R"({"not":1)"},
        {R"({"not":1} x)", R"({"not":1} x)"},
        {R"({"not":1}  )", R"({})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gemini_schema_for_request(c.in), c.out) << c.in;
}

} // namespace
} // namespace quarnel::ai
