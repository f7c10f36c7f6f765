#include "mcp/client/repair.h"

#include <gtest/gtest.h>

namespace quarnel::mcp {
namespace {

std::string schema_of(const std::string& type) { return R"({"type":"object","properties":{"n":{"type":)" + type + "}}}"; }

TEST(McpRepair, StringsBecomeNumbersOnlyOfTheKindAsked)
{
    struct Case {
        std::string type;
        std::string value;
        std::string out;
    };
    const Case cases[] = {
        {R"("integer")", R"("5")", "5"},        {R"("string")", R"("5")", R"("5")"},
        {R"("integer")", R"("5.5")", R"("5.5")"}, {R"("integer")", R"("1e3")", R"("1e3")"},
        {R"("integer")", R"("05")", R"("05")"},   {R"("integer")", R"("-0")", "-0"},
        {R"("number")", R"("5.5")", "5.5"},       {R"("number")", R"("-1e3")", "-1e3"},
        {R"("number")", R"("0.25")", "0.25"},     {R"("number")", R"(".5")", R"(".5")"},
        {R"("number")", R"("5.")", R"("5.")"},    {R"("number")", R"("1e")", R"("1e")"},
        {R"(["integer","null"])", R"("7")", "7"}, {R"(["number","string"])", R"("7")", R"("7")"},
        {R"(["integer","number"])", R"("7.5")", "7.5"}, {R"("integer")", R"("\u0035")", R"("\u0035")"},
        {R"("integer")", "true", "true"},
    };
    for (const Case& c : cases) {
        const auto out = mcp_repair_arguments(R"({"n":)" + c.value + "}", schema_of(c.type));
        ASSERT_TRUE(out) << c.type << " " << c.value;
        EXPECT_EQ(*out, R"({"n":)" + c.out + "}") << c.type << " " << c.value;
    }
}

TEST(McpRepair, NestedValuesAndUntouchedBytes)
{
    const std::string schema =
        R"({"properties":{"o":{"properties":{"k":{"type":"integer"}}},"list":{"items":{"type":"number"}},)"
        R"("plain":{"items":"x"}}})";
    const std::string args = R"( { "o" : {"k":"3", "z":"4"},"list":[ "1.5" ,"x"], "plain":["2"], "other":"9", "e":"a\"b" } )";
    EXPECT_EQ(mcp_repair_arguments(args, schema).value_or(""),
              std::string(R"( { "o" : {"k":3, "z":"4"},"list":[ 1.5 ,"x"], "plain":["2"], "other":"9", "e":"a\"b" } )"));
}

TEST(McpRepair, OnlyOneObjectIsRewritten)
{
    const std::string schema = schema_of(R"("integer")");
    EXPECT_FALSE(mcp_repair_arguments(R"(["5"])", schema));
    EXPECT_FALSE(mcp_repair_arguments(R"({"n":"5"} x)", schema));
    EXPECT_FALSE(mcp_repair_arguments(R"({"n":["5",]})", schema));
    EXPECT_FALSE(mcp_repair_arguments(R"({"n":[,"5"]})", schema));
    EXPECT_FALSE(mcp_repair_arguments(R"({"n":)", schema));
}

} // namespace
} // namespace quarnel::mcp
