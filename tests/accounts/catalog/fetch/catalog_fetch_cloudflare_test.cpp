// Cloudflare model objects and their properties, the object member readers, and the answer of
// the accounts API.
#include "accounts/catalog/fetch/cloudflare_account.h"
#include "accounts/catalog/fetch/cloudflare_models.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::accounts {
namespace {

// The row of one model object: none when it is left out; a failed read fails the test.
std::optional<CatalogModelRow> model_of(const std::string& object)
{
    json::JsonReader reader(object);
    auto row = cloudflare_model_read(reader);
    EXPECT_TRUE(row) << object;
    // Two layers are folded into one here: a failed read and a model that was left out both give
    // nullopt. The expectation above has already reported the failed read, so callers can compare
    // the result without looking at the outer layer.
    return row ? *row : std::nullopt;
}

// The texts are joined without escaping, so the name must need no JSON escapes and the properties
// must be objects already separated by commas.
std::string with_properties(const std::string& name, const std::string& properties)
{
    return R"({"name":")" + name + R"(","properties":[)" + properties + "]}";
}

// The value is the string "true", not the JSON boolean. The cases below show that both spellings
// are accepted, and that "yes" is not.
constexpr const char* TOOLS = R"({"property_id":"function_calling","value":"true"})";

TEST(CatalogFetchCloudflare, ModelsAreListedByFunctionCallingAndTask)
{
    struct Case {
        std::string object;
        std::optional<std::string> name;
    };
    // The two clef models are listed without the function_calling property and under their last
    // name part. The others need the property and lose only the leading "@", so a name of just "@"
    // leaves nothing to list. A task excludes a model only when it is an object whose name is
    // something other than "Text Generation"; a task given as plain text is ignored. Text that is
    // not an object is left out without being an error.
    const Case cases[] = {
        {R"({"name":"@cf/cloudflare/clef-flash"})", "clef-flash"},
        {R"({"name":"@cf/cloudflare/clef","properties":[]})", "clef"},
        {with_properties("@cf/meta/llama", TOOLS), "cf/meta/llama"},
        {with_properties("@cf/meta/llama", R"({"property_id":"function_calling","value":true})"), "cf/meta/llama"},
        {with_properties("@cf/meta/llama", R"({"property_id":"function_calling","value":false})"), std::nullopt},
        {with_properties("@cf/meta/llama", R"({"property_id":"function_calling","value":"yes"})"), std::nullopt},
        {with_properties("@cf/meta/llama", R"({"value":"true"})"), std::nullopt},
        {R"({"name":"@cf/meta/llama"})", std::nullopt},
        {R"({"name":"x","task":{"name":"Text Generation"},"properties":[)" + std::string(TOOLS) + "]}", "x"},
        {R"({"name":"x","task":{"name":"Translation"},"properties":[)" + std::string(TOOLS) + "]}", std::nullopt},
        {R"({"name":"x","task":{"id":"t"},"properties":[)" + std::string(TOOLS) + "]}", "x"},
        {R"({"name":"x","task":"Translation","properties":[)" + std::string(TOOLS) + "]}", "x"},
        {R"({"name":"@","properties":[)" + std::string(TOOLS) + "]}", std::nullopt},
        {R"({"properties":[)" + std::string(TOOLS) + "]}", std::nullopt},
        {R"("not an object")", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto row = model_of(c.object);
        // Comparing optionals catches a wrong name, a model listed by mistake and a model wrongly
        // left out with one check.
        EXPECT_EQ(row ? std::optional<std::string>(row->name) : std::nullopt, c.name) << c.object;
    }
}

TEST(CatalogFetchCloudflare, PropertiesFillPricesVisionWindowEffortsAndDate)
{
    // The function_calling property comes last on purpose of coverage: the figures read before it
    // must survive until the model is known to be listed. One price is a number and the other a
    // string, and the price per image must not disturb either of them.
    const auto row = model_of(R"({"name":"@cf/x","created_at":"2025-04-05 10:00:00","properties":[)"
                              R"({"property_id":"price","value":[{"unit":"per M input tokens","price":0.5},)"
                              R"({"unit":"per M output tokens","price":"1.5"},{"unit":"per image","price":9}]},)"
                              R"({"property_id":"vision","value":"true"},)"
                              R"({"property_id":"context_window","value":"131072"},)"
                              R"({"property_id":"reasoning_effort","value":{"supported_efforts":["low","high"],"mandatory":false}},)"
                              R"({"property_id":"function_calling","value":"true"}]})");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, "cf/x");
    // Prices are held in millionths: 0.5 becomes 500000 and "1.5" becomes 1500000.
    EXPECT_EQ(row->input, 500000u);
    EXPECT_EQ(row->output, 1500000u);
    EXPECT_TRUE(row->images);
    EXPECT_EQ(row->windows, 131072u);
    // The set is compared whole, as 0x8B, so an extra bit fails the test just as a missing one
    // does.
    EXPECT_EQ(row->efforts, 0x80u | 1u | 2u | 8u);
    // This is midnight UTC of 5 April 2025, 20183 days of 86400 seconds. The 10:00:00 of
    // created_at is dropped.
    EXPECT_EQ(row->added, 1743811200u);

    // A window that is not a whole number and a price that is not a list become 0, and the model
    // is still listed. Bad figures do not cost the model its row.
    const auto fraction = model_of(with_properties(
        "x", std::string(TOOLS) + R"(,{"property_id":"context_window","value":"8192.5"},{"property_id":"price","value":"cheap"})"));
    ASSERT_TRUE(fraction);
    EXPECT_EQ(fraction->windows, 0u);
    EXPECT_EQ(fraction->input, 0u);
}

TEST(CatalogFetchCloudflare, MalformedObjectsAreUnreadable)
{
    // A known member of the wrong type, broken JSON and empty text are all read errors. Compare
    // the plain text task above, which is tolerated.
    const char* const cases[] = {
        R"({"name":5})",
        R"({"name":"x","created_at":20250101})",
        R"({"name":"x","properties":[{"property_id":7}]})",
        R"({"name":"x","properties":[{"property_id":"vision","value":}]})",
        "",
    };
    for (const char* object : cases) {
        json::JsonReader reader(object);
        // This looks at the outer layer only. A model that is merely left out reads successfully
        // with no row inside, and would fail this expectation.
        EXPECT_FALSE(cloudflare_model_read(reader)) << object;
    }
}

TEST(CatalogFetchCloudflare, PriceListsAndObjectMembers)
{
    // 0.25 times 1000000 gives 250000, and the output price that is not mentioned stays 0.
    EXPECT_EQ(cloudflare_price_read(R"([{"unit":"per M input tokens","price":"0.25"}])"), (CloudflarePrices{250000, 0}));
    // A value that is no list is readable and holds no prices, while the wrong member type and the
    // missing bracket below are failures.
    EXPECT_EQ(cloudflare_price_read(R"({"unit":"per M input tokens"})"), (CloudflarePrices{0, 0}));
    EXPECT_FALSE(cloudflare_price_read(R"([{"unit":3,"price":1}])"));
    EXPECT_FALSE(cloudflare_price_read(R"([{"unit":"per M input tokens","price":1)"));

    struct Case {
        const char* object;
        uint64_t count;
    };
    // Zero stands for every unusable value as well as for a real zero, so callers cannot tell them
    // apart. A leading plus is accepted inside a string, and the last of two equal members wins.
    // The escaped spelling of "count" does not match, since the escape reaches the reader
    // undecoded. 18446744073709551616 is one more than a uint64_t can hold and gives 0 instead of
    // wrapping.
    const Case cases[] = {
        {R"({"count":37,"per_page":100})", 37},
        {R"({"count":"+12"})", 12},
        {R"({"count":-1})", 0},
        {R"({"count":1.5})", 0},
        {R"({"count":"+"})", 0},
        {R"({"count":1,"count":2})", 2},
        {R"({"\u0063ount":4})", 0},
        {R"({"count":18446744073709551616})", 0},
        {R"([1])", 0},
        {R"({"count":)", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_field_u64(c.object, "count"), c.count) << c.object;
}

TEST(CatalogFetchCloudflare, AccountsAnswersCountTheIdsTheKeyOpens)
{
    using Ids = std::vector<std::string>;
    struct Case {
        const char* body;
        // No list means an unreadable answer; an empty list means a readable one that names no
        // account.
        std::optional<Ids> ids;
    };
    // When total_count exceeds the ids listed, a single empty id is added, however many are
    // missing: one listed of three gives two entries. That keeps a partly listed answer from
    // passing for a single account. An entry without an id is skipped, but an id that is a number
    // makes the whole answer unreadable.
    const Case cases[] = {
        {R"({"result":[{"id":"abc","name":"Mine"}],"result_info":{"total_count":1}})", Ids{"abc"}},
        {R"({"result":[{"id":"abc"}],"result_info":{"total_count":3}})", Ids{"abc", ""}},
        {R"({"result":[],"result_info":{"total_count":0}})", Ids{}},
        {R"({"result":[{"name":"no id"},{"id":"b"}]})", Ids{"b"}},
        {R"(  {"result":"none"})", Ids{}},
        {R"([{"id":"abc"}])", std::nullopt},
        {R"({"result":[{"id":9}]})", std::nullopt},
        {R"({"result_info":{"total_count":})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cloudflare_accounts_read(c.body), c.ids) << c.body;

    // Exactly 32 hex digits, in both letter cases. The lookup returns them as they were written.
    const std::string id = "0123456789abcdefABCDEF0123456789";
    EXPECT_EQ(cloudflare_accounts_lookup("https://api.cloudflare.com/client/v4/accounts/" + id + "/ai"), id);
    // Blanks and line ends around a pasted address are ignored.
    EXPECT_EQ(cloudflare_accounts_lookup("  https://api.cloudflare.com/client/v4/accounts/" + id + "\n"), id);
    EXPECT_FALSE(cloudflare_accounts_lookup("https://api.cloudflare.com/client/v4/accounts/0123abcd/ai"));
    // With 33 digits the address is refused; the first 32 are not cut out of it.
    EXPECT_FALSE(cloudflare_accounts_lookup("https://api.cloudflare.com/client/v4/accounts/" + id + "0"));
    // The length is right here, 31 digits and a "g", so only the check for hex digits can refuse
    // it.
    EXPECT_FALSE(cloudflare_accounts_lookup("https://api.cloudflare.com/client/v4/accounts/" + id.substr(1) + "g"));
    EXPECT_FALSE(cloudflare_accounts_lookup("https://api.cloudflare.com/client/v4/accounts/"));
    EXPECT_FALSE(cloudflare_accounts_lookup("https://api.cloudflare.com/client/v4/accountsX/1"));
    EXPECT_FALSE(cloudflare_accounts_lookup(""));
}

} // namespace
} // namespace quarnel::accounts
