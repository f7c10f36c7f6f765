// The Antigravity catalog through the entry: the JSON map and list forms and the text listing.
#include "accounts/catalog/native/antigravity.h"
#include "accounts/catalog/native/reader.h"
#include "tests/accounts/catalog_native_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

using namespace native_test;

// Feeds small in-memory catalogs to native_catalog_read and checks what comes out for one
// requested model. A table row carries a document, the model asked for, and either an error text
// or the expected facts, found mark and pending default; check() runs the rows and compares all of
// it. The facts are built by nesting context(), output() and the shared fixture helpers. The tests
// go through the JSON map form, the JSON list form and the tab-separated text form, and a last
// test calls the matching and word helpers directly. No state passes from one row to the next.
struct Case {
    std::string name;
    std::string document;
    std::string model;
    std::string error; // "" when a result is expected
    // Left empty, this expects a successful read that declares nothing, which differs from an
    // error. Rows with an error text never get as far as comparing it.
    NativeFacts facts{};
    // The expected value of the result's seen mark. False is still a successful read: the document
    // was well formed but did not offer the model, and the result then carries NOTE_MODEL_ABSENT.
    bool found = true;
    // A default level that the document names but that is not among the options it declares. It is
    // expected here and not in the facts, so a row that leaves this empty also checks that no such
    // word was reported.
    DefaultWord pending{};
};

void check(const std::vector<Case>& cases)
{
    for (const Case& one : cases) {
        // The requested model goes into the scope, not into the document, so one document can be
        // read for different models, as the first two rows of MapForm do with m and n.
        auto read = native_catalog_read(scope_of("antigravity", one.model, ConnectionProtocol::Antigravity),
                                        CATALOG_KIND_ANTIGRAVITY, one.document);
        EXPECT_EQ(error_of(read), one.error) << one.name;
        // A failed read holds no value to look into, and a row that expects an error has nothing
        // more to compare. If the read succeeds where an error was expected, the comparison above
        // has already failed the test.
        if (!read || !one.error.empty())
            continue;
        EXPECT_EQ(read->facts, one.facts) << one.name;
        EXPECT_EQ(read->seen, one.found) << one.name;
        EXPECT_EQ(read->pending_effort_default, one.pending) << one.name;
        // The note is tied to the found mark in both directions: it must be there when the model
        // is absent and must not be there when it was found.
        EXPECT_EQ(text_list_contains(read->notes, NOTE_MODEL_ABSENT), !one.found) << one.name;
    }
}

// Takes the facts by value and hands back the changed copy, so calls can be nested: output(50,
// context(100)) gives both limits, and context(5, efforts_only(...)) adds a window to effort
// facts.
NativeFacts context(uint64_t window, NativeFacts facts = {})
{
    facts.context_window = limit(window);
    return facts;
}

NativeFacts output(uint64_t count, NativeFacts facts = {})
{
    facts.output_limit = limit(count);
    return facts;
}

// The rows expect this state where the catalog offers variants or levels to choose from, such as
// m-low and m-high for a request of m.
constexpr auto C = ControlState::Controllable;
// Expected where the requested id itself ends in an effort, as with m-high: the one option is then
// also the default.
constexpr auto F = ControlState::Fixed;

// Covers documents whose models member is an object keyed by model id. A request for m gathers m
// itself and ids such as m-low and m-high, whose endings become the effort options.
TEST(CatalogNativeAntigravity, MapForm)
{
    // Both variants declare 1000, so the base model m takes that window even though it has no
    // entry of its own.
    const std::string variants = R"({"models":{"m-low":{"maxTokens":1000},"m-high":{"maxTokens":1000}}})";
    // With 1000 against 2000 there is no single window for m. That is not an error: the efforts
    // are still reported and the window is left undeclared.
    const std::string mixed = R"({"models":{"m-low":{"maxTokens":1000},"m-high":{"maxTokens":2000}}})";
    // The two variants supply the options low and high, and the entry of m supplies only the
    // default, so the rows using this differ in nothing but the suffix. " -HIGH " becomes high
    // after dropping the blanks, the dash and the capitals, and minimal becomes low. The suffix
    // medium matches neither option, so it gives no default and no pending word either.
    auto with_suffix = [](std::string suffix) {
        return R"({"models":{"m-low":{},"m-high":{},"m":{"defaultThinkingSuffix":")" + suffix + R"("}}})";
    };
    // Some faults in an entry refuse the document even when another model is asked for: a bad key,
    // an entry that is no object, or a disabled member of the wrong type under x all fail a
    // request for m. A zero output limit under x does not, as limits are read for the requested
    // model and its variants. For the default, the model's own suffix goes before that of its
    // group; for the window, its own 9 goes before the variant's 7.
    check({
        {"one empty entry", R"({"models":{"m":{}}})", "m", "", {}},
        {"another id", R"({"models":{"m":{}}})", "n", "", {}, false},
        {"own limits", R"({"models":{"m":{"maxTokens":100,"maxOutputTokens":50}}})", "m", "", output(50, context(100))},
        {"a zero context", R"({"models":{"m":{"maxTokens":0}}})", "m", "invalid Antigravity context limit"},
        {"a zero context of a variant", R"({"models":{"m-low":{"maxTokens":0}}})", "m",
         "invalid Antigravity context limit"},
        {"a zero output elsewhere is not read", R"({"models":{"x":{"maxOutputTokens":0},"m":{}}})", "m", "", {}},
        {"disabled of another type", R"({"models":{"x":{"disabled":1},"m":{}}})", "m", "invalid native catalog JSON"},
        {"an entry that is no object", R"({"models":{"x":3,"m":{}}})", "m", "invalid native catalog JSON"},
        {"a key beginning with a dash", R"({"models":{"-x":{},"m":{}}})", "m", "invalid Antigravity model id"},
        {"a key of 257 bytes", R"({"models":{")" + std::string(257, 'k') + R"(":{},"m":{}}})", "m",
         "invalid Antigravity model id"},
        {"variants agree on a window", variants, "m", "", context(1000, efforts_only(C, {"low", "high"}))},
        {"variants differ on a window", mixed, "m", "", efforts_only(C, {"low", "high"})},
        {"suffix -HIGH with blanks", with_suffix(" -HIGH "), "m", "", efforts_only(C, {"low", "high"}, "high")},
        {"suffix minimal means low", with_suffix("minimal"), "m", "", efforts_only(C, {"low", "high"}, "low")},
        {"suffix not among the options", with_suffix("medium"), "m", "", efforts_only(C, {"low", "high"})},
        {"a suffix of another type", R"({"models":{"m-low":{},"m":{"defaultThinkingSuffix":1}}})", "m",
         "invalid native catalog JSON"},
        {"the requested id names its effort", R"({"models":{"m-high":{"maxTokens":5}}})", "m-high", "",
         context(5, efforts_only(F, {"high"}, "high"))},
        {"a disabled variant", R"({"models":{"m-low":{},"m-max":{"disabled":true}}})", "m", "",
         efforts_only(C, {"low"})},
        {"thinking off without variants", R"({"models":{"m":{"supportsThinking":false}}})", "m", "", {}},
        {"thinking off with variants", R"({"models":{"m-low":{},"m":{"supportsThinking":false}}})", "m", "",
         efforts_only(C, {"low"})},
        {"own window beats the variants", R"({"models":{"m-low":{"maxTokens":7},"m":{"maxTokens":9}}})", "m", "",
         context(9, efforts_only(C, {"low"}))},
        {"group default by array", R"({"models":{"m-low":{},"m-high":{}},"groupedModels":[{"baseModelId":"x"},{"modelIds":["m-low"],"defaultThinkingSuffix":"high"}]})",
         "m", "", efforts_only(C, {"low", "high"}, "high")},
        {"group default by object key", R"({"models":{"m-low":{},"m-high":{}},"grouped_models":{"m":{"default_thinking_suffix":"low"}}})",
         "m", "", efforts_only(C, {"low", "high"}, "low")},
        {"own suffix beats the group", R"({"models":{"m-low":{},"m-high":{},"m":{"defaultThinkingSuffix":"low"}},"groupedModels":[{"id":"m","defaultThinkingSuffix":"high"}]})",
         "m", "", efforts_only(C, {"low", "high"}, "low")},
        {"a group element that is no object", R"({"models":{"m":{}},"groupedModels":[3]})", "m",
         "invalid native catalog JSON"},
        {"models null", R"({"models":null})", "m", "invalid native catalog JSON"},
        {"no models at all", R"({"other":1})", "m", "Antigravity catalog has no models"},
        {"an empty object", R"({})", "m", "Antigravity catalog has no models"},
        {"an empty map", R"({"models":{}})", "m", "invalid Antigravity model count"},
    });
}

// The count covers the whole map, not the entries that match the request: m5 is present in both
// documents, yet the second is refused.
TEST(CatalogNativeAntigravity, MapFormHoldsAtMost1024Models)
{
    // Builds keys m0, m1 and so on with empty entries, so that only the number of models can cause
    // a refusal. The comma is written before each entry but the first, because a trailing one
    // would make the JSON invalid and give another error.
    auto map = [](size_t count) {
        std::string text = R"({"models":{)";
        for (size_t i = 0; i < count; ++i)
            text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":{}";
        return text + "}}";
    };
    check({
        {"1024 entries", map(1024), "m5", "", {}},
        {"1025 entries", map(1025), "m5", "invalid Antigravity model count"},
    });
}

// Covers documents with an availableModels array, where levels are declared in the entry itself
// and models may also come from experiences.
TEST(CatalogNativeAntigravity, ListForm)
{
    // The document of the first row lists LOW, HIGH and MAX, but MAX is no level word in this form
    // and drops out. Its default MEDIUM is not among the two that remain, so it is expected as
    // pending.
    NativeFacts reset_levels = efforts_only(C, {"low", "high"});
    // XHIGH and EXTRA_HIGH both become xhigh, hence the duplicate error. A feature list that is
    // not empty and lacks thinking removes the default level, while an empty list restricts
    // nothing. A disabled experience keeps m out even though availableModels lists it, unless an
    // earlier enabled experience has already collected it; that first entry then supplies the
    // window of 3. Here minimal stays a level of its own, where the map form turns it into low.
    check({
        {"levels with a default outside them",
         R"({"availableModels":[{"modelId":"m","supportedThinkingLevels":["LOW","HIGH","MAX"],"generationConfig":{"thinkingConfig":{"thinkingLevel":"MEDIUM"}}}]})",
         "m", "", reset_levels, true, word("medium")},
        {"levels with a default among them",
         R"({"availableModels":[{"name":"m","supportedThinkingLevels":[" low ","minimal"],"generationConfig":{"thinkingConfig":{"thinkingLevel":"MINIMAL"}}}]})",
         "m", "", efforts_only(C, {"low", "minimal"}, "minimal")},
        {"XHIGH and EXTRA_HIGH", R"({"availableModels":[{"modelId":"m","supportedThinkingLevels":["XHIGH","EXTRA_HIGH"]}]})",
         "m", "duplicate native capability word"},
        {"features without thinking", R"({"availableModels":[{"modelId":"m","supportedFeatures":["IMAGES"]}]})", "m",
         "", {}},
        {"an empty feature list keeps thinking and the default level",
         R"({"availableModels":[{"modelId":"m","supportedFeatures":[],"generationConfig":{"thinkingConfig":{"thinkingLevel":"HIGH"}}}]})",
         "m", "", {}, true, word("high")},
        {"features without thinking drop the default level",
         R"({"availableModels":[{"modelId":"m","supportedFeatures":["IMAGES"],"generationConfig":{"thinkingConfig":{"thinkingLevel":"HIGH"}}}]})",
         "m", "", {}},
        {"a feature that is no string", R"({"availableModels":[{"modelId":"m","supportedFeatures":[1]}]})", "m",
         "invalid native catalog JSON"},
        {"limits", R"({"availableModels":[{"modelId":"m","inputTokenLimit":100,"outputTokenLimit":8192,"generationConfig":{"maxOutputTokens":8192}}]})",
         "m", "", output(8192, context(100))},
        {"output limits disagree", R"({"availableModels":[{"modelId":"m","outputTokenLimit":8192,"generationConfig":{"maxOutputTokens":4096}}]})",
         "m", "conflicting Antigravity output limits"},
        {"a zero output limit", R"({"availableModels":[{"modelId":"m","generationConfig":{"maxOutputTokens":0}}]})",
         "m", "invalid Antigravity output limit"},
        {"own suffix without levels", R"({"availableModels":[{"modelId":"m-max"}]})", "m-max", "",
         efforts_only(F, {"max"}, "max")},
        {"variants without the model", R"({"availableModels":[{"modelId":"m-low","inputTokenLimit":5},{"modelId":"m-high","inputTokenLimit":5}]})",
         "m", "", context(5, efforts_only(C, {"low", "high"}))},
        {"a disabled experience keeps its model out",
         R"({"availableExperiences":[{"name":"e","surfaceConfig":{"disabled":true},"model":{"modelId":"m"}}],"availableModels":[{"modelId":"m"},{"modelId":"x"}]})",
         "m", "", {}, false},
        {"an enabled experience collected it first",
         R"({"availableExperiences":[{"name":"a","model":{"modelId":"m","inputTokenLimit":3}},{"name":"b","surfaceConfig":{"disabled":true},"model":{"modelId":"m"}}],"availableModels":[{"modelId":"m"}]})",
         "m", "", context(3)},
        {"experience names filter the experiences",
         R"({"agySurfaceConfig":{"agentExperiences":{"experienceNames":["a",""]}},"availableExperiences":[{"name":"b","model":{"modelId":"m","inputTokenLimit":3}},{"name":"a","model":{"modelId":"x"}}]})",
         "m", "", {}, false},
        {"a model without id", R"({"availableModels":[{"displayName":"M"}]})", "m", "Antigravity model has no id"},
        {"a model id beginning with a dash", R"({"availableModels":[{"modelId":"-m"}]})", "m",
         "invalid Antigravity model id"},
        {"no models collected", R"({"availableModels":[]})", "m", "invalid Antigravity model count"},
        {"models null", R"({"availableModels":null})", "m", "invalid Antigravity model count"},
    });
}

// Covers the listing with one model per line, the id and its description parted by a tab. A
// document whose first character after blanks is a brace is read as JSON instead.
TEST(CatalogNativeAntigravity, TextForm)
{
    // Exactly the largest number of rows that is accepted; the last row built from it adds one
    // more and must be refused.
    std::string rows_128;
    for (int i = 0; i < 128; ++i)
        rows_128 += "r" + std::to_string(i) + "\tmodel\n";
    // A line without a tab is no model row and is passed over, as is a blank line, and a carriage
    // return before the line feed does no harm. A tab makes the line a row, so a tab alone is
    // refused for its empty id. An empty text is a valid listing without the model, unlike an
    // empty JSON map, which is an error.
    check({
        {"variant rows", "m-low\tLow effort\r\nm-high\tHigh effort\nplain line\n", "m", "",
         efforts_only(C, {"low", "high"})},
        {"the requested id ends in an effort", "m-high\tHigh\n", "m-high", "", efforts_only(F, {"high"}, "high")},
        {"a plain row", "  m  \tModel M\n", "m", "", {}},
        {"absent", "x\tModel X\n", "m", "", {}, false},
        {"empty", "", "m", "", {}, false},
        {"only white space", " \n \r\n", "m", "", {}, false},
        {"a line of a tab alone is a row without id", " \n\t\n", "m", "invalid Antigravity model row"},
        {"U+0085 in a description", "m\tbad \xc2\x85 row\n", "m", "invalid Antigravity model row"},
        {"two tabs", "m\ta\tb\n", "m", "invalid Antigravity model row"},
        {"an id beginning with a dash", "-m\tx\n", "m", "invalid Antigravity model row"},
        {"an empty id", "\tx\n", "m", "invalid Antigravity model row"},
        {"a repeated id", "m\ta\nm\tb\n", "m", "invalid Antigravity model row"},
        {"a description of 1024 bytes", "m\t" + std::string(1024, 'd'), "m", "", {}},
        {"a description of 1025 bytes", "m\t" + std::string(1025, 'd'), "m", "invalid Antigravity model row"},
        {"128 rows", rows_128, "r5", "", {}},
        {"129 rows", rows_128 + "m\tx\n", "r5", "invalid Antigravity model row"},
        {"not UTF-8", "m\t\xff\n", "m", "invalid Antigravity catalog text"},
        {"JSON after blanks", " \n{\"models\":{\"m\":{\"maxTokens\":3}}}", "m", "", context(3)},
        {"JSON with trailing text", "{\"models\":{\"m\":{}}} x", "m", "invalid native catalog JSON"},
    });
    // The limit is in bytes. One byte past it gives the size error, whatever the text holds.
    EXPECT_EQ(error_of(native_catalog_read(scope_of("antigravity", "m", ConnectionProtocol::Antigravity),
                                           CATALOG_KIND_ANTIGRAVITY, std::string(ANTIGRAVITY_TEXT_SIZE_MAX + 1, 'x'))),
              "Antigravity catalog exceeds size limit");
    // Exactly at the limit the text is read. It is one long line without a tab, so it adds no row
    // and the read succeeds.
    EXPECT_EQ(error_of(native_catalog_read(scope_of("antigravity", "m", ConnectionProtocol::Antigravity),
                                           CATALOG_KIND_ANTIGRAVITY, std::string(ANTIGRAVITY_TEXT_SIZE_MAX, 'x'))),
              "");
}

TEST(CatalogNativeAntigravity, ReferenceAndWordHelpers)
{
    // Parses the object first, since the helper works on a member list. If parsing fails the case
    // is reported and false is returned, so the missing list is never used.
    auto refers = [](const std::string& object, const std::string& requested) {
        auto members = json_object_members(object);
        EXPECT_TRUE(members) << object;
        return members && antigravity_model_refers_to(*members, requested);
    };
    EXPECT_TRUE(refers(R"({"baseModelId":"m"})", "m"));
    EXPECT_FALSE(refers(R"({"baseModelId":5,"id":"m"})", "m")); // the first present key decides
    // Inside a list, an item that is neither a string nor an object is passed over, and an object
    // is matched by its own id. The ending -xhigh is taken off, which leaves m.
    EXPECT_TRUE(refers(R"({"model_ids":[3,{"model_id":"m-xhigh"}]})", "m"));
    // The ending -minimal is not taken off as an effort, so m-minimal does not refer to m, and m2
    // merely begins with the same letter.
    EXPECT_FALSE(refers(R"({"variants":["m-minimal","m2"]})", "m"));
    EXPECT_TRUE(refers(R"({"modelIds":"m","variants":["m"]})", "m"));

    EXPECT_EQ(antigravity_thinking_level_word(" extra_high "), std::optional<std::string>("xhigh"));
    // This is why the list form drops MAX from the supported levels, although the id ending -max
    // does count as an effort there.
    EXPECT_EQ(antigravity_thinking_level_word("MAX"), std::nullopt);
    // A default is kept only if it is one of the declared options; high is not in a list holding
    // just low.
    EXPECT_EQ(effort_default_if_declared(std::string("high"), {"low"}), std::nullopt);
}

} // namespace
} // namespace quarnel::accounts
