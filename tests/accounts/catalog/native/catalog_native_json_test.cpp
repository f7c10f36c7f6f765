// The strict pre-pass of catalog documents and the JSON steps of the native readers, with
// Python's json module (strict, duplicate keys refused) as the judge of well-formedness.
#include "accounts/catalog/native/json_members.h"
#include "accounts/catalog/native/strict_json.h"
#include "tests/accounts/catalog_native_fixture.h"
#include "tests/support/hex.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

using native_test::error_of;

// Tests the strict JSON check that catalog documents pass before they are read, and the small
// steps the native readers are built from. The check is first compared with fixed error texts and
// with its limits on depth and number of values, then with Python's verdict on a list of
// documents. The later tests take objects and arrays apart into raw members and items, and read
// flags, counts and words from them, where several keys may declare the same thing.
constexpr const char* INVALID_JSON = "invalid native catalog JSON";
// Both limits give this text: too many levels and too many values. It tells a document that is too
// large from one that is malformed.
constexpr const char* COMPLEXITY = "native catalog JSON complexity limit";

// A count of 3 gives [[[1]]]. The brackets match, so only the depth can cause a refusal.
std::string nested_arrays(int count)
{
    return std::string(static_cast<size_t>(count), '[') + "1" + std::string(static_cast<size_t>(count), ']');
}

// The array itself counts as a value, so a count of n makes n + 1 values for the check.
std::string number_array(size_t count)
{
    std::string text = "[";
    for (size_t i = 0; i < count; ++i)
        text += i ? ",1" : "1";
    return text + "]";
}

// Checks the exact text as well as the verdict, since malformed input and exceeded limits must
// stay distinguishable.
TEST(CatalogNativePrePass, DocumentsAcceptedAndRefusedWithTheirTexts)
{
    struct Case {
        std::string document;
        std::string error; // "" accepted
    };
    const std::vector<Case> cases = {
        {"{}", ""},
        {"[]", ""},
        {" {\"a\":[1,2,{\"b\":null}]}\n", ""},
        {"{\"a\":1,\"a\":2}", INVALID_JSON},
        {"{\"a\":1,\"\\u0061\":2}", INVALID_JSON},
        {"{\"a\":{\"x\":1},\"b\":{\"x\":1}}", ""},
        {"01", INVALID_JSON},
        {"1.", INVALID_JSON},
        {"-.5", INVALID_JSON},
        {"0", ""},
        {"-0", ""},
        {"1.5", ""},
        {"10", ""},
        {"1e5", ""},
        {"-", INVALID_JSON},
        {"\"a\tb\"", INVALID_JSON},
        {"\"a\\tb\"", ""},
        {"\"\\ud800\"", INVALID_JSON},
        {"\"\\ud83d\\ude00\"", ""},
        {"\"\\x\"", INVALID_JSON},
        {"\"open", INVALID_JSON},
        {"{\"a\\n\":1}", INVALID_JSON},
        {"{\"a\":1}\n", ""},
        {"{\"a\":1}x", INVALID_JSON},
        {"{\"a\":1} {}", INVALID_JSON},
        {"[1,]", INVALID_JSON},
        {"[1,,2]", INVALID_JSON},
        {"{\"a\":1,}", INVALID_JSON},
        {"{,\"a\":1}", INVALID_JSON},
        {"{\"a\" 1}", INVALID_JSON},
        {"{\"a\":1 \"b\":2}", INVALID_JSON},
        {"[1 2]", INVALID_JSON},
        {"tru", INVALID_JSON},
        {"nul", INVALID_JSON},
        {"nulls", INVALID_JSON},
        {"NaN", INVALID_JSON},
        {"", INVALID_JSON},
        {"\f{}", INVALID_JSON},
        {"\"\xff\"", INVALID_JSON},
        {nested_arrays(64), ""},
        {nested_arrays(65), COMPLEXITY},
        {number_array(199999), ""},
        {number_array(200000), COMPLEXITY},
    };
    // Only the start of the document is printed on failure, because the longest ones run to
    // hundreds of thousands of bytes.
    for (const Case& one : cases)
        EXPECT_EQ(error_of(native_catalog_json_document_check(one.document)), one.error)
            << one.document.substr(0, 60);
}

// Python decides which documents are JSON; the pre-pass must agree on every one.
TEST(CatalogNativePrePass, AgreesWithPythonJsonOnWellFormedness)
{
    // The documents stay well below the limits on depth and values. Python does not have those
    // limits, so a document beyond them would give a disagreement that says nothing about
    // well-formedness.
    const std::vector<std::string> corpus = {
        "{}", "[]", "[1, 2.5e-3, -0, true, false, null]", "{\"a\": {\"b\": [\"c\", {}]}}",
        "{\"a\":1,\"a\":1}", "{\"k\":1,\"\\u006b\":2}", "{\"\\u00e9\":1,\"\xc3\xa9\":2}", "[01]", "[1.]",
        "[.5]", "[-]", "[1e]", "[1E+2]", "[\"\\u12\"]", "[\"\\uDC00\"]", "[\"\\uD800\\u0041\"]",
        "[\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"]", "[\"\x01\"]", "[\"\x7f\"]", "[\"\xc3\x28\"]",
        "[\"\xed\xa0\x80\"]", "{\"a\":}", "{\"a\"}", "{1:2}", "[true false]", "[null,]",
        "  [ 1 , 2 ]  ", "[1]\n\r\t ", "[1] x", "\"\"", "\"\\u0000\"", "{\"\\u0000\":1}",
        "{\"a\\u001fb\":1}", "{\"a\\u0020b\":1}", "[[[[[]]]]]", "[Infinity]", "[-Infinity]", "{\"a\":NaN}",
    };
    // Each document is sent as hex on a line of its own, because some contain line feeds and
    // others are not valid UTF-8.
    std::string input;
    for (const std::string& document : corpus)
        input += quarnel::test::to_hex(document) + "\n";
    // By default Python accepts repeated keys, NaN, Infinity and lone surrogates. The two hooks
    // refuse the first three, along with control characters in keys, and encoding each decoded
    // string as UTF-8 fails on a surrogate without its partner. Every failure, including bytes
    // that are not UTF-8, prints bad, so there is one verdict per line.
    const std::string script = R"(
import json, sys
def pairs(items):
    keys = set()
    for key, _ in items:
        if key in keys or any(ord(c) < 0x20 for c in key):
            raise ValueError('key')
        keys.add(key)
    return dict(items)
def const(_):
    raise ValueError('constant')
def clean(value):
    if isinstance(value, str):
        value.encode('utf-8')
    elif isinstance(value, list):
        for item in value: clean(item)
    elif isinstance(value, dict):
        for key, item in value.items(): clean(key); clean(item)
for line in sys.stdin:
    data = bytes.fromhex(line.strip())
    try:
        clean(json.loads(data.decode('utf-8'), object_pairs_hook=pairs, parse_constant=const))
        print('ok')
    except Exception:
        print('bad')
)";
    const quarnel::test::ProgramOutput out = quarnel::test::run_python(script, input);
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const std::vector<std::string> verdicts = quarnel::test::output_lines(out.out);
    // The verdicts are matched to the documents by position, so a missing or extra line has to
    // stop the test here.
    ASSERT_EQ(verdicts.size(), corpus.size());
    for (size_t i = 0; i < corpus.size(); ++i) {
        const bool ours = native_catalog_json_document_check(corpus[i]).has_value();
        EXPECT_EQ(ours, verdicts[i] == "ok") << corpus[i];
    }
}

// Other text may follow the value, so this reader must stop right behind it; refusing trailing
// text is left to the check of whole documents.
TEST(CatalogNativePrePass, ReaderMovesPastTheValueOnly)
{
    json::JsonReader reader(" {\"a\":[1]} ,tail");
    // A variable and not a constant, because the reader takes from it and the amount left is
    // checked below.
    uint32_t budget = NATIVE_JSON_VALUES_MAX;
    ASSERT_TRUE(native_catalog_json_read(reader, 0, budget));
    // The blank before the object was skipped, but the one after it was not consumed.
    EXPECT_EQ(reader.text().substr(reader.position()), " ,tail");
    EXPECT_EQ(budget, NATIVE_JSON_VALUES_MAX - 3); // the object, the array, the number
}

TEST(CatalogNativeJsonSteps, MemberAndItemListsKeepRawValues)
{
    // Keys come back decoded, values as the raw text between the separators: blanks around a value
    // are dropped and those inside [1, 2] stay.
    auto members = json_object_members(" {\"a\" : [1, 2] ,\"b\\u0021\":\"x\", \"c\":null}");
    ASSERT_TRUE(members) << members.error().message();
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].key, "a");
    EXPECT_EQ((*members)[0].value, "[1, 2]");
    EXPECT_EQ((*members)[1].key, "b!");
    EXPECT_EQ((*members)[1].value, "\"x\"");
    EXPECT_EQ(json_member_value(*members, "c"), std::optional<std::string_view>("null"));
    // The same member that was just found with the raw value null counts as not present here, so
    // readers that use this treat null like a missing key.
    EXPECT_EQ(json_member_present(*members, "c"), std::nullopt);

    auto items = json_array_items("[ {\"a\":1} , \"s\", 3 ]");
    ASSERT_TRUE(items);
    EXPECT_EQ(*items, (std::vector<std::string_view>{"{\"a\":1}", "\"s\"", "3"}));

    EXPECT_EQ(error_of(json_object_members("[1]")), INVALID_JSON);
    EXPECT_EQ(error_of(json_array_items("{}")), INVALID_JSON);
    EXPECT_EQ(error_of(json_string_decode("12")), INVALID_JSON);
    // Decoding refuses a lone surrogate by itself and does not depend on the document check having
    // run before.
    EXPECT_EQ(error_of(json_string_decode("\"\\ud800\"")), INVALID_JSON);
    EXPECT_TRUE(json_array_items(number_array(20000)));
    // Items have a limit of their own per list. This array has 20002 values in all, far below what
    // the document check allows.
    EXPECT_EQ(error_of(json_array_items(number_array(20001))), "native catalog has too many items");
}

// Each object is read three times, for a flag, a count and a word, so a row also shows that an
// error in one kind leaves the other two undisturbed.
TEST(CatalogNativeJsonSteps, FlagsCountsAndWordsOverSynonyms)
{
    struct Case {
        std::string object;
        std::string flag;  // "true", "false", "-" undeclared, or an error text
        std::string count; // the count, "-" undeclared, or an error text
        std::string word;  // the agreed word, "-" none, or an error text
    };
    constexpr std::string_view FLAG_KEYS[] = {"f1", "f2"};
    constexpr std::string_view COUNT_KEYS[] = {"c1", "c2"};
    constexpr std::string_view WORD_KEYS[] = {"w1", "w2"};
    // Two keys may both be declared as long as they agree, and null counts as undeclared. A count
    // has to be written as plain digits: 1e3 is refused although its value is whole. The largest
    // count is 18446744073709551615, the top of 64 bits, and one more is refused instead of
    // wrapping round to zero.
    const std::vector<Case> cases = {
        {"{}", "-", "-", "-"},
        {"{\"f1\":null,\"c1\":null,\"w1\":null}", "-", "-", "-"},
        {"{\"f1\":true,\"f2\":true,\"c1\":4096,\"c2\":4096,\"w1\":\"high\",\"w2\":\"high\"}", "true", "4096", "high"},
        {"{\"f2\":false,\"c2\":0,\"w2\":\"a.b:c/d@e+f[1]\"}", "false", "0", "a.b:c/d@e+f[1]"},
        {"{\"f1\":true,\"f2\":false}", "conflicting native flags", "-", "-"},
        {"{\"f1\":1}", INVALID_JSON, "-", "-"},
        {"{\"f1\":\"true\"}", INVALID_JSON, "-", "-"},
        {"{\"c1\":4096,\"c2\":8192}", "-", "conflicting native token counts", "-"},
        {"{\"c1\":\"4096\"}", "-", "invalid native token count", "-"},
        {"{\"c1\":1.5}", "-", "invalid native token count", "-"},
        {"{\"c1\":-1}", "-", "invalid native token count", "-"},
        {"{\"c1\":1e3}", "-", "invalid native token count", "-"},
        {"{\"c1\":18446744073709551615}", "-", "18446744073709551615", "-"},
        {"{\"c1\":18446744073709551616}", "-", "invalid native token count", "-"},
        {"{\"w1\":\"low\",\"w2\":\"high\"}", "-", "-", "conflicting native effort defaults"},
        {"{\"w1\":\"a b\"}", "-", "-", "invalid native capability word"},
        {"{\"w1\":\"\"}", "-", "-", "invalid native capability word"},
        {"{\"w1\":" + std::string("\"") + std::string(257, 'a') + "\"}", "-", "-", "invalid native capability word"},
        {"{\"w1\":5}", "-", "-", INVALID_JSON},
    };
    for (const Case& one : cases) {
        auto members = json_object_members(one.object);
        ASSERT_TRUE(members) << one.object;
        auto flag = native_flag_read(*members, FLAG_KEYS);
        // There are two layers to unwrap: the outer one tells success from an error, the inner one
        // whether any key declared the flag. Without the second test an undeclared flag could not
        // be told from false.
        EXPECT_EQ(flag ? (*flag ? (**flag ? "true" : "false") : "-") : flag.error().message(), one.flag) << one.object;
        auto count = native_token_count_read(*members, COUNT_KEYS);
        EXPECT_EQ(count ? (*count ? std::to_string(**count) : "-") : count.error().message(), one.count) << one.object;
        auto agreed = native_word_agreed(*members, WORD_KEYS);
        EXPECT_EQ(agreed ? agreed->value_or("-") : agreed.error().message(), one.word) << one.object;
    }
}

// The 128 words are all different, because a repeated one would be refused as a duplicate before
// the limit came into play.
TEST(CatalogNativeJsonSteps, VocabularyHoldsAtMost128DistinctWords)
{
    CapabilityVocabulary vocabulary;
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(capability_vocabulary_add(vocabulary, "w" + std::to_string(i)));
    EXPECT_EQ(error_of(capability_vocabulary_add(vocabulary, "w999")), "native capability vocabulary exceeds size limit");

    CapabilityVocabulary small;
    ASSERT_TRUE(capability_vocabulary_add(small, "low"));
    EXPECT_EQ(error_of(capability_vocabulary_add(small, "low")), "duplicate native capability word");
    EXPECT_EQ(error_of(capability_vocabulary_add(small, "lo w")), "invalid native capability word");
    EXPECT_EQ(error_of(capability_vocabulary_add(small, "n\xc3\xa9")), "invalid native capability word");
    // None of the three refused words left a trace, so a failed add does not change the
    // vocabulary.
    EXPECT_EQ(small, (CapabilityVocabulary{"low"}));
}

TEST(CatalogNativeJsonSteps, ControlCharactersAreC0DeleteAndC1)
{
    // The last byte of this letter, A9, is above 7F but only continues a character. Control
    // characters have to be judged by code point and not byte by byte.
    EXPECT_FALSE(text_has_control_char("plain text \xc3\xa9"));
    EXPECT_TRUE(text_has_control_char("a\tb"));
    EXPECT_TRUE(text_has_control_char("a\x7f"));
    EXPECT_TRUE(text_has_control_char("a\xc2\x85"));  // U+0085
    EXPECT_TRUE(text_has_control_char("a\xc2\x9f"));  // U+009F
    // The first code point past the C1 range, which ends at U+009F, so this pins the upper bound.
    EXPECT_FALSE(text_has_control_char("a\xc2\xa0")); // U+00A0
}

} // namespace
} // namespace quarnel::accounts
