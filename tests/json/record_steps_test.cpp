// The inline record steps against the reader's own steps, started at every offset of texts written
// compactly and otherwise, each text in a heap block of its own size.
#include "json/record_steps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/exact_text.h"

namespace quarnel::json {
namespace {

using quarnel::test::ExactText;

// Journal-like lines: compact members, white space, escaped and long keys, strings around one
// block's length, arrays with and without trailing commas, numbers near the end.
const std::string_view TEXTS[] = {
    R"({"id":12,"parent":11,"time":1798616631822,"kind":"message","role":"user","blocks":[{"t":"text","text":"look at file_1.rs"}],"asked":1798616631822})",
    R"({ "id" : 12 , "k\u0069nd":"head","a_key_of_sixteen":1,"a_key_longer_than_a_block":[1 ,2, 3,],"x":"0123456789abcde"})",
    R"(,"ab\"c":"fifteen bytes..","sixteen bytes...":"seventeen bytes..","e":[ ],"f":[,1],"g":[1,]})",
    R"({"n":007,"m":-5,"o":1.5,"p":1e3,"q":123456789012345,"r":1234567890123456,"s":12abc,"t":"\\","u":"a\"b"})",
    R"({"}":"{","\\":"\\\\","":""   ,"  ":"  "}})",
    R"(["a",  "b" ,"c",["d"],{"e":"f"}   ]  )",
    "{\"k\":\"\xC3\xA9\xE2\x80\x94 caf\xC3\xA9\",\"\xC3\xA9\":1}",
};

JsonReader reader_at(std::string_view text, size_t offset)
{
    JsonReader reader(text);
    json_advance(reader, offset);
    return reader;
}

// Every step started at `offset` gives the reader's own answer and position.
void steps_agree_at(std::string_view text, size_t offset)
{
    {
        JsonReader plain = reader_at(text, offset), fast = reader_at(text, offset);
        EXPECT_EQ(json_next_key_inline(fast), json_next_key(plain)) << text << " @" << offset;
        EXPECT_EQ(fast.position(), plain.position()) << text << " @" << offset;
    }
    {
        JsonReader plain = reader_at(text, offset), fast = reader_at(text, offset);
        EXPECT_EQ(json_read_string_inline(fast), json_read_string_fast(plain)) << text << " @" << offset;
        EXPECT_EQ(fast.position(), plain.position()) << text << " @" << offset;
    }
    {
        // A short plain string is taken as the reader reads it; any other is left where it stands.
        JsonReader plain = reader_at(text, offset), fast = reader_at(text, offset);
        if (const std::optional<std::string_view> taken = json_take_short_string(fast)) {
            const JsonResult<JsonRawStr> read = json_read_string_fast(plain);
            EXPECT_EQ(read, (JsonRawStr{*taken, false})) << text << " @" << offset;
            EXPECT_EQ(fast.position(), plain.position()) << text << " @" << offset;
        } else {
            EXPECT_EQ(fast.position(), offset) << text << " @" << offset;
        }
    }
    {
        JsonReader plain = reader_at(text, offset), fast = reader_at(text, offset);
        EXPECT_EQ(json_array_has_next_inline(fast), json_array_has_next(plain)) << text << " @" << offset;
        EXPECT_EQ(fast.position(), plain.position()) << text << " @" << offset;
    }
    for (const char bracket : {'{', '['}) {
        JsonReader plain = reader_at(text, offset), fast = reader_at(text, offset);
        const JsonResult<void> want = bracket == '{' ? json_begin_object(plain) : json_begin_array(plain);
        EXPECT_EQ(json_begin_inline(fast, bracket), want) << text << " @" << offset;
        EXPECT_EQ(fast.position(), plain.position()) << text << " @" << offset;
    }
    {
        JsonReader plain = reader_at(text, offset), fast = reader_at(text, offset);
        EXPECT_EQ(json_read_i64_inline(fast), json_read_i64(plain)) << text << " @" << offset;
        EXPECT_EQ(fast.position(), plain.position()) << text << " @" << offset;
    }
    {
        // Passing over an integer is what the skipper does; anything else is left to it.
        JsonReader plain = reader_at(text, offset), fast = reader_at(text, offset);
        if (json_skip_integer_inline(fast)) {
            EXPECT_TRUE(json_skip_value(plain)) << text << " @" << offset;
            EXPECT_EQ(fast.position(), plain.position()) << text << " @" << offset;
        } else {
            EXPECT_EQ(fast.position(), offset) << text << " @" << offset;
        }
    }
    {
        // A short integer taken byte by byte is what the integer step reads; anything
        // else is left to that step.
        JsonReader plain = reader_at(text, offset), fast = reader_at(text, offset);
        if (const std::optional<uint64_t> value = json_take_short_integer(fast)) {
            EXPECT_EQ(json_read_i64(plain), static_cast<int64_t>(*value)) << text << " @" << offset;
            EXPECT_EQ(fast.position(), plain.position()) << text << " @" << offset;
        } else {
            EXPECT_EQ(fast.position(), offset) << text << " @" << offset;
        }
    }
    {
        // A writer's key with the comma before it, eight bytes and more, then one shorter.
        JsonReader fast = reader_at(text, offset);
        const bool whole = text.substr(offset).starts_with(R"(,"parent":)");
        EXPECT_EQ(json_take_literal(fast, R"(,"parent":)"), whole) << text << " @" << offset;
        EXPECT_EQ(fast.position(), offset + (whole ? 10 : 0)) << text << " @" << offset;
        JsonReader brief = reader_at(text, offset);
        const bool brace = text.substr(offset).starts_with(R"("k":)");
        EXPECT_EQ(json_take_literal(brief, R"("k":)"), brace) << text << " @" << offset;
    }
}

TEST(JsonRecordSteps, EveryStepGivesTheReadersAnswerAndPositionAtEveryOffset)
{
    for (const std::string_view text : TEXTS) {
        const ExactText exact(text);
        for (size_t offset = 0; offset <= text.size(); ++offset)
            steps_agree_at(exact.view(), offset);
    }
}

// Lines that end right at, before or after the bytes a step looks at in one block: a key, a string
// or a number of every length from empty to past two blocks, then the line's end or the byte or two
// a step looks at after it. Each line is its own heap block, so no step reads past it.
TEST(JsonRecordSteps, NoStepReadsPastALineThatEndsAroundItsBlock)
{
    const std::string_view tails[] = {"", "\"", "\":", "\":1", "\":1}", "\",", "\"]", "\\", "\\\""};
    const std::string_view number_tails[] = {"", ",", "}", ".", "e", "x"};
    std::vector<std::string> lines;
    for (size_t length = 0; length <= 40; ++length) {
        const std::string plain(length, 'a');
        for (const std::string_view head : {"\"", "{\"", ",\"", "[\"", "{,\""})
            for (const std::string_view tail : tails)
                lines.push_back(std::string(head) + plain + std::string(tail));
        const std::string digits(length, '7');
        for (const std::string_view head : {"", ":", "[", "0"})
            for (const std::string_view tail : number_tails)
                lines.push_back(std::string(head) + digits + std::string(tail));
    }
    // And every cut of a writer's line: each step meets the line's end wherever it stands.
    const std::string_view written =
        R"({"id":12,"parent":11,"time":1798616631822,"a_key_of_sixteen":"a string of 16 b","x":[1,2],"t":"\n"})";
    for (size_t cut = 0; cut <= written.size(); ++cut)
        lines.emplace_back(written.substr(0, cut));
    for (const std::string& line : lines) {
        const ExactText exact(line);
        for (size_t offset = 0; offset <= line.size(); ++offset)
            steps_agree_at(exact.view(), offset);
    }
}

// Short integers at the edges of the byte-by-byte step: digit counts up to its limit, a leading
// zero, a fraction or exponent after, the text's end right after the digits.
TEST(JsonRecordSteps, AShortIntegerIsTakenOnlyWhereTheIntegerStepReadsIt)
{
    const struct {
        std::string_view text;
        std::optional<uint64_t> want;
    } cases[] = {
        {"0", 0},
        {"7}", 7},
        {"12,", 12},
        {"123456789012345678", 123456789012345678u},
        {"1234567890123456789", std::nullopt}, // past eighteen digits: the general step's
        {"007", std::nullopt},
        {"0.5", std::nullopt},
        {"1e3", std::nullopt},
        {"1E3", std::nullopt},
        {"12-3", 12},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"", std::nullopt},
        {"x", std::nullopt},
    };
    for (const auto& c : cases) {
        JsonReader fast(c.text), plain(c.text);
        EXPECT_EQ(json_take_short_integer(fast), c.want) << c.text;
        if (c.want) {
            EXPECT_EQ(json_read_i64(plain), static_cast<int64_t>(*c.want)) << c.text;
            EXPECT_EQ(fast.position(), plain.position()) << c.text;
        } else {
            EXPECT_EQ(fast.position(), 0u) << c.text;
        }
    }
}

TEST(JsonRecordSteps, EachMemberWalksAsTheReadersWalk)
{
    for (const std::string_view text : TEXTS) {
        std::string plain_keys, fast_keys;
        JsonReader plain(text), fast(text);
        const auto walk = [](JsonReader& reader, std::string& keys) {
            return [&reader, &keys](const JsonRawStr& key) -> JsonResult<void> {
                keys.append(key.bytes).append(key.has_backslash ? "\\|" : "|");
                return json_skip_value(reader);
            };
        };
        const JsonResult<void> want = json_each_member(plain, walk(plain, plain_keys));
        EXPECT_EQ(json_each_member_inline(fast, walk(fast, fast_keys)), want) << text;
        EXPECT_EQ(fast_keys, plain_keys) << text;
        EXPECT_EQ(fast.position(), plain.position()) << text;
    }
}

// Strings whose escape or closing quote stands about one block's length on, and past 32 bytes.
std::vector<std::string> edge_strings()
{
    std::vector<std::string> texts;
    for (size_t plain = 0; plain <= 40; ++plain)
        for (const std::string_view end : {"\"", "\\\"x\"", "\\\\\"", "\\", "\xC3\xA9\""}) {
            std::string text = "\"" + std::string(plain, 'a') + std::string(end);
            texts.push_back(text + ",\"k\":1234567890123456789}");
            texts.push_back(text);
        }
    return texts;
}

TEST(JsonRecordSteps, StringStepsGiveTheReadersStringAroundTheBlockEdges)
{
    for (const std::string& text : edge_strings()) {
        JsonReader plain(text), fast(text), shortest(text);
        const JsonResult<JsonRawStr> read = json_read_string_fast(plain);
        EXPECT_EQ(json_read_string_inline(fast), read) << text;
        EXPECT_EQ(fast.position(), plain.position()) << text;
        // A short plain string is taken as the reader reads it; any other is left where it stands.
        if (const std::optional<std::string_view> taken = json_take_short_string(shortest)) {
            ASSERT_TRUE(read) << text;
            EXPECT_EQ(*taken, read->bytes) << text;
            EXPECT_FALSE(read->has_backslash) << text;
            EXPECT_LE(taken->size(), 31u) << text;
            EXPECT_EQ(shortest.position(), plain.position()) << text;
        } else {
            EXPECT_EQ(shortest.position(), 0u) << text;
            EXPECT_TRUE(!read || read->has_backslash || read->bytes.size() > 31) << text;
        }
    }
}

TEST(JsonRecordSteps, ALiteralIsTakenOnlyWhenItStandsWhole)
{
    struct Case {
        std::string_view text;
        size_t at;
        bool taken;
    };
    const Case cases[] = {
        {R"(,"parent":12)", 0, true}, {R"(,"parent":12)", 1, false}, {R"(,"parent")", 0, false},
        {R"(,"parenT":12)", 0, false}, {R"(x,"parent":)", 1, true}, {R"(,"pArent":12)", 0, false},
    };
    for (const Case& c : cases) {
        JsonReader reader(c.text);
        json_advance(reader, c.at);
        EXPECT_EQ(json_take_literal(reader, R"(,"parent":)"), c.taken) << c.text;
        EXPECT_EQ(reader.position(), c.at + (c.taken ? 10 : 0)) << c.text;
    }
    JsonReader brace("}");
    EXPECT_TRUE(json_take_literal(brace, "}"));
    EXPECT_FALSE(json_take_literal(brace, "}"));
}

} // namespace
} // namespace quarnel::json
