// Model-list answers read into rows: naming, filters, prices, efforts, Muse metadata and pages.
#include "accounts/catalog/fetch/model_list.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

constexpr uint64_t KNOWN = 0x80;
constexpr uint64_t EFFORT_OFF = 1, EFFORT_LOW = 2, EFFORT_MEDIUM = 4, EFFORT_HIGH = 8, EFFORT_XHIGH = 16, EFFORT_MAX = 32, EFFORT_NONE = 64;

CatalogModelRow named(std::string name)
{
    CatalogModelRow row = catalog_row_fresh();
    row.name = std::move(name);
    return row;
}

// The single row of a one-element "data" list.
CatalogModelRow only_row(const std::string& element)
{
    const auto page = model_list_read("{\"data\":[" + element + "]}");
    EXPECT_TRUE(page) << element;
    if (!page || page->rows.size() != 1) {
        ADD_FAILURE() << "expected one row of " << element;
        return {};
    }
    return page->rows[0];
}

TEST(CatalogFetchModelList, RowsAreNamedByIdElseByNameWithoutModelsPrefix)
{
    const auto page = model_list_read(
        R"({"data":[{"id":"gpt-6"},{"name":"models/gemini-4"},{"id":"a","name":"b"},{"created":5},)"
        R"({"name":"models/models/flash"},{"slug":"s1"},{"modelId":"m1"}]})");
    ASSERT_TRUE(page);
    std::vector<std::string> names;
    for (const CatalogModelRow& row : page->rows)
        names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"gpt-6", "gemini-4", "a", "flash", "s1", "m1"}));
    EXPECT_FALSE(page->more);
    EXPECT_EQ(page->rows[0], named("gpt-6"));
}

TEST(CatalogFetchModelList, UnreadableDocumentsGiveNothing)
{
    const char* const cases[] = {
        "",
        "   \n",
        "[]",
        R"({"data":null})",
        R"({"data":[1]})",
        R"({"data":[{"id":5}]})",
        R"({"data":[{"name":true}]})",
        R"({"data":[{"id":"x","created_at":1}]})",
        R"({"data":[{"id":"x","metadata":{"museCode":{"visibility":1}}}]})",
        R"({"data":[{"id":"x","metadata":{"museCode":{"releaseDate":20240101}}}]})",
        R"({"data":[{"id":"x",}]})",
        R"({"data":[{"id":"x"})",
    };
    for (const char* text : cases)
        EXPECT_FALSE(model_list_read(text)) << text;
}

TEST(CatalogFetchModelList, ADocumentWithoutRowsIsReadAndTrailingTextIsIgnored)
{
    EXPECT_EQ(model_list_read(R"({"object":"list"} trailing)"), ModelListPage{});
    const auto twice = model_list_read(R"({"data":[{"id":"first"}],"models":[{"id":"second"}]})");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->rows, std::vector<CatalogModelRow>{named("second")});
}

TEST(CatalogFetchModelList, MorePagesOnlyWhenTheAnswerNamesANextPage)
{
    struct Case {
        const char* text;
        bool more;
    };
    const Case cases[] = {
        {R"({"data":[],"has_more":true})", true},
        {R"({"data":[],"has_more":false})", false},
        {R"({"data":[],"has_more":"true"})", false},
        {R"({"models":[],"nextPageToken":"abc"})", true},
        // A null or empty token is the last page: no page is left to ask for.
        {R"({"models":[],"nextPageToken":null})", false},
        {R"({"models":[],"nextPageToken":""})", false},
        {R"({"models":[],"nextPageToken":12345})", false},
    };
    for (const Case& c : cases) {
        const auto page = model_list_read(c.text);
        ASSERT_TRUE(page) << c.text;
        EXPECT_EQ(page->more, c.more) << c.text;
    }
}

TEST(CatalogFetchModelList, FiltersDropRowsUnlessTheModelDecides)
{
    struct Case {
        const char* element;
        bool kept;
    };
    const Case cases[] = {
        {R"({"id":"x","supported_parameters":["tools","temperature"]})", true},
        {R"({"id":"x","supported_parameters":["temperature"]})", false},
        {R"({"id":"x","supported_parameters":"tools"})", false},
        {R"({"id":"x","supported_parameters":[],"architecture":{"output_modalities":["decisions"]}})", true},
        {R"({"id":"x","endpoints":["chat_completions"]})", true},
        {R"({"id":"x","endpoints":["responses"]})", false},
        {R"({"id":"x","supported_endpoint_types":["openai"]})", true},
        {R"({"id":"x","supported_endpoint_types":["anthropic"]})", false},
        {R"({"id":"x","status":"retired"})", false},
        {R"({"id":"x","status":"active"})", true},
        {R"({"id":"x","status":3})", true},
        {R"({"id":"x","access":{"available":false}})", false},
        {R"({"id":"x","access":{"available":true}})", true},
        {R"({"id":"x","access":{}})", true},
        {R"({"id":"x","access":false})", true},
        {R"({"id":"x","is_ready":false})", false},
        {R"({"id":"x","is_ready":"no"})", true},
        {R"({"id":"x","isHidden":true})", false},
        {R"({"id":"x","is_hidden":false})", true},
        {R"({"id":"x","metadata":{"museCode":{"visibility":"hidden"}}})", false},
        {R"({"id":"x","metadata":{"museCode":{"tool_call":false}}})", false},
        {R"({"id":"x","metadata":{"muse_code":{"hidden":true}}})", false},
        {R"({"id":"x","metadata":{"museCode":{"visibility":"visible","hidden":"yes"}}})", true},
    };
    for (const Case& c : cases) {
        const auto page = model_list_read(std::string("{\"data\":[") + c.element + "]}");
        ASSERT_TRUE(page) << c.element;
        EXPECT_EQ(page->rows.size(), c.kept ? 1u : 0u) << c.element;
    }
    EXPECT_TRUE(only_row(R"({"id":"x","architecture":{"output_modalities":["decisions"]},"endpoints":[]})").decides);
}

TEST(CatalogFetchModelList, PricesAreMillionthsPerMillionTokens)
{
    struct Case {
        const char* pricing;
        uint64_t input;
        uint64_t output;
        uint64_t cached;
    };
    const Case cases[] = {
        {R"({"prompt":"0.000003","completion":0.000015,"input_cache_read":"0.0000003"})", 3000000, 15000000, 300000},
        {R"({"input":3,"output":"15"})", 3000000, 15000000, 0},
        {R"({"prompt":"-0.1","completion":"1e-6"})", 0, 0, 0},
        {R"({"prompt":"0.000000000001999"})", 1, 0, 0},
        {R"({"prompt":"1.2.3"})", 0, 0, 0},
        {R"("cheap")", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const CatalogModelRow row = only_row(std::string(R"({"id":"x","input":1,"pricing":)") + c.pricing + "}");
        EXPECT_EQ(row.input, c.input) << c.pricing;
        EXPECT_EQ(row.output, c.output) << c.pricing;
        EXPECT_EQ(row.cached, c.cached) << c.pricing;
    }
    EXPECT_EQ(only_row(R"({"id":"x","prompt_text_token_price":30000})").input, 3000000u);
    EXPECT_EQ(only_row(R"({"id":"x","completion_text_token_price":18446744073709551615})").output,
              std::numeric_limits<uint64_t>::max());
}

TEST(CatalogFetchModelList, DecimalPricesAreReadExactly)
{
    struct Case {
        const char* text;
        uint64_t value;
    };
    const Case cases[] = {
        {"3", 3000000000000ull},       {"\"0.5\"", 500000000000ull}, {".25", 250000000000ull},
        {"7.", 7000000000000ull},      {"", 0},                      {"+1", 0},
        {"1e3", 0},                    {"18446744", 18446744000000000000ull},
        {"18446745", 0},               {"0.1234567890129", 123456789012ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decimal_fixed12_parse(c.text), c.value) << c.text;
}

TEST(CatalogFetchModelList, NumbersWindowsDatesAndModalities)
{
    const CatalogModelRow row = only_row(
        R"({"id":"x","created":1700000000,"context_length":200000,"max_completion_tokens":64000,)"
        R"("context_windows":[1000,"5000",3000],"input_modalities":["text","image"],)"
        R"("service_tiers":[{"id":"priority"},{"id":"ultrafast"},{"id":"flex"},"priority"]})");
    EXPECT_EQ(row.added, 1700000000u);
    EXPECT_EQ(row.windows, 200000u);
    EXPECT_EQ(row.room, 64000u);
    EXPECT_EQ(row.widest, 3000u);
    EXPECT_TRUE(row.images);
    EXPECT_EQ(row.tiers, 3u);

    EXPECT_EQ(only_row(R"({"id":"x","created":"1700000000"})").added, 0u);
    EXPECT_EQ(only_row(R"({"id":"x","created_at":"2024-03-01T12:34:56Z"})").added, 1709251200u);
    EXPECT_EQ(only_row(R"({"id":"x","created_at":"yesterday"})").added, 0u);
    EXPECT_EQ(only_row(R"({"id":"x","context_window":-5})").windows, 0u);
    EXPECT_EQ(only_row(R"({"id":"x","inputTokenLimit":1.5})").windows, 0u);
    EXPECT_FALSE(only_row(R"({"id":"x","input_modalities":["image"],"modalities":{"input":["text"]}})").images);
}

TEST(CatalogFetchModelList, EffortDeclarationsInTheirShapes)
{
    struct Case {
        const char* member;
        uint64_t efforts;
    };
    const Case cases[] = {
        {R"("effort":{"supported_levels":["low","high"]})", KNOWN | EFFORT_OFF | EFFORT_LOW | EFFORT_HIGH},
        {R"("effort":{"supported_levels":[]})", 0},
        {R"("effort":"high")", 0},
        {R"("reasoning":{"supported_efforts":["high"]})", KNOWN | EFFORT_HIGH},
        {R"("reasoning":{"supported_efforts":["high"],"mandatory":false})", KNOWN | EFFORT_HIGH | EFFORT_OFF},
        {R"("reasoning":{"supported_efforts":["high"],"mandatory":true})", KNOWN | EFFORT_HIGH},
        {R"("reasoning":{"supported_efforts":[]})", 0},
        {R"("capabilities":{"reasoning_effort":["none","high"]})", KNOWN | EFFORT_OFF | EFFORT_HIGH | EFFORT_NONE},
        {R"("capabilities":{"effort":{"low":{"supported":true},"max":{"supported":false},"big":{"supported":true}}})",
         KNOWN | EFFORT_OFF | EFFORT_LOW},
        {R"("capabilities":{"effort":{}})", 0},
        {R"("supported_reasoning_levels":[{"effort":"medium"},{"value":"xhigh"},"turbo"])", KNOWN | EFFORT_MEDIUM | EFFORT_XHIGH},
        {R"("reasoning_efforts":["minimal","max","off"])", KNOWN | EFFORT_LOW | EFFORT_MAX},
        {R"("reasoning_efforts":["off"])", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(only_row(std::string(R"({"id":"x",)") + c.member + "}").efforts, c.efforts) << c.member;
}

TEST(CatalogFetchModelList, MuseMetadataSetsLimitsEffortsImagesAndDate)
{
    const CatalogModelRow row = only_row(
        R"({"id":"muse-x","metadata":{"museCode":{"limits":{"contextLimit":400000,"output":32000},)"
        R"("variants":{"high":{},"low":{"disabled":true},"medium":{"options":{"reasoningEffort":"xhigh"}}},)"
        R"("attachment":true,"releaseDate":"2025-02-03"}}})");
    EXPECT_EQ(row.windows, 400000u);
    EXPECT_EQ(row.room, 32000u);
    EXPECT_EQ(row.efforts, KNOWN | EFFORT_HIGH | EFFORT_XHIGH);
    EXPECT_TRUE(row.images);
    EXPECT_EQ(row.added, 1738540800u);

    // A date the answer gave first wins over the release date.
    EXPECT_EQ(only_row(R"({"id":"x","created":7,"metadata":{"museCode":{"releaseDate":"2025-02-03"}}})").added, 7u);
    EXPECT_EQ(only_row(R"({"id":"x","metadata":{"museCode":{"variants":{"low":{"supported":false}}}}})").efforts, 0u);
    EXPECT_EQ(only_row(R"({"id":"x","metadata":{"museCode":{"variants":{"max":true}}}})").efforts, KNOWN | EFFORT_MAX);
}

TEST(CatalogFetchModelList, EffortWordsAndDates)
{
    EXPECT_EQ(effort_word_bit("none"), EFFORT_OFF | EFFORT_NONE);
    EXPECT_EQ(effort_word_bit("minimal"), EFFORT_LOW);
    EXPECT_EQ(effort_word_bit("off"), 0);
    EXPECT_EQ(effort_word_bit("High"), 0);
}

} // namespace
} // namespace quarnel::accounts
