// The synchronous answers: images by Base64, data URL or address, costs and notes.
#include "accounts/image/image_answers.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

TEST(ImageAnswers, ImagesAnswerSourcesInOrder)
{
    // Seven entries give three sources. The first has both fields and yields its Base64 bytes
    // rather than its address; the second's Base64 does not decode, so its address is taken; the
    // third is a data URL decoded in place. A data URL without a media type, one with an empty
    // payload, an ftp address and a number where an address belongs are passed over without
    // failing the answer, and so is the unknown member "extra".
    const std::string body = R"({"created":1,"data":[
        {"b64_json":"YWJj","url":"https://x/skip.png","revised_prompt":"a"},
        {"b64_json":"*bad*","url":"https://cdn/one.png"},
        {"url":"data:image/png;base64,ZGVm","revised_prompt":"b"},
        {"url":"data:;base64,ZGVm"},
        {"url":"data:image/png;base64,"},
        {"url":"ftp://nope"},
        {"url":7,"b64_json":null}
      ],"extra":{"deep":[1,2,{"x":"y"}]}})";
    const std::expected<ImageAnswer, std::string_view> got = image_answer_read_images(body);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->sources.size(), 3u);
    EXPECT_EQ(got->sources[0], ImageSource(std::string("abc")));
    EXPECT_EQ(got->sources[1], ImageSource(ImageAddress{"https://cdn/one.png"}));
    EXPECT_EQ(got->sources[2], ImageSource(std::string("def")));
    // Revised prompts are joined with " | " in entry order; an entry without one adds no empty
    // part.
    EXPECT_EQ(got->note, "a | b");
    EXPECT_EQ(got->cost, std::nullopt);
}

TEST(ImageAnswers, CostFromDollarsElseFromImageTokens)
{
    // 0.04 dollars comes out as 40000000000, so one dollar is 10^12 units, and 1000 image tokens
    // at 30000000 units apiece make 30000000000. The first case has both and takes the dollars. A
    // negative number, or a token count whose product does not fit in 64 bits, gives no cost but
    // leaves the answer readable.
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
        {R"({"data":[],"usage":{"cost":0.04,"output_tokens_details":{"image_tokens":1000}}})", 40000000000ull},
        {R"({"data":[],"usage":{"output_tokens_details":{"image_tokens":1000}}})", 30000000000ull},
        {R"({"data":[],"usage":{"output_tokens_details":{"image_tokens":-5}}})", std::nullopt},
        {R"({"data":[],"usage":{"cost":-1}})", std::nullopt},
        {R"({"data":[],"usage":{"output_tokens_details":{"image_tokens":9223372036854775807}}})", std::nullopt},
        {R"({"data":[]})", std::nullopt},
    };
    for (const auto& [body, cost] : cases) {
        const std::expected<ImageAnswer, std::string_view> got = image_answer_read_images(body);
        ASSERT_TRUE(got) << body;
        EXPECT_EQ(got->cost, cost) << body;
    }
}

TEST(ImageAnswers, MalformedAnswersDropEverything)
{
    // The sixth body breaks off after a complete image, and that image must not come back. A
    // fractional token count is malformed, unlike the negative one above.
    for (const char* body : {"", "   ", "[]", R"({"data":{}})", R"({"data":["x"]})", R"({"data":[{"b64_json":"YWJj"})",
                             R"({"usage":[]})", R"({"usage":{"output_tokens_details":{"image_tokens":1.5}}})"}) {
        const std::expected<ImageAnswer, std::string_view> got = image_answer_read_images(body);
        ASSERT_FALSE(got) << body;
        EXPECT_EQ(got.error(), TEXT_IMAGES_MALFORMED) << body;
    }
}

TEST(ImageAnswers, GeminiPartsGiveImagesAndText)
{
    // Both spellings, inline_data and inlineData, are read, and the images of all candidates go
    // into one list. The data "!!" does not decode and is skipped.
    const std::string body = R"({"candidates":[{"content":{"parts":[
        {"text":"Here it is"},{"inline_data":{"mimeType":"image/png","data":"YWJj"}},{"thought":true,"text":"hm"}]}},
        {"content":{"parts":[{"inlineData":{"data":"!!"}},{"inlineData":{"data":"ZGVm"}}]}}],"usageMetadata":{}})";
    const std::expected<ImageAnswer, std::string_view> got = image_answer_read_gemini(body);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->sources.size(), 2u);
    EXPECT_EQ(got->sources[0], ImageSource(std::string("abc")));
    EXPECT_EQ(got->sources[1], ImageSource(std::string("def")));
    // Text parts are joined with a space, the one marked as a thought included.
    EXPECT_EQ(got->note, "Here it is hm");
    EXPECT_EQ(got->cost, std::nullopt);
    for (const char* bad : {R"({"candidates":"x"})", R"({"candidates":[{"content":[]}]})", R"({"candidates":[{"content":{"parts":{}}}]})",
                            "nope"}) {
        const std::expected<ImageAnswer, std::string_view> failed = image_answer_read_gemini(bad);
        ASSERT_FALSE(failed) << bad;
        EXPECT_EQ(failed.error(), TEXT_GEMINI_MALFORMED) << bad;
    }
}

} // namespace
} // namespace quarnel::accounts
